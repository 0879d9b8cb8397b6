#pragma once

#include <juce_core/juce_core.h>

#include <set>

namespace nr
{

/** Where a file conversion writes before its file is complete: a hidden sibling of the destination,
    ".<name>.converting", that replaces the destination only when the conversion succeeds. Its extension is
    no audio extension, so nothing takes it for a file of the idea; a run killed while converting leaves it,
    and the next opening of the idea removes it. */
class ConversionFile
{
public:
    static juce::File TemporaryFor(const juce::File& destination);
    /** The destination's file name when name is one TemporaryFor gives for an audio file (".<name>.converting",
        the name with an audio extension and a base); empty for any other name. */
    static juce::String DestinationNameOf(const juce::String& name);

    /** Deletes the temporary files of conversions into folder, except those of the destinations in running
        (full paths): conversions of this run that have not ended. Only regular files of the names a conversion
        gives go; a link, a folder or another name ending in ".converting" stays. The number deleted. */
    static int RemoveUnfinished(const juce::File& folder, const std::set<juce::String>& running);
};

} // namespace nr
