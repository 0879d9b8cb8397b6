#pragma once

#include "interfaces/IdeaInfo.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace nr
{

/** The name of an exported WAV file: the idea's name made a legal file name, then " - Track " and track + 1
    for one track (track < 0: the mix, the name alone), then the render extension. The extension is appended
    to the composed text, so a "." in the idea's name never swallows the track number. */
std::string ExportFileName(const std::string& ideaName, int track, const std::string& renderExtension);

/** What a merge file is named after: "Bounce" when every track is merged, else the merged indices (counted
    from 0, the target last) written one after another. */
std::string MergeSelector(const std::vector<int>& tracks, bool allTracks);

/** The first free name in folder among prefix + extension, prefix + " (2)" + extension, " (3)", ... */
juce::File FirstFreeNumberedFile(const juce::File& folder, const std::string& prefix, const std::string& extension);

/** True for a library record whose file name is "<32 lower-case hex digits>.nr" and whose base is the
    record's uuid: the only records whose file name may become a path. */
bool IsSafeIdeaRecord(const IdeaInfo& info);

/** The record's idea folder, ideas root joined with the uuid; an empty File for a record that is not safe
    (see IsSafeIdeaRecord) or when the result would not lie directly inside the ideas root. */
juce::File IdeaFolderOfRecord(const IdeaInfo& info, const juce::File& ideasRoot);

/** The title and text of a deletion question. */
struct DeletePrompt
{
    std::string title;
    std::string text;
};

/** Deleting every idea: on this device only, or on this device and in the cloud. */
DeletePrompt DeleteAllIdeasPrompt(bool deviceOnly);
/** Deleting one idea: from the cloud and all devices, or from this device only, warning when the idea has
    changes the cloud does not hold yet. */
DeletePrompt DeleteIdeaPrompt(bool deviceOnly, bool safeInCloud);

} // namespace nr
