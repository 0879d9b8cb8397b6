/*
 * Turns an idea's figures into five lines of text and draws them as evenly spaced rows in a
 * rounded frame. SetStats builds the strings through the static formatters and stores them; paint
 * reads only those strings and the pop-up flag, so formatting costs nothing per repaint. A mouse
 * press is passed on to the registered listeners.
 */
#include "gui/library/IdeaStatsComponent.h"

#include <cmath>
#include <ctime>
#include <iomanip>
#include <sstream>

IdeaStatsComponent::IdeaStatsComponent()
{
    setName("Stats");
    setSize(100, kHeight);
    setBufferedToImage(true);
}

std::string IdeaStatsComponent::FormatTime(const char* prefix, std::int64_t milliseconds)
{
    const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr || local.tm_year + 1900 > 9999)
        return {};
    // The C runtime's own names (the "C" locale, which a program runs in until it changes it): English.
    char text[128] = {};
    // The prefix becomes part of the strftime pattern, so a percent sign in it would be read as a
    // conversion.
    const std::string format = std::string(prefix) + "%B %d %Y %I:%M %p";
    if (std::strftime(text, sizeof(text), format.c_str(), &local) == 0)
        return {};
    return text;
}

std::string IdeaStatsComponent::TwoDecimals(double value)
{
    // NaN fails both comparisons, so the negated test sends it here together with the infinities
    // and huge values.
    if (!(value > -1.0e20 && value < 1.0e20))
    {
        std::ostringstream out;
        out << std::setprecision(2) << value;
        return out.str();
    }
    const auto hundredths = static_cast<std::uint64_t>(std::floor(std::fabs(value) * 100.0 + 0.5));
    std::string digits = std::to_string(hundredths);
    // Padding to three digits leaves one before the point: 0.05 gives 5, then "005", then "0.05".
    while (digits.size() < 3)
        digits.insert(digits.begin(), '0');
    digits.insert(digits.end() - 2, '.');
    return value < 0.0 ? "-" + digits : digits;
}

std::string IdeaStatsComponent::DefaultNotation(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

void IdeaStatsComponent::SetStats(std::int64_t created, std::int64_t modified, double duration, double tempo,
                                  int timesSaved)
{
    lines[0] = juce::String(FormatTime("Created: ", created));
    lines[1] = juce::String(FormatTime("Modified: ", modified));
    lines[2] = juce::String("Duration: " + TwoDecimals(duration) + " seconds");
    lines[3] = juce::String("Tempo: " + DefaultNotation(tempo) + " BPM");
    lines[4] = juce::String("Activity: Saved " + std::to_string(timesSaved) + " times");
}

void IdeaStatsComponent::SetPopup(bool shouldBePopup)
{
    popup = shouldBePopup;
}

void IdeaStatsComponent::addListener(Listener* listener)
{
    // The list keeps a plain pointer, so the listener has to stay alive as long as clicks can
    // arrive.
    listeners.add(listener);
}

void IdeaStatsComponent::paint(juce::Graphics& g)
{
    const int cw = std::max(getWidth() - 4, 0);
    const int ch = std::max(getHeight() - 4, 0);
    if (popup)
    {
        g.setColour(juce::Colour(0xff001e23u));
        g.fillRect(2, 2, cw, ch);
    }
    g.setColour(juce::Colour(0xff00bbccu));
    g.drawRoundedRectangle(2.0f, 2.0f, static_cast<float>(cw), static_cast<float>(ch), 1.5f, 1.5f);
    g.setFont(14.0f);
    // The five rows share the frame's inside less a margin above and below, so that no line touches the frame
    // (five rows of 25 would need 4 pixels more than the frame holds).
    int y = 2 + kRowMargin;
    int remaining = std::max(ch - 2 * kRowMargin, 0);
    // At the default height of 125, ch is 121 and remaining is 115, so each row gets 23 pixels and
    // the rows start at 5, 28, 51, 74 and 97.
    const int fullRow = std::min(25, remaining / 5);
    for (int i = 0; i < 5; ++i)
    {
        const int rowHeight = std::min(fullRow, remaining);
        remaining -= rowHeight;
        g.drawFittedText(lines[i], 4, y, std::max(cw - 4, 0), rowHeight, juce::Justification::centred, 1);
        y += rowHeight;
        if (i < 4)
        {
            const int separatorY = i == 0 ? y - 1 : y;
            g.fillRect(10, separatorY, std::max(cw - 16, 0), 1);
        }
    }
}

void IdeaStatsComponent::mouseDown(const juce::MouseEvent&)
{
    // A listener may delete this component while handling the click; the checker then ends the
    // loop before the list is touched again.
    listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.StatsClicked(); });
}
