/*
 * Keeps decoded blocks of one audio source in memory, so that copies need not wait for the file.
 * Want publishes ranges as lanes; each FillOne call lists the blocks those lanes touch and stores
 * at most one that is missing, or one from the rest of the file while the byte budget has room.
 * ReadHeld and ReadWaiting share one copy loop and differ in what a missing piece gives: silence
 * or a decode on the spot. The list, the decoded block and the cache cursor have no lock, so
 * FillOne must run on one thread at a time.
 */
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

// Start 2 and count 3 give 2 * 2^24 + 3 = 33554435. An empty range packs to 0 whatever its start,
// which unpacks to start 0, count 0 and so asks for no block. A start below 0 moves to 0 while the
// count stays as it was.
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

// Both totals are shared by every AudioReadAhead in the process, so the files compete for one
// budget.
std::atomic<std::int64_t> cacheBudget{AudioReadAhead::kDefaultCacheBytes};
std::atomic<std::int64_t> heldBytes{0};

/** A 16-bit sample read back as the readers give it (its value over 32768: exact in a float). */
constexpr float kFromInt16 = 1.0f / 32768.0f;

/** True when every sample of channels x count is a 16-bit value as kFromInt16 gives it back. */
bool AllInt16(const juce::AudioBuffer<float>& block, int channels, int count)
{
    for (int c = 0; c < channels; ++c)
    {
        const float* from = block.getReadPointer(c);
        for (int i = 0; i < count; ++i)
        {
            // 0.5 scales to 16384 and comes back exactly, so it passes; 0.1 scales to about
            // 3276.8, is cut to 3276 and comes back different. 1.0 scales to 32768 and fails the
            // range. The range test is negated so that a NaN fails it too, before the cast, which
            // is undefined for values that do not fit.
            const float scaled = from[i] * 32768.0f;
            if (!(scaled >= -32768.0f && scaled <= 32767.0f) || float(std::int16_t(scaled)) * kFromInt16 != from[i])
                return false;
        }
    }
    return true;
}

} // namespace

// Later initialisers use length, then blockCount, then numSlots, so the class must declare them in
// that order. The division rounds up: one frame more than a full block makes two blocks. Channels
// stay within 1 to 64 because Copy has pointer arrays of 64. Without a source the length is 0,
// there are no blocks, and reads give silence.
AudioReadAhead::AudioReadAhead(std::shared_ptr<juce::AudioFormatReader> sourceIn)
    : source(std::move(sourceIn)), length(source != nullptr ? std::max<std::int64_t>(0, source->lengthInSamples) : 0),
      channels(source != nullptr ? static_cast<int>(std::clamp(source->numChannels, 1u, 64u)) : 1),
      blockCount((length + kBlockFrames - 1) / kBlockFrames), whole(blockCount <= kWholeFileBlocks),
      numSlots(int(std::min<std::int64_t>(blockCount, kMaxSlots))), blocks(new Block[size_t(numSlots)]),
      slotOf(new std::atomic<int>[size_t(numSlots)])
{
    for (int i = 0; i < numSlots; ++i)
        slotOf[size_t(i)].store(-1, std::memory_order_relaxed);
    // CollectWanted stops at kMaxBlocks entries, so the list never has to grow while blocks are
    // being filled.
    wanted.reserve(kMaxBlocks);
}

AudioReadAhead::~AudioReadAhead()
{
    std::int64_t bytes = 0;
    for (int i = 0; i < numSlots; ++i)
        bytes += std::int64_t(blocks[size_t(i)].bytes);
    heldBytes.fetch_sub(bytes);
}

// Returns the budget it replaces. Lowering it frees nothing; TakeBlock reads the new value the
// next time it looks for room.
std::int64_t AudioReadAhead::SetCacheBudget(std::int64_t bytes)
{
    return cacheBudget.exchange(std::max<std::int64_t>(0, bytes));
}

std::int64_t AudioReadAhead::GetHeldBytes()
{
    return heldBytes.load();
}

void AudioReadAhead::Want(int lane, std::int64_t start, std::int64_t count) noexcept
{
    if (lane < 0 || lane >= kAllLanes)
        return;
    // An unchanged lane leaves wantVersion alone, so the version moves only when there is
    // something new to look at. The lane is stored before the version is raised with release
    // order: a thread that acquires the new version also sees the lane.
    const std::uint64_t packed = PackLane(start, count);
    if (lanes[size_t(lane)].load(std::memory_order_relaxed) == packed)
        return;
    lanes[size_t(lane)].store(packed, std::memory_order_relaxed);
    wantVersion.fetch_add(1, std::memory_order_release);
}

int AudioReadAhead::SlotOf(std::int64_t index) const noexcept
{
    if (index < 0 || index >= blockCount)
        return -1;
    if (index < numSlots)
    {
        // The map is only a hint. The block's index changes before its map entry, both when it is
        // given up and when it is filled, so an entry can briefly name a block that holds
        // something else; the block's own index decides.
        const int slot = slotOf[size_t(index)].load(std::memory_order_acquire);
        return slot >= 0 && blocks[size_t(slot)].index.load(std::memory_order_acquire) == index ? slot : -1;
    }
    // Only a file longer than its slots has blocks past the map: they are looked for one by one.
    for (int slot = 0; slot < numSlots; ++slot)
        if (blocks[size_t(slot)].index.load(std::memory_order_acquire) == index)
            return slot;
    return -1;
}

bool AudioReadAhead::IsHeld(std::int64_t index) const noexcept
{
    return SlotOf(index) >= 0;
}

// Frames before 0 or past the end count as held, since Copy gives silence for them without a
// block; an empty range is held as well. The last block is found from to - 1, so a range ending
// exactly on a block boundary does not ask for the next block.
bool AudioReadAhead::Holds(std::int64_t start, std::int64_t count) const noexcept
{
    const std::int64_t from = std::max<std::int64_t>(start, 0);
    const std::int64_t to = std::min(start + count, length);
    for (std::int64_t index = from / kBlockFrames; from < to && index <= (to - 1) / kBlockFrames; ++index)
        if (!IsHeld(index))
            return false;
    return true;
}

// A block returned here has its reader count raised and must be given back with Unpin, or
// TakeBlock cannot reuse it. Null means the block is not held or was given up meanwhile.
AudioReadAhead::Block* AudioReadAhead::Pin(std::int64_t index) noexcept
{
    const int slot = SlotOf(index);
    if (slot < 0)
        return nullptr;
    Block& block = blocks[size_t(slot)];
    // Raised before the index is looked at again: the filling thread lowers the index before it looks at the
    // readers, so either it waits for this copy or this copy sees the block go.
    block.readers.fetch_add(1, std::memory_order_seq_cst);
    // Both sides write one atomic and then read the other, which needs sequentially consistent
    // order: with less, each could miss the other's write and the memory be refilled during the
    // copy. This load also pairs with the release store in Fill, making the samples and the packed
    // flag visible.
    if (block.index.load(std::memory_order_seq_cst) == index)
        return &block;
    block.readers.fetch_sub(1, std::memory_order_release);
    return nullptr;
}

void AudioReadAhead::Unpin(Block& block) noexcept
{
    block.readers.fetch_sub(1, std::memory_order_release);
}

// Cuts the range into pieces that each lie outside the file or inside one block. missing(at, n)
// supplies samples for a piece memory does not hold, or null, which leaves silence and makes the
// result false. Silence outside the file does not. Null destination channels are skipped, and
// those beyond the source's channels are cleared.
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
    const auto unpack = [&](int at, const std::int16_t* const* from, int n)
    {
        for (int c = 0; c < numDest; ++c)
            if (float* to = dest[c] != nullptr ? dest[c] + offset + at : nullptr)
            {
                if (c < channels)
                    for (int i = 0; i < n; ++i)
                        to[i] = float(from[c][i]) * kFromInt16;
                else
                    std::memset(to, 0, sizeof(float) * size_t(n));
            }
    };
    for (int done = 0; done < count;)
    {
        const std::int64_t at = start + done;
        if (at < 0 || at >= length)
        {
            // With start -100 and count 512, the first piece is 100 silent frames and the next
            // begins at frame 0. Past the end, the whole remainder is silent.
            const int n = at < 0 ? int(std::min<std::int64_t>(count - done, -at)) : count - done;
            clear(done, n);
            done += n;
            continue;
        }
        const std::int64_t index = at / kBlockFrames;
        const int within = int(at - index * kBlockFrames);
        // A request for 64 frames starting 10 before a block's end takes 10 here and 54 from the
        // next block, if the file goes on that long.
        const int n = int(std::min<std::int64_t>({count - done, kBlockFrames - within, length - at}));
        if (Block* block = Pin(index))
        {
            if (block->packed.load(std::memory_order_relaxed))
            {
                const std::int16_t* from[64];
                const auto* frames = reinterpret_cast<const std::int16_t*>(block->frames.get());
                // Channels lie one after another, each kBlockFrames long even in a shorter last
                // block.
                for (int c = 0; c < channels; ++c)
                    from[c] = frames + size_t(c) * kBlockFrames + within;
                unpack(done, from, n);
            }
            else
            {
                const float* from[64];
                const auto* frames = reinterpret_cast<const float*>(block->frames.get());
                for (int c = 0; c < channels; ++c)
                    from[c] = frames + size_t(c) * kBlockFrames + within;
                copy(done, from, n);
            }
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

// Takes no mutex and never reads the file, so the caller is not held up by a decode in progress.
bool AudioReadAhead::ReadHeld(float* const* dest, int numDest, int offset, std::int64_t start, int count) noexcept
{
    return Copy(dest, numDest, offset, start, count, [](std::int64_t, int) -> const float* const* { return nullptr; });
}

// The caller must hold the decoding mutex, because ReadWaiting and Fill use the same source. The
// view only refers to the given channels, so samples land there directly.
void AudioReadAhead::Decode(float* const* into, int offset, std::int64_t start, int count)
{
    juce::AudioBuffer<float> view(into, channels, offset, count);
    if (source != nullptr)
        (void)source->read(&view, 0, count, start, true, true);
}

bool AudioReadAhead::ReadWaiting(float* const* dest, int numDest, int offset, std::int64_t start, int count)
{
    // Deferred, so a read that memory covers entirely never waits for a decode. Once taken, the
    // lock also guards scratch, whose pointers stay good until the next missing piece; Copy has
    // used them by then.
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

// The order is the priority, as FillOne fetches the first missing entry: the lanes in turn, each
// from its start, then the whole file if it is small enough. Duplicates are dropped, and what
// comes after kMaxBlocks entries is left out.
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
        // Steps to the start of the next block, so a lane beginning in the middle of a block still
        // lists that block once.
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

// Continues round the file from where the last call stopped and looks at each block at most once;
// -1 when all are held.
std::int64_t AudioReadAhead::NextUncached()
{
    for (std::int64_t looked = 0; looked < blockCount; ++looked)
    {
        if (cacheCursor >= blockCount)
            cacheCursor = 0;
        const std::int64_t index = cacheCursor++;
        if (!IsHeld(index))
            return index;
    }
    return -1;
}

// Only for a block that nobody can be reading, since its memory may be replaced. Storage that is
// large enough is kept, even if larger than needed; otherwise the shared total grows by the
// difference, so going from 1000 to 1600 bytes adds 600.
void AudioReadAhead::Size(Block& block, std::size_t bytes)
{
    if (block.frames != nullptr && block.bytes >= bytes)
        return;
    if (block.frames == nullptr)
        ++madeBlocks;
    heldBytes.fetch_add(std::int64_t(bytes) - std::int64_t(block.bytes));
    block.frames.reset(new char[bytes]);
    block.bytes = bytes;
}

// Tries the cheapest source first: an emptied block, then a new one within the budget, then, for a
// lane only, a held block that is not wanted, and last a new one beyond the budget. IsWanted
// relies on the list from CollectWanted, which must be current. The block comes back with index
// -1, for the caller to size and fill.
AudioReadAhead::Block* AudioReadAhead::TakeBlock(std::size_t bytes, bool forLane)
{
    const auto room = [&] { return heldBytes.load() + std::int64_t(bytes) <= cacheBudget.load(); };
    for (int slot = 0; slot < numSlots; ++slot)
    {
        Block& block = blocks[size_t(slot)];
        if (block.frames != nullptr && block.index.load(std::memory_order_acquire) < 0 &&
            block.readers.load(std::memory_order_acquire) == 0 && (block.bytes >= bytes || forLane || room()))
            return &block;
    }
    const auto fresh = [&]() -> Block*
    {
        for (int slot = 0; slot < numSlots; ++slot)
            if (blocks[size_t(slot)].frames == nullptr)
                return &blocks[size_t(slot)];
        return nullptr;
    };
    if (room())
        if (Block* block = fresh())
            return block;
    // The cache never takes what another block holds: past the budget it stops.
    if (!forLane)
        return nullptr;
    for (int slot = 0; slot < numSlots; ++slot)
    {
        Block& block = blocks[size_t(slot)];
        const std::int64_t index = block.index.load(std::memory_order_acquire);
        if (block.frames == nullptr || index < 0 || IsWanted(index))
            continue;
        // Lowered first, then the copies in progress are waited for (a memcpy of a block at most).
        block.index.store(-1, std::memory_order_seq_cst);
        if (index < numSlots)
            slotOf[size_t(index)].store(-1, std::memory_order_release);
        int round = 0;
        while (block.readers.load(std::memory_order_seq_cst) != 0 && ++round < kReuseRounds)
            std::this_thread::yield();
        // A block whose readers did not leave in time keeps index -1, so the first loop can pick
        // it up in a later call once they have gone.
        if (round < kReuseRounds)
            return &block;
    }
    return madeBlocks < kMaxBlocks ? fresh() : nullptr;
}

bool AudioReadAhead::Fill(std::int64_t index, bool forLane)
{
    const int n = int(std::min<std::int64_t>(kBlockFrames, length - index * kBlockFrames));
    // A block decoded for the cache that found no room is kept decoded: the next look does not decode it again.
    if (index != decodedIndex)
    {
        decoded.setSize(channels, kBlockFrames, false, false, true);
        {
            const std::lock_guard<std::mutex> lock(decoding);
            Decode(decoded.getArrayOfWritePointers(), 0, index * kBlockFrames, n);
        }
        decodedIndex = index;
        decodedPacks = AllInt16(decoded, channels, n);
    }
    const bool pack = decodedPacks;
    // The size depends on whether the samples pack, which is why decoding comes before TakeBlock.
    // Packed blocks need half the bytes.
    const std::size_t bytes = size_t(channels) * kBlockFrames * (pack ? sizeof(std::int16_t) : sizeof(float));
    Block* block = TakeBlock(bytes, forLane);
    if (block == nullptr)
        return false;
    Size(*block, bytes);
    // In a last block shorter than kBlockFrames the frames after n are not written; Copy never
    // reads them because it stops at length.
    for (int c = 0; c < channels; ++c)
    {
        const float* from = decoded.getReadPointer(c);
        if (pack)
        {
            auto* to = reinterpret_cast<std::int16_t*>(block->frames.get()) + size_t(c) * kBlockFrames;
            for (int i = 0; i < n; ++i)
                to[i] = std::int16_t(from[i] * 32768.0f);
        }
        else
            std::memcpy(reinterpret_cast<float*>(block->frames.get()) + size_t(c) * kBlockFrames, from,
                        sizeof(float) * size_t(n));
    }
    block->packed.store(pack, std::memory_order_relaxed);
    // Publishes the block: samples and packed flag must be complete before this store, as a copy
    // may start right after it. The map entry follows, so that it leads to a block already
    // carrying its index.
    block->index.store(index, std::memory_order_release);
    if (index < numSlots)
        slotOf[size_t(index)].store(int(block - blocks.get()), std::memory_order_release);
    return true;
}

// Tells the caller what is left: kWanted while listed blocks are still missing, kCache when only
// the rest of the file may remain, kNothing when no block could be stored or none is missing. A
// lane changed during the call counts from the next one.
AudioReadAhead::Left AudioReadAhead::FillOne()
{
    CollectWanted();
    const auto missing = std::find_if(wanted.begin(), wanted.end(), [this](auto index) { return !IsHeld(index); });
    if (missing != wanted.end())
    {
        if (!Fill(*missing, true))
            return Left::kNothing;
        return std::any_of(wanted.begin(), wanted.end(), [this](auto i) { return !IsHeld(i); }) ? Left::kWanted
                                                                                                : Left::kCache;
    }
    // Everything wanted is held: one block more of the rest of the file, while the budget has room.
    const std::int64_t index = NextUncached();
    if (index < 0 || !Fill(index, false))
        return Left::kNothing;
    return Left::kCache;
}

} // namespace nr
