#include "Lv2HostParts.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr std::uint32_t kLv2Block = 512;

using Lv2Ports = nr::test::Lv2Ports<kLv2Block>;
using nr::test::Lv2Features;
using nr::test::Lv2UridMap;

/** A host's process thread as JACK's client library runs it: cancellable at any instruction, running the
    plug-in block after block until it is cancelled. */
struct Lv2ProcessThread
{
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle instance = nullptr;
    Lv2Ports* ports = nullptr;
    std::atomic<bool> running{false};
};

void* RunUntilCancelled(void* argument)
{
    auto& process = *static_cast<Lv2ProcessThread*>(argument);
    int type = 0;
    (void)pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, &type);
    process.running = true;
    for (;;)
    {
        // The host gives the output sequence's room before every run; the plug-in writes its events there.
        process.ports->answers.head.atom.size = sizeof(process.ports->answers.body);
        process.descriptor->run(process.instance, kLv2Block);
    }
}

/** Loads the built LV2 library as a host does, runs an instance on process threads that are cancelled at random
    moments, one after another, and ends the process: 0 when every thread ended by its cancel within 5 s,
    another code when the library or the instance could not be made, a thread not started or not ended. Run in a
    child process, since an unwind that meets code that may not throw aborts it. */
[[noreturn]] void CancelRunsAtRandomMoments(int threads)
{
    void* library = dlopen(NR_PLUGIN_LV2_BINARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library == nullptr)
        std::_Exit(3);
    using Entry = const LV2_Descriptor* (*)(std::uint32_t);
    const auto entry = reinterpret_cast<Entry>(dlsym(library, "lv2_descriptor"));
    const LV2_Descriptor* descriptor = entry != nullptr ? entry(0) : nullptr;
    if (descriptor == nullptr)
        std::_Exit(3);

    Lv2UridMap map;
    const Lv2Features features(map, kLv2Block);
    LV2_Handle instance = descriptor->instantiate(descriptor, 48000.0, NR_PLUGIN_LV2_BUNDLE "/", features.List());
    if (instance == nullptr)
        std::_Exit(3);
    // Set up before any thread runs: a thread cancelled at any instruction must not be cancelled in the allocator.
    Lv2Ports ports;
    ports.events.atom.type = map.Find(LV2_ATOM__Sequence);
    ports.events.atom.size = sizeof(LV2_Atom_Sequence_Body);
    ports.ConnectTo(*descriptor, instance);
    descriptor->activate(instance);

    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> moment(0, 400); // microseconds of running before the cancel
    double slowestJoinMs = 0.0;
    int cancelled = 0;
    for (int i = 0; i < threads; ++i)
    {
        Lv2ProcessThread process;
        process.descriptor = descriptor;
        process.instance = instance;
        process.ports = &ports;
        pthread_t thread{};
        if (pthread_create(&thread, nullptr, RunUntilCancelled, &process) != 0)
            std::_Exit(4);
        if (!nr::test::WaitUntil([&] { return process.running.load(); }))
            std::_Exit(5);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        const auto begin = std::chrono::steady_clock::now();
        (void)pthread_cancel(thread);
        timespec deadline{};
        (void)clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 5;
        // The thread only ends by its cancel (the sanitizer's run-time does not pass on its exit value).
        if (pthread_timedjoin_np(thread, nullptr, &deadline) != 0)
        {
            std::fprintf(stderr, "thread %d of %d was not ended by its cancel\n", i + 1, threads);
            std::_Exit(6); // the thread could no longer be cancelled: left running, the process ends
        }
        const std::chrono::duration<double, std::milli> joined = std::chrono::steady_clock::now() - begin;
        slowestJoinMs = std::max(slowestJoinMs, joined.count());
        ++cancelled;
    }
    descriptor->deactivate(instance);
    descriptor->cleanup(instance);
    nr::test::TestHome().deleteRecursively(); // this child's own HOME
    std::fprintf(stderr, "%d of %d process threads cancelled, the slowest in %.1f ms\n", cancelled, threads,
                 slowestJoinMs);
    std::_Exit(0);
}

} // namespace

TEST(PluginLv2HostDeathTest, AHostThatCancelsItsProcessThreadAnywhereInARunEndsItAndLives)
{
    // JACK's client library cancels its process thread (made asynchronously cancellable) when jalv closes its
    // client. Landing in JUCE's LV2 client code around the plug-in's block, the unwind met a function that may
    // not throw and the host aborted. A child process (this program run again for this test only) loads the
    // built library and lives through 400 such cancels.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CancelRunsAtRandomMoments(400), ::testing::ExitedWithCode(0), "400 of 400 process threads");
}
