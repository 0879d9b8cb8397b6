#include "engine/clips/ReadAheadThread.h"

#include "engine/clips/AudioReadAhead.h"

#include <algorithm>

namespace nr
{

namespace
{
// While lanes move (audio plays) a seek's new place is seen within this many milliseconds...
constexpr int kActiveWaitMs = 5;
// ... and for this long after the last change or a wake; then it sleeps until woken, or for this long at most
// (the longest wait of the framework's thread), costing nothing at rest.
constexpr juce::uint32 kActiveSpanMs = 500;
constexpr int kRestingWaitMs = 500;
// Between the rounds that keep the rest of the files in memory once the lanes have theirs (a block of each file
// a round: about 170 s of 48 kHz audio a second).
constexpr int kCachingWaitMs = 1;
// A slice is one block's decoding: stopping waits for it (a disk that stalls may hold it up).
constexpr int kStopWaitMs = 10000;

std::mutex& TakeReaderMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::weak_ptr<ReadAheadThread>& CurrentTakeReader()
{
    static std::weak_ptr<ReadAheadThread> current;
    return current;
}

} // namespace

std::shared_ptr<ReadAheadThread> ReadAheadThread::Get()
{
    const std::lock_guard<std::mutex> lock(TakeReaderMutex());
    if (auto running = CurrentTakeReader().lock())
        return running;
    std::shared_ptr<ReadAheadThread> made(new ReadAheadThread());
    CurrentTakeReader() = made;
    return made;
}

void ReadAheadThread::Wake()
{
    std::shared_ptr<ReadAheadThread> running;
    {
        const std::lock_guard<std::mutex> lock(TakeReaderMutex());
        running = CurrentTakeReader().lock();
    }
    if (running == nullptr)
        return;
    running->woken = true;
    running->thread.moveToFrontOfQueue(running.get());
}

ReadAheadThread::ReadAheadThread() : thread("Take Reader")
{
    thread.addTimeSliceClient(this);
    thread.startThread(juce::Thread::Priority::high);
}

ReadAheadThread::~ReadAheadThread()
{
    thread.removeTimeSliceClient(this);
    thread.stopThread(kStopWaitMs);
}

void ReadAheadThread::Add(const std::shared_ptr<AudioReadAhead>& audio)
{
    {
        const std::lock_guard<std::mutex> lock(filesMutex);
        // A clip's copies share their file's read-ahead: it is watched once.
        const auto same = [&audio](const std::weak_ptr<AudioReadAhead>& file)
        { return !file.owner_before(audio) && !audio.owner_before(file); };
        if (std::any_of(files.begin(), files.end(), same))
            return;
        files.push_back(audio);
        idle = false;
    }
    thread.moveToFrontOfQueue(this);
}

std::uint64_t ReadAheadThread::SumVersions(std::vector<std::shared_ptr<AudioReadAhead>>* into)
{
    const std::lock_guard<std::mutex> lock(filesMutex);
    files.erase(std::remove_if(files.begin(), files.end(), [](const auto& file) { return file.expired(); }),
                files.end());
    std::uint64_t sum = 0;
    for (const auto& file : files)
        if (auto alive = file.lock())
        {
            sum += alive->GetWantVersion();
            if (into != nullptr)
                into->push_back(std::move(alive));
        }
    return sum;
}

bool ReadAheadThread::IsIdle()
{
    return idle.load() && SumVersions(nullptr) == idleVersions.load();
}

int ReadAheadThread::useTimeSlice()
{
    round.clear();
    const std::uint64_t versions = SumVersions(&round);
    bool missing = false, caching = false;
    for (const auto& file : round)
    {
        const auto left = file->FillOne();
        missing = missing || left == AudioReadAhead::Left::kWanted;
        caching = caching || left == AudioReadAhead::Left::kCache;
    }
    round.clear(); // a file whose last clip went meanwhile goes here, not later
    const auto now = juce::Time::getMillisecondCounter();
    if (woken.exchange(false))
        lastChangeMs = now;
    if (versions != lastVersions)
    {
        lastVersions = versions;
        lastChangeMs = now;
    }
    if (missing || caching)
    {
        // What the lanes want comes at once; the rest of the files at a gentler pace, a block a file each round.
        idle = false;
        return missing ? 0 : kCachingWaitMs;
    }
    idleVersions = versions;
    idle = true;
    return now - lastChangeMs < kActiveSpanMs ? kActiveWaitMs : kRestingWaitMs;
}

} // namespace nr
