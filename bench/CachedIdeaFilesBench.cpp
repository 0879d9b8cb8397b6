// The scan of the ideas cache at a start over a large library: 100,000 ideas' metadata files (NR_BENCH_IDEAS=n
// sets another count) and a cloud-state file for every third, unchanged since the index was written. Each
// iteration is a new start: a fresh object reads the index and scans the folder. In the same iterations, in
// alternating order, the reference does the one thing no scan can leave out, one stat of each file by its name
// (a file rewritten in place changes nothing else); the counter "ratio" is scan time / reference time. The counter
// faults is the scan's minor page faults: between iterations the freed memory goes back to the system
// (malloc_trim), so each scan meets fresh pages as a start does. Each scan goes on as the start's does: the list of
// paths handed to the library is made from what it found (every file's path, placed in the scan's own text block)
// and hashed as the library's check does. cpu_ms is the thread's own CPU time for all of it, which holds better
// than the wall time under load.
#include "database/CachedIdeaFiles.h"

#include "interfaces/PathList.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <juce_core/juce_core.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

juce::File gCache;
std::vector<std::string> gNames;

nr::CachedIdeaFiles::Facts Facts(const juce::var& json)
{
    nr::CachedIdeaFiles::Facts facts;
    facts.uuid = json.getProperty("UUID", "").toString().toStdString();
    facts.revision = json.getProperty("Revision", 0);
    return facts;
}

/** One stat of each file, by name below the open folder: what a scan cannot do without. */
std::size_t StatEach()
{
    const int folder = ::open(gCache.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::size_t found = 0;
    struct stat st
    {
    };
    for (const auto& name : gNames)
        found += ::fstatat(folder, name.c_str(), &st, 0) == 0 ? 1 : 0;
    ::close(folder);
    return found;
}

void BM_StartScan(benchmark::State& state)
{
    double scanSeconds = 0, referenceSeconds = 0;
    std::size_t files = 0;
    long faults = 0;
    double cpuSeconds = 0;
    const auto minorFaults = []
    {
        rusage use{};
        (void)getrusage(RUSAGE_THREAD, &use);
        return use.ru_minflt;
    };
    const auto threadCpu = []
    {
        timespec now{};
        (void)clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
    };
    bool referenceFirst = false;
    for (auto _ : state)
    {
        const auto scan = [&]
        {
            const long faultsBefore = minorFaults();
            const double cpuBefore = threadCpu();
            const auto t0 = Clock::now();
            nr::CachedIdeaFiles start;
            auto found = start.Scan(gCache, Facts);
            files = found.list.size();
            nr::PathList paths(std::move(found.folder), std::move(found.texts));
            paths.Reserve(found.list.size());
            for (const auto& file : found.list)
                (void)paths.Add(file.name.at, file.name.length);
            benchmark::DoNotOptimize(nr::CachedIdeaFiles::HashPaths(paths));
            const auto t1 = Clock::now();
            cpuSeconds += threadCpu() - cpuBefore;
            faults += minorFaults() - faultsBefore;
            scanSeconds += std::chrono::duration<double>(t1 - t0).count();
            return std::chrono::duration<double>(t1 - t0).count();
        };
        const auto reference = [&]
        {
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(StatEach());
            referenceSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        };
        double own = 0;
        if (referenceFirst)
        {
            reference();
            own = scan();
        }
        else
        {
            own = scan();
            reference();
        }
        referenceFirst = !referenceFirst;
        state.SetIterationTime(own);
        (void)malloc_trim(0);
    }
    state.counters["files"] = static_cast<double>(files);
    state.counters["faults"] =
        static_cast<double>(faults) / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
    state.counters["cpu_ms"] = cpuSeconds * 1000.0 / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
    state.counters["ratio"] = referenceSeconds > 0 ? scanSeconds / referenceSeconds : 0;
}
BENCHMARK(BM_StartScan)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    int ideas = 100000;
    if (const char* n = std::getenv("NR_BENCH_IDEAS"))
        ideas = std::max(1, std::atoi(n));
    const auto home = std::filesystem::temp_directory_path() / ("nr-bench-cache-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home / "IdeasCache");
    gCache = juce::File(juce::String((home / "IdeasCache").string()));
    for (int n = 0; n < ideas; ++n)
    {
        char uuid[40];
        std::snprintf(uuid, sizeof uuid, "%08x%024d", static_cast<unsigned>(n) * 2654435761u, n);
        const std::string text = std::string(R"({"UUID":")") + uuid + R"(","Name":"Idea )" + std::to_string(n) +
                                 R"(","FileName":")" + uuid + R"(.nr","Revision":1,"Tags":["a","b"]})";
        for (const char* suffix : {".json", "_cloud.json"})
        {
            if (suffix[1] == 'c' && n % 3 != 0)
                continue;
            const std::string name = uuid + std::string(suffix);
            (void)gCache.getChildFile(juce::String(name)).replaceWithData(text.c_str(), text.size() + 1);
            gNames.push_back(name);
        }
    }
    // Files and folder as after a while at rest: the first start reads every file and writes the index.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    {
        nr::CachedIdeaFiles first;
        (void)first.Scan(gCache, Facts);
        first.Save();
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}
