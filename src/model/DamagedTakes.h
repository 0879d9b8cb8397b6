#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace nr
{

class Idea;
class IEngine;

/** A file of an idea's clips that did not read whole when the idea opened, and what became of it. */
struct DamagedTake
{
    juce::String name;            // the file's name, which the clips keep
    juce::File keptAs;            // where the damaged file was set aside
    std::int64_t keptSamples = 0; // what of it decodes, written anew under its name (0: nothing could be read)
    double sampleRate = 0.0;
};

/** Sets aside the files of idea's clips that are damaged: a file that exists but that no reader opens, or
    that ends before the length its header gives. Each is moved to "<name>.damaged" beside it (a free name),
    and what of it decodes is first written anew under its own name, so its clips play that and the next
    opening finds a whole file; a file of which nothing decodes leaves its clips without audio. Only regular
    files in idea's audio folder are looked at; a file that cannot be written anew (a full disk) is left as it
    is. Message thread, with the idea opened by this process and nothing playing. */
std::vector<DamagedTake> SetAsideDamagedTakes(Idea& idea, IEngine& engine);

/** Writes file anew, through its own format, as what of it decodes: a file whose header claims more than it
    holds becomes a whole one. False, and file as it was, when it cannot be read or written. Not for the audio
    thread. */
bool WriteAnewWhatDecodes(IEngine& engine, const juce::File& file);

} // namespace nr
