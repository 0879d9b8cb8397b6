#include "engine/MissedBlockCounter.h"

#include "foundation/basics/Debug.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <sstream>
#include <sys/eventfd.h>
#include <unistd.h>

namespace nr
{

namespace
{
// At most one line a second while blocks keep being missed; the first block missed after a quiet spell is
// logged at once.
constexpr int kLogIntervalMs = 1000;
} // namespace

MissedBlockCounter::~MissedBlockCounter()
{
    StopLogging();
    if (const int fd = wakeFd.exchange(-1); fd >= 0)
        ::close(fd);
}

void MissedBlockCounter::NoteBusy() noexcept
{
    busy.fetch_add(1, std::memory_order_relaxed);
    Signal();
}

void MissedBlockCounter::NoteBlockTime(double elapsedSeconds, int numSamples, double sampleRate) noexcept
{
    if (sampleRate <= 0.0 || numSamples <= 0)
        return;
    if (elapsedSeconds > static_cast<double>(numSamples) / sampleRate)
    {
        overran.fetch_add(1, std::memory_order_relaxed);
        Signal();
    }
}

void MissedBlockCounter::NoteUnread() noexcept
{
    unread.fetch_add(1, std::memory_order_relaxed);
    Signal();
}

void MissedBlockCounter::Signal() noexcept
{
    if (signalled.exchange(true, std::memory_order_acq_rel))
        return; // a look is due already (or nothing is logged)
    const int fd = wakeFd.load(std::memory_order_acquire);
    if (fd < 0)
        return;
    // Non-blocking: a full counter (it never is: the message thread reads it at each wake) holds a wake already.
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof(one));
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
    if (!juce::MessageManager::existsAndIsCurrentThread() || watcher != nullptr)
        return;
    if (wakeFd.load() < 0)
    {
        const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd < 0)
        {
            dbg_message("ERROR: MissedBlockCounter::StartLogging -- no event descriptor; missed blocks are not logged");
            return;
        }
        wakeFd.store(fd, std::memory_order_release);
    }
    watcher = std::make_shared<MissedBlockCounter*>(this);
    juce::LinuxEventLoop::registerFdCallback(wakeFd.load(),
                                             [reach = watcher](int)
                                             {
                                                 if (*reach != nullptr)
                                                     (*reach)->Woken();
                                             });
    // One look a second from now reports what was counted before the start; it then arms the wake.
    signalled.store(true);
    startTimer(kLogIntervalMs);
}

void MissedBlockCounter::StopLogging()
{
    stopTimer();
    signalled.store(true);
    if (watcher == nullptr)
        return;
    *watcher = nullptr;
    watcher.reset();
    juce::LinuxEventLoop::unregisterFdCallback(wakeFd.load());
}

void MissedBlockCounter::Woken()
{
    std::uint64_t count = 0;
    while (::read(wakeFd.load(), &count, sizeof(count)) < 0 && errno == EINTR)
    {
    }
    if (watcher == nullptr || isTimerRunning())
        return;
    Report();
    // What comes within the next second waits for one more look then, rather than a line per block.
    startTimer(kLogIntervalMs);
}

void MissedBlockCounter::timerCallback()
{
    stopTimer();
    // Re-armed before the counts are read: a block counted from here on wakes the next look.
    signalled.store(false, std::memory_order_release);
    Report();
}

void MissedBlockCounter::Report()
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
