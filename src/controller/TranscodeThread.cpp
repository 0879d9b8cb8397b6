#include "controller/TranscodeThread.h"

#include "controller/ControllerMessages.h"

namespace nr
{

NRController::TranscodeThread::TranscodeThread(NRController& ownerIn) : juce::Thread("TranscodeThread"), owner(ownerIn)
{
}

NRController::TranscodeThread::~TranscodeThread()
{
    stopThread(-1); // a conversion in progress ends on its own; it is never killed half-written
}

void NRController::TranscodeThread::Start(const std::string& source, const std::string& destination, int track,
                                          std::int64_t time)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back({source, destination, track, time});
        busy = true;
    }
    if (!isThreadRunning())
        startThread();
    notify();
}

void NRController::TranscodeThread::run()
{
    while (!threadShouldExit())
    {
        Job job;
        bool have = false;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (jobs.empty())
                busy = false;
            else
            {
                job = std::move(jobs.front());
                jobs.pop_front();
                have = true;
            }
        }
        if (!have)
        {
            wait(100);
            continue;
        }
        ControllerMessage::Send(new TranscodeMessage(owner, job.destination, job.track, job.time, 0));
        (void)owner.Transcode(job.source, job.destination); // a failure shows when the result is placed
        ControllerMessage::Send(new TranscodeMessage(owner, job.destination, job.track, job.time, 1));
    }
}

} // namespace nr
