#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace nr::test
{

/** What a listener walk did: the indices of the listeners called, in order. The listener at `remover`
    removes the one at `removed` from inside its first call. */
struct ListenerWalkLog
{
    void Called(int index)
    {
        calls.push_back(index);
        if (index == remover && removeAt)
        {
            auto removeNow = std::move(removeAt);
            removeAt = nullptr;
            removeNow(removed);
        }
    }

    std::vector<int> calls;
    int remover = -1;
    int removed = -1;
    std::function<void(int)> removeAt;
};

/** Registers three probes (0, 1, 2) and lets one remove an earlier, a later or its own entry while the
    list is being walked, then walks again. Every list is walked last registered first, so the calls are
    2, 1, 0; a listener removed before its turn is not called, and no listener is called twice.
    Probe is constructed from (ListenerWalkLog*, int index) and calls log->Called(index) when notified. */
template <class Probe>
void ExpectRemovalDuringWalkIsSafe(const std::function<void(Probe*)>& add, const std::function<void(Probe*)>& remove,
                                   const std::function<void()>& notify)
{
    struct Case
    {
        const char* what;
        int remover;
        int removed;
        std::vector<int> first;
        std::vector<int> second;
    };
    const Case cases[] = {
        {"an earlier entry", 2, 0, {2, 1}, {2, 1}},
        {"a later entry", 1, 2, {2, 1, 0}, {1, 0}},
        {"the current entry", 1, 1, {2, 1, 0}, {2, 0}},
    };
    for (const auto& c : cases)
    {
        ListenerWalkLog log;
        std::vector<std::unique_ptr<Probe>> probes;
        for (int i = 0; i < 3; ++i)
        {
            probes.push_back(std::make_unique<Probe>(&log, i));
            add(probes.back().get());
        }
        log.remover = c.remover;
        log.removed = c.removed;
        log.removeAt = [&](int i) { remove(probes[size_t(i)].get()); };
        notify();
        EXPECT_EQ(log.calls, c.first) << "removing " << c.what;
        log.calls.clear();
        notify();
        EXPECT_EQ(log.calls, c.second) << "after removing " << c.what;
        for (auto& probe : probes)
            remove(probe.get());
    }
}

} // namespace nr::test
