#include "engine/MissedBlockCounter.h"

#include "foundation/basics/Debug.h"

#include <sstream>

namespace nr
{

namespace
{
// Often enough to place a dropout in the log near what caused it, rare enough to cost nothing when idle.
constexpr int kLogIntervalMs = 1000;
} // namespace

MissedBlockCounter::~MissedBlockCounter()
{
    stopTimer();
}

void MissedBlockCounter::NoteBusy() noexcept
{
    busy.fetch_add(1, std::memory_order_relaxed);
}

void MissedBlockCounter::NoteBlockTime(double elapsedSeconds, int numSamples, double sampleRate) noexcept
{
    if (sampleRate <= 0.0 || numSamples <= 0)
        return;
    if (elapsedSeconds > static_cast<double>(numSamples) / sampleRate)
        overran.fetch_add(1, std::memory_order_relaxed);
}

void MissedBlockCounter::NoteUnread() noexcept
{
    unread.fetch_add(1, std::memory_order_relaxed);
}

MissedBlockCounter::Counts MissedBlockCounter::Get() const
{
    Counts counts;
    counts.busy = busy.load(std::memory_order_relaxed);
    counts.overran = overran.load(std::memory_order_relaxed);
    counts.unread = unread.load(std::memory_order_relaxed);
    return counts;
}

void MissedBlockCounter::Reset()
{
    busy.store(0, std::memory_order_relaxed);
    overran.store(0, std::memory_order_relaxed);
    unread.store(0, std::memory_order_relaxed);
    loggedBusy.store(0, std::memory_order_relaxed);
    loggedOverran.store(0, std::memory_order_relaxed);
    loggedUnread.store(0, std::memory_order_relaxed);
}

void MissedBlockCounter::StartLogging()
{
    // A counter made on another thread (an engine that only renders offline, on a worker) does not log: its
    // timer could still be running on the message thread while that worker destroys it.
    if (juce::MessageManager::existsAndIsCurrentThread() && !isTimerRunning())
        startTimer(kLogIntervalMs);
}

void MissedBlockCounter::StopLogging()
{
    stopTimer();
}

void MissedBlockCounter::timerCallback()
{
    const auto now = Get();
    const auto lastBusy = loggedBusy.exchange(now.busy, std::memory_order_relaxed);
    const auto lastOverran = loggedOverran.exchange(now.overran, std::memory_order_relaxed);
    const auto lastUnread = loggedUnread.exchange(now.unread, std::memory_order_relaxed);
    // A reset between two looks makes the counts smaller than the logged ones: start again from them.
    const auto newBusy = now.busy >= lastBusy ? now.busy - lastBusy : now.busy;
    const auto newOverran = now.overran >= lastOverran ? now.overran - lastOverran : now.overran;
    const auto newUnread = now.unread >= lastUnread ? now.unread - lastUnread : now.unread;
    if (newUnread > 0)
    {
        std::ostringstream line;
        line << "Engine: " << newUnread << " audio block(s) since the last report had a track play silence where its "
             << "audio was not read into memory in time; " << now.unread << " since the count was reset";
        dbg_message(line);
    }
    if (newBusy == 0 && newOverran == 0)
        return;
    std::ostringstream line;
    line << "Engine: " << (newBusy + newOverran) << " audio block(s) missed since the last report (" << newBusy
         << " with the engine busy, " << newOverran << " over their time); " << now.Total()
         << " since the count was reset";
    dbg_message(line);
}

} // namespace nr
