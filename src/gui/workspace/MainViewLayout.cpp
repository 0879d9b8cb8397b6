/*
 * Computes, from a window's width and height alone, the rectangles for the bars, screens and
 * pop-ups. For picks one of two helpers by orientation; each cuts the bars off the height and
 * gives the screens what remains. The pop-up areas shared by both orientations come last, because
 * they read the header and idea screen rectangles the helper has set.
 */
#include "gui/workspace/MainViewLayout.h"

#include "gui/look/Scaled.h"

#include <algorithm>

namespace
{

void LayOutLandscape(MainViewLayout& l, int w, int h)
{
    const int bar = juce::jlimit(71, 102, nr::Scaled(h, 0.164f));
    const int top = std::min(h, bar);
    const int hw = std::min(w, nr::Scaled(w, 0.5f));
    l.header = {0, 0, hw, top};
    l.topBar = {hw, 0, w - hw, top};
    const int rest = h - top;
    // The transport bar gets only what the top bars leave: at h = 100 the bar is 71, so it shrinks
    // to 29 and middle becomes 0 rather than negative.
    const int t = std::min(rest, bar);
    l.transportBar = {0, top + rest - t, w, t};
    const int middle = rest - t;

    l.wide = true;
    l.ideaScreen = {0, top, w, middle};
    l.otherScreens = l.ideaScreen;

    int pw = std::max(w - 20, 0);
    const int ph = std::max(middle - 20, 0);
    if (ph >= 238 && pw <= 550)
        l.propertiesPanel = {10, top + 10, pw, ph};
    else if (ph >= 238)
        l.propertiesPanel = {w / 2 - 275, h / 2 - ph / 2, 550, ph};
    else
    {
        // Taller than the screens: centred on the view below the top bar, or on the whole view.
        pw = std::min(pw, 550);
        const int x = w / 2 - pw / 2;
        const int T = l.topBar.getHeight();
        if (h - T - 10 >= 238)
        {
            // At h = 399, T is 71 and tall is 318, so the panel runs from y = 75 to 393 and covers
            // the transport bar.
            const int tall = h - T - 10;
            l.propertiesPanel = {x, h / 2 + T / 2 - tall / 2, pw, tall};
        }
        else
            l.propertiesPanel = {x, h / 2 - (h - 10) / 2, pw, h - 10};
    }
}

void LayOutPortrait(MainViewLayout& l, int w, int h)
{
    const int bar = juce::jlimit(71, 102, nr::Scaled(h, 0.0923913f));
    const int hh = std::min(h, bar);
    l.header = {0, h - hh, w, hh};
    int left = h - hh;
    const int tt = std::min(left, bar);
    l.transportBar = {0, left - tt, w, tt};
    left -= tt;
    const int top = std::min(left, bar);
    l.topBar = {0, 0, w, top};
    const int middle = left - top;

    l.ideaScreen = {0, top, w, middle};
    // The idea screen is judged together with the transport bar: for 1100 by 1200 the union is
    // 1100 by 996, so wide is true although the window is portrait.
    const auto united = l.transportBar.getUnion(l.ideaScreen);
    l.wide = united.getWidth() > united.getHeight();
    // From the top edge down to the transport bar, over the top bar's area.
    l.otherScreens = {0, 0, w, left};

    const int pw = std::min(w - 20, 550);
    const int ph = nr::Scaled(h, 0.8f);
    l.propertiesPanel = {w / 2 - pw / 2, h / 2 - nr::Scaled(h, 0.1f) - ph / 2, pw, ph};
}

} // namespace

MainViewLayout MainViewLayout::For(int w, int h)
{
    MainViewLayout l;
    if (w >= h)
        LayOutLandscape(l, w, h);
    else
        LayOutPortrait(l, w, h);

    l.covers = {0, 0, w, h};

    const int wf = std::max(w - 10, 0);
    const int hf = std::max(h - 10, 0);
    if (hf <= wf)
        l.accountCreation = {5, 5, wf, hf};
    else
    {
        // Ends 5 pixels above the header.
        const int y = std::min(5, l.header.getY() - 5);
        // The height is 0, not negative, when the header lies within 10 pixels of the top, because
        // y then moves up too.
        l.accountCreation = {5, y, wf, l.header.getY() - 5 - y};
    }

    const Rect& idea = l.ideaScreen;
    l.pages = {idea.getX() + 5, 5, std::max(idea.getWidth() - 10, 0), std::max(idea.getY() + idea.getHeight() - 10, 0)};
    l.audioOptions = {5, 5, std::max(w - 10, 0), std::max(h - 10, 0)};
    return l;
}
