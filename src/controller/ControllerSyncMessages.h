#pragma once

#include "controller/NRController.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace nr
{

/** A message that is always queued, also when posted on the message thread, and that reaches its controller
    only while it lives. Delivery holds no lock, so a handler may post or show further messages itself. Only for controllers destroyed on the message thread: the ones with a cloud client. */
class QueuedControllerMessage : public juce::CallbackMessage
{
public:
    explicit QueuedControllerMessage(NRController& controller) : target(controller.GetPostTarget()) {}

    void messageCallback() final
    {
        target->delivering.fetch_add(1);
        if (auto* owner = target->owner.load())
            Deliver(*owner);
        target->delivering.fetch_sub(1);
    }

protected:
    virtual void Deliver(NRController& controller) = 0;

private:
    std::shared_ptr<NRController::PostTarget> target;
};

/** Any call to make on the message thread. */
class QueuedControllerCall : public QueuedControllerMessage
{
public:
    QueuedControllerCall(NRController& controller, std::function<void(NRController&)> call)
        : QueuedControllerMessage(controller), call(std::move(call))
    {
    }

protected:
    void Deliver(NRController& controller) override { call(controller); }

private:
    std::function<void(NRController&)> call;
};

/** A sync is about to touch, or has finished, an idea (the nil UUID: every idea): kind 0 before a download,
    1 after it, 2 before an upload, 3 after it. */
class IdeaSyncMessage : public QueuedControllerMessage
{
public:
    IdeaSyncMessage(NRController& controller, int kind, const juce::Uuid& idea)
        : QueuedControllerMessage(controller), kind(kind), idea(idea)
    {
    }

protected:
    void Deliver(NRController& controller) override { controller.HandleIdeaSyncMessage(kind, idea); }

private:
    int kind;
    juce::Uuid idea;
};

/** The cached cloud idea list changed: the library is reconciled with it on the message thread. */
class DatabaseSyncMessage : public QueuedControllerMessage
{
public:
    DatabaseSyncMessage(NRController& controller, std::set<std::string> jsonPaths)
        : QueuedControllerMessage(controller), jsonPaths(std::move(jsonPaths))
    {
    }

protected:
    void Deliver(NRController& controller) override { controller.HandleDatabaseSync(jsonPaths); }

private:
    std::set<std::string> jsonPaths;
};

} // namespace nr
