// The idea space over a library of 10,000 generated ideas at 1000 x 600, sorted by modification date (a
// section per month): building the grid from a fresh list, a library notification whose query returns the
// same list (what every save causes), and one frame of a fling (a fling step: move, delete the tiles that
// left, create the row that came into view, then paint the idea space with its tiles into an image). The
// frame time is what counts: 60 frames a second leave 16.7 ms, and the goal is under 4 ms.

#include "FakeController.h"
#include "foundation/settings/AppConfig.h"
#include "gui/library/IdeaIconLibrary.h"
#include "gui/library/IdeaSpaceComponent.h"
#include "gui/look/QuillonLookAndFeel.h"
#include "interfaces/ResultCodes.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>

namespace
{

constexpr int kIdeas = 10000;
constexpr int kWidth = 1000;
constexpr int kHeight = 600;

/** A library in memory that answers every query with its list, as the database would after sorting. */
class GeneratedLibrary : public nr::IDatabaseController
{
public:
    nr::Result ReconcileWithJsonList(const std::set<std::string>&) override { return nr::kResult_Success; }
    nr::Result AddOrUpdate(const nr::IdeaInfo&) override { return nr::kResult_Success; }
    nr::Result AddOrUpdateFromJson(const juce::var&) override { return nr::kResult_Success; }
    nr::Result AddIdea(const nr::IdeaInfo&) override { return nr::kResult_Success; }
    nr::Result GetIdeaByUuid(const std::string&, nr::IdeaInfo&) override { return nr::kResult_Error; }
    nr::Result DeleteIdeaByUuid(const std::string&) override { return nr::kResult_Success; }
    nr::Result GetIdeas(std::vector<nr::IdeaInfo>& out, nr::SortOrder, const std::string&) override
    {
        out.insert(out.end(), ideas->begin(), ideas->end());
        return nr::kResult_Success;
    }
    bool IsNameAvailable(const std::string&) override { return true; }
    nr::Result GetAllTags(std::set<std::string>&) override { return nr::kResult_Success; }
    void AddListener(Listener*) override {}
    void RemoveListener(Listener*) override {}

    const std::vector<nr::IdeaInfo>* ideas = nullptr;
};

class BenchController : public nr::test::FakeController
{
public:
    nr::IDatabaseController* GetIdeaDatabase() override { return &library; }
    GeneratedLibrary library;
};

std::vector<nr::IdeaInfo> MakeLibrary(unsigned seed)
{
    static const char* const words[] = {"River", "Quiet", "Loud", "Night", "Morning", "Blue", "Tiger", "Brave",
                                        "Song",  "Riff",  "Hook", "Verse", "Chorus",  "Drum", "Bass",  "Echo"};
    const auto icons = IdeaIconLibrary::GetInstance().GetIconNames();
    std::mt19937 rng(seed);
    std::vector<nr::IdeaInfo> ideas;
    ideas.reserve(kIdeas);
    // Newest first, about three ideas a day over ten years: every month a section of some 90 ideas.
    std::int64_t time = juce::Time(2026, 11, 1, 12, 0).toMilliseconds();
    for (int n = 0; n < kIdeas; ++n)
    {
        nr::IdeaInfo info;
        info.uuid = juce::Uuid().toString().toStdString();
        info.filename = info.uuid + ".nr";
        info.name = std::string(words[rng() % 16]) + " " + words[rng() % 16] + " " + std::to_string(n);
        info.color = static_cast<std::int32_t>(rng() & 0xffffff);
        info.icon = icons[rng() % icons.size()].first;
        time -= 8 * 3600 * 1000;
        info.mod_time = time;
        info.creation_time = time;
        info.is_local = n % 2 == 0;
        ideas.push_back(std::move(info));
    }
    return ideas;
}

struct Fixture
{
    Fixture()
    {
        controller.library.ideas = &listA;
        space.setSize(kWidth, kHeight);
        space.GetHeader().SetSortId(2);
        space.SetController(&controller);
        space.SortChanged();
    }
    std::vector<nr::IdeaInfo> listA = MakeLibrary(1);
    std::vector<nr::IdeaInfo> listB = MakeLibrary(2);
    BenchController controller;
    IdeaSpaceComponent space;
};

Fixture* gFixture = nullptr;

void BM_BuildGrid(benchmark::State& state)
{
    Fixture& f = *gFixture;
    bool useB = false;
    for (auto _ : state)
    {
        useB = !useB;
        f.controller.library.ideas = useB ? &f.listB : &f.listA;
        f.space.RefreshIdeas(IdeaSpaceComponent::kRefresh_Query);
        benchmark::DoNotOptimize(f.space.GetNumTiles());
        state.PauseTiming();
        IdeaSpaceComponent::DeleteRetiredTiles();
        state.ResumeTiming();
    }
    state.counters["tiles"] = f.space.GetNumTiles();
}

void BM_UnchangedQuery(benchmark::State& state)
{
    Fixture& f = *gFixture;
    for (auto _ : state)
    {
        f.space.RefreshIdeas(IdeaSpaceComponent::kRefresh_Query);
        benchmark::DoNotOptimize(f.space.GetNumTiles());
    }
}

juce::MouseEvent At(juce::Component& c, float y)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {500.0f, y}, {},
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now,
                            {500.0f, y}, now, 1, false);
}

void BM_FlingFrame(benchmark::State& state)
{
    Fixture& f = *gFixture;
    f.space.RefreshIdeas(IdeaSpaceComponent::kRefresh_Rebuild);
    IdeaSpaceComponent::DeleteRetiredTiles();
    juce::Image canvas(juce::Image::ARGB, kWidth, kHeight, true, juce::SoftwareImageType());
    float direction = 1.0f;
    std::int64_t frames = 0;
    for (auto _ : state)
    {
        if (f.space.GetVelocity() == 0)
        {
            // A new fling: a quick 400-pixel drag gives a velocity of some 200 pixels a frame, which decays by
            // one a frame. At the end of the list the next fling goes the other way.
            const auto& ideas = f.space.GetIdeas();
            if (f.space.FindTile(juce::Uuid(juce::String(ideas.back().uuid))) != nullptr)
                direction = -1.0f;
            else if (f.space.FindTile(juce::Uuid(juce::String(ideas.front().uuid))) != nullptr)
                direction = 1.0f;
            f.space.mouseDown(At(f.space, 300.0f));
            f.space.mouseDrag(At(f.space, 300.0f - 400.0f * direction));
            f.space.mouseUp(At(f.space, 300.0f - 400.0f * direction));
        }
        else
            f.space.timerCallback(IdeaSpaceComponent::kTimer_Fling);
        juce::Graphics g(canvas);
        f.space.paintEntireComponent(g, true);
        benchmark::DoNotOptimize(canvas.getPixelAt(kWidth / 2, kHeight / 2));
        ++frames;
    }
    f.space.stopTimer(IdeaSpaceComponent::kTimer_Fling);
    state.counters["tiles"] = f.space.GetNumTiles();
}

} // namespace

BENCHMARK(BM_BuildGrid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnchangedQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlingFrame)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // A private HOME: the idea space looks up the ideas root and the cache folder.
    char pattern[] = "/tmp/norvane-bench-XXXXXX";
    const char* home = mkdtemp(pattern);
    if (home == nullptr)
        return 2;
    setenv("HOME", home, 1);
    int rc = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        QuillonLookAndFeel look;
        juce::LookAndFeel::setDefaultLookAndFeel(&look);
        {
            Fixture fixture;
            gFixture = &fixture;
            benchmark::Initialize(&argc, argv);
            if (benchmark::ReportUnrecognizedArguments(argc, argv))
                rc = 1;
            else
                benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            gFixture = nullptr;
        }
        IdeaSpaceComponent::DeleteRetiredTiles();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }
    juce::File(home).deleteRecursively();
    return rc;
}
