#pragma once

#include "FakeController.h"
#include "GuiTestSupport.h"

#include "engine/Engine.h"
#include "foundation/time/Time.h"
#include "gui/tracks/TrackComponentBase.h"
#include "interfaces/IProcessorParameter.h"
#include "interfaces/ITimeManager.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace nr::test
{

/** An on/off or continuous parameter that keeps its UI listeners, so a test sees who is bound to it. */
class TrackParameter : public IProcessorParameter
{
public:
    TrackParameter(ParameterID parameterId, std::string name)
        : id(parameterId), info{std::move(name), 0.0, 1.0, 0.5, 0.0}
    {
    }

    void SetNormalizedValue(double p, bool) override { value = p; }
    double GetNormalizedValue() const override { return value; }
    void SetValue(double v, bool) override { value = v; }
    double GetValue() const override { return value; }
    void UpdateAudioThread() override {}
    bool UpdateUI() override { return false; }
    bool NotifyAudioThread() override { return false; }
    ParameterInfo GetInfo() const override { return info; }
    ParameterID GetID() const override { return id; }
    Result AddUIListener(UIListener* l) override
    {
        if (std::find(listeners.begin(), listeners.end(), l) == listeners.end())
            listeners.push_back(l);
        return kResult_Success;
    }
    Result RemoveUIListener(UIListener* l) override
    {
        listeners.erase(std::remove(listeners.begin(), listeners.end(), l), listeners.end());
        return kResult_Success;
    }
    Result AddAudioThreadListener(AudioThreadListener*) override { return kResult_Success; }
    Result RemoveAudioThreadListener(AudioThreadListener*) override { return kResult_Success; }

    ParameterID id;
    ParameterInfo info;
    double value = 0.0;
    std::vector<UIListener*> listeners;
};

/** The controller as the track views see it: a real engine (44100 Hz, 95 BPM in 4/4) for the play
    position, four tracks with their gain, pan and mute parameters, loop flags and points, a selection, and
    a record of every edit, import and message box. */
class TrackViewController : public FakeController
{
public:
    struct Import
    {
        int track;
        std::string path;
        bool convert;
        std::int64_t time;
        bool operator==(const Import& o) const
        {
            return track == o.track && path == o.path && convert == o.convert && time == o.time;
        }
    };
    struct MessageBox
    {
        int kind;
        int icon;
        std::string title;
        std::string text;
        std::function<void(int)> callback;
    };

    TrackViewController()
    {
        (void)engine.GetTimeManager()->Initialize(this);
        for (int i = 0; i < 4; ++i)
        {
            parameters.push_back(std::make_unique<TrackParameter>(ParameterID{0, 0, 0}, "Track Gain"));
            parameters.push_back(std::make_unique<TrackParameter>(ParameterID{0, 1, 0}, "Track Pan"));
            parameters.push_back(std::make_unique<TrackParameter>(ParameterID{0, 2, 0}, "Track Mute"));
        }
    }
    ~TrackViewController() override { (void)engine.GetTimeManager()->Finalize(); }

    TrackParameter& Parameter(int track, int index) { return *parameters[size_t(track * 3 + index)]; }
    void SetPlayPosition(std::int64_t samples)
    {
        engine.GetTimeManager()->SetTimelineClockTime(Time::Samples(samples));
    }

    IEngine* GetEngine() override { return withEngine ? &engine : nullptr; }
    int GetSelectedTrack() override { return selected; }
    Result SelectTrack(int track) override
    {
        selections.push_back(track);
        return selectResult;
    }
    Result GetTrackParameter(int track, const ParameterID& id, IProcessorParameter*& out) override
    {
        out = nullptr;
        if (track < 0 || track >= 4 || failingTracks.count(track) != 0 || id.blockKind != 0 || id.index < 0 ||
            id.index > 2 || id.subIndex != 0)
            return kResult_Error;
        out = &Parameter(track, id.index);
        return kResult_Success;
    }
    bool IsTrackLooping(int track) override { return track >= 0 && track < 4 && looping[size_t(track)]; }
    Result ToggleTrackLooping(int track) override
    {
        toggledLoops.push_back(track);
        return kResult_Success;
    }
    Time GetTrackLoopStart(int track) override { return Time::Samples(loopStart[size_t(std::clamp(track, 0, 3))]); }
    Time GetTrackLoopEnd(int track) override { return Time::Samples(loopEnd[size_t(std::clamp(track, 0, 3))]); }
    Result SnapTime(Time& t) override
    {
        Record("SnapTime");
        // Snap to whole seconds, so a test sees that the snapped value is the one passed on.
        t = Time::Samples((t.int64() / 44100) * 44100);
        return kResult_Success;
    }
    Result SetTrackLoopStart(int track, const Time& t) override
    {
        loopPoints.push_back({"start", track, t.int64()});
        return kResult_Success;
    }
    Result SetTrackLoopEnd(int track, const Time& t) override
    {
        loopPoints.push_back({"end", track, t.int64()});
        return kResult_Success;
    }
    Result ClearTrack(int track) override { return edits.push_back({"ClearTrack", track}), kResult_Success; }
    Result TrimTrackStart(int track) override { return edits.push_back({"TrimTrackStart", track}), kResult_Success; }
    Result TrimTrackEnd(int track) override { return edits.push_back({"TrimTrackEnd", track}), kResult_Success; }
    Result GetTrackEnd(int track, std::int64_t& out) override
    {
        out = trackEnd[size_t(std::clamp(track, 0, 3))];
        return kResult_Success;
    }
    Result ImportAudioFile(int track, const std::string& path, bool convert, std::int64_t time) override
    {
        if (missingFiles.count(path) != 0)
            return kResult_SourceFileMissing;
        imports.push_back({track, path, convert, time});
        // Each imported file is one second long.
        trackEnd[size_t(std::clamp(track, 0, 3))] = std::max(trackEnd[size_t(std::clamp(track, 0, 3))], time + 44100);
        return kResult_Success;
    }
    bool ShowMessageBox(int kind, int icon, const std::string& title, const std::string& text,
                        std::function<void(int)> callback) override
    {
        boxes.push_back({kind, icon, title, text, std::move(callback)});
        return true;
    }
    int GetTimeRulerMode() override { return rulerMode; }
    TimeSignature GetTimeSignature() override { return TimeSignature(4, 4); }
    Result GetSecondsPerBeat(double& out) override
    {
        out = 60.0 / 95.0;
        return kResult_Success;
    }
    void SetVisibleTimeSpan(int span) override { spans.push_back(span); }
    std::uint32_t GetTrackColour(int track, bool loop) override
    {
        static const std::uint32_t colours[] = {0xffe05a47, 0xfff2b134, 0xff4fb477, 0xff3e8ed0};
        return loop ? 0xff80ff80 : colours[std::clamp(track, 0, 3)];
    }
    std::uint32_t GetTrackColourAlt(int) override { return 0xff20c0ff; }

    Engine engine;
    bool withEngine = true;
    int selected = -1;
    Result selectResult = kResult_Success;
    int rulerMode = 1;
    std::set<int> failingTracks;
    std::array<bool, 4> looping{};
    std::array<std::int64_t, 4> loopStart{};
    std::array<std::int64_t, 4> loopEnd{};
    std::array<std::int64_t, 4> trackEnd{};
    std::vector<std::unique_ptr<TrackParameter>> parameters;
    std::vector<int> selections;
    std::vector<int> toggledLoops;
    struct LoopPoint
    {
        std::string which;
        int track;
        std::int64_t samples;
        bool operator==(const LoopPoint& o) const
        {
            return which == o.which && track == o.track && samples == o.samples;
        }
    };
    std::vector<LoopPoint> loopPoints;
    std::vector<std::pair<std::string, int>> edits;
    std::vector<Import> imports;
    std::set<std::string> missingFiles; // ImportAudioFile answers that the file is not there
    std::vector<MessageBox> boxes;
    std::vector<int> spans;
};

/** Records what a track view tells its owner. */
struct TrackViewListener : public TrackComponentBase::Listener
{
    void PositionChanged(int position) override { positions.push_back(position); }
    void TrackAnimationFinished() override { ++animationsFinished; }
    std::vector<int> positions;
    int animationsFinished = 0;
};

/** A made-up waveform that depends only on the absolute position, as the controller's summaries do:
    sound in some stretches, silence in others, different per track. The window of count units is centred
    on the given position; a live request answers the most recent count peaks before it. */
inline float FixturePeak(int track, int at)
{
    if (at < 0)
        return 0.0f;
    const int phase = (at + 37 * track) % 240;
    if (phase > 170 + 15 * track)
        return 0.0f;
    return 0.15f + 0.8f * static_cast<float>(std::abs(std::sin(at * (0.05 + 0.02 * track)))) *
                       static_cast<float>(std::exp(-(phase % 60) / 45.0));
}

inline TrackComponentBase::WaveformGetter FixtureWaveform(int* calls = nullptr)
{
    return [calls](int track, bool live, int position, int count, std::vector<float>* out)
    {
        if (calls != nullptr)
            ++*calls;
        out->assign(static_cast<size_t>(std::max(count, 0)), 0.0f);
        const int first = live ? position - count : position - count / 2;
        for (int j = 0; j < count; ++j)
            (*out)[size_t(j)] = live ? 0.5f * FixturePeak(track + 1, first + j) : FixturePeak(track, first + j);
    };
}

/** A fixture for one kind of track view (TrackStrip or TrackWheel) over the test controller. */
template <typename View> class TrackViewTest : public ::testing::Test
{
protected:
    TrackViewTest() { Look(); }

    /** A view with four rows over the test controller, heard by the test listener, laid out at w x h. */
    std::unique_ptr<View> MakeView(int w, int h, TrackComponentBase::WaveformGetter waveform = FixtureWaveform())
    {
        auto view = std::make_unique<View>([] { return 0; }, std::move(waveform));
        for (int i = 0; i < 4; ++i)
            view->AddTrack();
        view->SetController(&controller);
        view->addListener(&listener);
        view->setBounds(0, 0, w, h);
        return view;
    }

    TrackViewController controller;
    TrackViewListener listener;
};

/** Drives a timer until it stops (at most limit ticks); the positions after each tick. */
inline std::vector<int> RunTimer(TrackComponentBase& view, int timerId, int limit = 1000)
{
    std::vector<int> positions;
    while (view.isTimerRunning(timerId) && limit-- > 0)
    {
        view.timerCallback(timerId);
        positions.push_back(view.GetPosition());
    }
    return positions;
}

} // namespace nr::test
