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

/** The decoded audio of one audio file, kept in memory in blocks of kBlockFrames frames around where it plays,
    so that the audio thread never reads or decodes the file. The audio thread says which frames it will want
    soon in up to kLanes ranges ("lanes": where it plays, and where a loop or a locate will jump to) and which it
    keeps in memory for a locate that may come at any time (up to kKeptLanes more: the first moments at the
    idea's start, its loop start and every region start), and copies what memory holds; the reader thread
    (ReadAheadThread) decodes the blocks the lanes want, those of the lanes in order, and reuses those no lane
    wants any more. A file of at most kWholeFileBlocks blocks is kept whole from the start.

    Shared by a clip and its copies. Threads: the lanes and the blocks are atomics: the audio thread never
    waits, allocates or locks here; a block it is copying is not reused until it is done. Decoding, by the
    reader thread or by a caller that may wait (an offline render), takes the decoding lock; the file's reader
    is used under it only. */
class AudioReadAhead
{
public:
    static constexpr int kBlockFrames = 8192;
    /** Blocks kept in memory at most: the four lanes of up to 1.5 s at 96 kHz and about a dozen kept places of
        half a second each (a block more than its length each, as places fall anywhere in a block); wanted
        blocks beyond these (the last kept lanes' first) are not read. */
    static constexpr int kMaxBlocks = 128;
    static constexpr int kWholeFileBlocks = 16;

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

    /** Reader thread: decodes one block the lanes want that memory does not hold, into a block no lane wants
        (or a new one); true when more are missing. */
    bool FillOne();
    /** Changes each time a lane changes (any thread reads it). */
    std::uint32_t GetWantVersion() const { return wantVersion.load(std::memory_order_acquire); }

private:
    struct Block
    {
        std::atomic<std::int64_t> index{-1}; // the file block held; -1 while empty or being filled
        std::atomic<int> readers{0};         // audio-thread copies in progress
        std::unique_ptr<float[]> frames;     // channels x kBlockFrames, made by the reader thread
    };

    /** The block holding file block index, pinned (its readers raised) so that it is not reused; null when
        memory does not hold it. Unpin with Unpin. */
    Block* Pin(std::int64_t index) noexcept;
    static void Unpin(Block& block) noexcept;
    /** Copies as ReadHeld does; a piece memory does not hold comes from missing(start, count), which gives
        its channels, or null for silence. */
    template <typename Missing>
    bool Copy(float* const* dest, int numDest, int offset, std::int64_t start, int count, Missing&& missing);
    bool IsHeld(std::int64_t index) const noexcept;
    /** The blocks the lanes want, nearest first (reader thread). */
    void CollectWanted();
    bool IsWanted(std::int64_t index) const;
    /** A block to fill: empty, holding one no lane wants, or new; null when all are wanted. */
    Block* TakeBlock();
    /** Decodes frames [start, start + count) of the file into into's channels from offset on; under the lock. */
    void Decode(float* const* into, int offset, std::int64_t start, int count);

    const std::shared_ptr<juce::AudioFormatReader> source;
    const std::int64_t length;
    const int channels;
    const std::int64_t blockCount;
    const bool whole;
    std::array<Block, kMaxBlocks> blocks;
    std::array<std::atomic<std::uint64_t>, kAllLanes> lanes{};
    std::atomic<std::uint32_t> wantVersion{0};
    std::vector<std::int64_t> wanted; // the reader thread's
    std::mutex decoding;              // the file's reader and the scratch below
    juce::AudioBuffer<float> scratch; // decoding for a caller that waits
};

} // namespace nr
