#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace nr
{

/** What a FLAC stream holds against what its stream info claims. */
struct FlacLength
{
    bool read = false;             // the stream info was read
    std::int64_t claimed = 0;      // samples the stream info gives; 0 when it gives none
    std::int64_t decodable = 0;    // samples up to the end of the last frame that decodes (the claim when all do)
    std::uint32_t claimedRate = 0; // the stream info's sample rate
    std::uint32_t frameRate = 0;   // the sample rate of the first frame decoded; 0 when none was
};

/** Reads the stream info from in and, when it claims a length, checks the claim by decoding: a whole file
    decodes its last claimed sample (one seek), and the frames that follow it, should the claim stop short of
    the stream, are decoded and counted; otherwise a binary search over seeks finds the last sample that
    decodes, so a file cut short or a header claiming more than the file holds costs some forty seeks, never a
    decode of the whole claim. Without a claimed length nothing is decoded (decodable stays 0). Leaves in at
    any position. */
FlacLength CheckFlacLength(juce::InputStream& in);

} // namespace nr
