#pragma once

#include "engine/clips/AudioClipVector.h"
#include "foundation/persist/VLXPersistObject.h"
#include "foundation/time/Time.h"
#include "interfaces/IProcessor.h"
#include "interfaces/ParameterID.h"
#include "model/OwnerThread.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace nr
{

class AudioRecorderSource;
class IProcessor;
class IProcessorParameter;
class IProcessorGraph;
class TrackSource;

/** One of the (at most four) tracks of an idea: its name and colours, the take files it records into the
    idea's "Audio" folder. Saved as chunk 'trak'. Made only by Idea::AddTrack. */
class Track : public VLXPersistObject
{
public:
    /** Named "Track" until the idea renames it. graph may be null. */
    explicit Track(IProcessorGraph* graph);
    ~Track() override;

    Track(const Track&) = delete;
    Track& operator=(const Track&) = delete;

    /** The flag of the idea that holds the track: while it is set (the idea is the open one), the track's
        edits and reads assert the message thread (debug builds). Null (a track of its own): nothing. */
    void SetOwner(const std::atomic<bool>* ideaOwnedFlag) { ownedFlag = ideaOwnedFlag; }
    bool IsOwned() const { return ownedFlag != nullptr && ownedFlag->load(std::memory_order_relaxed); }

    const std::string& GetName() const { return name; }
    void SetName(const std::string& value)
    {
        NR_ASSERT_OWNER_THREAD(IsOwned());
        name = value;
    }

    /** ARGB colours given by position when the idea adds the track; never saved. */
    void SetColours(std::uint32_t main, std::uint32_t second);
    /** The main colour, or its second copy. */
    std::uint32_t GetColour(bool secondCopy) const { return secondCopy ? mainColourCopy : mainColour; }
    std::uint32_t GetColourAlt() const { return secondColour; }

    /** The idea's "Audio" folder (full path). */
    void SetAudioFolder(const std::string& path);
    const std::string& GetAudioFolder() const { return audioFolder; }

    /** The idea's recording source, shared by all tracks. */
    void SetRecordingSource(AudioRecorderSource* source, std::int64_t sourceId);

    /** The track source; null without a graph. */
    TrackSource* GetTrackSource() const { return source; }
    /** The track source's graph id. */
    std::int64_t GetSourceId() const { return sourceId; }
    /** The track source as the graph keeps it; null without a graph. */
    IProcessor* GetSourceProcessor() const { return sourceProcessor; }

    /** Wires the shared recording source's output pin 0 to the track source's input pin 0, or unwires it;
        the controller keeps the recorder on the selected track only. */
    Result ConnectRecorder();
    Result DisconnectRecorder();

    // Pass-through to the track source (its parameters, effect presets and listeners); 9 without one.
    Result GetParameter(const ParameterID& id, IProcessorParameter*& out);
    Result GetPreset(int blockType, std::string& out);
    Result GetPresetNames(int blockType, std::vector<std::string>& out);
    Result SetPreset(int blockType, const std::string& presetName);
    Result ResetParameters();
    /** Registers listener with the track source; nothing without one. */
    void AddProcessorListener(IProcessor::Listener* listener);

    /** Turns an audio file into a clip of this track whose file starts to sound at start (samples): with copy,
        a file from another folder is first copied into the audio folder (under a free name when that name
        is taken). An ".mp3" file skips its first 1105 samples (the encoder's delay) and still starts to sound
        at start. The clip plays at gain, its file's edges faded again unless edgesFaded (AudioClip::SetGain,
        AudioClip::SetEdgesFaded), from its first block. The clip's index, or -1 (no clip) when the file cannot be
        read or holds no samples; files made for it inside the audio folder are then deleted when they read whole
        (a file that cannot be opened or read may hold audio, and stays), files elsewhere are never touched. */
    int AddAudioClip(const std::string& file, bool copy, std::int64_t start, double gain = 1.0,
                     bool edgesFaded = false);

    /** Waveform peaks of the track's clips for a view centred on position (in peaks, 100 a second by
        default): the window starts at position - count / 2 and holds count peaks, or limit when limit >= 1;
        they land in out from index offset on. Places no region covers keep their value. With fromRecorder,
        only the live peaks of a running recording are given (out resized to count) and nothing else.
        Message thread; reads the peak files only. */
    void GetWaveform(bool fromRecorder, std::int64_t position, int count, int offset, std::vector<float>& out,
                     int limit);
    /** The waveform of a looping track: the window is filled with the track's loop range (that of its clip
        source) again and again after the loop end. */
    void GetLoopedWaveform(bool fromRecorder, std::int64_t position, int count, std::vector<float>& out);
    /** The same for a given loop range (timeline times). */
    void GetLoopedWaveform(bool fromRecorder, std::int64_t position, int count, std::vector<float>& out,
                           const Time& loopStart, const Time& loopEnd);

    /** Every clip is marked deleted and loses its regions; the files go once a saved document no longer
        names them. */
    void Clear();
    Result CropStart(const Time& t)
    {
        NR_ASSERT_OWNER_THREAD(IsOwned());
        return clips.CropStart(t);
    }
    Result CropEnd(const Time& t)
    {
        NR_ASSERT_OWNER_THREAD(IsOwned());
        return clips.CropEnd(t);
    }
    AudioClipVector& GetClips()
    {
        NR_ASSERT_OWNER_THREAD(IsOwned());
        return clips;
    }

    /** The track holds audio (its clip list ends after 0) or the shared recording source monitors input. */
    bool HoldsAudioOrMonitors();
    /** The file names (without folder) of the clips not marked deleted, in clip-list order. */
    std::vector<std::string> GetClipFileNames();

    /** Without the engine lock: opens the next take file (MakeTakeFile) and its writer on the shared
        recording source, so StartRecording under the lock has no file to open. A journal beside the take
        names it and journalTrack (this track's index) until it is placed. 0, or 1 when nothing was opened. */
    Result PrepareRecording(int journalTrack);
    /** Without the engine lock, after PrepareRecording: the prepared take becomes ready (its writer runs), so
        StartRecording under the lock only hands it to the audio thread. 0, or 1 when none is prepared or it
        cannot be made ready. */
    Result ReadyRecording();
    /** Starts the ready take (which needs no engine lock), else, under the engine lock, a take into the prepared
        take file, or into the next take file; 0 when it records, else 1 with the track left not recording. */
    Result StartRecording();
    /** Ends the take and closes its file: its full path, or empty when nothing was recording. */
    std::string StopRecording();
    /** The take stops (the track plays again), without the engine lock; the file stays open for
        FinishRecording. The take's full path, or empty when nothing was recording. */
    std::string EndRecording();
    /** After EndRecording: writes out and closes the take it ended. 0, or 1 when writing it
        failed (the file keeps what was written). */
    Result FinishRecording();
    /** Places the take file of an earlier run that ended before placing it: a FLAC take cut off by a crash
        has no length in its header and is first written again whole (once: the next time it has one), then
        it becomes a clip at start. The clip's index, or -1 when the file holds no audio (it is deleted) or cannot
        be read now (it stays). */
    int RecoverTake(const juce::File& take, std::int64_t start);
    bool IsRecording();
    /** Input monitoring of the shared recording source; nothing (false) without one. */
    void SetInputEcho(bool on);
    bool GetInputEcho();
    /** The take file of the last StartRecording. */
    const juce::File& GetTakeFile() const { return takeFile; }

    /** The next take file in the audio folder: the track name reduced to one safe file-name component, then
        the recording extension; when that exists "(2)", "(3)" ... before the extension. */
    juce::File MakeTakeFile() const;

    std::uint32_t GetChunkID() const override { return MakeChunkID("trak"); }
    int NeedTOCEntry() const override { return 0; }
    /** Schema 0 only (1 otherwise, nothing read). */
    [[nodiscard]] Result Persist(std::uint16_t version, VLXPersistDDX& ddx) override;

private:
    /** The track source's recording flag: it plays nothing of its own while a take runs. */
    void SetSourceRecording(bool on);

    std::uint32_t mainColour = 0;
    std::uint32_t secondColour = 0;
    std::uint32_t mainColourCopy = 0;
    std::string name{"Track"};
    // Carried through the file unchanged; nothing reads or sets them.
    std::string reservedText;
    std::int32_t reservedInt = 0;
    double reservedValue1 = 0.0;
    double reservedValue2 = 0.0;
    bool reservedFlag1 = false;
    bool reservedFlag2 = false;
    std::string audioFolder;
    std::int64_t recorderId = 0;
    AudioRecorderSource* recorder = nullptr;
    IProcessorGraph* graph = nullptr;
    TrackSource* source = nullptr;
    AudioClipVector clips;
    juce::AudioBuffer<float> scratch;      // one channel; reused by every waveform query
    IProcessor* sourceProcessor = nullptr; // the track source as the graph keeps it
    std::int64_t sourceId = 0;
    juce::File takeFile;
    const std::atomic<bool>* ownedFlag = nullptr;
};

/** Reduces text to one file-name component: path separators and control characters become '_', at most
    200 bytes (whole UTF-8 characters); empty or dots only gives fallback. */
std::string SafeFileNameComponent(const std::string& text, const std::string& fallback);

} // namespace nr
