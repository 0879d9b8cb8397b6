#pragma once

#include <juce_graphics/juce_graphics.h>

namespace nr
{

/** The bytes of an embedded resource by its name (the file name with '.' as '_', e.g. "sync_on_png"),
    or null with size 0 when there is no such resource. */
const void* GetResourceData(const char* resourceName, int& sizeInBytes);

/** Decodes an embedded image; an invalid image when the resource is missing or does not decode. */
juce::Image LoadResourceImage(const char* resourceName);

/** Resource names of the embedded typeface and of its family's bold face. */
extern const char* const kTypefaceResourceName;
extern const char* const kBoldTypefaceResourceName;

} // namespace nr
