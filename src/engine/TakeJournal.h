#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace nr
{

/** The small file that names a take while it is being recorded, so that a take whose program died before
    the take was placed on its track can be found and placed when its idea is next opened.

    It lies beside the take, named after it with ".nrtake" appended ("Track 1.flac.nrtake"), and holds one
    JSON object: "Take" (the take's file name, no folder), "Track" (the track index), "Start" (the timeline
    sample of the take's first sample, -1 until the first block was recorded), "SampleRate" and, for the
    converted file of a take whose conversion ended after its idea was closed, "Converted": true. A take whose
    recording stopped normally and was placed has "Stopped": true from then on, until a save names it. An
    imported file has a journal too ("Imported": true) until a save names it, and "ImportEnded": true once its
    import no longer writes it: one whose import ended and that its idea's document never came to name is
    removed when the idea opens. It is written whole under a temporary name and
    renamed, so a reader sees the old or the new content. */
struct TakeJournal
{
    static constexpr const char* kExtension = ".nrtake";

    juce::String take;
    int track = -1;
    std::int64_t start = -1;
    double sampleRate = 0.0;
    bool converted = false; // the take is a finished conversion waiting for its idea, not a crash's remains
    bool stopped = false;   // the recording ended normally and the take was placed; no save named it yet
    bool imported = false;  // an imported file placed on its track; no save named it yet
    // The import's job is done with the file (copied or converted whole): nothing writes it any more.
    bool importEnded = false;

    /** The journal of a take file. */
    static juce::File For(const juce::File& take);
    /** Replaces file with this journal, whole or not at all; false when it cannot be written (the old journal
        then stays). Any thread but the audio thread. */
    bool Write(const juce::File& file) const;
    /** Reads a journal; false when the file is missing, too large, not our JSON, or names a take with a
        folder in it (a journal from outside must not reach beyond its own folder). */
    static bool Read(const juce::File& file, TakeJournal& out);
};

} // namespace nr
