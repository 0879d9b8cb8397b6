#pragma once

#include "foundation/persist/VLXPersistObject.h"
#include "foundation/time/Time.h"
#include "interfaces/IIdeaAttributes.h"
#include "interfaces/IProcessor.h"
#include "interfaces/ParameterID.h"
#include "model/OwnerThread.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace nr
{

class AudioRecorderSource;
class IProcessorGraph;
class IProcessorParameter;
class IdeaSink;
class Track;

/** The model of one idea: its attributes, at most four tracks and the three processors it places in the
    document's processor graph (the idea sink with the master effects, the recording source all tracks share,
    the metronome). Saved as chunk 'idea'. Has no lock of its own: the controller creates, loads and saves
    it and changes its wiring under the engine's recursive mutex. */
class Idea : public VLXPersistObject, public IProcessor::Listener
{
public:
    static constexpr int kMaxTracks = 4;
    /** "MetronomeOn" of the metronome. */
    static constexpr ParameterID kMetronomeOnParameter{0, 7, 0};

    /** Told when a parameter or an effect of one of the idea's processors changed. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void IdeaChanged() = 0;
    };

    /** The idea's attributes, saved as chunk 'idat' inside the idea; built with the idea, never copied. */
    class IdeaAttributes : public IIdeaAttributes, public VLXPersistObject
    {
    public:
        /** One tag text, saved as chunk 'itag'. Ordered by its text, byte by byte. */
        class Tag : public VLXPersistObject
        {
        public:
            Tag() = default;
            explicit Tag(std::string text) : text(std::move(text)) {}

            const std::string& GetText() const { return text; }
            bool operator<(const Tag& other) const { return text < other.text; }

            std::uint32_t GetChunkID() const override { return MakeChunkID("itag"); }
            /** Schema 0 only (1 otherwise, nothing read): the text. */
            [[nodiscard]] Result Persist(std::uint16_t version, VLXPersistDDX& ddx) override;

        private:
            std::string text;
        };

        /** A new random version 4 UUID, snap mode 1, everything else empty or 0. owner may be null. */
        explicit IdeaAttributes(Idea* owner);
        IdeaAttributes(const IdeaAttributes&) = delete;
        IdeaAttributes& operator=(const IdeaAttributes&) = delete;

        juce::Uuid GetUUID() override { return uuid; }
        void SetUUID(const juce::Uuid& value) override
        {
            AssertOwnerThread();
            uuid = value;
        }
        std::string GetName() override { return name; }
        void SetName(const std::string& value) override
        {
            AssertOwnerThread();
            name = value;
        }
        std::string GetFileName() override { return fileName; }
        void SetFileName(const std::string& value) override
        {
            AssertOwnerThread();
            fileName = value;
        }
        std::string GetIconFileName() override { return iconFileName; }
        void SetIconFileName(const std::string& value) override
        {
            AssertOwnerThread();
            iconFileName = value;
        }
        std::string GetNotes() override { return notes; }
        void SetNotes(const std::string& value) override
        {
            AssertOwnerThread();
            notes = value;
        }
        int GetColor() override { return color; }
        void SetColor(int value) override
        {
            AssertOwnerThread();
            color = value;
        }
        int GetTimesSaved() override { return timesSaved; }
        void SetTimesSaved(int value) override
        {
            AssertOwnerThread();
            timesSaved = value;
        }
        int GetTimesOpened() override { return timesOpened; }
        void SetTimesOpened(int value) override
        {
            AssertOwnerThread();
            timesOpened = value;
        }
        void GetTags(std::set<std::string>& out) override;
        void SetTags(const std::set<std::string>& texts) override;
        void SetTimelineMode(int mode) override
        {
            AssertOwnerThread();
            timelineMode = mode;
        }
        int GetTimelineMode() override { return timelineMode; }
        void SetSnapMode(int mode) override
        {
            AssertOwnerThread();
            snapMode = mode;
        }
        int GetSnapMode() override { return snapMode; }
        const std::int64_t& GetModificationTime() override { return modificationTime; }
        void SetModificationTime(std::int64_t timeMs) override
        {
            AssertOwnerThread();
            modificationTime = timeMs;
        }
        const std::int64_t& GetCreationTime() override { return creationTime; }
        void SetCreationTime(std::int64_t timeMs) override
        {
            AssertOwnerThread();
            creationTime = timeMs;
        }
        std::string GetRecordDevice() override { return recordDevice; }
        void SetRecordDevice(const std::string& value) override
        {
            AssertOwnerThread();
            recordDevice = value;
        }
        std::string GetPlaybackDevice() override { return playbackDevice; }
        void SetPlaybackDevice(const std::string& value) override
        {
            AssertOwnerThread();
            playbackDevice = value;
        }
        int GetNumTracksUsed() override;
        Result ToJson(std::string& out, bool withFiles) override;

        Time GetDuration() const { return duration; }
        /** The controller sets it in seconds. */
        void SetDuration(const Time& value)
        {
            AssertOwnerThread();
            duration = value;
        }

        /** Readings of the engine's time manager and the owner's metronome, reached through the owner's
            processor graph; 0 (false) without an owner, graph or engine. */
        double GetTempo();
        int GetTimeSigTop();
        int GetTimeSigBottom();
        bool GetMetronome();

        std::uint32_t GetChunkID() const override { return MakeChunkID("idat"); }
        int NeedTOCEntry() const override { return 0; }
        /** Schema 0 only (1 otherwise, nothing read). The engine and track fields are written for readers of
            the file and dropped on loading. */
        [[nodiscard]] Result Persist(std::uint16_t version, VLXPersistDDX& ddx) override;

    private:
        void AssertOwnerThread() const { NR_ASSERT_OWNER_THREAD(owner != nullptr && owner->IsOwnedByMessageThread()); }

        Idea* owner;
        juce::Uuid uuid;
        std::string name;
        std::string fileName;
        std::string iconFileName;
        std::string notes;
        std::int32_t color = 0;
        std::set<Tag> tags;
        Time duration;
        std::int64_t modificationTime = 0;
        std::int64_t creationTime = 0;
        std::int32_t timesSaved = 0;
        std::int32_t timesOpened = 0;
        std::int32_t timelineMode = 0;
        std::int32_t snapMode = 1;
        std::string playbackDevice;
        std::string recordDevice;
    };

    /** Builds the attributes and, with a graph, creates the idea sink, the recording source and the
        metronome in it and wires the metronome to the sink's pin 1. */
    explicit Idea(IProcessorGraph* graph);
    /** Deletes the tracks and the attributes; the processors belong to the graph. */
    ~Idea() override;

    Idea(const Idea&) = delete;
    Idea& operator=(const Idea&) = delete;

    IdeaAttributes& GetAttributes() { return attributes; }

    /** Marks the idea as the open one of the program (true) or lets it go (false). While owned, its edits,
        its tracks' and its saves assert the message thread (debug builds). */
    void SetOwnedByMessageThread(bool owned);
    bool IsOwnedByMessageThread() const { return ownedByMessageThread.load(std::memory_order_relaxed); }
    IProcessorGraph* GetProcessorGraph() const { return graph; }

    /** 0 and the new track's index, or 1 (nothing changed, index untouched) when the idea has four. */
    [[nodiscard]] Result AddTrack(int& index);
    /** The track, or null for an index outside the tracks. */
    Track* GetTrack(int index);
    int GetNumTracks() const { return static_cast<int>(tracks.size()); }

    /** The idea's "Audio" folder; every track keeps a copy. */
    void SetAudioFolder(const std::string& path);
    const std::string& GetAudioFolder() const { return audioFolder; }

    /** Adds a listener once; null is ignored. */
    void AddListener(Listener* listener);
    void RemoveListener(Listener* listener);
    /** Tells every listener, the last added first; on the thread that reported the change. */
    void ProcessorChanged() override;

    /** Selected-track fields, read and set by the controller. */
    int selectedTrack = -1;
    int lastSelectedTrack = 0;

    /** The metronome's "MetronomeOn" remembered, then set to 1 with notification (before a count-in). */
    void SaveMetronomeAndEnable();
    /** "MetronomeOn" back to the remembered state, with notification. */
    void RestoreMetronome();

    /** The metronome's style (1 clicks, 2 drums); 0 without a metronome. */
    int GetMetronomeStyle();
    /** Gives the metronome a stored style (1 clicks, 2 drums); other values and an idea without a metronome
        change nothing. */
    void SetMetronomeStyle(int style);

    /** Pass-through to the metronome and the idea sink; 9 (out untouched) without the processor. */
    Result GetMetronomeParameter(const ParameterID& id, IProcessorParameter*& out);
    Result GetMasterParameter(const ParameterID& id, IProcessorParameter*& out);
    Result GetMasterPreset(int blockType, std::string& out);
    Result GetMasterPresetNames(int blockType, std::vector<std::string>& out);
    Result SetMasterPreset(int blockType, const std::string& name);

    /** With flag set and both outputs given: the running or last take's start and end in samples. */
    void GetRecordRange(bool flag, std::int64_t* start, std::int64_t* end);
    /** The largest clip-list end over the tracks, in samples; 0 without tracks. */
    std::int64_t GetLengthSamples();

    IdeaSink* GetIdeaSink() const { return sink; }
    /** The metronome as the graph keeps it; null without a graph. */
    IProcessor* GetMetronome() const { return metronome; }
    AudioRecorderSource* GetRecordingSource() const { return recorder; }
    std::int64_t GetIdeaSinkId() const { return sinkId; }
    std::int64_t GetRecordingSourceId() const { return recorderId; }
    std::int64_t GetMetronomeId() const { return metronomeId; }

    std::uint32_t GetChunkID() const override { return MakeChunkID("idea"); }
    int NeedTOCEntry() const override { return 0; }
    /** While heard, the engine's transport holds the idea's loop (the user edits it there); otherwise the idea
        keeps the loop it was loaded with. Set true once the engine is about to play the idea, before its blocks
        reach it (the loaded loop then goes to the transport; an idea never loaded leaves the transport's); set
        false once they no longer reach it (the idea keeps the transport's loop from then on). */
    void SetHeard(bool heard);
    bool IsHeard() const { return heard; }

    /** Schema 0 only (1 otherwise, nothing read): attributes, sink, metronome, the loop settings (see SetHeard;
        an idea never heard nor loaded stores the transport's), then the tracks; loading adds a track per stored
        one (a fifth fails with 1). */
    [[nodiscard]] Result Persist(std::uint16_t version, VLXPersistDDX& ddx) override;
    /** After loading: tops the tracks up to four. */
    Result OnPersistEnd(VLXPersistDDX& ddx) override;

private:
    /** The loaded loop onto the engine's transport; nothing for an idea never loaded. */
    void ApplyLoop();

    IProcessorGraph* graph;
    IdeaAttributes attributes;
    std::string audioFolder;
    IdeaSink* sink = nullptr;
    AudioRecorderSource* recorder = nullptr;
    IProcessor* metronome = nullptr;
    std::int64_t sinkId = 0;
    std::int64_t recorderId = 0;
    std::int64_t metronomeId = 0;
    bool metronomeWasOn = false;
    /** The loop an idea keeps while it is not heard. */
    struct Loop
    {
        bool on = false;
        Time start;
        Time end;
    };
    std::optional<Loop> loop;
    bool heard = false;
    // Read by the idea's parts on any thread that uses them; set by the controller on the message thread.
    std::atomic<bool> ownedByMessageThread{false};
    std::vector<std::unique_ptr<Track>> tracks;
    juce::ListenerList<Listener> listeners;
};

} // namespace nr
