#pragma once

#include <juce_graphics/juce_graphics.h>

/** Where the main view puts its screens and pop-ups for a window of a given size: landscape (w >= h) has the
    header and the top bar side by side at the top and the transport bar along the bottom; portrait has the top
    bar at the top, the transport bar above the header along the bottom. Integer arithmetic only. */
class MainViewLayout
{
public:
    using Rect = juce::Rectangle<int>;

    Rect header;
    Rect topBar;
    Rect transportBar;
    Rect ideaScreen;
    /** The idea space, the account and the settings screens. */
    Rect otherScreens;
    Rect propertiesPanel;
    /** The idea screen's wide-layout flag. */
    bool wide = false;

    /** The quit sync wait, the onboarding page, the overlay and the transcode wait: the whole view. */
    Rect covers;
    Rect accountCreation;
    /** The about, privacy and terms pages. */
    Rect pages;
    Rect audioOptions;

    static MainViewLayout For(int w, int h);
};
