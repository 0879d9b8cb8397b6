#pragma once

#include "controller/NRController.h"

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace nr
{

/** Converts audio files one at a time on a thread named "TranscodeThread". A conversion is queued, so the
    caller (StopRecording, under the engine lock) never waits for the one before it. For each job the thread
    posts kind 0 (show the wait screen), converts through the controller's Transcode, then posts kind 1, which
    places the converted file on the message thread. */
class NRController::TranscodeThread : public juce::Thread
{
public:
    explicit TranscodeThread(NRController& owner);
    ~TranscodeThread() override;

    /** Queues a conversion of source into destination, to be placed on track at time (samples). Starts the
        thread when it is not running. */
    void Start(const std::string& source, const std::string& destination, int track, std::int64_t time);
    /** True from Start until the last queued conversion has been posted back. */
    bool IsBusy() const { return busy.load(); }
    /** Stops the thread: a conversion under way ends at its next block, without writing its destination, and
        queued ones are dropped. The takes stay on disk with their journals, so the next opening of the idea
        recovers and places them. Returns once the thread has ended, which the per-block check keeps short. */
    void Stop();

    void run() override;

private:
    struct Job
    {
        std::string source, destination;
        int track = 0;
        std::int64_t time = 0;
    };

    NRController& owner;
    std::mutex mutex; // guards jobs
    std::deque<Job> jobs;
    std::atomic<bool> busy{false};
};

} // namespace nr
