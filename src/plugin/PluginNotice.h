#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** A message box of the plug-in, drawn as a banner inside the editor's main view instead of a window of its
    own. A separate window is a trap inside a host: a host may map its editor window over it, and a modal box
    makes the editor ignore every click until it is answered. The banner lies across the top of the view, above
    the view's other children, with its buttons; the rest of the view stays usable. Several banners stack.

    Answers as the main view's boxes do (buttons kind 1 OK/Cancel: 1 OK, 0 Cancel; 2 Yes/No: 1 Yes, 0 No;
    3 Yes/No/Cancel: 1 Yes, 2 No, 0 Cancel; else OK only: 0), exactly once: a banner whose view goes away
    unanswered answers 0. Message thread only. */
class PluginNotice : public juce::Component, private juce::ComponentListener
{
public:
    /** The plug-in's box presenter: puts a banner into owner (answering 0 at once without one). */
    static void Show(juce::Component* owner, int buttonsKind, int icon, const juce::String& title,
                     const juce::String& text, std::function<void(int)> done);

    ~PluginNotice() override;

    const juce::String& GetTitle() const { return title; }
    const juce::String& GetText() const { return text; }
    /** The banner's buttons, left to right, for tests and accessibility. */
    juce::Array<juce::Button*> GetButtons() const;

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    PluginNotice(juce::Component& owner, int buttonsKind, int icon, const juce::String& title, const juce::String& text,
                 std::function<void(int)> done);

    /** Gives the answer once and removes the banner (deleting it). */
    void Answer(int answer);
    /** Lays the owner's banners out one below the other across its top. */
    static void LayOut(juce::Component& owner);
    /** The height the banner needs at the given width. */
    int HeightFor(int width) const;

    void componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized) override;
    void componentBeingDeleted(juce::Component& component) override;

    juce::Component* owner;
    const int icon;
    const juce::String title;
    const juce::String text;
    std::function<void(int)> done;
    juce::OwnedArray<juce::TextButton> buttons;
};
