#include "engine/formats/ConversionFile.h"

namespace nr
{

namespace
{

constexpr const char* kSuffix = ".converting";

} // namespace

juce::File ConversionFile::TemporaryFor(const juce::File& destination)
{
    return destination.getSiblingFile("." + destination.getFileName() + kSuffix);
}

int ConversionFile::RemoveUnfinished(const juce::File& folder, const std::set<juce::String>& running)
{
    if (!folder.isDirectory())
        return 0;
    int removed = 0;
    const int suffix = juce::String(kSuffix).length();
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, juce::String(".*") + kSuffix))
    {
        const auto file = entry.getFile();
        const auto name = file.getFileName();
        if (name.length() <= 1 + suffix)
            continue;
        const auto destination = folder.getChildFile(name.substring(1, name.length() - suffix));
        if (running.count(destination.getFullPathName()) == 0 && file.deleteFile())
            ++removed;
    }
    return removed;
}

} // namespace nr
