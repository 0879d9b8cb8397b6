#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace nr
{

/** Gives an image button of the bars its embedded symbols by resource name (null for an empty slot) and
    the transparent on-state background, so that a toggled button differs only by its image. */
void SetBarButtonImages(juce::DrawableButton& button, const char* normal, const char* over, const char* down,
                        const char* on, const char* overOn);

/** A drawable of an embedded image, or null when the resource is missing or does not decode. */
std::unique_ptr<juce::Drawable> MakeResourceDrawable(const char* resourceName);

} // namespace nr
