#pragma once

namespace nr
{

// The parameter indices of each effect: the middle field of a ParameterID, whose first field is the block
// type and whose last is the sub-index (the band, for the equaliser). Stored documents and the screens name
// parameters by these numbers, so they never change.

namespace ReverbParameter
{
constexpr int kActive = 35;
constexpr int kDry = 29;
constexpr int kWet = 30;
constexpr int kLowFreq = 31;
constexpr int kHighFreq = 32;
constexpr int kRoomSize = 33;
constexpr int kRoomEcho = 34;
} // namespace ReverbParameter

namespace DistortionParameter
{
constexpr int kActive = 35;
constexpr int kGain = 16;
constexpr int kFiltering = 17;
constexpr int kAsymmetry = 18;
constexpr int kMode = 39;
} // namespace DistortionParameter

/** The compressor's and the limiter's (one Sustainer with two block types). */
namespace SustainerParameter
{
constexpr int kActive = 35;
constexpr int kPregain = 20;
constexpr int kThreshold = 21;
constexpr int kRatio = 22;
constexpr int kAttack = 23;
constexpr int kRelease = 24;
constexpr int kPostgain = 25;
constexpr int kAttenuation = 26;
constexpr int kClip = 27;
} // namespace SustainerParameter

/** Type, Gain, Q and Freq exist once per band, the band being the sub-index (0..3). */
namespace EQParameter
{
constexpr int kActive = 35;
constexpr int kPostgain = 6;
constexpr int kType = 41;
constexpr int kGain = 36;
constexpr int kQ = 38;
constexpr int kFreq = 37;
} // namespace EQParameter

} // namespace nr
