#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace nr::test
{

/** The time a thread has spent ready to run but waiting for a CPU, in milliseconds (the run-queue delay the
    kernel counts in its schedstat file under /proc); 0 where the kernel does not say. */
inline double QueuedForCpuMs(const char* schedstatPath)
{
    const int fd = ::open(schedstatPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0.0;
    char text[96] = {};
    const auto length = ::read(fd, text, sizeof(text) - 1);
    ::close(fd);
    unsigned long long running = 0, waiting = 0;
    if (length <= 0 || std::sscanf(text, "%llu %llu", &running, &waiting) != 2)
        return 0.0;
    return double(waiting) / 1.0e6;
}

/** The same for the calling thread. */
inline double QueuedForCpuMs()
{
    return QueuedForCpuMs("/proc/thread-self/schedstat");
}

/** How often the calling thread has given up its CPU of its own accord so far: each sleep, blocking lock, wait
    for the disk or other blocking call counts once (getrusage's voluntary context switches); -1 where the system
    does not say. Unlike a time it does not depend on what else the machine runs. */
inline long VoluntarySwitches()
{
    rusage usage{};
    if (::getrusage(RUSAGE_THREAD, &usage) != 0)
        return -1;
    return usage.ru_nvcsw;
}

/** The calling thread's niceness (0 where threads have none of their own). */
inline int ThreadNiceness()
{
#if defined(__linux__)
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
#else
    return 0;
#endif
}

/** Times a stretch of the calling thread's work in wall-clock milliseconds without the time the thread was ready
    but found no free CPU: what it worked or waited for (a lock, the disk, the network) counts, other processes
    holding every core of a busy machine do not. Made and read on the same thread. */
class ThreadClock
{
public:
    ThreadClock() { Restart(); }

    void Restart()
    {
        start = std::chrono::steady_clock::now();
        queuedAtStart = QueuedForCpuMs();
    }
    double ElapsedMs() const
    {
        const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return wall - (QueuedForCpuMs() - queuedAtStart);
    }
    /** The same with the waits for a CPU (a figure for reports). */
    double WallMs() const
    {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }

private:
    std::chrono::steady_clock::time_point start;
    double queuedAtStart = 0.0;
};

} // namespace nr::test
