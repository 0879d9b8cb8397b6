#include "HashSlots.h"

#include <algorithm>
#include <limits>
#include <thread>

namespace nrserver
{

namespace
{
/** A log-on or account creation is meant to be answered within about a second: this much for waiting and
    hashing, the rest for reading, the database and the answer. */
constexpr auto kHashBudget = std::chrono::milliseconds(700);
/** The longest the first in line of its standing waits (see Take). */
constexpr auto kLongestFirstWait = std::chrono::seconds(10);
} // namespace

HashSlots::HashSlots(int slots, std::int64_t windowSeconds)
    : count(std::max(1, slots)), kept(count >= 2 ? std::max(1, count / 4) : 0),
      asked(std::numeric_limits<int>::max(), windowSeconds)
{
}

int HashSlots::DefaultCount()
{
    return std::clamp(int(std::thread::hardware_concurrency()) / 2, 1, 4);
}

bool HashSlots::Before(const Waiter& a, const Waiter& b)
{
    if (a.standing != b.standing)
        return a.standing < b.standing;
    if (a.asked != b.asked)
        return a.asked < b.asked;
    return a.arrived < b.arrived;
}

int HashSlots::Usable(Standing standing) const
{
    return standing == Standing::DeviceToken || standing == Standing::KnownAddress ? count : count - kept;
}

void HashSlots::Grant()
{
    for (;;)
    {
        Waiter* best = nullptr;
        for (auto* waiter : waiting)
            if (!waiter->granted && running < Usable(waiter->standing) && (best == nullptr || Before(*waiter, *best)))
                best = waiter;
        if (best == nullptr)
            return;
        best->granted = true;
        best->grantedAt = Clock::now();
        ++running;
    }
}

bool HashSlots::FirstOfItsStanding(const Waiter& self) const
{
    return std::none_of(waiting.begin(), waiting.end(),
                        [&self](const Waiter* waiter)
                        { return !waiter->granted && waiter->standing == self.standing && Before(*waiter, self); });
}

std::optional<HashSlots::Slot> HashSlots::Take(const std::string& asker, Standing standing)
{
    const auto now = Clock::now();
    asked.Record(asker, now);
    Waiter self{asker, standing, asked.Count(asker, now), now, false, {}};

    std::unique_lock<std::mutex> lock(mutex);
    // A waiter's place follows its asker's requests while it waits (the other clients of its address ask on).
    for (auto* waiter : waiting)
        if (waiter->asker == asker)
            waiter->asked = self.asked;
    if (holding.count(asker) != 0)
        return std::nullopt;
    const auto recent = std::chrono::duration_cast<Clock::duration>(hashTime);
    // The longest wait: what is left of the budget after the hash (none where a hash takes it all, a loaded
    // machine); the first in line of its standing waits longer, below.
    const auto longest = std::max<Clock::duration>(kHashBudget - recent, Clock::duration::zero());
    const int usable = Usable(standing);
    size_t ahead = 0;
    for (const auto* waiter : waiting)
        if (!waiter->granted && Before(*waiter, self))
            ++ahead;
    if ((running >= usable || ahead > 0) && !FirstOfItsStanding(self))
    {
        // It starts once a slot frees up for it and those ahead of it are through, `usable` at a time.
        const auto rounds = std::int64_t(ahead / size_t(usable)) + 1;
        if (recent * rounds > longest)
            return std::nullopt;
    }
    holding.insert(asker);
    waiting.push_back(&self);
    Grant();
    const auto giveUp = now + longest;
    const auto last = now + kLongestFirstWait;
    while (!self.granted)
    {
        const auto at = Clock::now();
        // The first of its standing waits for a running hash to end, however long that takes on a loaded machine
        // (its time is a poor guide there); any other gives up at its time.
        const auto until = FirstOfItsStanding(self) ? last : giveUp;
        if (at >= until)
            break;
        changed.wait_until(lock, until);
    }
    waiting.remove(&self);
    if (!self.granted)
    {
        holding.erase(asker);
        return std::nullopt;
    }
    return std::optional<Slot>(std::in_place, *this, asker, self.grantedAt);
}

void HashSlots::Release(const std::string& asker, Clock::time_point started)
{
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        --running;
        holding.erase(asker);
        hashTime = hashTime.count() == 0 ? took : (hashTime * 3 + took) / 4;
        Grant();
    }
    changed.notify_all();
}

} // namespace nrserver
