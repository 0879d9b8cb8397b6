#pragma once

// A disk that holds up the settings' writes: while held, a sync of a settings file (the temporary file a write of
// "Norvane.settings" makes, or the file itself) waits until released (60 s at most), as a sync to a network share
// or a disk that stopped answering does. Include this header in one file of a test program only: it replaces the
// C library's fsync for the whole program, and passes every other sync on.

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>

namespace nr::test
{

struct SettingsSyncHold
{
    static std::atomic<bool>& Held()
    {
        static std::atomic<bool> held{false};
        return held;
    }
    /** Syncs of a settings file that have begun waiting since the program started. */
    static std::atomic<int>& Waiting()
    {
        static std::atomic<int> waiting{0};
        return waiting;
    }
    static bool IsSettingsFile(int fd)
    {
        char path[PATH_MAX] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = ::readlink(link.c_str(), path, sizeof(path) - 1);
        constexpr const char* kSuffix = ".settings";
        const auto suffix = static_cast<ssize_t>(std::strlen(kSuffix));
        return length > suffix && std::strcmp(path + length - suffix, kSuffix) == 0;
    }
};

} // namespace nr::test

extern "C" int fsync(int fd)
{
    using Sync = int (*)(int);
    static const auto real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fsync"));
    if (nr::test::SettingsSyncHold::Held().load() && nr::test::SettingsSyncHold::IsSettingsFile(fd))
    {
        ++nr::test::SettingsSyncHold::Waiting();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (nr::test::SettingsSyncHold::Held().load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return real(fd);
}
