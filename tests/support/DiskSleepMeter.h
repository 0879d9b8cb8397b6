#pragma once

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace nr::test
{

/** Measures how long one thread sleeps in the kernel's uninterruptible wait (state "D" in /proc: a sync of a
    file to the disk, a read the disk has not answered yet). Made on the thread it measures; a thread of its own
    looks at that thread's state every half millisecond and adds up the stretches it found in D. On a machine
    whose disk is busy with other processes' writes, a sync of a small file can wait that long for them: the
    wait is the machine's. */
class DiskSleepMeter
{
public:
    DiskSleepMeter()
        : statPath("/proc/self/task/" + std::to_string(long(::syscall(SYS_gettid))) + "/stat"),
          sampler([this] { Sample(); })
    {
    }
    ~DiskSleepMeter()
    {
        stop = true;
        sampler.join();
    }
    DiskSleepMeter(const DiskSleepMeter&) = delete;
    DiskSleepMeter& operator=(const DiskSleepMeter&) = delete;

    /** The time the thread spent in D so far, in milliseconds (0 where /proc does not say). */
    double SleptMs() const { return double(sleptUs.load()) / 1000.0; }

private:
    void Sample()
    {
        auto last = std::chrono::steady_clock::now();
        while (!stop)
        {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            const auto now = std::chrono::steady_clock::now();
            if (InDiskSleep())
                sleptUs += std::chrono::duration_cast<std::chrono::microseconds>(now - last).count();
            last = now;
        }
    }
    bool InDiskSleep() const
    {
        const int fd = ::open(statPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        char text[256] = {};
        const auto length = ::read(fd, text, sizeof(text) - 1);
        ::close(fd);
        // "pid (name) S ...": the state follows the name's closing parenthesis (a name may hold one itself).
        const char* close = length > 0 ? std::strrchr(text, ')') : nullptr;
        return close != nullptr && close[1] == ' ' && close[2] == 'D';
    }

    const std::string statPath;
    std::atomic<bool> stop{false};
    std::atomic<long long> sleptUs{0};
    std::thread sampler;
};

} // namespace nr::test
