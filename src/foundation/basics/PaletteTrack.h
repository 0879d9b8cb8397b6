#pragma once

#include <juce_graphics/juce_graphics.h>

// The three further colours of the track and main views.
static const juce::Colour PaletteSlate{0xff336269};
static const juce::Colour PaletteDarkTealSecond{0xff001e23};
static const juce::Colour PaletteMint{0xffa8feef};
