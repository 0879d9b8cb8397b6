#pragma once

#include "interfaces/NRTypes.h"

#include <juce_core/juce_core.h>

#include <string>

namespace nr
{

// The idea metadata files in the data folder's "IdeasCache" folder: "<base name>.json" (the idea's own
// metadata) and "<base name>_cloud.json" (what the web service last confirmed). The cloud client forwards
// to these; the model reads them without a client object.

/** The document's base name: the text after the last path separator ('\' or '/') and before the last
    period after it; without such a period, all of the text after the separator. */
std::string IdeaFileBaseName(const std::string& fileName);

/** Writes jsonText as UTF-8 followed by one zero byte into the cache file fileName: first into a temporary
    file beside it, which then replaces the old file, so a failed write leaves the old file whole. Nothing
    happens for empty text (0). 4 when fileName is not one plain file name, 12 when the file cannot be
    written. */
[[nodiscard]] Result WriteIdeasCacheJsonFile(const std::string& fileName, const std::string& jsonText);

/** Reads and parses the cache file fileName (a trailing zero byte is allowed). 9 when it does not exist,
    11 when it cannot be read or is not JSON; out is void then. */
[[nodiscard]] Result ReadIdeasCacheJson(const std::string& fileName, juce::var& out);

/** Reads "<base name of documentFile>[_cloud].json": revision = its "Revision" as an integer (0 when
    absent), *modified (when given) = its "Modified". 9 when the file does not exist; 11 when it is not a
    JSON object (revision 0, modified false). */
[[nodiscard]] Result ReadCloudIdeaRevision(const std::string& documentFile, bool cloudState, int& revision,
                                           bool* modified);

} // namespace nr
