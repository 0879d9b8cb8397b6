#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace nr::test
{

/** Measures one audio block's work on the calling thread: whether it blocked and how long it took, without what
    the kernel did to the thread that no code of the block asked for.

    - A blocking call is a voluntary context switch (getrusage): a sleep, a wait for a lock, a condition or the disk
      each counts once, whatever the machine's load.
    - The kernel also stops a thread that touches a page it is moving (compaction migrates pages of every process
      on a busy machine): the thread sleeps in that page fault until the page has moved, which getrusage counts as
      a voluntary switch too, with one minor fault. A switch that a minor fault of the same block accounts for is
      such a paging wait, not a call of the block; a major fault (a read from the disk) accounts for none, and
      neither does a switch beyond the block's minor faults. Such a switch cannot be told from a call of the block
      that came with a fresh page, so a test caps the paging waits it lets pass over all its blocks.
    - The time is the wall-clock time without the waits for a CPU that other processes held, and, in a block whose
      every switch was a paging wait, without the time asleep (its time on a CPU).

    The counters are read around the work and nothing else: the readings of the time and the run queue enclose the
    switch and fault counts, so that a wait in the meter's own reading of /proc is never counted as the block's.
    Made and read on the same thread. */
class BlockMeter
{
public:
    BlockMeter() { Restart(); }

    void Restart()
    {
        start = std::chrono::steady_clock::now();
        schedStart = Sched();
        usageStart = Usage();
    }

    struct Figures
    {
        long switches = 0;      // voluntary context switches, all
        long pagingWaits = 0;   // of them, waits in minor page faults
        long blockingCalls = 0; // the others: the block's own waits
        long minorFaults = 0;
        long majorFaults = 0;
        double ms = 0.0; // as said above
    };

    Figures Stop() const
    {
        const auto usageEnd = Usage();
        const auto schedEnd = Sched();
        const auto end = std::chrono::steady_clock::now();
        Figures figures;
        figures.switches = usageEnd.ru_nvcsw - usageStart.ru_nvcsw;
        figures.minorFaults = usageEnd.ru_minflt - usageStart.ru_minflt;
        figures.majorFaults = usageEnd.ru_majflt - usageStart.ru_majflt;
        figures.pagingWaits = figures.majorFaults == 0 ? std::min(figures.switches, figures.minorFaults) : 0;
        figures.blockingCalls = figures.switches - figures.pagingWaits;
        const double wallMs = std::chrono::duration<double, std::milli>(end - start).count();
        const double queuedMs = double(schedEnd.queuedNs - schedStart.queuedNs) / 1.0e6;
        const double onCpuMs = double(schedEnd.runningNs - schedStart.runningNs) / 1.0e6;
        const bool schedKnown = schedStart.known && schedEnd.known;
        if (figures.pagingWaits > 0 && figures.blockingCalls == 0 && schedKnown)
            figures.ms = onCpuMs;
        else
            figures.ms = wallMs - (schedKnown ? queuedMs : 0.0);
        return figures;
    }

private:
    struct SchedStat
    {
        unsigned long long runningNs = 0, queuedNs = 0;
        bool known = false;
    };

    /** The calling thread's time on a CPU and in the run queue so far (/proc/thread-self/schedstat). */
    static SchedStat Sched()
    {
        SchedStat stat;
        const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return stat;
        char text[96] = {};
        const auto length = ::read(fd, text, sizeof(text) - 1);
        ::close(fd);
        stat.known = length > 0 && std::sscanf(text, "%llu %llu", &stat.runningNs, &stat.queuedNs) == 2;
        return stat;
    }

    static rusage Usage()
    {
        rusage usage{};
        (void)::getrusage(RUSAGE_THREAD, &usage);
        return usage;
    }

    std::chrono::steady_clock::time_point start;
    SchedStat schedStart;
    rusage usageStart{};
};

/** Maps in every page of the program's code and read-only data (its own and its libraries'), as a long-running
    program has them once it has run its paths: a test that measures blocks calls it before the first, so that no
    block waits for the disk to read code that this fresh process runs for the first time (the kernel keeps no
    page of a file that has not been used for a while: a cold binary reads from the disk, and a process that
    started at the same time may hold the page while it reads it). Best effort: where the system does not
    populate mappings, nothing happens. Returns the bytes it populated. */
inline std::size_t PageInProgramCode()
{
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr)
        return 0;
    std::size_t populated = 0;
    char line[4096];
    while (std::fgets(line, sizeof(line), maps) != nullptr)
    {
        unsigned long from = 0, to = 0;
        char permissions[8] = {};
        unsigned long offset = 0, inode = 0;
        char device[32] = {};
        if (std::sscanf(line, "%lx-%lx %7s %lx %31s %lu", &from, &to, permissions, &offset, device, &inode) != 6)
            continue;
        // File-backed and not writable: code and constants, which the kernel may have dropped from memory.
        if (inode == 0 || permissions[0] != 'r' || permissions[1] == 'w')
            continue;
        if (::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_READ) == 0)
            populated += to - from;
    }
    std::fclose(maps);
    return populated;
}

} // namespace nr::test
