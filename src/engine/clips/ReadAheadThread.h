#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace nr
{

class AudioReadAhead;

/** The program's take reader: one juce::TimeSliceThread ("Take Reader") that keeps every AudioReadAhead's
    wanted blocks decoded in memory, a block per file per round, nearest first, and then, at a gentler pace, the
    rest of each file while the cache's budget has room. A thread of the take writer's
    kind rather than a BackgroundJobs job: it is a service that lives as long as clips do and serves a changing
    set of files in short slices at a steady pace, not a piece of work with an end and a progress.

    It starts when the first clip asks for it (Get) and stops when the last holder lets it go; clips hold it,
    files are only watched (a file's read-ahead goes with its last clip). While audio plays it looks at the
    files every few milliseconds; after a while without change it sleeps until woken (Wake, Add), looking
    every half second at most for a change the audio thread made alone (a host's transport). */
class ReadAheadThread : private juce::TimeSliceClient
{
public:
    static std::shared_ptr<ReadAheadThread> Get();
    ~ReadAheadThread() override;

    ReadAheadThread(const ReadAheadThread&) = delete;
    ReadAheadThread& operator=(const ReadAheadThread&) = delete;

    /** Makes the running reader, if any, look at once and often for a while: the transport was moved and the
        audio thread is about to want other blocks. Not the audio thread (a short lock). */
    static void Wake();

    /** Watches audio from now on (any thread; a short lock). */
    void Add(const std::shared_ptr<AudioReadAhead>& audio);
    /** True when at the last round every watched file held all the blocks its lanes want, and the rest of it
        or all the cache's budget allows, and no lane has changed since (any thread but the audio thread; for tests and
       benchmarks that wait for it). */
    bool IsIdle();

private:
    ReadAheadThread();
    int useTimeSlice() override;
    /** The sum of the watched files' want versions; the files still alive go into into when given. */
    std::uint64_t SumVersions(std::vector<std::shared_ptr<AudioReadAhead>>* into);

    juce::TimeSliceThread thread;
    std::mutex filesMutex;
    std::vector<std::weak_ptr<AudioReadAhead>> files;
    std::vector<std::shared_ptr<AudioReadAhead>> round; // the thread's own, emptied after every round
    std::atomic<bool> idle{false};
    std::atomic<bool> woken{false};
    std::atomic<std::uint64_t> idleVersions{0};
    std::uint64_t lastVersions = 0;
    juce::uint32 lastChangeMs = 0;
};

} // namespace nr
