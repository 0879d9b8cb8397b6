/*
 * Gives idea-screen tests a controller that answers from maps and public fields in place of a
 * loaded idea. The constructor fills the maps with PanelParameter objects, the getters hand out
 * raw pointers to them, and calls that would change something are noted in lists for a test to
 * compare. Switches such as ideaOpen and allEmpty are read at the moment of a call, so set them
 * before it. Exports and merges run on a background worker and answer through the message queue,
 * so a test must pump messages before it sees their result.
 */
#pragma once

#include "../TrackViewTestSupport.h"

#include "foundation/basics/BackgroundJobs.h"
#include "interfaces/IProcessorParameter.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace nr::test
{

/** A parameter with a range that records every value written to it and keeps its UI listeners; Change
    tells them of a new value as the owning processor's polling does on the message thread. */
class PanelParameter : public IProcessorParameter
{
public:
    // In the initialiser list value means the argument, so info and the current value both start
    // from it. The starting value is not counted as a write: writes begins empty.
    PanelParameter(ParameterID parameterId, std::string name, double min, double max, double value, double step = 0.0)
        : id(parameterId), info{std::move(name), min, max, value, step}, value(value)
    {
    }

    // Maps 0 to 1 linearly onto the range without clamping: for a range of 20 to 300, p = 0.5
    // gives 20 + 0.5 * 280 = 160. It adds nothing to writes.
    void SetNormalizedValue(double p, bool) override { value = info.min + p * (info.max - info.min); }
    // The inverse mapping divides by the width of the range, so max must differ from min. A value
    // of 95 in 20 to 300 gives 75 / 280, about 0.27.
    double GetNormalizedValue() const override { return (value - info.min) / (info.max - info.min); }
    void SetValue(double v, bool) override
    {
        // The value is stored as given, neither clamped to the range nor rounded to the step, and
        // no listener hears of it. Use Change when listeners should be told.
        value = v;
        writes.push_back(v);
    }
    double GetValue() const override { return value; }
    // There is one value and no separate copy for the audio thread, so the three update calls do
    // nothing and the two with a bool answer say false.
    void UpdateAudioThread() override {}
    bool UpdateUI() override { return false; }
    bool NotifyAudioThread() override { return false; }
    ParameterInfo GetInfo() const override { return info; }
    ParameterID GetID() const override { return id; }
    Result AddUIListener(UIListener* l) override
    {
        // Null and already registered listeners are ignored but still reported as a success. As a
        // listener is held once at most, Change tells it once.
        if (l != nullptr && std::find(listeners.begin(), listeners.end(), l) == listeners.end())
            listeners.push_back(l);
        return kResult_Success;
    }
    Result RemoveUIListener(UIListener* l) override
    {
        // Removing a listener that was never added, or removing it twice, changes nothing and is
        // also a success.
        listeners.erase(std::remove(listeners.begin(), listeners.end(), l), listeners.end());
        return kResult_Success;
    }
    // Audio thread listeners are accepted but not kept, so they are never called.
    Result AddAudioThreadListener(AudioThreadListener*) override { return kResult_Success; }
    Result RemoveAudioThreadListener(AudioThreadListener*) override { return kResult_Success; }

    /** A change made elsewhere, told to the UI listeners. */
    void Change(double v)
    {
        // The value is stored before the listeners are told, so one that reads GetValue in its
        // callback already gets the new value.
        value = v;
        // A listener may add or remove itself while it is being told. Looping over a copy keeps
        // such a change to listeners from invalidating the iteration.
        const auto copy = listeners;
        for (auto* l : copy)
            l->ParameterChanged(id, v);
    }

    ParameterID id;
    ParameterInfo info;
    double value;
    // Values passed to SetValue, oldest first. Change and direct assignments to value leave it
    // alone, so a test can tell a panel's write from its own setup.
    std::vector<double> writes;
    // Pointers that are not owned. A listener must take itself off before it is destroyed, or the
    // next Change calls a dead object.
    std::vector<UIListener*> listeners;
};

/** The controller as the idea screen and its panels see it: the track views' controller (engine at 44100 Hz,
    four tracks) plus master, track-effect and metronome parameters, preset lists, a selection that follows
    SelectTrack, waveforms, and a slow, scriptable export and merge. */
class IdeaController : public TrackViewController
{
public:
    // One recorded preset choice, where track is -1 for the master. The comparison lets a test
    // match a whole list of calls at once.
    struct PresetCall
    {
        int track;
        int kind;
        std::string name;
        bool operator==(const PresetCall& o) const { return track == o.track && kind == o.kind && name == o.name; }
    };

    IdeaController()
    {
        Add(master, {0, 6, 0}, "Master Gain", 0.0, 1.0, 0.75);
        Add(master, {1, 30, 0}, "Wet", -64.0, 12.0, 0.0);
        Add(master, {5, 20, 0}, "Sustainer Pregain", 0.0, 48.0, 0.0);
        // Metronome IDs have 0 as block kind and sub-index, which lets Metronome find one by its
        // index alone.
        Add(metronomeParameters, {0, 7, 0}, "MetronomeOn", 0.0, 1.0, 1.0, 1.0);
        Add(metronomeParameters, {0, 8, 0}, "MetronomeStyle", 1.0, 2.0, 1.0, 1.0);
        Add(metronomeParameters, {0, 9, 0}, "Tempo", 20.0, 300.0, 95.0, 0.1);
        Add(metronomeParameters, {0, 10, 0}, "TimeSigBeats", 1.0, 16.0, 4.0, 1.0);
        // This value is a code and not the denominator: the metronome tests pair 2 with quarters
        // and 3 with eighths.
        Add(metronomeParameters, {0, 11, 0}, "Time Sig Note", 1.0, 4.0, 2.0, 1.0);
        Add(metronomeParameters, {0, 12, 0}, "MetronomeVolume", 0.0, 2.0, 1.0);
        Add(metronomeParameters, {0, 13, 0}, "Count In", 0.0, 4.0, 1.0, 1.0);
        for (int t = 0; t < 4; ++t)
        {
            // Each track gets its own six objects under the same IDs, so a change on one track
            // does not show on another.
            auto& own = trackFx[t];
            Add(own, {0, 0, 0}, "Track Gain", 0.0, 2.0, 1.0);
            Add(own, {0, 1, 0}, "Track Pan", -1.0, 1.0, 0.0);
            Add(own, {3, 20, 0}, "Sustainer Pregain", 0.0, 48.0, 0.0);
            Add(own, {2, 16, 0}, "Distortion Gain", 0.0, 11.0, 1.0);
            Add(own, {2, 17, 0}, "Distortion Filtering", 0.0, 1.0, 0.5);
            Add(own, {1, 30, 0}, "Wet", -64.0, 12.0, 0.0);
        }
        // The lists are keyed by preset kind and shared: master and tracks offer the same names
        // for the same kind.
        names[4] = {"Off", "Jazz Guitar", "Scooped", "Bright and Loud", "Bass Tilt", "Airy Vocals"};
        names[1] = {"Off", "Hall", "Plate", "Room"};
        names[5] = {"Off", "Soft", "Hard"};
        names[3] = {"Off", "Working Joe", "Normalizer", "Hot Tubes", "Sustainer"};
        names[2] = {"Off", "Overdrive", "Fuzz"};
    }

    // Turns an ID into a tuple, which has the ordering that a std::map key needs.
    static std::tuple<int, int, int> Key(const ParameterID& id) { return {id.blockKind, id.index, id.subIndex}; }
    // These accessors use at(), so an ID that was never added throws std::out_of_range instead of
    // quietly creating an entry. The track given to TrackFx must be 0 to 3, as the array index is
    // not checked.
    PanelParameter& Master(ParameterID id) { return *master.at(Key(id)); }
    PanelParameter& Metronome(int index) { return *metronomeParameters.at({0, index, 0}); }
    PanelParameter& TrackFx(int track, ParameterID id) { return *trackFx[track].at(Key(id)); }
    /** Every parameter, for checks that none keeps a listener. */
    std::vector<PanelParameter*> AllParameters()
    {
        // Gathers 34 parameters: 3 of the master, 7 of the metronome and 6 for each of four
        // tracks. The one that GetTrackParameter takes from Parameter is not in these maps, so it
        // is not listed.
        std::vector<PanelParameter*> all;
        for (auto* group : {&master, &metronomeParameters, &trackFx[0], &trackFx[1], &trackFx[2], &trackFx[3]})
            for (auto& entry : *group)
                all.push_back(entry.second.get());
        return all;
    }

    int GetSelectedTrack() override { return selected; }
    Result SelectTrack(int track) override
    {
        // The call is noted even when the track is already selected, so a test can count repeated
        // selections.
        selections.push_back(track);
        selected = track;
        return kResult_Success;
    }
    int GetTrackCount() override { return 4; }
    bool IsRecording() override { return recording; }
    bool AreAllTracksEmpty() override { return allEmpty; }
    Result GetWaveform(int track, bool live, int start, int count, std::vector<float>& out) override
    {
        // The caller gets exactly count values, zero unless filled in below. A negative count
        // gives an empty vector, and an unknown or empty track gives silence with a success.
        out.assign(static_cast<size_t>(std::max(count, 0)), 0.0f);
        if (track < 0 || track >= 4 || trackEnd[size_t(track)] == 0)
            return kResult_Success;
        // The window is centred on start: with start 1 and count 5 it begins at -1, so out[0]
        // stays zero and out[1] gets the peak of unit 0.
        const int first = start - count / 2;
        // One unit covers 441 of trackEnd's steps and a remainder is dropped: 44100 gives 100
        // units, and so does 44540.
        const int endUnits = static_cast<int>(trackEnd[size_t(track)] / 441);
        // Units outside the track keep their zero, and a live request leaves the whole buffer at
        // zero.
        for (int j = 0; j < count; ++j)
            if (!live && first + j >= 0 && first + j < endUnits)
                out[size_t(j)] = FixturePeak(track, first + j);
        return kResult_Success;
    }
    Result GetMasterParameter(const ParameterID& id, IProcessorParameter*& out) override
    {
        // The ID is looked up with count first because at() would throw. A closed idea or an
        // unknown ID sets out to null, so a caller cannot keep an old pointer.
        out = ideaOpen && master.count(Key(id)) != 0 ? master.at(Key(id)).get() : nullptr;
        return out != nullptr ? kResult_Success : kResult_NotFound;
    }
    Result GetMasterPresetNames(int kind, std::vector<std::string>& out) override
    {
        // A failing kind returns before out is touched. A closed idea also leaves out as it was
        // but reports success, so callers meet both cases.
        if (failingKinds.count(kind) != 0)
            return kResult_Error;
        if (ideaOpen)
            out = names[kind];
        return kResult_Success;
    }
    Result GetMasterPreset(int kind, std::string& out) override
    {
        out = masterPreset[kind];
        return kResult_Success;
    }
    Result SetMasterPreset(int kind, const std::string& name) override
    {
        presetCalls.push_back({-1, kind, name});
        // The name is not checked against the preset lists; whatever was set is what
        // GetMasterPreset returns next.
        masterPreset[kind] = name;
        return kResult_Success;
    }
    Result GetTrackParameter(int track, const ParameterID& id, IProcessorParameter*& out) override
    {
        out = nullptr;
        // The range check must come first, because track indexes a plain array below.
        if (!ideaOpen || track < 0 || track >= 4 || failingTracks.count(track) != 0)
            return kResult_Error;
        // Block kind 0 with index 2 comes from the base controller's Parameter; other IDs are
        // looked up among the track's own six.
        if (id.blockKind == 0 && id.index == 2)
            out = &Parameter(track, 2);
        else if (trackFx[track].count(Key(id)) != 0)
            out = trackFx[track].at(Key(id)).get();
        return out != nullptr ? kResult_Success : kResult_Error;
    }
    Result GetTrackPresetNames(int track, int kind, std::vector<std::string>& out) override
    {
        // Unlike GetTrackParameter this reports success even for a closed idea or a failing track;
        // only the untouched list tells the caller.
        if (ideaOpen && track >= 0 && track < 4 && failingTracks.count(track) == 0)
            out = names[kind];
        return kResult_Success;
    }
    Result GetTrackPreset(int track, int kind, std::string& out) override
    {
        out = trackPreset[{track, kind}];
        return kResult_Success;
    }
    Result SetTrackPreset(int track, int kind, const std::string& name) override
    {
        presetCalls.push_back({track, kind, name});
        trackPreset[{track, kind}] = name;
        return kResult_Success;
    }
    Result GetMetronomeParameter(const ParameterID& id, IProcessorParameter*& out) override
    {
        out = ideaOpen && metronomeParameters.count(Key(id)) != 0 ? metronomeParameters.at(Key(id)).get() : nullptr;
        return out != nullptr ? kResult_Success : kResult_Error;
    }
    void SetMetronomeStyle(int style) override { styles.push_back(style); }
    Result SetTempo(double bpm, bool persist) override
    {
        // The call is only recorded. Neither the tempo parameter nor the engine follows it, so
        // tests that need them to agree set both.
        tempos.push_back({bpm, persist});
        return kResult_Success;
    }
    Result SetCountInMeasures(int measures) override
    {
        countIns.push_back(measures);
        return kResult_Success;
    }
    int GetSnapMode() override { return snapMode; }
    void SetSnapMode(int mode, bool markModified) override
    {
        snapMode = mode;
        // The flag is kept with the mode and does not raise modifiedMarks, which counts direct
        // MarkModified calls alone.
        snapCalls.push_back({mode, markModified});
    }
    void MarkModified() override { ++modifiedMarks; }
    void AddModelChangedListener(ModelChangedListener* l) override { modelListeners.push_back(l); }
    void RemoveModelChangedListener(ModelChangedListener* l) override
    {
        modelListeners.erase(std::remove(modelListeners.begin(), modelListeners.end(), l), modelListeners.end());
    }
    bool ShowMessageBox(int kind, int icon, const std::string& title, const std::string& text,
                        std::function<void(int)> callback) override
    {
        // No box appears and nobody answers by itself: a test plays the user by calling the
        // callback stored here.
        boxes.push_back({kind, icon, title, text, std::move(callback)});
        return true;
    }

    /** A job that renders for jobMs (stopping early, with kResult_Incomplete, once cancelled, as the real
        render does), then answers exportResult with one file per listed track on the message thread. */
    Result ExportTracks(const std::vector<int>& tracks, ExportDone done, std::shared_ptr<BackgroundJob>* job) override
    {
        // The request is noted before the job starts, so it is listed even if the start is
        // refused.
        exportedLists.push_back(tracks);
        std::vector<std::string> files;
        const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory);
        if (exportResult == kResult_Success)
        {
            // An empty list means one file for the whole idea. Tracks are numbered from 0 but
            // named from 1: {0, 2} gives "Idea - Track 1.wav" and "Idea - Track 3.wav". Only paths
            // are made here; no file is written.
            if (tracks.empty())
                files.push_back(folder.getChildFile("Idea.wav").getFullPathName().toStdString());
            for (int t : tracks)
                files.push_back(folder.getChildFile("Idea - Track " + juce::String(t + 1) + ".wav")
                                    .getFullPathName()
                                    .toStdString());
        }
        // Copied now, so changing exportResult while the job runs affects the next export only. A
        // stopped job reports its own code instead of this one.
        const Result result = exportResult;
        return StartJob("Bounce", job,
                        [done, files, result](Result r) { done(r == kResult_Success ? result : r, files); });
    }
    Result MergeTracks(const std::vector<int>& tracks, int target, MergeDone done,
                       std::shared_ptr<BackgroundJob>* job) override
    {
        merges.push_back({tracks, target});
        const Result result = mergeResult;
        return StartJob("Merge", job, [done, result](Result r) { done(r == kResult_Success ? result : r); });
    }

    bool ideaOpen = true;
    bool recording = false;
    bool allEmpty = true;
    int snapMode = 0;
    int modifiedMarks = 0;
    std::set<int> failingKinds;
    std::map<int, std::vector<std::string>> names;
    std::map<int, std::string> masterPreset{{4, "Off"}, {1, "Hall"}, {5, "Off"}};
    std::map<std::pair<int, int>, std::string> trackPreset;
    std::vector<PresetCall> presetCalls;
    std::vector<int> styles;
    std::vector<std::pair<double, bool>> tempos;
    std::vector<int> countIns;
    std::vector<std::pair<int, bool>> snapCalls;
    std::vector<ModelChangedListener*> modelListeners;
    std::vector<std::vector<int>> exportedLists;
    std::vector<std::pair<std::vector<int>, int>> merges;
    Result exportResult = kResult_Success;
    Result mergeResult = kResult_Success;
    // Atomic because the worker reads jobMs and raises the two counters while the test thread uses
    // them.
    std::atomic<int> jobMs{0};
    std::atomic<int> jobsFinished{0};
    std::atomic<int> jobsStopped{0};

private:
    using Group = std::map<std::tuple<int, int, int>, std::unique_ptr<PanelParameter>>;
    static void Add(Group& group, ParameterID id, const char* name, double min, double max, double value,
                    double step = 0.0)
    {
        group[Key(id)] = std::make_unique<PanelParameter>(id, name, min, max, value, step);
    }
    /** Stands for the render: jobMs long, checking between blocks whether the job was cancelled and reporting
        its progress. False when it was stopped that way (it then counts in jobsStopped). */
    bool Work(BackgroundJob& job)
    {
        const auto begin = std::chrono::steady_clock::now();
        // The length is read once, so a new jobMs applies to the next job. With 0 the loop is
        // skipped: the job succeeds without looking for a cancel, and the division by length below
        // is never reached.
        const auto length = std::chrono::milliseconds(jobMs.load());
        while (std::chrono::steady_clock::now() < begin + length)
        {
            if (job.ShouldStop())
            {
                jobsStopped++;
                return false;
            }
            // Dividing two durations in double seconds gives a plain fraction: 50 ms into a 200 ms
            // job reports 0.25.
            job.SetProgress(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin) /
                            std::chrono::duration<double>(length));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    /** Runs Work as a job, then hands its code (0, or 17 when stopped) to finish on the message thread. */
    Result StartJob(const char* name, std::shared_ptr<BackgroundJob>* job, std::function<void(Result)> finish)
    {
        // Both lambdas hold finish by value. The posted message carries only finish and the code,
        // so it does not use the controller when it runs.
        auto started = jobs.Start(name, this,
                                  [this, finish](BackgroundJob& j)
                                  {
                                      const Result r = Work(j) ? kResult_Success : kResult_Incomplete;
                                      // The counter rises before the message is posted, so a test
                                      // that waits for it must still pump messages before it
                                      // checks the callback's effects.
                                      if (r == kResult_Success)
                                          jobsFinished++;
                                      juce::MessageManager::callAsync([finish, r] { finish(r); });
                                  });
        if (job != nullptr)
            *job = started;
        // Start's pointer decides the answer: null becomes kResult_State, and the caller's job
        // pointer is then null too.
        return started != nullptr ? kResult_Success : kResult_State;
    }

    // The groups own the parameters, so every pointer handed out is valid only as long as the
    // controller lives.
    Group master;
    Group metronomeParameters;
    Group trackFx[4];
    // Last, so that its jobs end before anything they use goes.
    BackgroundJobs jobs{"IdeaController", 2};
};

} // namespace nr::test
