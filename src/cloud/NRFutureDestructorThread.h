#pragma once

#include <juce_core/juce_core.h>

#include <future>
#include <mutex>
#include <vector>

namespace nr
{

/** Waits for queued std::async futures so that nobody else has to: a future from std::async blocks in its
    destructor, and a sync thread must never wait for the task that waits for it. The thread runs only while
    futures are queued and is started again by the next Add. */
class NRFutureDestructorThread : public juce::Thread
{
public:
    NRFutureDestructorThread();
    /** Waits for every future still queued, then stops the thread. */
    ~NRFutureDestructorThread() override;

    /** Queues the future and starts the thread (nothing happens to a running one). While the thread waits
        for a future it holds the queue lock, so Add then waits until that future has completed. */
    void Add(std::future<void> future);

    void run() override;

private:
    std::mutex queueLock;
    std::vector<std::future<void>> futures;
};

} // namespace nr
