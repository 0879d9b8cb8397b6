#include "engine/clips/AudioReadAhead.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace nr
{

namespace
{

// A lane as one word, so that the reader thread never sees half of a change: the first frame in the high 40
// bits, the frame count in the low 24 (up to 349 s at 48 kHz; far more than a lane asks for).
constexpr int kCountBits = 24;
constexpr std::uint64_t kCountMask = (std::uint64_t(1) << kCountBits) - 1;
constexpr std::int64_t kLastStart = (std::int64_t(1) << 40) - 1;

std::uint64_t PackLane(std::int64_t start, std::int64_t count)
{
    if (count <= 0)
        return 0;
    start = std::clamp<std::int64_t>(start, 0, kLastStart);
    count = std::min<std::int64_t>(count, std::int64_t(kCountMask));
    return (std::uint64_t(start) << kCountBits) | std::uint64_t(count);
}

void UnpackLane(std::uint64_t lane, std::int64_t& start, std::int64_t& count)
{
    start = std::int64_t(lane >> kCountBits);
    count = std::int64_t(lane & kCountMask);
}

/** An audio-thread copy that has to give up a block being reused waits no more than this many rounds. */
constexpr int kReuseRounds = 100000;

} // namespace

AudioReadAhead::AudioReadAhead(std::shared_ptr<juce::AudioFormatReader> sourceIn)
    : source(std::move(sourceIn)), length(source != nullptr ? std::max<std::int64_t>(0, source->lengthInSamples) : 0),
      channels(source != nullptr ? static_cast<int>(std::clamp(source->numChannels, 1u, 64u)) : 1),
      blockCount((length + kBlockFrames - 1) / kBlockFrames), whole(blockCount <= kWholeFileBlocks)
{
    wanted.reserve(kMaxBlocks);
}

AudioReadAhead::~AudioReadAhead() = default;

void AudioReadAhead::Want(int lane, std::int64_t start, std::int64_t count) noexcept
{
    if (lane < 0 || lane >= kAllLanes)
        return;
    const std::uint64_t packed = PackLane(start, count);
    if (lanes[size_t(lane)].load(std::memory_order_relaxed) == packed)
        return;
    lanes[size_t(lane)].store(packed, std::memory_order_relaxed);
    wantVersion.fetch_add(1, std::memory_order_release);
}

bool AudioReadAhead::IsHeld(std::int64_t index) const noexcept
{
    for (const auto& block : blocks)
        if (block.index.load(std::memory_order_acquire) == index)
            return true;
    return false;
}

bool AudioReadAhead::Holds(std::int64_t start, std::int64_t count) const noexcept
{
    const std::int64_t from = std::max<std::int64_t>(start, 0);
    const std::int64_t to = std::min(start + count, length);
    for (std::int64_t index = from / kBlockFrames; from < to && index <= (to - 1) / kBlockFrames; ++index)
        if (!IsHeld(index))
            return false;
    return true;
}

AudioReadAhead::Block* AudioReadAhead::Pin(std::int64_t index) noexcept
{
    for (auto& block : blocks)
    {
        if (block.index.load(std::memory_order_acquire) != index)
            continue;
        // Raised before the index is looked at again: the filling thread lowers the index before it looks at
        // the readers, so either it waits for this copy or this copy sees the block go.
        block.readers.fetch_add(1, std::memory_order_seq_cst);
        if (block.index.load(std::memory_order_seq_cst) == index)
            return &block;
        block.readers.fetch_sub(1, std::memory_order_release);
    }
    return nullptr;
}

void AudioReadAhead::Unpin(Block& block) noexcept
{
    block.readers.fetch_sub(1, std::memory_order_release);
}

template <typename Missing>
bool AudioReadAhead::Copy(float* const* dest, int numDest, int offset, std::int64_t start, int count, Missing&& missing)
{
    bool all = true;
    const auto clear = [&](int at, int n)
    {
        for (int c = 0; c < numDest; ++c)
            if (dest[c] != nullptr)
                std::memset(dest[c] + offset + at, 0, sizeof(float) * size_t(n));
    };
    const auto copy = [&](int at, const float* const* from, int n)
    {
        for (int c = 0; c < numDest; ++c)
            if (dest[c] != nullptr)
            {
                if (c < channels)
                    std::memcpy(dest[c] + offset + at, from[c], sizeof(float) * size_t(n));
                else
                    std::memset(dest[c] + offset + at, 0, sizeof(float) * size_t(n));
            }
    };
    for (int done = 0; done < count;)
    {
        const std::int64_t at = start + done;
        if (at < 0 || at >= length)
        {
            const int n = at < 0 ? int(std::min<std::int64_t>(count - done, -at)) : count - done;
            clear(done, n);
            done += n;
            continue;
        }
        const std::int64_t index = at / kBlockFrames;
        const int within = int(at - index * kBlockFrames);
        const int n = int(std::min<std::int64_t>({count - done, kBlockFrames - within, length - at}));
        if (Block* block = Pin(index))
        {
            const float* from[64];
            for (int c = 0; c < channels; ++c)
                from[c] = block->frames.get() + size_t(c) * kBlockFrames + within;
            copy(done, from, n);
            Unpin(*block);
        }
        else if (const float* const* decoded = missing(at, n))
            copy(done, decoded, n);
        else
        {
            clear(done, n);
            all = false;
        }
        done += n;
    }
    return all;
}

bool AudioReadAhead::ReadHeld(float* const* dest, int numDest, int offset, std::int64_t start, int count) noexcept
{
    return Copy(dest, numDest, offset, start, count, [](std::int64_t, int) -> const float* const* { return nullptr; });
}

void AudioReadAhead::Decode(float* const* into, int offset, std::int64_t start, int count)
{
    juce::AudioBuffer<float> view(into, channels, offset, count);
    if (source != nullptr)
        (void)source->read(&view, 0, count, start, true, true);
}

bool AudioReadAhead::ReadWaiting(float* const* dest, int numDest, int offset, std::int64_t start, int count)
{
    std::unique_lock<std::mutex> lock(decoding, std::defer_lock);
    return Copy(dest, numDest, offset, start, count,
                [&](std::int64_t at, int n) -> const float* const*
                {
                    // What memory does not hold comes from the file; the lock is kept to the end of this read.
                    if (!lock.owns_lock())
                        lock.lock();
                    scratch.setSize(channels, kBlockFrames, false, false, true);
                    Decode(scratch.getArrayOfWritePointers(), 0, at, n);
                    return scratch.getArrayOfReadPointers();
                });
}

void AudioReadAhead::CollectWanted()
{
    wanted.clear();
    const auto add = [this](std::int64_t index)
    {
        if (index >= 0 && index < blockCount && wanted.size() < size_t(kMaxBlocks) &&
            std::find(wanted.begin(), wanted.end(), index) == wanted.end())
            wanted.push_back(index);
    };
    for (const auto& lane : lanes)
    {
        std::int64_t start = 0, count = 0;
        UnpackLane(lane.load(std::memory_order_relaxed), start, count);
        const std::int64_t end = std::min(start + count, length);
        for (std::int64_t at = start; at < end; at = (at / kBlockFrames + 1) * kBlockFrames)
            add(at / kBlockFrames);
    }
    if (whole)
        for (std::int64_t index = 0; index < blockCount; ++index)
            add(index);
}

bool AudioReadAhead::IsWanted(std::int64_t index) const
{
    return std::find(wanted.begin(), wanted.end(), index) != wanted.end();
}

AudioReadAhead::Block* AudioReadAhead::TakeBlock()
{
    for (auto& block : blocks)
        if (block.frames != nullptr && block.index.load(std::memory_order_acquire) < 0 &&
            block.readers.load(std::memory_order_acquire) == 0)
            return &block;
    for (auto& block : blocks)
    {
        const std::int64_t index = block.index.load(std::memory_order_acquire);
        if (block.frames == nullptr || index < 0 || IsWanted(index))
            continue;
        // Lowered first, then the copies in progress are waited for (a memcpy of a block at most).
        block.index.store(-1, std::memory_order_seq_cst);
        int round = 0;
        while (block.readers.load(std::memory_order_seq_cst) != 0 && ++round < kReuseRounds)
            std::this_thread::yield();
        if (round < kReuseRounds)
            return &block;
    }
    for (auto& block : blocks)
        if (block.frames == nullptr)
        {
            block.frames.reset(new float[size_t(channels) * kBlockFrames]);
            return &block;
        }
    return nullptr;
}

bool AudioReadAhead::FillOne()
{
    CollectWanted();
    const auto missing = std::find_if(wanted.begin(), wanted.end(), [this](auto index) { return !IsHeld(index); });
    if (missing == wanted.end())
        return false;
    Block* block = TakeBlock();
    if (block == nullptr)
        return false;
    const std::int64_t index = *missing;
    const int n = int(std::min<std::int64_t>(kBlockFrames, length - index * kBlockFrames));
    {
        float* into[64];
        for (int c = 0; c < channels; ++c)
            into[c] = block->frames.get() + size_t(c) * kBlockFrames;
        const std::lock_guard<std::mutex> lock(decoding);
        Decode(into, 0, index * kBlockFrames, n);
    }
    block->index.store(index, std::memory_order_release);
    return std::any_of(wanted.begin(), wanted.end(), [this](auto i) { return !IsHeld(i); });
}

} // namespace nr
