#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace nr
{

/** The decoded audio of one audio file, kept in memory in blocks of kBlockFrames frames, so that the audio thread
    never reads or decodes the file. The audio thread says which frames it will want soon in up to kLanes ranges
    ("lanes": where it plays, and where a loop or a locate will jump to) and which it keeps in memory for a locate
    that may come at any time (up to kKeptLanes more: the first moments at the idea's start, its loop start and
    every region start), and copies what memory holds; the reader thread (ReadAheadThread) decodes the blocks the
    lanes want, those of the lanes in order. A file of at most kWholeFileBlocks blocks is kept whole from the start.

    Beyond what the lanes want, the reader thread keeps the rest of the file too, while the audio every file of
    the process keeps in memory stays within the cache's budget (SetCacheBudget): then a locate anywhere in the
    file sounds in its first block. Past the budget, the lanes are served as before (up to kMaxBlocks blocks a
    file, reusing blocks no lane wants), and what no lane wanted before a locate plays as silence until read.
    A block whose samples are all 16-bit values (a take as the recorder writes it) is kept in 16 bits, half the
    memory, and read back to the same floats.

    Shared by a clip and its copies. Threads: the lanes and the blocks are atomics: the audio thread never
    waits, allocates or locks here; a block it is copying is not reused until it is done. Decoding, by the
    reader thread or by a caller that may wait (an offline render), takes the decoding lock; the file's reader
    is used under it only. */
class AudioReadAhead
{
public:
    static constexpr int kBlockFrames = 8192;
    /** Blocks the lanes of one file are served in, whatever the budget: the four lanes of up to 1.5 s at 96 kHz
        and about a dozen kept places of half a second each (a block more than its length each, as places fall
        anywhere in a block); wanted blocks beyond these (the last kept lanes' first) are not read. */
    static constexpr int kMaxBlocks = 128;
    static constexpr int kWholeFileBlocks = 16;
    /** The blocks of one file kept at most (about 93 minutes at 48 kHz): a length beyond is not kept whole. */
    static constexpr int kMaxSlots = 1 << 15;
    /** The cache's budget unless set: about 23 minutes of 48 kHz stereo audio in 16 bits (four tracks of almost
        six minutes), half that in floats. */
    static constexpr std::int64_t kDefaultCacheBytes = std::int64_t(256) << 20;

    enum Lane
    {
        kPlayLane,       // from where the audio plays (or starts playing, while stopped) onwards
        kLoopLane,       // the transport's loop start
        kSourceLoopLane, // the track's own loop start
        kLocateLane,     // a pending seek, else the start position (where a stop or auto-stop goes back to)
        kLanes
    };
    /** The lanes after kLanes: places kept in memory while they are wanted (Want with lane kLanes + i). */
    static constexpr int kKeptLanes = 34;
    static constexpr int kAllLanes = kLanes + kKeptLanes;

    explicit AudioReadAhead(std::shared_ptr<juce::AudioFormatReader> source);
    ~AudioReadAhead();

    AudioReadAhead(const AudioReadAhead&) = delete;
    AudioReadAhead& operator=(const AudioReadAhead&) = delete;

    const std::shared_ptr<juce::AudioFormatReader>& GetSource() const { return source; }
    std::int64_t GetLength() const { return length; }
    int GetNumChannels() const { return channels; }
    /** The whole file is wanted, whatever the lanes say. */
    bool IsWhole() const { return whole; }

    /** Audio thread: frames [start, start + count) of the file will be read soon, or may be at any time (count
        0: nothing in this lane; lane below kAllLanes). No lock, no allocation. */
    void Want(int lane, std::int64_t start, std::int64_t count) noexcept;
    /** Audio thread: true when memory holds frames [start, start + count); frames outside the file count as
        held (they are silence). */
    bool Holds(std::int64_t start, std::int64_t count) const noexcept;
    /** Audio thread: copies frames [start, start + count) into dest (numDest float channels, each from offset
        on; null channels are skipped, channels beyond the file's are cleared) where memory holds them and
        clears the rest; true when all were held. Never waits. */
    bool ReadHeld(float* const* dest, int numDest, int offset, std::int64_t start, int count) noexcept;
    /** Not the audio thread: the same, decoding from the file what memory does not hold (under the decoding
        lock, beside the reader thread). For renders that may wait. */
    bool ReadWaiting(float* const* dest, int numDest, int offset, std::int64_t start, int count);

    /** What FillOne leaves to do. */
    enum class Left
    {
        kNothing, // every wanted block is held, and so is the whole file or all the budget allows
        kWanted,  // blocks the lanes want are missing
        kCache    // only blocks beyond the lanes are missing, and the budget has room for them
    };
    /** Reader thread: decodes one block the lanes want that memory does not hold, into a block no lane wants
        (or a new one); when none is missing, one block of the rest of the file while the budget allows. */
    Left FillOne();

    /** Sets the bytes of audio the process's files may keep in memory beyond what their lanes want (0: only
        what the lanes want); returns the budget before. Any thread; blocks already held stay. */
    static std::int64_t SetCacheBudget(std::int64_t bytes);
    /** The bytes of audio all files of the process hold in memory now. Any thread. */
    static std::int64_t GetHeldBytes();
    /** Changes each time a lane changes (any thread reads it). */
    std::uint32_t GetWantVersion() const { return wantVersion.load(std::memory_order_acquire); }

private:
    struct Block
    {
        std::atomic<std::int64_t> index{-1}; // the file block held; -1 while empty or being filled
        std::atomic<int> readers{0};         // audio-thread copies in progress
        std::atomic<bool> packed{false};     // the frames are 16-bit values, not floats
        std::unique_ptr<char[]> frames;      // channels x kBlockFrames samples, made by the reader thread
        std::size_t bytes = 0;               // the size of frames (the reader thread's)
    };

    /** The block holding file block index, pinned (its readers raised) so that it is not reused; null when
        memory does not hold it. Unpin with Unpin. */
    Block* Pin(std::int64_t index) noexcept;
    static void Unpin(Block& block) noexcept;
    /** The slot that holds file block index, or -1 (no pin: the block may go at once). */
    int SlotOf(std::int64_t index) const noexcept;
    /** Copies as ReadHeld does; a piece memory does not hold comes from missing(start, count), which gives
        its channels, or null for silence. */
    template <typename Missing>
    bool Copy(float* const* dest, int numDest, int offset, std::int64_t start, int count, Missing&& missing);
    bool IsHeld(std::int64_t index) const noexcept;
    /** The blocks the lanes want, nearest first (reader thread). */
    void CollectWanted();
    bool IsWanted(std::int64_t index) const;
    /** A block not held beyond the lanes' (the reader thread's cursor goes round the file); -1 when none. */
    std::int64_t NextUncached();
    /** A block of at least bytes to fill for a lane (may reuse one no lane wants) or for the cache (only an empty
        one or a new one within the budget); null when there is none. */
    Block* TakeBlock(std::size_t bytes, bool forLane);
    /** Gives block frames of at least bytes (counted in the budget). */
    void Size(Block& block, std::size_t bytes);
    /** Decodes file block index into a block taken for a lane or the cache; false when none could be taken. */
    bool Fill(std::int64_t index, bool forLane);
    /** Decodes frames [start, start + count) of the file into into's channels from offset on; under the lock. */
    void Decode(float* const* into, int offset, std::int64_t start, int count);

    const std::shared_ptr<juce::AudioFormatReader> source;
    const std::int64_t length;
    const int channels;
    const std::int64_t blockCount;
    const bool whole;
    const int numSlots;
    std::unique_ptr<Block[]> blocks;            // numSlots of them
    std::unique_ptr<std::atomic<int>[]> slotOf; // numSlots: the slot holding each of the first file blocks, or -1
    std::array<std::atomic<std::uint64_t>, kAllLanes> lanes{};
    std::atomic<std::uint32_t> wantVersion{0};
    std::vector<std::int64_t> wanted; // the reader thread's
    int madeBlocks = 0;               // blocks with frames (the reader thread's)
    std::int64_t cacheCursor = 0;     // where the reader thread looks for a block to cache next
    juce::AudioBuffer<float> decoded; // the reader thread's: a block as decoded, before it is kept
    std::int64_t decodedIndex = -1;   // the file block in decoded
    bool decodedPacks = false;        // decoded holds 16-bit values only
    std::mutex decoding;              // the file's reader and the scratch below
    juce::AudioBuffer<float> scratch; // decoding for a caller that waits
};

} // namespace nr
