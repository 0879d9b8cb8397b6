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
/** What one group holds at most: one hash running and one waiting. */
constexpr int kGroupHeld = 2;
/** The key of a group's requests among the askers' (no address or device key starts so). */
std::string GroupKey(const std::string& group)
{
    return "group\n" + group;
}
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
            if (!waiter->granted && running < Usable(waiter->standing) &&
                (waiter->group.empty() || groups[waiter->group].running == 0) &&
                (best == nullptr || Before(*waiter, *best)))
                best = waiter;
        if (best == nullptr)
            return;
        best->granted = true;
        best->grantedAt = Clock::now();
        ++running;
        if (!best->group.empty())
            ++groups[best->group].running;
    }
}

bool HashSlots::FirstOfItsStanding(const Waiter& self) const
{
    return std::none_of(waiting.begin(), waiting.end(),
                        [&self](const Waiter* waiter)
                        { return !waiter->granted && waiter->standing == self.standing && Before(*waiter, self); });
}

std::optional<HashSlots::Slot> HashSlots::Take(const std::string& asker, const std::string& group, Standing standing)
{
    const auto now = Clock::now();
    asked.Record(asker, now);
    const size_t askerAsked = asked.Count(asker, now);
    size_t groupAsked = 0;
    if (!group.empty())
    {
        asked.Record(GroupKey(group), now);
        groupAsked = asked.Count(GroupKey(group), now);
    }
    // A user's devices log on now and then: a group that asks all the time stands as any other log-on, and
    // its requests count for its place. Below that its requests do not count: a user's account that logged on
    // a few times goes no later than a name asked for once.
    const bool flooding = groupAsked > kPreferredRequests;
    if (flooding && (standing == Standing::DeviceToken || standing == Standing::KnownAddress))
        standing = Standing::Stranger;
    Waiter self{asker, group, standing, std::max(askerAsked, flooding ? groupAsked : 0), now, false, {}};

    std::unique_lock<std::mutex> lock(mutex);
    // A waiter's place follows its asker's and its group's requests while it waits (the other clients of its
    // address, the other devices of its account ask on).
    for (auto* waiter : waiting)
    {
        if (waiter->asker == asker)
            waiter->asked = std::max(waiter->asked, askerAsked);
        if (flooding && waiter->group == group)
            waiter->asked = std::max(waiter->asked, groupAsked);
    }
    if (holding.count(asker) != 0)
        return std::nullopt;
    const auto held = group.empty() ? groups.end() : groups.find(group);
    if (held != groups.end() && held->second.held >= kGroupHeld)
        return std::nullopt;
    const bool groupRuns = held != groups.end() && held->second.running > 0;
    const auto recent = std::chrono::duration_cast<Clock::duration>(hashTime);
    // The longest wait: what is left of the budget after the hash (none where a hash takes it all, a loaded
    // machine); the first in line of its standing waits longer, below.
    const auto longest = std::max<Clock::duration>(kHashBudget - recent, Clock::duration::zero());
    const int usable = Usable(standing);
    size_t ahead = 0;
    for (const auto* waiter : waiting)
        if (!waiter->granted && Before(*waiter, self))
            ++ahead;
    if ((running >= usable || ahead > 0 || groupRuns) && !FirstOfItsStanding(self))
    {
        // It starts once a slot frees up for it and those ahead of it are through, `usable` at a time.
        const auto rounds = std::int64_t(ahead / size_t(usable)) + 1;
        if (recent * rounds > longest)
            return std::nullopt;
    }
    holding.insert(asker);
    if (!group.empty())
        ++groups[group].held;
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
        Leave(group, false);
        return std::nullopt;
    }
    return std::optional<Slot>(std::in_place, *this, asker, group, self.grantedAt);
}

void HashSlots::Leave(const std::string& group, bool ran)
{
    const auto it = group.empty() ? groups.end() : groups.find(group);
    if (it == groups.end())
        return;
    it->second.running -= ran ? 1 : 0;
    if (--it->second.held <= 0)
        groups.erase(it);
}

void HashSlots::Release(const std::string& asker, const std::string& group, Clock::time_point started)
{
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        --running;
        holding.erase(asker);
        Leave(group, true);
        hashTime = hashTime.count() == 0 ? took : (hashTime * 3 + took) / 4;
        Grant();
    }
    changed.notify_all();
}

} // namespace nrserver
