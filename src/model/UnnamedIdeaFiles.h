#pragma once

#include <juce_core/juce_core.h>

#include <set>
#include <vector>

namespace nr
{

class Idea;

/** The files in the audio folder beside document that idea made and that none of its clips names, as the
    idea's opening finds them: takes, their conversions and merges that a save's deletion step left behind
    when the program was killed before it, and imports the idea was never saved with. A file counts only when
    it is the idea's own:
    - by its name, as the idea names what it records, converts and merges: a track's name (each track's, and
      the first names "Track 1" to "Track 4") as "<track>.<ext>" or "<track>(<n>).<ext>", a conversion of
      such a take "<take> (<n>).<ext>", or a merge "<document>Tracks <tracks>[ (<n>)].<ext>", with ".flac" or
      ".wav" (what takes are written as); and older than the saved document, since a file newer than it (one
      a download puts in place before its document, say) may be what the next document names;
    - or by its journal, which marks an import not yet saved with its idea and whose import ended.
    Only regular files directly in the folder, and none that busy holds (full paths) or that has a take's
    journal (the take recovery places those). Nothing when idea's audio folder is not that folder. Message
    thread. */
std::vector<juce::File> FindUnnamedIdeaFiles(Idea& idea, const juce::File& document,
                                             const std::set<juce::String>& busy);

} // namespace nr
