#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <string>

/** Five read-only lines about an idea: created, modified, duration, tempo and how often it was saved. The
    properties panel embeds one and shows another as a pop-up. It keeps a cached image of itself: new lines
    appear when it next repaints. Message thread only. */
class IdeaStatsComponent : public juce::Component
{
public:
    class Listener
    {
    public:
        /** A mouse button was pressed on the component. */
        virtual void StatsClicked() = 0;

    protected:
        ~Listener() = default;
    };

    static constexpr int kHeight = 125;
    /** Pixels kept free between the frame and the first and last lines. */
    static constexpr int kRowMargin = 3;

    IdeaStatsComponent();

    /** Times in milliseconds since 1970 (UTC), shown in local time; duration in seconds; tempo in beats per
        minute. Rebuilds the lines without repainting. */
    void SetStats(std::int64_t created, std::int64_t modified, double duration, double tempo, int timesSaved);
    /** The pop-up use paints an opaque background. */
    void SetPopup(bool popup);
    void addListener(Listener* listener);
    /** The five lines: created, modified, duration, tempo, activity. */
    const juce::String& GetLine(int index) const { return lines[index]; }

    /** "<prefix>" followed by the local time written as "%B %d %Y %I:%M %p"; empty after the year 9999. */
    static std::string FormatTime(const char* prefix, std::int64_t milliseconds);
    /** Exactly two decimals, rounded half up on the magnitude (1.005 is 1.00 since the double lies below). */
    static std::string TwoDecimals(double value);
    /** Six significant digits without trailing zeros, as a default stream writes a double. */
    static std::string DefaultNotation(double value);

    void paint(juce::Graphics&) override;
    void mouseDown(const juce::MouseEvent&) override;

private:
    juce::String lines[5];
    bool popup = false;
    juce::ListenerList<Listener> listeners;
};
