#include "engine/AudioFormatSnapshot.h"

namespace nr
{

namespace
{
constexpr int kMaskBits = 64;

bool Fits(const juce::BigInteger& mask)
{
    return mask.getHighestBit() < kMaskBits;
}

std::uint64_t ToWord(const juce::BigInteger& mask)
{
    return std::uint64_t(std::uint32_t(mask.getBitRangeAsInt(0, 32))) |
           (std::uint64_t(std::uint32_t(mask.getBitRangeAsInt(32, 32))) << 32);
}

juce::BigInteger FromWord(std::uint64_t word)
{
    // Whole words (setting the range bit by bit made every time conversion on the audio thread cost ~130 bit
    // operations per mask).
    juce::BigInteger mask(std::uint32_t(word >> 32));
    if (!mask.isZero())
    {
        mask <<= 32;
        mask |= juce::BigInteger(std::uint32_t(word));
        return mask;
    }
    return juce::BigInteger(std::uint32_t(word));
}
} // namespace

void AudioFormatSnapshot::Publish(const AudioFormat& format) noexcept
{
    PackedAudioFormat packed;
    packed.published = true;
    packed.kept = Fits(format.inputChannels) && Fits(format.outputChannels);
    packed.sampleRate = format.sampleRate;
    packed.blockSize = format.blockSize;
    packed.inputChannels = packed.kept ? ToWord(format.inputChannels) : 0;
    packed.outputChannels = packed.kept ? ToWord(format.outputChannels) : 0;
    (void)cell.Store(packed); // one writer at a time: a slot is always free
}

bool AudioFormatSnapshot::Read(AudioFormat& out) const noexcept
{
    const PackedAudioFormat packed = cell.Load();
    if (!packed.published || !packed.kept)
        return false;
    out.sampleRate = packed.sampleRate;
    out.blockSize = packed.blockSize;
    out.inputChannels = FromWord(packed.inputChannels);
    out.outputChannels = FromWord(packed.outputChannels);
    return true;
}

} // namespace nr
