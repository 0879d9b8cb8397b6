#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nr
{

/** The background work of one owner: jobs run in the order started on up to maxThreads threads of this
    object, made when first needed. Nothing of it outlives the owner: before the owner's members go, it calls
    CancelAndJoin (the destructor does too, for owners that forget), which drops the jobs not yet started,
    raises ShouldStop for the running ones and waits for them with a bound.

    A job reports back by posting a message that checks its receiver is still alive; it never waits for the
    message thread. */
class BackgroundJobs
{
public:
    /** How long the destructor waits for running jobs before it logs them as late (it then still waits:
        a job's own waits are bounded, and its owner's members must outlive it). */
    static constexpr int kJoinLimitMs = 10000;

    BackgroundJobs(std::string name, int maxThreads);
    ~BackgroundJobs();

    BackgroundJobs(const BackgroundJobs&) = delete;
    BackgroundJobs& operator=(const BackgroundJobs&) = delete;

    /** Queues job; false (and the job is dropped) once CancelAndJoin has begun. Any thread. */
    bool Start(std::function<void()> job);
    /** True once CancelAndJoin has begun: a running job should return soon. */
    bool ShouldStop() const { return stopping.load(); }
    /** Jobs queued or running. */
    int Pending() const;
    /** Waits until no job is queued or running; true when that happened within timeoutMs. */
    bool WaitUntilIdle(int timeoutMs);
    /** Stops taking jobs, drops the queued ones, then waits up to timeoutMs for the running ones; true when
        every thread of this object has ended (they are joined then). Not from one of its own jobs. */
    bool CancelAndJoin(int timeoutMs);

private:
    void Work();

    const std::string name;
    const int maxThreads;
    mutable std::mutex mutex; // guards queue, threads, busy
    std::condition_variable changed;
    std::deque<std::function<void()>> queue;
    std::vector<std::thread> threads;
    int busy = 0;
    int idleThreads = 0;
    std::atomic<bool> stopping{false};
};

} // namespace nr
