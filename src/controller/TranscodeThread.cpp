#include "controller/TranscodeThread.h"

#include "engine/TakeJournal.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "interfaces/ResultCodes.h"
#include "interfaces/ViewKinds.h"

namespace nr
{

NRController::TranscodeThread::TranscodeThread(NRController& ownerIn) : juce::Thread("TranscodeThread"), owner(ownerIn)
{
}

NRController::TranscodeThread::~TranscodeThread()
{
    Stop();
}

void NRController::TranscodeThread::Stop()
{
    signalThreadShouldExit();
    notify();
    // Short by construction: a conversion on this thread asks its exit flag between blocks of a few thousand
    // samples and ends without writing its destination, and the queue's wait is woken above.
    stopThread(-1);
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
        owner.RunOnMessageThread([](NRController& c) { c.ShowTranscodeWait(); });
        // A take that cannot be converted is not lost: the user is told and the original take is placed.
        std::string placed = job.destination;
        const Result converted = owner.Transcode(job.source, job.destination); // stops when this thread is asked to
        if (converted == kResult_Incomplete && threadShouldExit())
        {
            dbg_message("TranscodeThread -- stopped while converting " + job.source +
                        "; the take is recovered when its idea opens again");
            break;
        }
        if (converted != kResult_Success || !nr::ToJuceFile(job.destination).existsAsFile())
        {
            dbg_message("ERROR: TranscodeThread -- could not convert " + job.source + " (" + std::to_string(converted) +
                        "); placing the original take");
            (void)owner.ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Conversion Failed",
                                       "The recording could not be converted to 48 kHz. The original recording was "
                                       "placed on the track instead.",
                                       [](int) {});
            placed = job.source;
        }
        owner.RunOnMessageThread([placed, source = job.source, track = job.track, time = job.time](NRController& c) {
            c.FinishTranscode(placed, track, time);
            // The converted file stands for the recorded one now: its journal goes, or the next opening would
            // recover the recording as a second take.
            if (placed != source)
                (void)TakeJournal::For(nr::ToJuceFile(source)).deleteFile();
        });
    }
}

} // namespace nr
