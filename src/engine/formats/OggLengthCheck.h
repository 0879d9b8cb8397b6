#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace nr
{

/** What an Ogg Vorbis stream holds against what its pages claim. */
struct OggLength
{
    bool read = false;          // the Vorbis headers were read and the stream's length found
    std::int64_t claimed = 0;   // samples the last page's position gives
    std::int64_t decodable = 0; // samples up to the last one that decodes (the claim when it does)
    bool ended = false;         // the last whole page of the file ends the stream: nothing was cut off
    bool single = false;        // one logical stream, not a chain of them
    double rate = 0.0;          // the first logical stream's sample rate
    int channels = 0;           // and its channels
    std::int64_t lastPage = -1; // the byte offset of the last whole page giving a position (the claim's); -1: none
};

/** The byte count of the Ogg page starting at data (available bytes from there) when the whole page is there
    with its checksum right, else 0. */
std::size_t WholeOggPage(const std::uint8_t* data, std::size_t available);

/** Opens in with libvorbisfile and checks the length the last page claims by decoding: a whole file decodes its
    last claimed sample (one seek), and whatever follows it, should the claim stop short of the stream, is
    decoded and counted; otherwise a binary search over seeks finds the last sample that decodes.
    Also looks at the last whole page (its checksum right) in the file's last 128 kB: a file cut off (by a
    crash while it was written, or by a copy that stopped) has no end-of-stream page there. Leaves in at any
    position. */
OggLength CheckOggLength(juce::InputStream& in);

} // namespace nr
