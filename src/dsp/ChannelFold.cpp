/*
 * Works out once, at construction, how loudly each channel of a file sounds on the left and on the
 * right, and mixes blocks of audio by that table. OrderOf picks the channel order from the reader,
 * the constructor fills the gains, and Apply just reads them. With two channels or fewer the table
 * stays all zero, so Apply would write silence; ask IsNeeded first.
 */
#include "dsp/ChannelFold.h"

#include <algorithm>
#include <cmath>

namespace nr
{

namespace
{

enum Role
{
    kLeft,
    kRight,
    kCentre,      // and the low-frequency channel: both sides
    kLeftAround,  // a left surround, side or back
    kRightAround, // a right surround, side or back
};

} // namespace

// The clamp keeps every channel index inside gains: a count of 70 is folded as 64, a negative one
// as 0.
ChannelFold::ChannelFold(int channelCount, Order order) : channels(std::clamp(channelCount, 0, kMaxChannels))
{
    if (channels <= 2)
        return;
    const auto set = [this](int channel, Role role)
    {
        const float around = kMinus3dB;
        switch (role)
        {
        case kLeft:
            gains[size_t(channel)] = {1.0f, 0.0f};
            break;
        case kRight:
            gains[size_t(channel)] = {0.0f, 1.0f};
            break;
        case kCentre:
            gains[size_t(channel)] = {around, around};
            break;
        case kLeftAround:
            gains[size_t(channel)] = {around, 0.0f};
            break;
        case kRightAround:
            gains[size_t(channel)] = {0.0f, around};
            break;
        }
    };
    // WAV and FLAC: L R C LFE, then the surrounds (5.1: back or side; 7.1: back, then side). Vorbis: L C R, the
    // surrounds (7.1: side, then back), LFE.
    static constexpr Role kWave51[] = {kLeft, kRight, kCentre, kCentre, kLeftAround, kRightAround};
    static constexpr Role kVorbis51[] = {kLeft, kCentre, kRight, kLeftAround, kRightAround, kCentre};
    static constexpr Role kWave71[] = {kLeft,       kRight,       kCentre,     kCentre,
                                       kLeftAround, kRightAround, kLeftAround, kRightAround};
    static constexpr Role kVorbis71[] = {kLeft,        kCentre,     kRight,       kLeftAround,
                                         kRightAround, kLeftAround, kRightAround, kCentre};
    const Role* layout = nullptr;
    if (channels == 6)
        layout = order == Order::kVorbis ? kVorbis51 : kWave51;
    else if (channels == 8)
        layout = order == Order::kVorbis ? kVorbis71 : kWave71;
    if (layout != nullptr)
    {
        for (int c = 0; c < channels; ++c)
            set(c, layout[c]);
        return;
    }
    for (int c = 0; c < channels; ++c)
    {
        // Sweeps a quarter turn from the first channel to the last; the divisor is at least 2
        // here. Three channels give 0, 45 and 90 degrees, so gains of (1, 0), (0.707, 0.707) and
        // (0, 1).
        const double angle = 0.5 * juce::MathConstants<double>::pi * double(c) / double(channels - 1);
        gains[size_t(c)] = {float(std::cos(angle)), float(std::sin(angle))};
    }
}

ChannelFold::Order ChannelFold::OrderOf(const juce::AudioFormatReader& reader)
{
    // The match ignores case, and a format without Ogg in its name counts as kWave.
    return reader.getFormatName().containsIgnoreCase("Ogg") ? Order::kVorbis : Order::kWave;
}

float ChannelFold::GetGain(int channel, int side) const
{
    if (channel < 0 || channel >= channels || side < 0 || side > 1)
        return 0.0f;
    return gains[size_t(channel)][size_t(side)];
}

void ChannelFold::Apply(const juce::AudioBuffer<float>& from, int fromStart, juce::AudioBuffer<float>& into,
                        int intoStart, int count) const
{
    if (count <= 0 || into.getNumChannels() < 2)
        return;
    // Channels that from lacks are left out rather than read past its end.
    const int folded = std::min(channels, from.getNumChannels());
    for (int side = 0; side < 2; ++side)
    {
        float* out = into.getWritePointer(side, intoStart);
        // The side is cleared before any channel is added, so into must not share its samples with
        // from.
        juce::FloatVectorOperations::clear(out, count);
        for (int c = 0; c < folded; ++c)
            if (const float gain = gains[size_t(c)][size_t(side)]; gain != 0.0f)
                juce::FloatVectorOperations::addWithMultiply(out, from.getReadPointer(c, fromStart), gain, count);
    }
}

} // namespace nr
