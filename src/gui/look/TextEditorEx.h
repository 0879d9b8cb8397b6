#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** A text editor that also tells its owners when it gains the keyboard focus. */
class TextEditorEx : public juce::TextEditor
{
public:
    class ListenerEx
    {
    public:
        virtual ~ListenerEx() = default;
        virtual void TextEditorFocusGained(TextEditorEx* editor) = 0;
    };

    explicit TextEditorEx(const juce::String& name = juce::String());

    /** Listeners are told the last added first; adding one twice has no effect. */
    void AddListenerEx(ListenerEx* listener);
    void RemoveListenerEx(ListenerEx* listener);

    void focusGained(FocusChangeType cause) override;

private:
    std::vector<ListenerEx*> listenersEx;
};
