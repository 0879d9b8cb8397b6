#pragma once

// The state of the test programs' held syncs (see SettingsSyncHold.h, which replaces fsync with one that obeys
// it): any file of a test program may include this one.

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>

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
    /** Another hold of the test program's own, called with every synced descriptor before the sync is passed on
        (null: none); it returns once that hold lets the sync go. */
    static std::atomic<void (*)(int)>& OtherHold()
    {
        static std::atomic<void (*)(int)> hold{nullptr};
        return hold;
    }
};

} // namespace nr::test
