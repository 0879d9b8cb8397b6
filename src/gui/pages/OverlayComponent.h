#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** The tutorial's drawing surface over the whole main view: a black veil with holes over the controls the
    current step points at, speech-bubble callouts, an "Exit Tutorial" button and, for one step, two choice
    buttons. Clicks inside a hole reach the control underneath; the callouts fade between steps on a 33 ms
    timer. Never takes the keyboard focus. Message thread only. */
class OverlayComponent : public juce::Component, public juce::Button::Listener, private juce::Timer
{
public:
    /** One entry of a step, in the overlay's coordinates. */
    struct Highlight
    {
        /** The hole over a control; empty (zero width or height) means no hole. */
        juce::Rectangle<int> area;
        /** The callout bubble; empty means no callout. */
        juce::Rectangle<int> textBox;
        juce::String text;
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** "Exit Tutorial" was clicked. The overlay may be deleted inside this call. */
        virtual void ExitClicked() = 0;
        /** A mouse button went down on the veil (outside the holes and the buttons). */
        virtual void OverlayClicked() = 0;
        /** Choice button 0 or 1 was clicked. */
        virtual void ChoiceClicked(int index) = 0;
    };

    enum ExitCorner
    {
        kExitTopLeft = 0,
        kExitTopRight = 1,
        kExitBottomLeft = 2,
        kExitBottomRight = 3
    };

    static constexpr int kFadeTickMs = 33;
    static constexpr float kFadeOutStep = 0.33f;
    static constexpr float kFadeInStep = 0.07f;
    /** The callout font's height, and the smallest it is reduced to so that a long text fits its bubble. */
    static constexpr float kCalloutFontHeight = 16.0f;
    static constexpr float kSmallestCalloutFontHeight = 10.0f;

    /** A callout's text laid out for its bubble's text area: word-wrapped and centred, in the callout font at
        16 pixels, or at the largest smaller height (in half pixels) whose lines fit the area's height. */
    static juce::TextLayout LayOutCallout(const juce::String& text, juce::Rectangle<int> area,
                                          juce::Colour colour = juce::Colours::black);

    OverlayComponent();
    ~OverlayComponent() override;

    void addListener(Listener* listener) { listeners.add(listener); }
    void removeListener(Listener* listener) { listeners.remove(listener); }

    /** Makes the pending list exactly this entry; a running fade ends at full level first. */
    void SetHighlight(const Highlight& highlight);
    /** Replaces the pending list; a running fade ends at full level first. */
    void SetHighlights(const std::vector<Highlight>& highlights);
    /** Shows the two choice buttons with these texts and bounds until the next Show but one. */
    void SetChoices(const juce::String& textA, juce::Rectangle<int> boundsA, const juce::String& textB,
                    juce::Rectangle<int> boundsB);
    /** Brings the pending list on screen: with animate the old callouts fade out first (when there are any)
        and the new ones fade in; without, at once. The veil takes dimLevel at once. */
    void Show(bool animate, float dimLevel, int exitCorner);

    const std::vector<Highlight>& GetHighlights() const { return current; }
    const std::vector<Highlight>& GetPendingHighlights() const { return pending; }
    float GetFadeLevel() const { return fadeLevel; }
    float GetDimLevel() const { return dimLevel; }
    int GetExitCorner() const { return exitCorner; }
    bool IsFading() const { return isTimerRunning(); }
    juce::TextButton& GetExitButton() { return exitButton; }
    juce::TextButton& GetChoiceButton(int index) { return index == 0 ? choiceA : choiceB; }

    /** One tick of the fade, as the timer runs it (tests drive it directly). */
    void timerCallback() override;

    void paint(juce::Graphics&) override;
    void resized() override;
    bool hitTest(int x, int y) override;
    void mouseDown(const juce::MouseEvent&) override;
    void buttonClicked(juce::Button*) override;

private:
    void StopFade();
    void PlaceExitButton();

    juce::ListenerList<Listener> listeners;
    juce::TextButton exitButton{"Exit Tutorial"};
    juce::TextButton choiceA;
    juce::TextButton choiceB;
    std::vector<Highlight> current;
    std::vector<Highlight> pending;
    float fadeLevel = 1.0f;
    bool fadingOut = false;
    float dimLevel = 0.7f;
    int exitCorner = kExitTopLeft;
    bool keepChoices = false;
};
