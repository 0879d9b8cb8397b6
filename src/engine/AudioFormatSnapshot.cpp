#include "engine/AudioFormatSnapshot.h"

#include <thread>

namespace nr
{

namespace
{
constexpr int kMaskBits = 64;
constexpr int kReadAttempts = 64;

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
    const auto started = version.load(std::memory_order_relaxed) + 1;
    version.store(started, std::memory_order_relaxed); // odd: a change is under way
    std::atomic_thread_fence(std::memory_order_release);
    const bool fits = Fits(format.inputChannels) && Fits(format.outputChannels);
    kept.store(fits, std::memory_order_relaxed);
    sampleRate.store(format.sampleRate, std::memory_order_relaxed);
    blockSize.store(format.blockSize, std::memory_order_relaxed);
    inputChannels.store(fits ? ToWord(format.inputChannels) : 0, std::memory_order_relaxed);
    outputChannels.store(fits ? ToWord(format.outputChannels) : 0, std::memory_order_relaxed);
    version.store(started + 1, std::memory_order_release);
}

bool AudioFormatSnapshot::Read(AudioFormat& out) const noexcept
{
    for (int attempt = 0; attempt < kReadAttempts; ++attempt)
    {
        const auto before = version.load(std::memory_order_acquire);
        if ((before & 1u) != 0)
        {
            std::this_thread::yield(); // the writer finishes a handful of stores
            continue;
        }
        const bool fits = kept.load(std::memory_order_relaxed);
        const double rate = sampleRate.load(std::memory_order_relaxed);
        const int block = blockSize.load(std::memory_order_relaxed);
        const auto inputs = inputChannels.load(std::memory_order_relaxed);
        const auto outputs = outputChannels.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (version.load(std::memory_order_relaxed) != before)
            continue;
        if (!fits || before == 0)
            return false;
        out.sampleRate = rate;
        out.blockSize = block;
        out.inputChannels = FromWord(inputs);
        out.outputChannels = FromWord(outputs);
        return true;
    }
    return false;
}

} // namespace nr
