#include "cloud/NRFutureDestructorThread.h"

namespace nr
{

NRFutureDestructorThread::NRFutureDestructorThread() : juce::Thread("Future Destructor Thread") {}

NRFutureDestructorThread::~NRFutureDestructorThread()
{
    waitForThreadToExit(-1); // short: each future it waits on is a sync thread's last, brief step
    run();                   // whatever was queued after the thread's last look
}

void NRFutureDestructorThread::Add(std::future<void> future)
{
    {
        const std::lock_guard<std::mutex> lock(queueLock);
        futures.push_back(std::move(future));
    }
    if (!isThreadRunning())
        startThread();
}

void NRFutureDestructorThread::run()
{
    const std::lock_guard<std::mutex> lock(queueLock);
    while (!futures.empty())
    {
        if (futures.back().valid())
            futures.back().wait();
        futures.pop_back();
    }
}

} // namespace nr
