#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nr
{

/** One job as its work, its owner and the screens see it: a name ("Bounce", "syncIdeasWithCloud"), the object
    that started it, a cancel flag and a progress. Shared: a screen may keep it after the job has ended. */
class BackgroundJob
{
public:
    BackgroundJob(std::string name, const void* owner, std::shared_ptr<const std::atomic<bool>> allStopping);

    const std::string& GetName() const { return name; }
    const void* GetOwner() const { return owner; }
    /** True once this job was cancelled or its BackgroundJobs began to cancel all: the work returns soon. */
    bool ShouldStop() const { return cancelled.load() || allStopping->load(); }
    /** Asks the job to stop; a queued job never starts. Any thread. */
    void Cancel() { cancelled = true; }
    bool IsCancelled() const { return cancelled.load(); }
    /** The work's share done, 0..1; negative while unknown. Any thread. */
    void SetProgress(double fraction) { progress = fraction; }
    double GetProgress() const { return progress.load(); }
    /** True from the moment a thread took the job up until its work returned. */
    bool IsRunning() const { return state.load() == kRunning; }
    /** True once the work returned, or the job was dropped before it ran. */
    bool IsFinished() const { return state.load() == kFinished; }

    /** The job whose work runs on the calling thread, or null on any other thread: lets code deep inside a
        job's work (a file conversion) see its cancel flag and report its progress. */
    static BackgroundJob* Current();
    /** True when the calling thread runs a job that was asked to stop: work that may run as a job or not (a
        scan of the ideas cache) ends early then, and says so. */
    static bool CurrentShouldStop()
    {
        const BackgroundJob* job = Current();
        return job != nullptr && job->ShouldStop();
    }

private:
    friend class BackgroundJobs;
    enum State
    {
        kQueued,
        kRunning,
        kFinished
    };

    const std::string name;
    const void* const owner;
    const std::shared_ptr<const std::atomic<bool>> allStopping;
    std::atomic<bool> cancelled{false};
    std::atomic<double> progress{-1.0};
    std::atomic<int> state{kQueued};
};

/** What List reports of one job queued or running. */
struct BackgroundJobStatus
{
    std::string name;
    const void* owner = nullptr;
    double progress = -1.0;
    bool running = false;
    bool cancelled = false;
};

/** The background work of one owner: jobs run in the order started on up to maxThreads threads of this
    object, made when first needed. A bulk job (a read of the whole library for the idea space) runs instead,
    in the order bulk jobs were started, on one more thread of this object that runs below the program's normal
    priority, so that the message and render threads get the processor first while it works. (A thread inherits
    the priority of the thread that starts it: a bulk job hands its results on by posting, never by starting the
    first thread of another BackgroundJobs.) Nothing of it outlives the
   owner: before the owner's members go, it calls CancelAndJoin (the destructor does too, for owners that forget), which
   drops the jobs not yet started, raises ShouldStop for the running ones and waits for them with a bound.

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
    /** Queues a named job of owner; null (and nothing queued) once CancelAndJoin has begun. The work gets its
        job to read ShouldStop and report progress. Any thread. */
    std::shared_ptr<BackgroundJob> Start(std::string jobName, const void* owner,
                                         std::function<void(BackgroundJob&)> work);
    /** As Start, for a bulk job: it runs on this object's bulk thread, after the bulk jobs started before it. */
    std::shared_ptr<BackgroundJob> StartBulk(std::string jobName, const void* owner,
                                             std::function<void(BackgroundJob&)> work);
    /** True once CancelAndJoin has begun: a running job should return soon. */
    bool ShouldStop() const { return stopping->load(); }
    /** Jobs queued or running. */
    int Pending() const;
    /** Jobs queued or running, in the order they were started. */
    std::vector<BackgroundJobStatus> List() const;
    /** Jobs of that name queued or running (an empty owner matches every owner). */
    int Count(const std::string& jobName, const void* owner = nullptr) const;
    /** Cancels the owner's jobs: queued ones are dropped, running ones see ShouldStop. Returns how many. */
    int CancelOwner(const void* owner);
    /** Waits until none of the owner's jobs is queued or running; true when that happened within timeoutMs. */
    bool WaitForOwner(const void* owner, int timeoutMs);
    /** Waits until no job is queued or running; true when that happened within timeoutMs. */
    bool WaitUntilIdle(int timeoutMs);
    /** Waits until the job (one of this object's) has finished or was dropped; true when that happened within
        timeoutMs. Not from that job itself. */
    bool Wait(const BackgroundJob& job, int timeoutMs);
    /** Stops taking jobs, drops the queued ones, then waits up to timeoutMs for the running ones; true when
        every thread of this object has ended (they are joined then). Not from one of its own jobs. */
    bool CancelAndJoin(int timeoutMs);

private:
    struct Entry
    {
        std::shared_ptr<BackgroundJob> job;
        std::function<void(BackgroundJob&)> work;
        bool bulk = false;
    };

    std::shared_ptr<BackgroundJob> Queue(std::string jobName, const void* owner,
                                         std::function<void(BackgroundJob&)> work, bool bulk);
    /** The work of one thread: the queued jobs of its kind (bulk or not), first in first out. */
    void Work(bool bulk);
    /** Marks the job finished and wakes the waiters. Holding mutex. */
    void Finish(BackgroundJob& job);

    const std::string name;
    const int maxThreads;
    mutable std::mutex mutex; // guards queue, running, threads, busy
    std::condition_variable changed;
    std::deque<Entry> queue;
    std::vector<std::shared_ptr<BackgroundJob>> running;
    std::vector<std::thread> threads;
    int busy = 0;
    int idleThreads = 0;     // of the threads that run the jobs that are not bulk
    int normalThreads = 0;   // those threads
    bool bulkThread = false; // the bulk thread was started
    // Shared with every job, which may outlive this object in a screen's hands.
    const std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);
};

} // namespace nr
