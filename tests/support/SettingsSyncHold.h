#pragma once

// A disk that holds up the settings' writes: while held, a sync of a settings file (the temporary file a write of
// "Norvane.settings" makes, or the file itself) waits until released (60 s at most), as a sync to a network share
// or a disk that stopped answering does. Include this header in one file of a test program only: it replaces the
// C library's fsync for the whole program, and passes every other sync on, after the program's own other hold
// (SettingsSyncHold::OtherHold) has let it go.

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>

#include "SyncHolds.h"

extern "C" int fsync(int fd)
{
    using Sync = int (*)(int);
    static const auto real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fsync"));
    if (auto* other = nr::test::SettingsSyncHold::OtherHold().load())
        other(fd);
    if (nr::test::SettingsSyncHold::Held().load() && nr::test::SettingsSyncHold::IsSettingsFile(fd))
    {
        ++nr::test::SettingsSyncHold::Waiting();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (nr::test::SettingsSyncHold::Held().load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return real(fd);
}
