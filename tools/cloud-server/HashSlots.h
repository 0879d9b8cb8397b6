#pragma once

#include "AttemptLimiter.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace nrserver
{

/** The password hashes of log-ons and account creations: each takes much memory and CPU time, so only a few
    run at once, and they are not given to whoever asks first.
    - One asker holds at most one slot, running or waiting: an address (a device bringing its token is one asker
      of its own, and so is an address for an account that logged on from it before).
    - One group (an account's log-ons with device tokens, or its other log-ons) runs at most one hash at a time
      and has at most one more waiting; a further one is not queued. So one account, however many tokens and
      addresses it uses, takes no more than its share of the hashing.
    - A free slot goes to the best one waiting: a valid device token first, then an address the account logged
      on from before, then any other log-on, then an account creation; among equals the one whose asker asked
      least within the window, then the one that came first. A flood asks all the time; a user asks once.
    - A group that asked more than kPreferredRequests times within the window is flooding: devices of a user
      log on now and then, not all the time. Its log-ons lose their preference (they stand as any other log-on)
      and are placed by the group's requests when those are more than their asker's.
    - A share of the slots (a quarter, at least one when there are two or more) is kept for device tokens and
      known addresses: other log-ons and creations never take the last of them.
    - A hash that cannot start in time (its wait behind those preferred to it, at the recent time of a hash) is
      not queued, and one that waited its time out (what is left of 700 ms after a hash) gives up; the caller
      answers "busy".
      The first in line of its standing is not turned away: the next slot of its kind is its own, and it waits
      for it however slow the hashes are (a loaded machine), ten seconds at most.
    Thread-safe. */
class HashSlots
{
public:
    using Clock = std::chrono::steady_clock;

    /** Who asks for a hash, best first. */
    enum class Standing
    {
        DeviceToken,  // a log-on bringing a device token this server signed for the account
        KnownAddress, // a log-on from an address the account logged on from before
        Stranger,     // any other log-on
        NewAccount,   // an account creation
    };

    /** Requests of one group within the window past which it loses its preference. */
    static constexpr size_t kPreferredRequests = 20;

    /** A slot held until this goes; the time the hash took is learnt from it. */
    class Slot
    {
    public:
        Slot(HashSlots& s, std::string key, std::string groupKey, Clock::time_point grantedAt)
            : slots(&s), asker(std::move(key)), group(std::move(groupKey)), started(grantedAt)
        {
        }
        Slot(Slot&& other) noexcept
            : slots(std::exchange(other.slots, nullptr)), asker(std::move(other.asker)), group(std::move(other.group)),
              started(other.started)
        {
        }
        Slot& operator=(Slot&&) = delete;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot()
        {
            if (slots != nullptr)
                slots->Release(asker, group, started);
        }

    private:
        HashSlots* slots;
        std::string asker, group;
        Clock::time_point started;
    };

    /** slots: hashes at once (see DefaultCount); windowSeconds: how long an asker's requests are remembered. */
    HashSlots(int slots, std::int64_t windowSeconds);

    /** At most four (each hash takes 64 MiB) and at most half the cores, so that the rest of the server
        (answers "busy" included) keeps a core to itself. */
    static int DefaultCount();

    /** A slot for one hash, waited for a bounded time; nothing when the asker holds one already, its group holds
        its share or none comes in time. asker: the address, or what stands for the device; group: what shares
        one hash at a time (an account's device tokens, its other log-ons), empty for none (see the class
        comment). */
    std::optional<Slot> Take(const std::string& asker, const std::string& group, Standing standing);

private:
    struct Waiter
    {
        std::string asker, group;
        Standing standing;
        size_t asked; // the asker's (or its flooding group's) requests within the window, the latest included
        Clock::time_point arrived;
        bool granted = false;
        Clock::time_point grantedAt;
    };

    /** What a group holds. */
    struct Held
    {
        int held = 0;    // running or waiting
        int running = 0; // of those
    };

    /** Whether a goes before b. */
    static bool Before(const Waiter& a, const Waiter& b);
    /** The slots one of this standing may fill: all, or all but the kept share. */
    int Usable(Standing standing) const;
    /** Under the lock: hands free slots to the best waiters that may take them. */
    void Grant();
    /** Under the lock: whether no waiter of the same standing goes before this one. */
    bool FirstOfItsStanding(const Waiter& self) const;
    void Release(const std::string& asker, const std::string& group, Clock::time_point started);
    /** Under the lock: one of the group's requests (that ran, or gave up waiting) is through. */
    void Leave(const std::string& group, bool ran);

    const int count;
    const int kept;
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    std::set<std::string> holding;      // askers with a slot, running or waited for
    std::map<std::string, Held> groups; // groups holding a slot
    std::list<Waiter*> waiting;
    std::chrono::microseconds hashTime{0}; // a running mean of the recent hashes
    AttemptLimiter asked;                  // requests per asker and per group, counted only
};

} // namespace nrserver
