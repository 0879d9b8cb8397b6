#pragma once

#include "foundation/basics/BoundedWait.h"
#include "foundation/basics/Debug.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace nr
{

/** The one way our threads post work to an object on the message thread: "post if still alive". Every copy
    of a link reaches the same owner; the owner cuts the link before it goes, and a call delivered after that
    does nothing. No lock is held while a call runs (it may take the engine's mutex or post further calls). */
template <typename Owner> class MessageLink
{
public:
    MessageLink() = default;
    explicit MessageLink(Owner& owner) : state(std::make_shared<State>()) { state->owner = &owner; }

    /** Runs call with the owner on the message thread: at once when called there, else posted. */
    void Call(std::function<void(Owner&)> call) const
    {
        if (state == nullptr)
            return;
        auto* manager = juce::MessageManager::getInstanceWithoutCreating();
        if (manager != nullptr && manager->isThisTheMessageThread())
        {
            // A copy: the call may destroy the owner, and with it the link this state pointer belongs to.
            const std::shared_ptr<State> keep = state;
            Deliver(keep, call);
        }
        else
            Post(std::move(call));
    }

    /** Queues call for the message thread, also when called there; false when it could not be posted. */
    bool Post(std::function<void(Owner&)> call) const
    {
        if (state == nullptr)
            return false;
        return juce::MessageManager::callAsync([s = state, c = std::move(call)] { Deliver(s, c); });
    }

    /** True while the owner has not cut the link. */
    bool IsAlive() const { return state != nullptr && state->owner.load() != nullptr; }

    /** How long Cut waits for a delivery in progress on the message thread. */
    static constexpr int kCutWaitLimitMs = 2000;

    /** Called by the owner before it goes: later deliveries do nothing. Off the message thread it also waits
        for a delivery that began before (deliveries are short: they only post or touch the view), at most
        kCutWaitLimitMs. True when no delivery can reach the owner any more; false (logged) when one still
        ran at the limit, as when the message thread is itself held up waiting for this thread: the owner
        then goes on, and only that one delivery may still be using it. */
    bool Cut() const
    {
        if (state == nullptr)
            return true;
        state->owner = nullptr;
        auto* manager = juce::MessageManager::getInstanceWithoutCreating();
        if (manager != nullptr && manager->isThisTheMessageThread())
            return true; // deliveries run on this thread, so none is halfway
        // Short by construction: a delivery is one posted call on the message thread.
        if (WaitBriefly([&] { return state->delivering.load() == 0; }, kCutWaitLimitMs))
            return true;
        dbg_message("Message link: a delivery on the message thread still runs after " +
                    std::to_string(kCutWaitLimitMs) + " ms; its owner stops waiting for it");
        return false;
    }

private:
    struct State
    {
        std::atomic<Owner*> owner{nullptr};
        std::atomic<int> delivering{0};
    };

    static void Deliver(const std::shared_ptr<State>& s, const std::function<void(Owner&)>& call)
    {
        s->delivering.fetch_add(1);
        if (auto* owner = s->owner.load())
            call(*owner);
        s->delivering.fetch_sub(1);
    }

    std::shared_ptr<State> state;
};

} // namespace nr
