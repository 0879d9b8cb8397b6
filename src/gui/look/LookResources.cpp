/*
 * Looks up embedded bytes by name and turns them into images through JUCE's image cache.
 */
#include "gui/look/LookResources.h"

#include <NorvaneResources.h>

namespace nr
{

const char* const kTypefaceResourceName = "DejaVuSansExtraLight_ttf";
const char* const kBoldTypefaceResourceName = "DejaVuSansBold_ttf";

const void* GetResourceData(const char* resourceName, int& sizeInBytes)
{
    sizeInBytes = 0;
    const char* data = NorvaneResources::getNamedResource(resourceName, sizeInBytes);
    if (data == nullptr)
        sizeInBytes = 0;
    return data;
}

juce::Image LoadResourceImage(const char* resourceName)
{
    int size = 0;
    const void* data = GetResourceData(resourceName, size);
    if (data == nullptr || size <= 0)
        return {};
    // An image still in the cache is shared, not decoded again, so several widgets can ask for the
    // same name cheaply.
    return juce::ImageCache::getFromMemory(data, size);
}

} // namespace nr
