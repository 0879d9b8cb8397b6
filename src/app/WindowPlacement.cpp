/*
 * Chooses where a window opens and how large it may be, using pure rectangle arithmetic with no
 * shared state. One function turns the displays' areas and a stored rectangle into a first
 * placement. The other takes a window that already has a frame and returns the content rectangle
 * whose frame fits an area.
 */
#include "app/WindowPlacement.h"

#include <algorithm>
#include <cstdint>

namespace nr
{

WindowPlacement PlaceMainWindow(const juce::Array<juce::Rectangle<int>>& userAreas, int mainDisplay, int titleBarHeight,
                                juce::Rectangle<int> stored)
{
    // An index outside the list, as with no displays at all, falls back to a 1024 x 768 area at
    // the origin.
    const juce::Rectangle<int> main = juce::isPositiveAndBelow(mainDisplay, userAreas.size())
                                          ? userAreas.getReference(mainDisplay)
                                          : juce::Rectangle<int>(0, 0, 1024, 768);
    WindowPlacement placement;
    if (stored.getWidth() > 0 && stored.getHeight() > 0)
    {
        // The top-left corner is where the title bar is grabbed: it must be on some display.
        bool onDisplay = false;
        // Right and bottom edges are exclusive: with one area 1920 wide at x = 0, a stored x of
        // 1920 counts as off-display.
        for (const auto& area : userAreas)
            onDisplay = onDisplay || area.contains(stored.getPosition());
        if (onDisplay)
        {
            placement.bounds = stored;
            return placement;
        }
        placement.bounds = stored.withCentre(main.getCentre());
        placement.centred = true;
        return placement;
    }
    const int height = main.getHeight() - titleBarHeight;
    // For a 1040-pixel-high area and a 30-pixel title bar, the height is 1010 and the width 757
    // (757.5 truncated).
    const int width = static_cast<int>(0.75 * static_cast<double>(height));
    placement.bounds = juce::Rectangle<int>(width, height).withCentre(main.getCentre());
    placement.centred = true;
    return placement;
}

juce::Rectangle<int> FitFrameInside(juce::Rectangle<int> area, juce::Rectangle<int> content, juce::Rectangle<int> frame)
{
    if (area.contains(frame) || area.isEmpty() || content.isEmpty())
        return content;
    // Margins are taken per side and clamped at 0, so a side where the frame does not reach past
    // the content adds nothing.
    const int left = std::max(0, content.getX() - frame.getX());
    const int top = std::max(0, content.getY() - frame.getY());
    const int right = std::max(0, frame.getRight() - content.getRight());
    const int bottom = std::max(0, frame.getBottom() - content.getBottom());
    const int maxWidth = std::max(1, area.getWidth() - left - right);
    const int maxHeight = std::max(1, area.getHeight() - top - bottom);
    int width = content.getWidth();
    int height = content.getHeight();
    if (width > maxWidth || height > maxHeight)
    {
        // The tighter limit sets the scale; integer arithmetic, truncated, so the frame never sticks out.
        const auto w = static_cast<std::int64_t>(width), h = static_cast<std::int64_t>(height);
        // Compares h / maxHeight with w / maxWidth by cross-multiplying in 64 bits, which avoids
        // both rounding and int overflow. Content 800 x 1000 with limits 1000 x 770 is bound by
        // height and becomes 616 x 770.
        if (h * maxWidth > w * maxHeight)
        {
            width = static_cast<int>(std::max<std::int64_t>(1, w * maxHeight / h));
            height = maxHeight;
        }
        else
        {
            height = static_cast<int>(std::max<std::int64_t>(1, h * maxWidth / w));
            width = maxWidth;
        }
    }
    // A frame that was small enough but lay partly outside also lands here, centred at its
    // unchanged size.
    const auto outer = juce::Rectangle<int>(width + left + right, height + top + bottom).withCentre(area.getCentre());
    return {outer.getX() + left, outer.getY() + top, width, height};
}

} // namespace nr
