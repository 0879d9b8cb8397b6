#pragma once

#include <juce_graphics/juce_graphics.h>

// The shared colour palette. Each including unit has its own copy of these constants; the two
// pairs that share a value stay separate names because their users differ.
static const juce::Colour PaletteDarkTeal{0xff001e23};
static const juce::Colour PaletteCyan{0xff00bbcc};
static const juce::Colour PaletteDeepTeal{0xff194e51};
static const juce::Colour PaletteDarkTealTranslucent{0xdc001e23};
static const juce::Colour PaletteCyanSecond{0xff00bbcc};
static const juce::Colour PaletteLightGrey{0xffcccccc};
static const juce::Colour PalettePaleCyan{0xff94d2d8};
static const juce::Colour PaletteRed{0xffef0600};
static const juce::Colour PaletteLightRed{0xffff4e46};
