#pragma once

#include "controller/NRController.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace nr
{

/** A message for the controller on the message thread. It holds the controller only through its post
    target, so a message delivered after the controller is gone does nothing. */
class ControllerMessage : public juce::CallbackMessage
{
public:
    explicit ControllerMessage(NRController& controller) : target(controller.GetPostTarget()) {}

    void messageCallback() final
    {
        target->delivering.fetch_add(1);
        if (auto* owner = target->owner.load())
            Deliver(*owner);
        target->delivering.fetch_sub(1);
    }

    /** Runs the message at once on the message thread, else posts it. */
    static void Send(juce::ReferenceCountedObjectPtr<ControllerMessage> message)
    {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            message->messageCallback();
        else
            (void)message->post();
    }

protected:
    virtual void Deliver(NRController& controller) = 0;

private:
    std::shared_ptr<NRController::PostTarget> target;
};

/** Any call to run with the controller on the message thread. */
class ControllerCallMessage : public ControllerMessage
{
public:
    ControllerCallMessage(NRController& controller, std::function<void(NRController&)> call)
        : ControllerMessage(controller), call(std::move(call))
    {
    }

protected:
    void Deliver(NRController& controller) override { call(controller); }

private:
    std::function<void(NRController&)> call;
};

/** Sent when a take stopped: the view's track lanes leave recording mode and its record button goes off. */
class RecordStoppedMessage : public ControllerMessage
{
public:
    using ControllerMessage::ControllerMessage;

protected:
    void Deliver(NRController& controller) override { controller.HandleRecordStopped(); }
};

/** Posted by the transcode thread: kind 0 shows the wait screen, kind 1 places the converted file with this
    message's destination, track and time; other kinds do nothing. */
class TranscodeMessage : public ControllerMessage
{
public:
    TranscodeMessage(NRController& controller, std::string destination, int track, std::int64_t time, int kind)
        : ControllerMessage(controller), destination(std::move(destination)), track(track), time(time), kind(kind)
    {
    }

protected:
    void Deliver(NRController& controller) override
    {
        if (kind == 0)
            controller.ShowTranscodeWait();
        else if (kind == 1)
            controller.FinishTranscode(destination, track, time);
    }

private:
    std::string destination;
    int track;
    std::int64_t time;
    int kind;
};

} // namespace nr
