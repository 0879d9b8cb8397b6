/*
 * Stands in for the controller in tests by logging calls instead of doing their work. Nearly every
 * override hands its own name to Record, which appends it to one list under a mutex, and then
 * gives a canned answer. A test runs the code it examines, reads the list through Calls or
 * CallCount, and can empty it with ClearCalls between phases. The list is the only state, so a
 * setter has no effect on what the matching getter returns later. Two methods go further:
 * CallOnMessageThread queues the function it is given, and RequestPreviewRender runs a render and
 * reports its result through the callback.
 */
#pragma once

#include "foundation/time/Time.h"
#include "foundation/time/TimeSignature.h"
#include "interfaces/INRController.h"
#include "interfaces/IProcessorParameter.h"
#include "interfaces/ResultCodes.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace nr::test
{

/** A controller that records the name of every operation called on it (from any thread) and answers with
    a harmless default: no engine, library, cloud client, idea or view; empty values; kResult_NotFound where
    an idea would be needed. Test doubles derive from it and override only what their test looks at. */
class FakeController : public INRController
{
public:
    /** The names of the operations called so far, in call order. */
    std::vector<std::string> Calls() const
    {
        // The returned copy is made before the lock is released, so the caller can walk it freely
        // while other threads go on recording. It is a snapshot and does not grow with later
        // calls.
        const std::lock_guard<std::mutex> lock(callsMutex);
        return calls;
    }
    /** How often the named operation was called. */
    int CallCount(const std::string& name) const
    {
        // Names are compared whole and case-sensitively, so a misspelt name gives 0 rather than an
        // error. Overloads that record the same name are counted together: one call of each
        // SaveModel gives 2.
        const std::lock_guard<std::mutex> lock(callsMutex);
        return static_cast<int>(std::count(calls.begin(), calls.end(), name));
    }
    void ClearCalls()
    {
        // Only what has been recorded by now is dropped. Work still running on another thread, or
        // queued through CallOnMessageThread, can add names afterwards, so let it finish before
        // clearing if the next count must start from zero.
        const std::lock_guard<std::mutex> lock(callsMutex);
        calls.clear();
    }

    // The time passed in is dropped and only the name is kept. A test that needs the value has to
    // override the method, and call Record there if the call should still be listed.
    void SetTransportTime(const Time&) override { Record("SetTransportTime"); }
    void TransportLocated(const Time&) override { Record("TransportLocated"); }
    void TransportResumed() override { Record("TransportResumed"); }
    void TransportStart() override { Record("TransportStart"); }
    void TransportStop() override { Record("TransportStop"); }

    // The comma operator runs Record first, discards its void result and returns the right-hand
    // value. The null has to be nullptr here: a plain 0 after a comma is an ordinary int and would
    // not convert to a pointer.
    IEngine* GetEngine() override { return Record("GetEngine"), nullptr; }
    IDatabaseController* GetIdeaDatabase() override { return Record("GetIdeaDatabase"), nullptr; }
    ICloudSyncController* GetCloudSync() override { return Record("GetCloudSync"), nullptr; }
    // Success here changes nothing: IsStarted goes on answering false, so code that starts the
    // controller and then waits for it to be started needs a derived class that overrides
    // IsStarted.
    Result Startup() override { return Record("Startup"), kResult_Success; }
    bool IsStarted() override { return Record("IsStarted"), false; }
    void Shutdown(bool) override { Record("Shutdown"); }
    void ShowUpdateNotice() override { Record("ShowUpdateNotice"); }
    void MarkModified() override { Record("MarkModified"); }
    void SetMetronomeStyle(int) override { Record("SetMetronomeStyle"); }
    Result GetMetronomeParameter(const ParameterID&, IProcessorParameter*& out) override
    {
        // Cleared before returning, so a caller that looks at the pointer despite the error finds
        // null and not whatever its variable held before.
        out = nullptr;
        return Record("GetMetronomeParameter"), kResult_Error;
    }
    int GetMetronomeStyle() override { return Record("GetMetronomeStyle"), 0; }
    // The string is left as the caller passed it; only the result tells that there is no name. The
    // same holds for the uuid and the JSON text below.
    Result GetIdeaName(std::string&) override { return Record("GetIdeaName"), kResult_NotFound; }
    Result GetIdeaUuid(juce::Uuid&) override { return Record("GetIdeaUuid"), kResult_NotFound; }
    Result GetIdeaAttributes(IIdeaAttributes*& out) override
    {
        out = nullptr;
        return Record("GetIdeaAttributes"), kResult_NotFound;
    }
    Result GetIdeaJson(std::string&) override { return Record("GetIdeaJson"), kResult_NotFound; }
    Result SetIdeaInfo(const IdeaInfo&) override { return Record("SetIdeaInfo"), kResult_Interface; }
    Result GetMasterParameter(const ParameterID&, IProcessorParameter*& out) override
    {
        out = nullptr;
        return Record("GetMasterParameter"), kResult_NotFound;
    }
    // Reports success without touching the vector, so a caller that passes an empty one sees no
    // presets, while one that passes a filled vector keeps its old entries.
    Result GetMasterPresetNames(int, std::vector<std::string>&) override
    {
        return Record("GetMasterPresetNames"), kResult_Success;
    }
    Result GetMasterPreset(int, std::string&) override { return Record("GetMasterPreset"), kResult_Success; }
    Result SetMasterPreset(int, const std::string&) override { return Record("SetMasterPreset"), kResult_Success; }
    Result DeleteIdeaWithPrompt(const juce::Uuid&, bool, bool) override
    {
        return Record("DeleteIdeaWithPrompt"), kResult_NotFound;
    }
    Result SaveIdeaAs(std::string&) override { return Record("SaveIdeaAs"), kResult_NotWriteable; }
    Result DuplicateIdea(const std::string&, std::string&) override
    {
        return Record("DuplicateIdea"), kResult_NotFound;
    }
    // One minute even though the idea queries report that nothing is found, so callers that scale
    // or divide by the duration get a length above zero.
    Time GetIdeaDuration() override { return Record("GetIdeaDuration"), Time::Seconds(60.0); }
    Result UpdateIdeaDuration() override { return Record("UpdateIdeaDuration"), kResult_NotFound; }
    bool IsIdeaTracked(const juce::Uuid&) override { return Record("IsIdeaTracked"), false; }
    bool AreAllTracksEmpty() override { return Record("AreAllTracksEmpty"), true; }
    bool IsOpenIdea(const juce::Uuid&) override { return Record("IsOpenIdea"), false; }
    Result ResetMasterEffects() override { return Record("ResetMasterEffects"), kResult_Error; }
    int GetTrackCount() override { return Record("GetTrackCount"), 0; }
    std::uint32_t GetTrackColour(int, bool) override { return Record("GetTrackColour"), 0u; }
    std::uint32_t GetTrackColourAlt(int) override { return Record("GetTrackColourAlt"), 0u; }
    // The int behind the pointer is not written, and a null pointer is fine. A caller must not
    // read an index from it after the error.
    Result AddTrack(int*) override { return Record("AddTrack"), kResult_Error; }
    Result ImportAudioFile(int, const std::string&, bool, std::int64_t) override
    {
        return Record("ImportAudioFile"), kResult_Error;
    }
    // Fits the track count of 0: no index from 0 up is valid, so -1 stands for no selection.
    int GetSelectedTrack() override { return Record("GetSelectedTrack"), -1; }
    Result SelectTrack(int) override { return Record("SelectTrack"), kResult_NotFound; }
    // The position is not written here or in GetTrackEnd, so a caller that ignores the error reads
    // its own earlier value.
    Result GetTrackStart(int, std::int64_t&) override { return Record("GetTrackStart"), kResult_Error; }
    Result GetTrackEnd(int, std::int64_t&) override { return Record("GetTrackEnd"), kResult_Error; }
    Result GetWaveform(int, bool, int, int count, std::vector<float>& out) override
    {
        // The buffer gets its requested size even though the result is an error: count 512 gives
        // 512 zeros, and count -5 is raised to 0 and gives an empty vector. Without the clamp a
        // negative count would turn into a huge size_t and the allocation would fail.
        out.assign(static_cast<size_t>(std::max(count, 0)), 0.0f);
        return Record("GetWaveform"), kResult_Error;
    }
    Result GetTrackParameter(int, const ParameterID&, IProcessorParameter*& out) override
    {
        out = nullptr;
        return Record("GetTrackParameter"), kResult_Error;
    }
    Result GetTrackPresetNames(int, int, std::vector<std::string>&) override
    {
        return Record("GetTrackPresetNames"), kResult_Success;
    }
    Result GetTrackPreset(int, int, std::string&) override { return Record("GetTrackPreset"), kResult_Success; }
    Result SetTrackPreset(int, int, const std::string&) override { return Record("SetTrackPreset"), kResult_Success; }
    Result ClearTrack(int) override { return Record("ClearTrack"), kResult_NotFound; }
    Result TrimTrackStart(int) override { return Record("TrimTrackStart"), kResult_NotFound; }
    Result TrimTrackEnd(int) override { return Record("TrimTrackEnd"), kResult_NotFound; }
    bool IsTrackEmpty(int) override { return Record("IsTrackEmpty"), true; }
    Result ResetTrackParameters(int) override { return Record("ResetTrackParameters"), kResult_Error; }
    Result StartRecording(int) override { return Record("StartRecording"), kResult_Error; }
    void StopRecording(int) override { Record("StopRecording"); }
    void SetInputEcho(bool) override { Record("SetInputEcho"); }
    bool GetInputEcho() override { return Record("GetInputEcho"), false; }
    // Neither pointer is dereferenced, so null is accepted and the values behind them stay as they
    // were.
    Result GetRecordBuffer(std::int64_t*, std::int64_t*) override { return Record("GetRecordBuffer"), kResult_Error; }
    std::int64_t GetRecordedLength() override { return Record("GetRecordedLength"), -1; }
    bool IsRecording() override { return Record("IsRecording"), false; }
    Result PrepareCountIn() override { return Record("PrepareCountIn"), kResult_Success; }
    int GetAudioLatency() override { return Record("GetAudioLatency"), 0; }
    void SetAudioLatency(int) override { Record("SetAudioLatency"); }
    // The completion callback is not called and the job pointer is not filled in, here and in
    // MergeTracks. Code that waits for either one must check the result first, or the test has to
    // override the method.
    Result ExportTracks(const std::vector<int>&, ExportDone, std::shared_ptr<BackgroundJob>*) override
    {
        return Record("ExportTracks"), kResult_Init;
    }
    Result MergeTracks(const std::vector<int>&, int, MergeDone, std::shared_ptr<BackgroundJob>*) override
    {
        return Record("MergeTracks"), kResult_NotFound;
    }
    Result Transcode(const std::string&, const std::string&) override { return Record("Transcode"), kResult_Error; }
    // Accepts the request but starts nothing, and FinishTranscode does not follow from it. A test
    // that needs the completion has to call that itself.
    Result StartTranscode(const std::string&, const std::string&, int, std::int64_t) override
    {
        return Record("StartTranscode"), kResult_Success;
    }
    bool NeedsTranscode(const std::string&) override { return Record("NeedsTranscode"), false; }
    void ShowTranscodeWait() override { Record("ShowTranscodeWait"); }
    void CancelConversions() override { Record("CancelConversions"); }
    void FinishTranscode(const juce::Uuid&, const std::string&, int, std::int64_t) override
    {
        Record("FinishTranscode");
    }
    Result renderPreview() override { return Record("renderPreview"), kResult_Success; }
    bool IsRenderingPreview() override { return Record("IsRenderingPreview"), false; }
    void WaitForPreviewRender() override { Record("WaitForPreviewRender"); }
    // Also reached through RequestPreviewRender, so overriding this one method changes the result
    // that both paths deliver.
    Result RenderPreviewForIdea(const std::string&) override
    {
        return Record("RenderPreviewForIdea"), kResult_NotFound;
    }
    std::string GetDocumentPath() override { return Record("GetDocumentPath"), std::string(); }
    Result NewIdea(bool) override { return Record("NewIdea"), kResult_State; }
    Result OpenAudioPreview(const std::string&, const std::string&) override
    {
        return Record("OpenAudioPreview"), kResult_NotFound;
    }
    Result CreateModelFromAudio(const std::string&, const std::string&, const std::string&) override
    {
        return Record("CreateModelFromAudio"), kResult_Error;
    }
    Result CloseModel() override { return Record("CloseModel"), kResult_Success; }
    Result SaveModel() override { return Record("SaveModel"), kResult_Error; }
    // Records the same name as the overload without a path, so the list cannot tell which of the
    // two was called.
    Result SaveModel(const std::string&) override { return Record("SaveModel"), kResult_Error; }
    Result CreateOrLoadModel(const std::string&, bool, const juce::Uuid&, bool) override
    {
        return Record("CreateOrLoadModel"), kResult_Error;
    }
    Result AttachModel() override { return Record("AttachModel"), kResult_Success; }
    // The flag is not kept: IsModified answers false even straight after SetModified(true).
    void SetModified(bool) override { Record("SetModified"); }
    bool IsModified() override { return Record("IsModified"), false; }
    // The listener is not stored, so it gets no notifications from this class and its lifetime
    // does not matter here.
    void AddModelChangedListener(ModelChangedListener*) override { Record("AddModelChangedListener"); }
    void RemoveModelChangedListener(ModelChangedListener*) override { Record("RemoveModelChangedListener"); }
    void SetDisplayMode(int) override { Record("SetDisplayMode"); }
    int GetDisplayMode() override { return Record("GetDisplayMode"), 0; }
    bool IsWideLayout() override { return Record("IsWideLayout"), false; }
    void SetViewBounds(int, int, int, int) override { Record("SetViewBounds"); }
    juce::Rectangle<int> GetViewBounds() override { return Record("GetViewBounds"), juce::Rectangle<int>(); }
    std::vector<std::string> GetIdeaIconNames() override
    {
        // One icon name, so code that picks the first entry has something to pick, whereas the
        // colour list below is empty and must not be indexed.
        return Record("GetIdeaIconNames"), std::vector<std::string>{"01-music.png"};
    }
    std::vector<std::uint32_t> GetIdeaColours() override
    {
        return Record("GetIdeaColours"), std::vector<std::uint32_t>{};
    }
    void timerCallback() override { Record("timerCallback"); }
    Result SetTimeRulerMode(int) override { return Record("SetTimeRulerMode"), kResult_Success; }
    int GetTimeRulerMode() override { return Record("GetTimeRulerMode"), 1; }
    TimeSignature GetTimeSignature() override { return Record("GetTimeSignature"), TimeSignature(); }
    Result SetTimeSignature(const TimeSignature&) override { return Record("SetTimeSignature"), kResult_Success; }
    Result SetTempo(double, bool persist) override
    {
        // The one answer here that depends on an argument: persist true gives kResult_Error, false
        // gives kResult_Success. The tempo itself is ignored in both cases.
        return Record("SetTempo"), persist ? kResult_Error : kResult_Success;
    }
    Result GetSecondsPerBeat(double&) override { return Record("GetSecondsPerBeat"), kResult_Error; }
    Result SetCountInMeasures(int) override { return Record("SetCountInMeasures"), kResult_Success; }
    bool IsHostStreaming() override { return Record("IsHostStreaming"), false; }
    void SetSnapMode(int, bool) override { Record("SetSnapMode"); }
    int GetSnapMode() override { return Record("GetSnapMode"), 0; }
    // The time is neither snapped nor changed; the caller keeps the value it passed in.
    Result SnapTime(Time&) override { return Record("SnapTime"), kResult_Error; }
    Result ToggleLooping() override { return Record("ToggleLooping"), kResult_Success; }
    void SetLoopStartMeasure(std::int16_t) override { Record("SetLoopStartMeasure"); }
    void SetLoopStartTime(const Time&) override { Record("SetLoopStartTime"); }
    void SetLoopEndMeasure(std::int16_t) override { Record("SetLoopEndMeasure"); }
    void SetLoopEndTime(const Time&) override { Record("SetLoopEndTime"); }
    Result ToggleTrackLooping(int) override { return Record("ToggleTrackLooping"), kResult_Error; }
    Result SetTrackLoopStart(int, const Time&) override { return Record("SetTrackLoopStart"), kResult_Error; }
    Result SetTrackLoopEnd(int, const Time&) override { return Record("SetTrackLoopEnd"), kResult_Error; }
    // Both loop ends are -1, whatever SetTrackLoopStart and SetTrackLoopEnd were given, so they
    // cannot be mistaken for a loop that starts at 0.
    Time GetTrackLoopStart(int) override { return Record("GetTrackLoopStart"), Time(std::int64_t{-1}); }
    Time GetTrackLoopEnd(int) override { return Record("GetTrackLoopEnd"), Time(std::int64_t{-1}); }
    bool IsTrackLooping(int) override { return Record("IsTrackLooping"), false; }
    bool IsIdeaSyncPending(const juce::Uuid&) override { return Record("IsIdeaSyncPending"), false; }
    // Claims that the message was posted, yet nothing is queued and IsIdeaSyncPending stays false.
    bool PostIdeaSyncMessage(const juce::Uuid&, bool) override { return Record("PostIdeaSyncMessage"), true; }
    bool PostIdeaSyncedMessage(const juce::Uuid&, bool) override { return Record("PostIdeaSyncedMessage"), true; }
    bool CallOnMessageThread(std::function<void(INRController&)> call) override
    {
        // Recorded at once on the calling thread, before the function has run, so the name in the
        // list does not show that the function was carried out.
        Record("CallOnMessageThread");
        // The function runs later from the message loop, even when the caller is already on the
        // message thread, so a test has to let that loop run. The lambda copies call but holds a
        // bare this: the controller must outlive the queued message. The return value says only
        // whether the message could be posted.
        return juce::MessageManager::callAsync([this, call] { call(*this); });
    }
    /** Renders at once on the asking thread. */
    bool RequestPreviewRender(const std::string& documentPath, std::function<void(Result)> done) override
    {
        // Goes through the virtual method, so a derived class's result reaches done, and the list
        // shows RenderPreviewForIdea but no entry for this method. done runs before this call
        // returns and must not be empty; a caller that holds a plain mutex which done also locks
        // would deadlock.
        done(RenderPreviewForIdea(documentPath));
        // Means that the request was taken, not that the render worked: by default done has just
        // received kResult_NotFound.
        return true;
    }
    bool RefreshIdeaList(PathList) override { return Record("RefreshIdeaList"), true; }
    bool RefreshIdeaListFromCache() override { return Record("RefreshIdeaListFromCache"), true; }
    void OnAccountCreated(int) override { Record("OnAccountCreated"); }
    void OnLoginResult(int) override { Record("OnLoginResult"); }
    // OnLoginResult is not triggered, so the false returned here is the only answer a caller gets.
    bool Login(const std::string&, const std::string&, bool) override { return Record("Login"), false; }
    void OnLanguagesAndCountries(const std::map<int, std::string>&, const std::map<std::string, std::string>&) override
    {
        Record("OnLanguagesAndCountries");
    }
    void SetTransportDisplayTime(const Time&) override { Record("SetTransportDisplayTime"); }
    // The callback is not called, so no button choice arrives. A test of what follows a choice
    // overrides this and calls the function itself.
    bool ShowMessageBox(int, int, const std::string&, const std::string&, std::function<void(int)>) override
    {
        return Record("ShowMessageBox"), false;
    }
    void ShowBlurb(const std::string&, const std::string&, int) override { Record("ShowBlurb"); }
    void ShowBlurbWithLink(const std::string&, const std::string&, const std::string&, int) override
    {
        Record("ShowBlurbWithLink");
    }
    void ShowBlurbText(const std::string&, int) override { Record("ShowBlurbText"); }
    void HideBlurb() override { Record("HideBlurb"); }
    // Stays 2 whether ShowBlurb or HideBlurb was called last.
    int GetBlurbKind() override { return Record("GetBlurbKind"), 2; }
    void RefreshIdeaViewPanel() override { Record("RefreshIdeaViewPanel"); }
    void SetVisibleTimeSpan(int) override { Record("SetVisibleTimeSpan"); }
    IMainView* GetMainComponent() override { return Record("GetMainComponent"), nullptr; }

protected:
    // Open to derived classes because an override replaces the recording along with the answer:
    // one that does not call Record or the base method leaves no trace in the list.
    void Record(const char* name)
    {
        // Held only for the append, which calls no other method of the class. The mutex is not
        // recursive, so Record must not be called by code that already holds it.
        const std::lock_guard<std::mutex> lock(callsMutex);
        calls.emplace_back(name);
    }

private:
    // Mutable so that the const readers Calls and CallCount can lock it too.
    mutable std::mutex callsMutex;
    // Guarded by callsMutex. Repeated names are kept as separate entries, which CallCount relies
    // on, and the list grows until ClearCalls.
    std::vector<std::string> calls;
};

} // namespace nr::test
