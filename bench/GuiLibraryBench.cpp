// The idea space at 1000 x 600 over real SQLite libraries of 10,000 and 100,000 generated ideas (each in its
// own private HOME: the library file, half of the ideas with their document on disk, a third with a
// cloud-state file), sorted by modification date, newest first (a section per month):
// - BM_ChangeArrives: a worker saves one idea through the library (a new modification time, so it moves to
//   the top) and the library's notification reaches the message thread; timed is the message thread's busy
//   time until the idea space lists the change.
// - BM_SortChange: the sort toggles between newest first and A-Z; timed from the click until the first tile
//   shows the new order (the query may run elsewhere meanwhile). With the second argument 0 the next click
//   follows at once (the previous order's whole list may still be on its way); with 1 the benchmark waits
//   for the whole list first, and whole_ms is the time from the click until the idea space holds all of it.
// - BM_SearchChange: the search toggles between "tiger" and none, timed as BM_SortChange from the end of the
//   typing pause (the search timer firing) until the first tile shows the first idea listed.
// - BM_FlingFrame: one frame of a fling (a fling step, then a paint of the idea space with its tiles).
// - BM_WholeList: the whole list in newest-first order as the idea space's job reads it at a start (the library's
//   rows, then the list and its index), here on the benchmark's thread; timed is that thread's CPU time, and the
//   counter faults is its minor page faults per read. Between reads the freed memory goes back to the system
//   (malloc_trim), so each read meets fresh pages as a start does.
// - BM_NewIdea: the controller's New Idea with the idea space attached, at the larger size: timed is the
//   message thread's busy time until the idea space lists the new idea.
// The counters busy_ms (mean) and longest_ms (worst) count the message thread's busy time: the step's own call
// and each message delivered until the step is done, not the waits while nothing was posted.
// NR_BENCH_SIZES=n,m replaces the two library sizes.

#include "FakeController.h"
#include "FakeMainView.h"
#include "controller/NRController.h"
#include "database/CIdeaDatabase.h"
#include "database/IdeaDatabase.h"
#include "foundation/basics/BackgroundJobs.h"
#include "foundation/basics/ProgramKind.h"
#include "foundation/settings/AppConfig.h"
#include "gui/library/IdeaIconLibrary.h"
#include "gui/library/IdeaSpaceComponent.h"
#include "gui/library/IdeaSpaceRows.h"
#include "gui/look/QuillonLookAndFeel.h"
#include "interfaces/IEngine.h"
#include "interfaces/NRTypes.h"
#include "interfaces/ResultCodes.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace juce
{
// The framework's own delivery of one posted message (Linux); false when nothing was posted.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{

constexpr int kWidth = 1000;
constexpr int kHeight = 600;
constexpr int kTags = 60;
constexpr int kSortNewest = 2;
constexpr int kSortByName = 5;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

/** The message thread's busy stretches of the steps timed. */
struct Busy
{
    double total = 0.0;   // seconds, over every step
    double longest = 0.0; // seconds, the longest stretch
    double step = 0.0;    // seconds, of the step under way

    void Add(double seconds)
    {
        step += seconds;
        longest = std::max(longest, seconds);
    }
    /** Ends a step: its busy time. */
    double EndStep()
    {
        const double s = step;
        total += s;
        step = 0.0;
        return s;
    }
    void Report(benchmark::State& state) const
    {
        state.counters["busy_ms"] = total * 1000.0 / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
        state.counters["longest_ms"] = longest * 1000.0;
    }
};

/** Runs call on the message thread, counting its time as busy. */
template <typename Call> void Timed(Busy* busy, Call call)
{
    const auto t0 = Clock::now();
    call();
    if (busy != nullptr)
        busy->Add(Seconds(Clock::now() - t0));
}

/** Delivers posted messages until done() holds, counting each delivery as busy; while nothing is posted it
    waits without counting. False after 120 s. */
template <typename Done> bool DeliverUntil(Done done, Busy* busy = nullptr)
{
    const auto end = Clock::now() + std::chrono::seconds(120);
    while (!done())
    {
        if (Clock::now() > end)
            return false;
        const auto t0 = Clock::now();
        if (juce::dispatchNextMessageOnSystemQueue(true))
        {
            if (busy != nullptr)
                busy->Add(Seconds(Clock::now() - t0));
        }
        else
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

/** Delivers what is posted now. */
void DeliverPending()
{
    while (juce::dispatchNextMessageOnSystemQueue(true))
    {
    }
}

/** SQLite's NOCASE order of two names (ASCII letters folded). */
bool NameBefore(const nr::IdeaInfo& a, const nr::IdeaInfo& b)
{
    const auto fold = [](const std::string& s)
    {
        std::string t = s;
        for (auto& c : t)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return t;
    };
    const std::string x = fold(a.name), y = fold(b.name);
    return x != y ? x < y : a.uuid < b.uuid;
}

/** Generated ideas, newest first: about three a day, so every month is a section of some 90 ideas. */
std::vector<nr::IdeaInfo> MakeIdeas(int count)
{
    static const char* const words[] = {"River", "Quiet", "Loud", "Night", "Morning", "Blue", "Tiger", "Brave",
                                        "Song",  "Riff",  "Hook", "Verse", "Chorus",  "Drum", "Bass",  "Echo"};
    const auto icons = IdeaIconLibrary::GetInstance().GetIconNames();
    std::mt19937 rng(1);
    std::vector<nr::IdeaInfo> ideas;
    ideas.reserve(static_cast<std::size_t>(count));
    std::int64_t time = juce::Time(2026, 11, 1, 12, 0).toMilliseconds();
    for (int n = 0; n < count; ++n)
    {
        nr::IdeaInfo info;
        char uuid[40];
        std::snprintf(uuid, sizeof uuid, "%08x%08x%08x%08x", static_cast<unsigned>(rng()), static_cast<unsigned>(rng()),
                      static_cast<unsigned>(rng()), static_cast<unsigned>(n));
        info.uuid = uuid;
        info.filename = info.uuid + ".nr";
        info.name = std::string(words[rng() % 16]) + " " + words[rng() % 16] + " " + std::to_string(n);
        info.notes = "generated idea " + std::to_string(n);
        info.color = static_cast<std::int32_t>(rng() & 0xffffff);
        info.icon = icons[rng() % icons.size()].first;
        info.track_count = 4;
        info.tempo = 120.0;
        info.time_sig_top = 4;
        info.time_sig_bottom = 4;
        time -= 8 * 3600 * 1000;
        info.mod_time = time;
        info.creation_time = time;
        const int tagCount = static_cast<int>(rng() % 5);
        for (int t = 0; t < tagCount; ++t)
            info.tags.insert("tag" + std::to_string(rng() % kTags));
        ideas.push_back(std::move(info));
    }
    return ideas;
}

/** A controller that hands out one library. */
class BenchController : public nr::test::FakeController
{
public:
    nr::IDatabaseController* GetIdeaDatabase() override { return library; }
    nr::IDatabaseController* library = nullptr;
};

/** One library size: its private HOME with the library file and the ideas' files, a library over that file
    and an idea space showing it. */
struct Library
{
    juce::File home;
    std::vector<nr::IdeaInfo> ideas; // newest first
    std::string firstByName;         // the uuid the A-Z order starts with
    std::unique_ptr<nr::IdeaDatabase> database;
    BenchController controller;
    std::unique_ptr<IdeaSpaceComponent> space;
    std::int64_t newest = 0;
    std::size_t nextChange = 0;
};

std::map<int, std::unique_ptr<Library>> gLibraries;
juce::File gRoot;

/** Points the process at the library's HOME: its data folder, cache folder and ideas root. */
void Enter(Library& library)
{
    setenv("HOME", library.home.getFullPathName().toRawUTF8(), 1);
    (void)nr::Config().SetIdeasRoot(
        library.home.getChildFile("Documents").getChildFile("Norvane Ideas").getFullPathName().toStdString());
}

bool Shows(IdeaSpaceComponent& space, const std::string& uuid)
{
    const IdeaIconComponent* first = space.GetTile(0);
    return first != nullptr && first->GetUuid() == juce::Uuid(juce::String(uuid));
}

Library* Make(int count)
{
    auto library = std::make_unique<Library>();
    library->home = gRoot.getChildFile("ideas" + juce::String(count));
    Enter(*library);
    library->ideas = MakeIdeas(count);
    library->newest = library->ideas.front().mod_time;
    library->firstByName = std::min_element(library->ideas.begin(), library->ideas.end(), NameBefore)->uuid;

    const std::string path = NRDatabase::CIdeaDatabase::DefaultPath();
    auto store = std::make_unique<NRDatabase::CIdeaDatabase>(path);
    if (store->InsertIdeas(library->ideas) != nr::kResult_Success)
        return nullptr;
    library->database = std::make_unique<nr::IdeaDatabase>(nr::IdeaDatabase::StorePtr(store.release()));

    auto* config = &nr::Config();
    const juce::File root(juce::String(config->GetIdeasRoot()));
    const juce::File cache(juce::String(config->GetIdeasCacheFolder()));
    for (std::size_t n = 0; n < library->ideas.size(); ++n)
    {
        const auto& idea = library->ideas[n];
        if (n % 2 == 0)
        {
            const juce::File folder = root.getChildFile(juce::String(idea.uuid));
            (void)folder.createDirectory();
            (void)folder.getChildFile(juce::String(idea.filename)).replaceWithText("x");
        }
        if (n % 3 == 0)
            (void)cache.getChildFile(juce::String(idea.uuid) + "_cloud.json").replaceWithText("{}");
    }

    library->controller.library = library->database.get();
    library->space = std::make_unique<IdeaSpaceComponent>();
    library->space->setSize(kWidth, kHeight);
    library->space->GetHeader().SetSortId(kSortNewest);
    library->space->SetController(&library->controller);
    library->space->SortChanged();
    if (!DeliverUntil([&] { return Shows(*library->space, library->ideas.front().uuid); }))
        return nullptr;
    IdeaSpaceComponent::DeleteRetiredTiles();
    std::printf("library of %d ideas ready\n", count);
    return (gLibraries[count] = std::move(library)).get();
}

Library* Get(benchmark::State& state)
{
    const auto found = gLibraries.find(static_cast<int>(state.range(0)));
    if (found == gLibraries.end() || found->second == nullptr)
    {
        state.SkipWithError("no library of that size");
        return nullptr;
    }
    Enter(*found->second);
    return found->second.get();
}

void BM_ChangeArrives(benchmark::State& state)
{
    Library* library = Get(state);
    if (library == nullptr)
        return;
    IdeaSpaceComponent& space = *library->space;
    nr::BackgroundJobs worker("bench worker", 1);
    Busy busy;
    for (auto _ : state)
    {
        // An idea from the middle of the list is saved: it becomes the newest.
        const std::size_t k = library->ideas.size() / 2 + (library->nextChange++ % 1000);
        nr::IdeaInfo saved = library->ideas[k];
        saved.mod_time = ++library->newest;
        saved.times_saved += 1;
        (void)worker.Start([&] { (void)library->database->AddOrUpdate(saved); });
        (void)worker.WaitUntilIdle(60000);

        const juce::Uuid uuid(juce::String(saved.uuid));
        nr::IdeaInfo shown;
        const bool arrived = DeliverUntil(
            [&] { return space.GetIdea(uuid, shown) == nr::kResult_Success && shown.mod_time == saved.mod_time; },
            &busy);
        state.SetIterationTime(busy.EndStep());
        if (!arrived)
        {
            state.SkipWithError("the change never arrived");
            break;
        }
        state.PauseTiming();
        IdeaSpaceComponent::DeleteRetiredTiles();
        state.ResumeTiming();
    }
    busy.Report(state);
    state.counters["tiles"] = space.GetNumTiles();
}

/** Delivers messages until the idea space holds its whole list; the seconds since t0, or -1 after 120 s. */
double WholeListAfter(IdeaSpaceComponent& space, Clock::time_point t0)
{
    if (!DeliverUntil([&] { return !space.IsQuerying(); }))
        return -1.0;
    return Seconds(Clock::now() - t0);
}

void BM_SortChange(benchmark::State& state)
{
    Library* library = Get(state);
    if (library == nullptr)
        return;
    IdeaSpaceComponent& space = *library->space;
    const bool waitForWhole = state.range(1) != 0;
    (void)WholeListAfter(space, Clock::now());
    bool byName = false;
    Busy busy;
    double whole = 0.0;
    for (auto _ : state)
    {
        byName = !byName;
        const std::string expected = byName ? library->firstByName : std::string();
        const auto t0 = Clock::now();
        Timed(&busy,
              [&]
              {
                  space.GetHeader().SetSortId(byName ? kSortByName : kSortNewest);
                  space.SortChanged();
              });
        nr::IdeaInfo top;
        const bool shown = DeliverUntil(
            [&]
            {
                if (byName)
                    return Shows(space, expected);
                const IdeaIconComponent* first = space.GetTile(0);
                return first != nullptr && space.GetIdea(first->GetUuid(), top) == nr::kResult_Success &&
                       top.mod_time == library->newest;
            },
            &busy);
        (void)busy.EndStep();
        state.SetIterationTime(Seconds(Clock::now() - t0));
        if (!shown)
        {
            state.SkipWithError("the new order never showed");
            break;
        }
        state.PauseTiming();
        if (waitForWhole)
            whole += WholeListAfter(space, t0);
        IdeaSpaceComponent::DeleteRetiredTiles();
        state.ResumeTiming();
    }
    if (waitForWhole)
        state.counters["whole_ms"] =
            whole * 1000.0 / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
    if (byName)
    {
        space.GetHeader().SetSortId(kSortNewest);
        space.SortChanged();
        nr::IdeaInfo top;
        (void)DeliverUntil(
            [&]
            {
                const IdeaIconComponent* first = space.GetTile(0);
                return first != nullptr && space.GetIdea(first->GetUuid(), top) == nr::kResult_Success &&
                       top.mod_time == library->newest;
            });
    }
    busy.Report(state);
}

void BM_SearchChange(benchmark::State& state)
{
    Library* library = Get(state);
    if (library == nullptr)
        return;
    IdeaSpaceComponent& space = *library->space;
    const bool waitForWhole = state.range(1) != 0;
    space.GetHeader().SetSortId(kSortNewest);
    space.SortChanged();
    (void)WholeListAfter(space, Clock::now());
    // The newest idea whose name holds the word (no generated tag does); with no search, the newest of all.
    const std::string word = "tiger";
    std::string firstFound;
    for (const auto& idea : library->ideas)
        if (juce::String(idea.name).containsIgnoreCase(juce::String(word)))
        {
            firstFound = idea.uuid;
            break;
        }
    bool searching = false;
    Busy busy;
    double whole = 0.0;
    for (auto _ : state)
    {
        searching = !searching;
        space.SearchTextChanged(searching ? word : std::string());
        const auto t0 = Clock::now();
        Timed(&busy, [&] { space.timerCallback(IdeaSpaceComponent::kTimer_Search); });
        nr::IdeaInfo top;
        const bool shown = DeliverUntil(
            [&]
            {
                if (searching)
                    return Shows(space, firstFound);
                const IdeaIconComponent* first = space.GetTile(0);
                if (first == nullptr || space.GetIdea(first->GetUuid(), top) != nr::kResult_Success ||
                    top.mod_time != library->newest)
                    return false;
                // The newest idea may hold the word too: the unsearched list shows one that does not.
                for (int i = 0; i < space.GetNumTiles(); ++i)
                    if (space.GetIdea(space.GetTile(i)->GetUuid(), top) == nr::kResult_Success &&
                        !juce::String(top.name).containsIgnoreCase(juce::String(word)))
                        return true;
                return false;
            },
            &busy);
        (void)busy.EndStep();
        state.SetIterationTime(Seconds(Clock::now() - t0));
        if (!shown)
        {
            state.SkipWithError("the search never showed");
            break;
        }
        state.PauseTiming();
        if (waitForWhole)
            whole += WholeListAfter(space, t0);
        IdeaSpaceComponent::DeleteRetiredTiles();
        state.ResumeTiming();
    }
    if (searching)
    {
        space.SearchTextChanged({});
        space.timerCallback(IdeaSpaceComponent::kTimer_Search);
    }
    (void)WholeListAfter(space, Clock::now());
    if (waitForWhole)
        state.counters["whole_ms"] =
            whole * 1000.0 / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
    busy.Report(state);
}

juce::MouseEvent At(juce::Component& c, float y)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {500.0f, y}, {},
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, {500.0f, y},
                            now, 1, false);
}

void BM_FlingFrame(benchmark::State& state)
{
    Library* library = Get(state);
    if (library == nullptr)
        return;
    IdeaSpaceComponent& space = *library->space;
    space.RefreshIdeas(IdeaSpaceComponent::kRefresh_Rebuild);
    IdeaSpaceComponent::DeleteRetiredTiles();
    juce::Image canvas(juce::Image::ARGB, kWidth, kHeight, true, juce::SoftwareImageType());
    float direction = 1.0f;
    // The list's two ends as the idea space orders it (saved ideas moved to the top).
    nr::IdeaInfo probe;
    for (auto _ : state)
    {
        if (space.GetVelocity() == 0)
        {
            // A new fling: a quick 400-pixel drag gives a velocity of some 200 pixels a frame, which decays by
            // one a frame. At the end of the list the next fling goes the other way.
            const IdeaIconComponent* first = space.GetTile(0);
            const IdeaIconComponent* last = space.GetTile(space.GetNumTiles() - 1);
            if (last != nullptr && space.GetIdea(last->GetUuid(), probe) == nr::kResult_Success &&
                probe.mod_time == library->ideas.back().mod_time)
                direction = -1.0f;
            else if (first != nullptr && space.GetIdea(first->GetUuid(), probe) == nr::kResult_Success &&
                     probe.mod_time == library->newest)
                direction = 1.0f;
            space.mouseDown(At(space, 300.0f));
            space.mouseDrag(At(space, 300.0f - 400.0f * direction));
            space.mouseUp(At(space, 300.0f - 400.0f * direction));
        }
        else
            space.timerCallback(IdeaSpaceComponent::kTimer_Fling);
        juce::Graphics g(canvas);
        space.paintEntireComponent(g, true);
        benchmark::DoNotOptimize(canvas.getPixelAt(kWidth / 2, kHeight / 2));
    }
    space.stopTimer(IdeaSpaceComponent::kTimer_Fling);
    state.counters["tiles"] = space.GetNumTiles();
}

/** The CPU time and minor page faults of the calling thread so far. */
std::pair<double, long> ThreadUse()
{
    rusage use{};
    (void)getrusage(RUSAGE_THREAD, &use);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return {seconds(use.ru_utime) + seconds(use.ru_stime), use.ru_minflt};
}

void BM_WholeList(benchmark::State& state)
{
    Library* library = Get(state);
    if (library == nullptr)
        return;
    IdeaSpaceRows rows(kSortNewest);
    long faults = 0;
    for (auto _ : state)
    {
        const IdeaSpaceRows::Query query = rows.BeginQuery(*library->database, 0);
        std::shared_ptr<IdeaSpaceRows::Listing> listing;
        const auto before = ThreadUse();
        IdeaSpaceRows::RunQuery(
            query, [] { return false; }, [](std::shared_ptr<IdeaSpaceRows::Listing>) {},
            [&listing](std::shared_ptr<IdeaSpaceRows::Listing> whole, bool) { listing = std::move(whole); });
        const auto after = ThreadUse();
        state.SetIterationTime(after.first - before.first);
        faults += after.second - before.second;
        if (listing == nullptr || listing->rows->size() != library->ideas.size())
        {
            state.SkipWithError("the whole list was not read");
            break;
        }
        state.PauseTiming();
        listing.reset();
        (void)malloc_trim(0);
        state.ResumeTiming();
    }
    state.counters["faults"] =
        static_cast<double>(faults) / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
}

/** The program's main view as far as New Idea needs it: the idea space. */
class SpaceView : public nr::test::FakeMainView
{
public:
    IdeaSpaceComponent space;
    void SetController(nr::INRController* c) override
    {
        nr::test::FakeMainView::SetController(c);
        space.SetController(c);
    }
    nr::IIdeaSpaceView* GetIdeaSpace() override { return &space; }
};

void BM_NewIdea(benchmark::State& state)
{
    Library* library = Get(state);
    if (library == nullptr)
        return;
    // The controller's library is the process's one, which opens this HOME's library file.
    nr::SetProgramKind(nr::ProgramKind::Plugin);
    auto controller = std::make_unique<nr::NRController>(0, 0, false);
    SpaceView view;
    view.space.setSize(kWidth, kHeight);
    controller->SetMainComponent(&view);
    nr::AudioFormat format;
    format.sampleRate = 48000.0;
    format.blockSize = 512;
    format.inputChannels.setRange(0, 2, true);
    format.outputChannels.setRange(0, 2, true);
    if (controller->GetEngine()->SetAudioFormat(format) != nr::kResult_Success ||
        controller->GetEngine()->Start() != nr::kResult_Success ||
        controller->StartupController() != nr::kResult_Success)
    {
        state.SkipWithError("the controller did not start");
        return;
    }
    view.space.GetHeader().SetSortId(kSortNewest);
    view.space.SortChanged();
    (void)DeliverUntil([&] { return view.space.GetNumTiles() > 0; });
    Busy busy;
    double call = 0.0, wall = 0.0;
    for (auto _ : state)
    {
        // The call, the deliveries until the idea space lists the idea, and what the call posted besides.
        const auto t0 = Clock::now();
        nr::Result made = nr::kResult_Error;
        Timed(&busy, [&] { made = controller->NewIdea(true); });
        call += Seconds(Clock::now() - t0);
        juce::Uuid uuid;
        (void)controller->GetIdeaUuid(uuid);
        nr::IdeaInfo shown;
        const bool listed = made == nr::kResult_Success &&
                            DeliverUntil([&] { return view.space.GetIdea(uuid, shown) == nr::kResult_Success; }, &busy);
        wall += Seconds(Clock::now() - t0);
        Timed(&busy, DeliverPending);
        state.SetIterationTime(busy.EndStep());
        if (!listed)
        {
            state.SkipWithError("the new idea was not listed");
            break;
        }
        state.PauseTiming();
        IdeaSpaceComponent::DeleteRetiredTiles();
        state.ResumeTiming();
    }
    busy.Report(state);
    const auto iterations = static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
    state.counters["call_ms"] = call * 1000.0 / iterations;
    state.counters["listed_after_ms"] = wall * 1000.0 / iterations;
    (void)controller->CloseModel();
    controller->SetMainComponent(nullptr);
    controller.reset();
    DeliverPending();
    nr::SetProgramKind(nr::ProgramKind::Standalone);
}

std::vector<int> gSizes{10000, 100000};

} // namespace

int main(int argc, char** argv)
{
    char pattern[] = "/tmp/norvane-bench-XXXXXX";
    const char* home = mkdtemp(pattern);
    if (home == nullptr)
        return 2;
    gRoot = juce::File(home);
    if (const char* sizes = std::getenv("NR_BENCH_SIZES"))
    {
        gSizes.clear();
        for (const auto& s : juce::StringArray::fromTokens(sizes, ",", ""))
            if (s.getIntValue() > 0)
                gSizes.push_back(s.getIntValue());
    }
    int rc = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        QuillonLookAndFeel look;
        juce::LookAndFeel::setDefaultLookAndFeel(&look);
        for (int size : gSizes)
        {
            const auto t0 = Clock::now();
            if (Make(size) == nullptr)
            {
                std::printf("the library of %d ideas could not be made\n", size);
                rc = 3;
            }
            std::printf("(%.1f s)\n", Seconds(Clock::now() - t0));
        }
        for (int size : gSizes)
        {
            benchmark::RegisterBenchmark("BM_ChangeArrives", BM_ChangeArrives)
                ->Arg(size)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("BM_SortChange", BM_SortChange)
                ->Args({size, 0})
                ->Args({size, 1})
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("BM_SearchChange", BM_SearchChange)
                ->Args({size, 0})
                ->Args({size, 1})
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("BM_FlingFrame", BM_FlingFrame)->Arg(size)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("BM_WholeList", BM_WholeList)
                ->Arg(size)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark("BM_NewIdea", BM_NewIdea)
            ->Arg(gSizes.back())
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        if (rc == 0)
        {
            benchmark::Initialize(&argc, argv);
            if (benchmark::ReportUnrecognizedArguments(argc, argv))
                rc = 1;
            else
                benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
        }
        gLibraries.clear();
        IdeaSpaceComponent::DeleteRetiredTiles();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }
    // Hundreds of thousands of files: the standard library removes them far faster than a walk of juce::Files.
    std::error_code ignored;
    std::filesystem::remove_all(gRoot.getFullPathName().toStdString(), ignored);
    return rc;
}
