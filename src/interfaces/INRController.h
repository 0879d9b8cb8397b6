#pragma once

#include "interfaces/ITransport.h"
#include "interfaces/IdeaInfo.h"
#include "interfaces/NRTypes.h"
#include "interfaces/ParameterID.h"
#include "interfaces/PathList.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace nr
{

class BackgroundJob;
class ICloudSyncController;
class IDatabaseController;
class IEngine;
class IIdeaAttributes;
class IMainView;
class IProcessorParameter;
class Time;
class TimeSignature;

/** The controller: the one object between the screens and everything else. It owns the engine, the open idea
    document and the cloud client; the screens, the cloud client, the idea document, the time manager and the
    plug-in shell hold it only as this interface. Operations come in the order of the controller's table; the
    five transport-listener callbacks of the base come first.

    Result codes are kResult_*; "without idea" means no document or no idea is open. Tracks are addressed by
    index; an index is bad without idea, when negative, not below the track count, or when its slot is empty.
    UUIDs are the 16-byte idea UUIDs; the nil UUID stands for every idea. Unless said otherwise an operation is
    called on the message thread. */
class INRController : public ITransport::Listener
{
public:
    /** Told whenever the open idea is marked modified or not modified, on the thread that marks it. */
    class ModelChangedListener
    {
    public:
        virtual ~ModelChangedListener() = default;
        virtual void ModelChanged() = 0;
    };

    /** An export's end, on the message thread: its code (17 when it was stopped) and the files it wrote. */
    using ExportDone = std::function<void(Result result, const std::vector<std::string>& files)>;
    /** A merge's end, on the message thread: its code (17 when it was stopped). */
    using MergeDone = std::function<void(Result result)>;

    ~INRController() override = default;

    // Transport listener (SetTransportTime, TransportLocated, TransportResumed, TransportStart, TransportStop)
    // come from ITransport::Listener.

    /** The controller's engine, or null before it exists or after Shutdown. */
    virtual IEngine* GetEngine() = 0;
    /** The process-wide idea library (created on first use); the same object for every controller. */
    virtual IDatabaseController* GetIdeaDatabase() = 0;
    /** The cloud client, or null for a controller made without cloud use and after Shutdown. */
    virtual ICloudSyncController* GetCloudSync() = 0;
    /** Runs the start-up sequence: on a thread of its own with a cloud client (0 at once), else inline with
        the sequence's code. 0 and nothing when already started. */
    virtual Result Startup() = 0;
    /** True from the end of the start-up sequence until Shutdown. */
    virtual bool IsStarted() = 0;
    /** Stops the idle timer, saves and closes the open idea, releases the cloud client and the engine. */
    virtual void Shutdown(bool waitForSync) = 0;
    /** Shows the product-update hint once in the controller's life, when one is known and the idea space shows. */
    virtual void ShowUpdateNotice() = 0;
    /** SetModified(true) when an idea is open. */
    virtual void MarkModified() = 0;
    /** 1 "Click", 2 "Drums"; nothing without idea. */
    virtual void SetMetronomeStyle(int style) = 0;
    /** The metronome's parameter; without idea out is null and the result 1. */
    virtual Result GetMetronomeParameter(const ParameterID& id, IProcessorParameter*& out) = 0;
    /** The metronome style; 0 without idea. */
    virtual int GetMetronomeStyle() = 0;
    /** 0 and the open idea's name; 9 without idea, out unchanged. */
    virtual Result GetIdeaName(std::string& out) = 0;
    /** 0 and the open idea's UUID; 9 without idea, out unchanged. */
    virtual Result GetIdeaUuid(juce::Uuid& out) = 0;
    /** 0 and the open idea's attributes (owned by the idea); 9 without idea. */
    virtual Result GetIdeaAttributes(IIdeaAttributes*& out) = 0;
    /** The open idea's metadata JSON with its files; 9 without idea. */
    virtual Result GetIdeaJson(std::string& out) = 0;
    /** Writes the edited record to the library and, for the open idea, into the idea: 0; 7 without library;
        9 when the idea's document is not on this device. */
    virtual Result SetIdeaInfo(const IdeaInfo& info) = 0;
    /** The master chain's parameter; without idea out is null and the result 9. */
    virtual Result GetMasterParameter(const ParameterID& id, IProcessorParameter*& out) = 0;
    /** The preset names of the master block of blockKind; 0, nothing filled without idea. */
    virtual Result GetMasterPresetNames(int blockKind, std::vector<std::string>& names) = 0;
    virtual Result GetMasterPreset(int blockKind, std::string& name) = 0;
    /** The block's code (9 for an unknown name); 0 without idea. */
    virtual Result SetMasterPreset(int blockKind, const std::string& name) = 0;
    /** Asks the user, then deletes one idea (or every idea for the nil UUID) on this device and, unless
        deviceOnly, in the cloud; the library lookup's code (0 when the question was shown). */
    virtual Result DeleteIdeaWithPrompt(const juce::Uuid& idea, bool deviceOnly, bool async) = 0;
    /** Saves the open idea as a copy under a new UUID; path receives the copy's document path. */
    virtual Result SaveIdeaAs(std::string& path) = 0;
    /** Duplicates the idea of sourcePath as a new idea; targetPath receives the new document path. Also called
        by the cloud client on a sync conflict. */
    virtual Result DuplicateIdea(const std::string& sourcePath, std::string& targetPath) = 0;
    /** The open idea's duration in seconds; 60 s without idea. */
    virtual Time GetIdeaDuration() = 0;
    /** Recomputes the duration from the tracks' audio and updates the transport bar; 9 without idea. */
    virtual Result UpdateIdeaDuration() = 0;
    /** True when some controller of this process has the idea attached. Any thread. */
    virtual bool IsIdeaTracked(const juce::Uuid& idea) = 0;
    /** True when no clip of any track holds audio; true without idea. */
    virtual bool AreAllTracksEmpty() = 0;
    /** False without idea; true for the nil UUID; else whether the UUID is the open idea's. Any thread. */
    virtual bool IsOpenIdea(const juce::Uuid& idea) = 0;
    /** Resets the master chain; 1 without idea. */
    virtual Result ResetMasterEffects() = 0;
    /** 0 without idea. */
    virtual int GetTrackCount() = 0;
    /** The track's normal (or looping) colour word (ARGB); 0 for a bad track. */
    virtual std::uint32_t GetTrackColour(int track, bool looping) = 0;
    /** The track's second colour (ARGB); 0 for a bad track. */
    virtual std::uint32_t GetTrackColourAlt(int track) = 0;
    /** Adds an empty track (at most four); outIndex (may be null) receives its index; 1 on failure. */
    virtual Result AddTrack(int* outIndex) = 0;
    /** Puts an audio file on a track at time (samples; -1 the end of the track's audio), converted into the
        idea's folder when convert: 0; 1 bad track or failure; 20 when a conversion cannot run. */
    virtual Result ImportAudioFile(int track, const std::string& path, bool convert, std::int64_t time) = 0;
    /** -1 when none is selected or without idea. */
    virtual int GetSelectedTrack() = 0;
    /** Selects a track (-1: none) and moves the recorder's connection to it; 9 without idea or bad track. */
    virtual Result SelectTrack(int track) = 0;
    /** Start / end of the track's audio in samples; 1 for a bad track. */
    virtual Result GetTrackStart(int track, std::int64_t& out) = 0;
    virtual Result GetTrackEnd(int track, std::int64_t& out) = 0;
    /** out becomes count values at 100 peaks a second from start on (the live take when fromRecorder), zeros
        for a bad track (result 1). */
    virtual Result GetWaveform(int track, bool fromRecorder, int start, int count, std::vector<float>& out) = 0;
    /** The track processor's parameter; a bad track gives null and 1. */
    virtual Result GetTrackParameter(int track, const ParameterID& id, IProcessorParameter*& out) = 0;
    /** As the master variants, for the track's chain; 0 and nothing done for a bad track. */
    virtual Result GetTrackPresetNames(int track, int blockKind, std::vector<std::string>& names) = 0;
    virtual Result GetTrackPreset(int track, int blockKind, std::string& name) = 0;
    virtual Result SetTrackPreset(int track, int blockKind, const std::string& name) = 0;
    /** Removes the track's audio; 9 for a bad track. */
    virtual Result ClearTrack(int track) = 0;
    /** Cut the track's audio before / after the snapped play position; 9 for a bad track or without time
        manager. */
    virtual Result TrimTrackStart(int track) = 0;
    virtual Result TrimTrackEnd(int track) = 0;
    /** True when every clip of the track is empty, and for a bad track. */
    virtual bool IsTrackEmpty(int track) = 0;
    /** Resets the track's effects, gain, pan and mute; 1 for a bad track. */
    virtual Result ResetTrackParameters(int track) = 0;
    /** Starts a take on the track (-1: the recording track), counting in when set; 1 for a bad track. */
    virtual Result StartRecording(int track) = 0;
    /** Stops the take and places it on the track (or queues its conversion); a bad track only resets the
        recording state. The view hears that recording stopped. */
    virtual void StopRecording(int track) = 0;
    /** Stores "InputEcho" and switches the selected (else the recording) track's input monitoring. */
    virtual void SetInputEcho(bool on) = 0;
    /** The "InputEcho" setting. Any thread. */
    virtual bool GetInputEcho() = 0;
    /** The recorder's take start, and take start plus samples written (samples); 1 without idea; 0 and
        nothing written when a pointer is null. */
    virtual Result GetRecordBuffer(std::int64_t* start, std::int64_t* end) = 0;
    /** Samples written to the selected track's take so far; -1 when no track is selected or it is bad. */
    virtual std::int64_t GetRecordedLength() = 0;
    /** True while the recorder of some track of the open idea records. */
    virtual bool IsRecording() = 0;
    /** Keeps the metronome switch and switches it on for a count-in; 0. */
    virtual Result PrepareCountIn() = 0;
    /** The recording latency in samples: "AudioLatency" when above 0, else the device's; 0 in the plug-ins. */
    virtual int GetAudioLatency() = 0;
    /** Stores "AudioLatency". */
    virtual void SetAudioLatency(int samples) = 0;
    /** Starts the job "Bounce": a copy of the open idea, on an engine of its own that never joins the device,
        renders the listed tracks each alone (empty: the mix) into ".wav" files of the idea's "Audio" folder.
        done hears the code and the files written (unless the controller went first); job, when given, receives
        the job (progress, cancel). 0 once started; 3 without engine, 9 without idea: nothing started then. */
    virtual Result ExportTracks(const std::vector<int>& tracks, ExportDone done,
                                std::shared_ptr<BackgroundJob>* job) = 0;
    /** Starts the job "Merge": a copy of the open idea renders the listed tracks (empty: all) into one file;
        back on the message thread the file replaces those tracks' audio on targetTrack, only while the same
        idea is open and the tracks still hold what was mixed (else the idea stays as it is and the user is
        told). done hears 0, 9 when merged without a view to update, 10 when dropped, 17 when stopped, else
        the failure. 0 once started; 1 without engine or idea, 9 for a bad track, 10 while a merge runs. */
    virtual Result MergeTracks(const std::vector<int>& tracks, int targetTrack, MergeDone done,
                               std::shared_ptr<BackgroundJob>* job) = 0;
    /** Converts (copies, or resamples to at most 48000 Hz) source into destination; 20 when source is empty,
        missing or a folder; 1 without engine. Any thread. */
    virtual Result Transcode(const std::string& source, const std::string& destination) = 0;
    /** Converts as a background job, then places the result on track at time (samples) of the idea open now
        (kept for that idea when another is open by then); 0. */
    virtual Result StartTranscode(const std::string& source, const std::string& destination, int track,
                                  std::int64_t time) = 0;
    /** True when the file's sample rate is above 48000 Hz and it is not an MP3. */
    virtual bool NeedsTranscode(const std::string& path) = 0;
    /** Shows the transcode wait screen over the view. */
    virtual void ShowTranscodeWait() = 0;
    /** The user stops the imports and conversions under way (the wait screen's Cancel): nothing of an import is
        placed, a take is placed as recorded, and the wait screen goes. */
    virtual void CancelConversions() = 0;
    /** Places a converted file on track at time when idea is the open idea, and removes the wait screen. */
    virtual void FinishTranscode(const juce::Uuid& idea, const std::string& destination, int track,
                                 std::int64_t time) = 0;
    /** Starts the job "renderPreview" for the open idea as last saved, replacing one of an older state; an idea
        with less than one full second of audio gets none. On the message thread the document writes under way
        land first (the code of a failed wait for them). 0. Any thread. */
    virtual Result renderPreview() = 0;
    /** True while a preview job is queued or runs. Any thread. */
    virtual bool IsRenderingPreview() = 0;
    /** Returns once no preview job runs, or after a bound (logged). Worker threads. */
    virtual void WaitForPreviewRender() = 0;
    /** Renders, on the calling thread, the preview of the idea stored at documentPath on an engine of its own
        that never joins the device (this controller's document and engine are not used): 0; 9 missing file;
        10 on the message thread; 11 the document cannot be read; else the render's code. Worker threads (jobs,
        sync threads). */
    virtual Result RenderPreviewForIdea(const std::string& documentPath) = 0;
    /** The open document's full path; empty without document. Any thread. */
    virtual std::string GetDocumentPath() = 0;
    /** Creates, saves and attaches a new idea (four tracks when addTracks); 10 before start-up has finished. */
    virtual Result NewIdea(bool addTracks) = 0;
    /** Opens an audio file as a throw-away idea for playback; 9 when the file does not exist. */
    virtual Result OpenAudioPreview(const std::string& audioPath, const std::string& name) = 0;
    /** Makes an unsaved idea at documentPath holding the audio file on one track. */
    virtual Result CreateModelFromAudio(const std::string& documentPath, const std::string& audioPath,
                                        const std::string& name) = 0;
    /** Tells the view, then saves and closes the open idea; 0. */
    virtual Result CloseModel() = 0;
    /** Saves the open idea to its own file; 1 without document. */
    virtual Result SaveModel() = 0;
    /** Saves the open idea to path, with its library row, last-idea settings and pending-upload entry. */
    virtual Result SaveModel(const std::string& path) = 0;
    /** Loads the idea document at path (or its cloud copy) or, with loading false, creates a new idea, and makes
        it the open one: 0; 1; 11 missing idea; 14 opened elsewhere in this process (plug-ins). */
    virtual Result CreateOrLoadModel(const std::string& path, bool loading, const juce::Uuid& idea, bool allowSync) = 0;
    /** Connects the open document to the transport, the recorder and the view; 0. */
    virtual Result AttachModel() = 0;
    /** Sets or clears the open document's changed flag (never sets it for a document outside its idea folder),
        updates the duration and tells the model-changed listeners, last registered first. */
    virtual void SetModified(bool modified) = 0;
    /** The document's changed flag; false without document. */
    virtual bool IsModified() = 0;
    /** Null or already registered listeners are ignored. */
    virtual void AddModelChangedListener(ModelChangedListener* listener) = 0;
    virtual void RemoveModelChangedListener(ModelChangedListener* listener) = 0;
    /** 0 idea space, 1 idea screen (0 unless an idea in its idea folder is open), 2 settings, 3 account; kept
        for later without view. Message thread or under the message manager lock. */
    virtual void SetDisplayMode(int mode) = 0;
    /** The view's mode; without view the kept one. Any thread. */
    virtual int GetDisplayMode() = 0;
    /** The idea screen's wide-layout flag; false without view. */
    virtual bool IsWideLayout() = 0;
    /** Keeps the view bounds later stored in "ViewData". */
    virtual void SetViewBounds(int x, int y, int width, int height) = 0;
    virtual juce::Rectangle<int> GetViewBounds() = 0;
    /** The sixteen idea icon names in the icon library's order; never empty. Any thread. */
    virtual std::vector<std::string> GetIdeaIconNames() = 0;
    /** The view's idea colours (ARGB); empty without view. Any thread. */
    virtual std::vector<std::uint32_t> GetIdeaColours() = 0;
    /** The idle timer's tick: starts the idle processing when nothing records, plays or renders. */
    virtual void timerCallback() = 0;
    /** 0 measures and beats, 1 seconds. */
    virtual Result SetTimeRulerMode(int mode) = 0;
    /** 1 without idea. */
    virtual int GetTimeRulerMode() = 0;
    /** 4/4 without engine. */
    virtual TimeSignature GetTimeSignature() = 0;
    virtual Result SetTimeSignature(const TimeSignature& signature) = 0;
    /** Sets the tempo; with persist also the idea's metronome tempo (1 without idea). */
    virtual Result SetTempo(double bpm, bool persist) = 0;
    /** 1 without engine. */
    virtual Result GetSecondsPerBeat(double& out) = 0;
    /** The count-in ends at measure measures + 1. */
    virtual Result SetCountInMeasures(int measures) = 0;
    /** True while audio blocks arrive (the last began less than 300 ms ago). Any thread. */
    virtual bool IsHostStreaming() = 0;
    /** 1 nearest beat, 2 nearest measure, else none. */
    virtual void SetSnapMode(int mode, bool markModified) = 0;
    /** 0 without idea. */
    virtual int GetSnapMode() = 0;
    /** Snaps t in place by the idea's snap mode; 1 without idea or engine. */
    virtual Result SnapTime(Time& t) = 0;
    /** Flips the transport's loop; 0. */
    virtual Result ToggleLooping() = 0;
    virtual void SetLoopStartMeasure(std::int16_t measure) = 0;
    virtual void SetLoopStartTime(const Time& t) = 0;
    virtual void SetLoopEndMeasure(std::int16_t measure) = 0;
    virtual void SetLoopEndTime(const Time& t) = 0;
    /** 1 for a bad track. */
    virtual Result ToggleTrackLooping(int track) = 0;
    /** Snap t, then set the track's loop start / end; 1 for a bad track. */
    virtual Result SetTrackLoopStart(int track, const Time& t) = 0;
    virtual Result SetTrackLoopEnd(int track, const Time& t) = 0;
    /** An empty Time for a bad track. */
    virtual Time GetTrackLoopStart(int track) = 0;
    virtual Time GetTrackLoopEnd(int track) = 0;
    /** False for a bad track. */
    virtual bool IsTrackLooping(int track) = 0;
    /** True when the idea (nil: any) waits for upload or syncs. Any thread. */
    virtual bool IsIdeaSyncPending(const juce::Uuid& idea) = 0;
    /** A sync is about to touch the idea: upload true posts kind 2, else kind 0 (the download waits for the
        controller to let go of the idea). Whether the post succeeded. Sync threads. */
    virtual bool PostIdeaSyncMessage(const juce::Uuid& idea, bool upload) = 0;
    /** A sync finished the idea: kind 3 for an upload, else 1. Sync threads or the message thread. */
    virtual bool PostIdeaSyncedMessage(const juce::Uuid& idea, bool upload) = 0;
    /** Runs call with this controller on the message thread, where the open idea lives: always queued (also
        when called there), dropped when the controller is gone by then. How a sync reads the open idea's state
        or has the controller change it. Whether it was queued. Any thread. */
    virtual bool CallOnMessageThread(std::function<void(INRController&)> call) = 0;
    /** Asked by a sync before it uploads the idea stored at documentPath: on the message thread the controller
        starts a job ("renderPreview") that lets a preview render of that idea already running end, then renders
        the preview when its file is missing; done receives the render's code (kResult_Duplicate when the file
        was there, kResult_State when no job could start) on the job's thread, at most once. Whether the request
        was queued. Any thread. */
    virtual bool RequestPreviewRender(const std::string& documentPath, std::function<void(Result)> done) = 0;
    /** Reconciles the library with the cached idea JSON files (full paths) in a background job, then follows up
        for the open idea on the message thread; whether the job was started. The list goes with the job. Any
        thread. */
    virtual bool RefreshIdeaList(PathList jsonPaths) = 0;
    /** RefreshIdeaList over the cloud client's cached idea files, the list itself read in the job too (a
        library has one cached file per idea); whether the job was started. Message thread. */
    virtual bool RefreshIdeaListFromCache() = 0;
    /** The account-creation status (-1 when the request failed). */
    virtual void OnAccountCreated(int status) = 0;
    /** The log-on outcome (a LoginResult). */
    virtual void OnLoginResult(int result) = 0;
    /** Logs on through the cloud client and starts a sync of the library; called on the log-on thread. */
    virtual bool Login(const std::string& user, const std::string& password, bool checkStatus) = 0;
    /** The language (id to name) and country (name to abbreviation) lists. */
    virtual void OnLanguagesAndCountries(const std::map<int, std::string>& languages,
                                         const std::map<std::string, std::string>& countries) = 0;
    /** Moves the transport bar to the time. Any thread. */
    virtual void SetTransportDisplayTime(const Time& time) = 0;

    /** A message box for the user: buttons kind (1 OK/Cancel, 2 Yes/No, 3 Yes/No/Cancel, else OK), icon
        (1 question, 2 warning, 3 information), title, text, and an optional callback that receives the answer
        (non-zero for OK or Yes) on the message thread, exactly once: 0 when the box goes unanswered (the view
        detached, the controller ended). Never waits: a box without callback only tells the user something.
        Returns false when the request was dropped because no view can show it: then no callback will ever
        come. Any thread. */
    virtual bool ShowMessageBox(int buttonsKind, int icon, const std::string& title, const std::string& text,
                                std::function<void(int)> callback) = 0;
    /** Shows a hint bubble unless one is shown. Any thread. */
    virtual void ShowBlurb(const std::string& text, const std::string& linkText, int kind) = 0;
    virtual void ShowBlurbWithLink(const std::string& text, const std::string& linkText, const std::string& linkAddress,
                                   int kind) = 0;
    /** Shows or replaces a text-only bubble and records its kind (ignored for kind 2 while the update notice
        shows). Any thread. */
    virtual void ShowBlurbText(const std::string& text, int kind) = 0;
    /** Fades the bubble out. Any thread. */
    virtual void HideBlurb() = 0;
    /** The bubble's kind; 2 without view. Any thread. */
    virtual int GetBlurbKind() = 0;
    virtual void RefreshIdeaViewPanel() = 0;
    /** The track view's visible span in samples. */
    virtual void SetVisibleTimeSpan(int spanSamples) = 0;
    /** The attached main view or null. */
    virtual IMainView* GetMainComponent() = 0;
};

} // namespace nr
