#include "foundation/basics/BackgroundJobs.h"

#include "foundation/basics/Debug.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace nr
{

namespace
{
thread_local BackgroundJob* currentJob = nullptr;

// How much nicer a bulk thread is than the thread that started it: a third of the share of a thread at the
// starter's niceness when they compete, and still enough that a bulk job asked to stop ends soon on a busy machine.
constexpr int kBulkNiceness = 5;

/** Lowers the calling thread's priority for the rest of its life (an unprivileged thread cannot raise it again,
    which is why bulk jobs have a thread of their own). */
void LowerThisThreadsPriority(const std::string& jobsName)
{
#if defined(__linux__)
    // On Linux the niceness is the thread's own: PRIO_PROCESS with a thread id sets it for that thread only. It
    // is raised from what the thread was started with (a program started with `nice` keeps the difference).
    const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, thread);
    constexpr int kLowest = 19;
    if (errno != 0 || ::setpriority(PRIO_PROCESS, thread, std::min(now + kBulkNiceness, kLowest)) != 0)
        dbg_message("BackgroundJobs " + jobsName + " -- the bulk thread runs at the normal priority");
#else
    (void)jobsName;
#endif
}
} // namespace

BackgroundJob* BackgroundJob::Current()
{
    return currentJob;
}

BackgroundJob::BackgroundJob(std::string jobName, const void* jobOwner,
                             std::shared_ptr<const std::atomic<bool>> stoppingAll)
    : name(std::move(jobName)), owner(jobOwner), allStopping(std::move(stoppingAll))
{
}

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
    return Start(std::string(), nullptr, [work = std::move(job)](BackgroundJob&) { work(); }) != nullptr;
}

std::shared_ptr<BackgroundJob> BackgroundJobs::Start(std::string jobName, const void* owner,
                                                     std::function<void(BackgroundJob&)> work)
{
    return Queue(std::move(jobName), owner, std::move(work), false);
}

std::shared_ptr<BackgroundJob> BackgroundJobs::StartBulk(std::string jobName, const void* owner,
                                                         std::function<void(BackgroundJob&)> work)
{
    return Queue(std::move(jobName), owner, std::move(work), true);
}

std::shared_ptr<BackgroundJob> BackgroundJobs::Queue(std::string jobName, const void* owner,
                                                     std::function<void(BackgroundJob&)> work, bool bulk)
{
    if (!work)
        return nullptr;
    auto job = std::make_shared<BackgroundJob>(std::move(jobName), owner, stopping);
    const std::lock_guard<std::mutex> lock(mutex);
    if (stopping->load())
        return nullptr;
    queue.push_back({job, std::move(work), bulk});
    const bool wanted = bulk ? !bulkThread : idleThreads == 0 && normalThreads < maxThreads;
    if (wanted)
    {
        try
        {
            threads.emplace_back([this, bulk] { Work(bulk); });
            if (bulk)
                bulkThread = true;
            else
                ++normalThreads;
        }
        catch (const std::exception& e)
        {
            dbg_message("ERROR: BackgroundJobs " + name + " -- no thread could be started: " + e.what());
            if (bulk || normalThreads == 0) // no thread of its kind will take the job
            {
                queue.pop_back();
                return nullptr;
            }
        }
    }
    changed.notify_all();
    return job;
}

int BackgroundJobs::Pending() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return int(queue.size()) + busy;
}

std::vector<BackgroundJobStatus> BackgroundJobs::List() const
{
    std::vector<BackgroundJobStatus> out;
    const std::lock_guard<std::mutex> lock(mutex);
    auto add = [&out](const BackgroundJob& job, bool isRunning) {
        out.push_back({job.GetName(), job.GetOwner(), job.GetProgress(), isRunning, job.IsCancelled()});
    };
    for (const auto& job : running)
        add(*job, true);
    for (const auto& entry : queue)
        add(*entry.job, false);
    return out;
}

int BackgroundJobs::Count(const std::string& jobName, const void* owner) const
{
    int count = 0;
    const std::lock_guard<std::mutex> lock(mutex);
    auto matches = [&](const BackgroundJob& job)
    { return job.GetName() == jobName && (owner == nullptr || job.GetOwner() == owner); };
    for (const auto& job : running)
        count += matches(*job) ? 1 : 0;
    for (const auto& entry : queue)
        count += matches(*entry.job) ? 1 : 0;
    return count;
}

int BackgroundJobs::CancelOwner(const void* owner)
{
    int count = 0;
    const std::lock_guard<std::mutex> lock(mutex);
    for (const auto& job : running)
        if (job->GetOwner() == owner)
        {
            job->Cancel();
            ++count;
        }
    for (auto it = queue.begin(); it != queue.end();)
    {
        if (it->job->GetOwner() == owner)
        {
            it->job->Cancel();
            Finish(*it->job);
            it = queue.erase(it);
            ++count;
        }
        else
            ++it;
    }
    changed.notify_all();
    return count;
}

bool BackgroundJobs::WaitForOwner(const void* owner, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    auto none = [this, owner]
    {
        auto ofOwner = [owner](const std::shared_ptr<BackgroundJob>& job) { return job->GetOwner() == owner; };
        return std::none_of(running.begin(), running.end(), ofOwner) &&
               std::none_of(queue.begin(), queue.end(), [&](const Entry& e) { return ofOwner(e.job); });
    };
    return changed.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)), none);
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

bool BackgroundJobs::Wait(const BackgroundJob& job, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)),
                            [&job] { return job.IsFinished(); });
}

bool BackgroundJobs::CancelAndJoin(int timeoutMs)
{
    std::vector<std::thread> ending;
    {
        std::unique_lock<std::mutex> lock(mutex);
        *stopping = true;
        for (auto& entry : queue)
            Finish(*entry.job);
        queue.clear();
        changed.notify_all();
        auto ended = [this] { return busy == 0; };
        if (timeoutMs < 0)
            changed.wait(lock, ended);
        else if (!changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended))
            return false;
        ending.swap(threads);
        normalThreads = 0;
        bulkThread = false;
    }
    for (auto& thread : ending)
        thread.join(); // each has left its job and only returns now
    return true;
}

void BackgroundJobs::Finish(BackgroundJob& job)
{
    job.state = BackgroundJob::kFinished;
}

void BackgroundJobs::Work(bool bulk)
{
    if (bulk)
        LowerThisThreadsPriority(name);
    std::unique_lock<std::mutex> lock(mutex);
    const auto ofMyKind = [bulk](const Entry& e) { return e.bulk == bulk; };
    for (;;)
    {
        idleThreads += bulk ? 0 : 1;
        changed.wait(lock, [&] { return stopping->load() || std::any_of(queue.begin(), queue.end(), ofMyKind); });
        idleThreads -= bulk ? 0 : 1;
        if (stopping->load())
            return;
        const auto next = std::find_if(queue.begin(), queue.end(), ofMyKind);
        auto entry = std::move(*next);
        queue.erase(next);
        ++busy;
        entry.job->state = BackgroundJob::kRunning;
        running.push_back(entry.job);
        lock.unlock();
        try
        {
            if (!entry.job->IsCancelled())
            {
                currentJob = entry.job.get();
                entry.work(*entry.job);
            }
        }
        catch (const std::exception& e)
        {
            dbg_message("ERROR: BackgroundJobs " + name + " -- the job \"" + entry.job->GetName() +
                        "\" failed: " + e.what());
        }
        currentJob = nullptr;
        entry.work = nullptr; // whatever it captured goes before the job counts as ended
        lock.lock();
        running.erase(std::find(running.begin(), running.end(), entry.job));
        Finish(*entry.job);
        --busy;
        changed.notify_all();
    }
}

} // namespace nr
