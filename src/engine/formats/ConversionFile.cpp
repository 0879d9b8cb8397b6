#include "engine/formats/ConversionFile.h"

#include <sys/stat.h>

namespace nr
{

namespace
{

constexpr const char* kSuffix = ".converting";
/** The extensions a conversion's destination has: the audio formats the engine writes. */
constexpr const char* kAudioExtensions = "wav;bwf;aif;aiff;flac;ogg;oga;mp3";

/** True for a regular file itself: not a link (to whatever it points at), a folder, a pipe or a device. */
bool IsPlainFile(const juce::File& file)
{
    struct stat info = {};
    return ::lstat(file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

juce::File ConversionFile::TemporaryFor(const juce::File& destination)
{
    return destination.getSiblingFile("." + destination.getFileName() + kSuffix);
}

juce::String ConversionFile::DestinationNameOf(const juce::String& name)
{
    const int suffix = juce::String(kSuffix).length();
    if (!name.startsWithChar('.') || !name.endsWith(kSuffix) || name.length() <= 1 + suffix)
        return {};
    const juce::File destination = juce::File("/").getChildFile(name.substring(1, name.length() - suffix));
    if (destination.getFileNameWithoutExtension().isEmpty() || !destination.hasFileExtension(kAudioExtensions))
        return {};
    return destination.getFileName();
}

int ConversionFile::RemoveUnfinished(const juce::File& folder, const std::set<juce::String>& running)
{
    if (!folder.isDirectory())
        return 0;
    int removed = 0;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, juce::String(".*") + kSuffix,
                                                           juce::File::findFilesAndDirectories))
    {
        const auto file = entry.getFile();
        const auto destinationName = DestinationNameOf(file.getFileName());
        // Only what a conversion itself writes: a hidden audio file name with the suffix, a plain file. A
        // link, a folder or another name of that pattern is someone else's.
        if (destinationName.isEmpty() || !IsPlainFile(file))
            continue;
        const auto destination = folder.getChildFile(destinationName);
        if (running.count(destination.getFullPathName()) == 0 && file.deleteFile())
            ++removed;
    }
    return removed;
}

} // namespace nr
