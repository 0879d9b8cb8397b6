#pragma once

#include "MessageLoop.h"
#include "gui/look/QuillonLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace nr::test
{

/** The look-and-feel every control test draws with: made once for the whole run and made the default,
    as the program does at start-up (fonts resolve their typeface through the default and cache it). */
QuillonLookAndFeel& Look();

/** Renders the component as it would paint on screen (no display needed) and writes the picture to the
    build folder's snapshot folder as <name>.png, so a person can look at every snapshot a run took. */
juce::Image Snapshot(juce::Component& component, const std::string& name);

/** Compares a snapshot with the reference image tests/gui/reference/<name>.png: same size, and at most
    0.5 % of the pixels may differ by more than 24 in any channel (font rasterising and resampling may
    move an edge a little). With NR_UPDATE_GUI_REFERENCES=1 a missing or different reference is written
    instead, for a person to review before committing it. */
void ExpectMatchesReference(const juce::Image& snapshot, const std::string& name);

/** Snapshot + ExpectMatchesReference. */
juce::Image CheckSnapshot(juce::Component& component, const std::string& name);

/** The characters a label draws, laid out as its look draws them (fitted into its bounds less its border, as
    many lines as whole font heights fill, squeezed down to its minimum horizontal scale, then cut with an
    ellipsis): equal to its text, spaces aside, when the whole text is shown. */
juce::String TextAsDrawn(juce::Label& label);

/** Runs the message loop until everything posted so far has been delivered. */
void PumpPending();

/** True when the pixel at (x, y) is, within 3 per channel, the given colour. */
bool PixelIs(const juce::Image& image, int x, int y, juce::Colour colour);

} // namespace nr::test
