#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <functional>
#include <string>

namespace nr
{

/** What reading an audio file from outside found: whether it reads, why not, and where what it reads as
    differs from what it claims or could not all be decoded. */
struct AudioFileReport
{
    bool readable = false;
    double refusedRate = 0.0;        // the rate of a file refused for it (no interface or encoder uses it); else 0
    std::string unsupported;         // a known format or encoding the engine does not read, named; else empty
    int refusedLink = 0;             // the link (from 1) of an Ogg chain that gives refusedRate; else 0
    bool shortFile = false;          // it ends before what its header claims, or inside its last frame
    bool unsized = false;            // its header gives no length (streamed, or never written): read to its end
    bool damaged = false;            // parts of it could not be decoded: passed over, or read as silence
    std::int64_t length = 0;         // the samples it reads as
    double rate = 0.0;               // at this rate
    int channels = 0;                // the channels it holds (more than two play mixed down to stereo)
    std::int64_t claimedLength = -1; // the length its header claims where it differs from length; else -1
    double claimedRate = 0.0;        // the rate its header claims where it differs from rate; else 0

    /** True when the file reads as more than its header claims, or at another rate. */
    bool ReadsBeyondClaim() const { return (claimedLength >= 0 && claimedLength < length) || claimedRate > 0.0; }
};

/** Reads file through formats (the engine's, whose checks leave their findings in a reader's metadata), by what
    its bytes hold rather than its extension, and only when it is a regular file. With
    decodeAll, also decodes it whole where only decoding shows damage (FLAC), unless shouldStop says to stop.
    Any thread. */
AudioFileReport ExamineAudioFile(juce::AudioFormatManager& formats, const juce::File& file, bool decodeAll,
                                 const std::function<bool()>& shouldStop = {});

} // namespace nr
