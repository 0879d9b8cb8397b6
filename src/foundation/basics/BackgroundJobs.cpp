#include "foundation/basics/BackgroundJobs.h"

#include "foundation/basics/Debug.h"

#include <chrono>

namespace nr
{

BackgroundJobs::BackgroundJobs(std::string jobName, int threadCount)
    : name(std::move(jobName)), maxThreads(threadCount < 1 ? 1 : threadCount)
{
}

BackgroundJobs::~BackgroundJobs()
{
    if (!CancelAndJoin(kJoinLimitMs))
    {
        dbg_message("ERROR: BackgroundJobs " + name + " -- jobs still running after the wait limit; waiting on");
        // The jobs use what their owner owns, so it cannot go before them; being cancelled, each ends at its
        // next check or failed request, which the limit above leaves ample time for.
        (void)CancelAndJoin(-1);
    }
}

bool BackgroundJobs::Start(std::function<void()> job)
{
    if (!job)
        return false;
    const std::lock_guard<std::mutex> lock(mutex);
    if (stopping.load())
        return false;
    queue.push_back(std::move(job));
    if (idleThreads == 0 && int(threads.size()) < maxThreads)
    {
        try
        {
            threads.emplace_back([this] { Work(); });
        }
        catch (const std::exception& e)
        {
            dbg_message("ERROR: BackgroundJobs " + name + " -- no thread could be started: " + e.what());
            if (threads.empty())
            {
                queue.pop_back();
                return false;
            }
        }
    }
    changed.notify_all();
    return true;
}

int BackgroundJobs::Pending() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return int(queue.size()) + busy;
}

bool BackgroundJobs::WaitUntilIdle(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    auto idle = [this] { return queue.empty() && busy == 0; };
    if (timeoutMs < 0)
    {
        changed.wait(lock, idle);
        return true;
    }
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), idle);
}

bool BackgroundJobs::CancelAndJoin(int timeoutMs)
{
    std::vector<std::thread> ending;
    {
        std::unique_lock<std::mutex> lock(mutex);
        stopping = true;
        queue.clear();
        changed.notify_all();
        auto ended = [this] { return busy == 0; };
        if (timeoutMs < 0)
            changed.wait(lock, ended);
        else if (!changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended))
            return false;
        ending.swap(threads);
    }
    for (auto& thread : ending)
        thread.join(); // each has left its job and only returns now
    return true;
}

void BackgroundJobs::Work()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;)
    {
        ++idleThreads;
        changed.wait(lock, [this] { return stopping.load() || !queue.empty(); });
        --idleThreads;
        if (stopping.load())
            return;
        auto job = std::move(queue.front());
        queue.pop_front();
        ++busy;
        lock.unlock();
        try
        {
            job();
        }
        catch (const std::exception& e)
        {
            dbg_message("ERROR: BackgroundJobs " + name + " -- a job failed: " + e.what());
        }
        job = nullptr; // whatever it captured goes before the job counts as ended
        lock.lock();
        --busy;
        changed.notify_all();
    }
}

} // namespace nr
