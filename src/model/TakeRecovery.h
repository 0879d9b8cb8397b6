#pragma once

#include <juce_core/juce_core.h>

#include <set>
#include <vector>

namespace nr
{

class Idea;

/** Finds the takes of idea whose recording ended without the take being placed (the program died while
    recording) and places each one on the track its journal names, where it started. A journal whose take
    a clip of the idea already plays, or whose take is gone, is removed; the journal of a recovered take
    stays until a load finds its take placed, so a take recovered but never saved is recovered again.
    The take the idea's recorder is writing now is left alone, and so are the takes in busy (full paths: a
    conversion of theirs is still running). A journal marked converted names the finished conversion of a
    take whose idea was closed before it ended: it is placed the same way, and so is a take whose recording
    stopped normally but whose idea was never saved with it (its journal is marked stopped). An imported file's
    journal is not a take's: it goes once the file is placed or gone, and is left otherwise (the file is removed
    with the idea's other unnamed files). Message thread. Returns the file names of the takes a crash left that
    were placed now; converted (when given) receives those of the converted takes placed, stopped (when given)
    those of the stopped takes placed. A take is deleted only when it reads whole and nothing of it decodes; one
    that cannot be opened or read now stays with its journal, and its name goes to unreadable (when given). */
std::vector<juce::String> RecoverOrphanedTakes(Idea& idea, const std::set<juce::String>& busy = {},
                                               std::vector<juce::String>* converted = nullptr,
                                               std::vector<juce::String>* stopped = nullptr,
                                               std::vector<juce::String>* unreadable = nullptr);

} // namespace nr
