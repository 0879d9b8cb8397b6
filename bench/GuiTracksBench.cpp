// One repaint of each track view with a four-track idea at 1024 x 600, as during playback: the play-head
// moves 3 position units (30 ms) per frame. The strip is also measured with its waveform image rendered
// completely on every frame, which is what scrolling the cached image saves.

#include "TrackViewTestSupport.h"

#include "gui/tracks/TrackStrip.h"
#include "gui/tracks/TrackWheel.h"

#include <benchmark/benchmark.h>

namespace
{

constexpr int kWidth = 1024;
constexpr int kHeight = 600;
constexpr int kStepPerFrame = 3;

template <typename View> std::unique_ptr<View> MakeView(nr::test::TrackViewController& controller)
{
    auto view = std::make_unique<View>([] { return 0; }, nr::test::FixtureWaveform());
    for (int i = 0; i < 4; ++i)
        view->AddTrack();
    view->SetController(&controller);
    view->setBounds(0, 0, kWidth, kHeight);
    return view;
}

template <typename View> void RepaintWhilePlaying(benchmark::State& state, bool fullStripRender)
{
    juce::ScopedJuceInitialiser_GUI juce;
    nr::test::TrackViewController controller;
    controller.rulerMode = 0;
    controller.looping[1] = true;
    controller.loopStart[1] = 44100 * 9;
    controller.loopEnd[1] = 44100 * 11;
    auto view = MakeView<View>(controller);
    juce::Image canvas(juce::Image::ARGB, kWidth, kHeight, true, juce::SoftwareImageType());
    int position = 1000;
    for (auto _ : state)
    {
        position += kStepPerFrame;
        view->SetPosition(position, false);
        if constexpr (std::is_same_v<View, TrackStrip>)
            if (fullStripRender)
                view->InvalidateWaveformImage();
        juce::Graphics g(canvas);
        view->paint(g);
        benchmark::DoNotOptimize(canvas.getPixelAt(kWidth / 2, kHeight / 2));
    }
}

void BM_StripRepaint(benchmark::State& state)
{
    RepaintWhilePlaying<TrackStrip>(state, false);
}
void BM_StripRepaintFullRender(benchmark::State& state)
{
    RepaintWhilePlaying<TrackStrip>(state, true);
}
void BM_WheelRepaint(benchmark::State& state)
{
    RepaintWhilePlaying<TrackWheel>(state, false);
}

} // namespace

BENCHMARK(BM_StripRepaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StripRepaintFullRender)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WheelRepaint)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
