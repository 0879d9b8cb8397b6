#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nrserver
{

/** Bounds the long answers (idea lists, file downloads) that one account or one client address may have being
    written at once. Each such answer holds a worker until the client has taken it, or until the write time-out
    when the client reads nothing: without a bound, one account's lists asked for and never read would hold
    every worker. Thread-safe. */
class AnswerSlots
{
public:
    /** A taken slot: the slots are given back when the last copy goes (when the answer's writer is destroyed). */
    using Slot = std::shared_ptr<void>;

    explicit AnswerSlots(int perKey) : perKey(perKey) {}

    /** One slot under each key (an account, an address), or null when any of them has all its slots taken. */
    Slot TryTake(const std::vector<std::string>& keys);
    /** The slots taken under a key now. */
    int Taken(const std::string& key);

private:
    void Give(const std::vector<std::string>& keys);

    const int perKey;
    std::mutex mutex;
    std::map<std::string, int> taken;
};

} // namespace nrserver
