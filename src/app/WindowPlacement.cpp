#include "app/WindowPlacement.h"

namespace nr
{

WindowPlacement PlaceMainWindow(const juce::Array<juce::Rectangle<int>>& userAreas, int mainDisplay,
                                int titleBarHeight, juce::Rectangle<int> stored)
{
    const juce::Rectangle<int> main = juce::isPositiveAndBelow(mainDisplay, userAreas.size())
                                          ? userAreas.getReference(mainDisplay)
                                          : juce::Rectangle<int>(0, 0, 1024, 768);
    WindowPlacement placement;
    if (stored.getWidth() > 0 && stored.getHeight() > 0)
    {
        // The top-left corner is where the title bar is grabbed: it must be on some display.
        bool onDisplay = false;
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
    const int width = static_cast<int>(0.75 * static_cast<double>(height));
    placement.bounds = juce::Rectangle<int>(width, height).withCentre(main.getCentre());
    placement.centred = true;
    return placement;
}

} // namespace nr
