#pragma once

#include "dsp/ChannelFold.h"
#include "dsp/WaveEnvelope.h"
#include "engine/clips/AudioReadAhead.h"
#include "engine/clips/Region.h"
#include "engine/resample/ResamplingReader.h"
#include "foundation/persist/VLXPersistObject.h"
#include "foundation/time/Time.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nr
{

class IEngine;
class ITimeManager;
class ReadAheadReader;
class ReadAheadThread;

/** One audio file on disk and the regions that place portions of it on the timeline, with the file's peak
    envelope. Editing changes regions only, never the file. Every conversion between Time formats goes through
    the engine's time manager; region times are reported in seconds.

    The recursive mutex guards the regions and the bounds; the audio thread only tries it (RenderRegion), and
    plays the region as silence for that block when it is busy. Saved as chunk 'clip': version 0 holds the bare
    file name, start, end, the region count and the regions; version 1 the clip's gain and whether the file's
    edges are faded already (documents without it play the clip at gain 1, faded at every region edge).

    The audio thread never reads the file: the clip plays from the file's read-ahead (AudioReadAhead, shared
    with the clip's copies), filled by the take reader thread from where the audio thread says it plays and
    will jump to (PlanReadAhead). Audio not in memory yet plays as silence and is reported, never waited for.
    An engine that renders offline (IEngine::RendersOffline: no device or host runs it, as for an offline render
    or a test driving blocks itself; it bounces; a host exports) may wait: there the clip decodes what memory
    does not hold. */
class AudioClip : public VLXPersistObject
{
public:
    static constexpr std::uint32_t kChunkID = MakeChunkID("clip");

    /** No regions, no audio; start, end and length 0 samples. */
    explicit AudioClip(IEngine* engine);
    /** Copies engine, file name, gain, faded edges, regions, bounds and the deleted flag; shares the file reader with
       its read-ahead and the opened peak file (nothing is computed). The folder is not copied. */
    AudioClip(const AudioClip& other);
    AudioClip& operator=(const AudioClip& other);
    ~AudioClip() override;

    /** In use the name is the file's full path; the saved form keeps only the part after the last separator. */
    void SetFileName(const std::string& name);
    std::string GetFileName() const;
    /** The folder a loaded clip's bare file name is resolved in (the idea's audio folder). When the folder
        changes (a saved copy of the idea takes the copied folder as its own), a file name naming a file of the old
        folder names the file of the same name in the new one: the clip plays, saves and deletes the idea's own
        files. The reader already open stays (the copy's file holds the same audio). */
    void SetFolder(const std::string& folder);
    std::string GetFolder() const;
    /** The audio file: the file name when it is a full path, else the folder joined with it. */
    juce::File GetFile() const;
    /** The peak file the clip reads: the one named after the whole file name (GetPeakFile of PeakFile.h), or
        for a loaded take the one an earlier version named after its base name, while it still fits the take. */
    juce::File GetPeakFile() const;

    /** How loud the file plays: every rendered sample is multiplied by it (1 by default). A merged take written
        below full scale to keep its peaks carries the gain that brings it back, so no fader has to. */
    void SetGain(double gain);
    double GetGain() const;
    /** The largest gain a loaded document may set (a merge needs at most this much). */
    static constexpr double kMaxGain = 256.0;
    /** Whether the file's own first and last samples are faded already (a merge's mix holds its tracks' fades):
        a region starting at the file's first sample or ending at its last is not faded there again
        (RenderRegion). Off by default: every region edge is faded. */
    void SetEdgesFaded(bool faded);
    bool AreEdgesFaded() const;

    /** Takes the file's reader (null: no audio) with a new read-ahead of it and, with loadPeaks, opens or
        computes its peak file. From then on the read-ahead alone uses reader, from more than one thread, one at
        a time: the caller reads its metadata only. */
    void SetAudioReader(std::shared_ptr<juce::AudioFormatReader> reader, bool loadPeaks);
    /** A reader of the file for any thread but the audio thread (shared with the clip's copies): it reads through
        the read-ahead, decoding under its lock what memory does not hold, with the file's length, format name
        and metadata. Null without audio. */
    std::shared_ptr<juce::AudioFormatReader> GetAudioReader() const;
    /** False for a clip whose file is missing or unreadable: it plays nothing and is saved back unchanged. */
    bool HasAudio() const;

    /** Adds a region whose file sample 0 lies at position and that plays from start to end (durations from
        the file's start; an end of format none means the end of the file, and ends beyond the file are cut
        to it). The new index, or -1 without audio. */
    std::int32_t AddRegion(const Time& position, const Time& start, const Time& end);
    /** Region n's edges on the timeline, in seconds; format none when n is out of range. */
    Time GetRegionStartTime(int n);
    Time GetRegionEndTime(int n);
    /** Move one edge of region n to a timeline time; a region is only ever shortened, never past its other
        edge. Nothing when n is out of range. */
    void SetRegionStartTime(int n, const Time& t);
    void SetRegionEndTime(int n, const Time& t);
    /** Removes region n (nothing when out of range) and updates the bounds. */
    void RemoveRegion(int n);
    /** A copy of region n (a default region when out of range). */
    Region GetRegion(int n) const;
    void UpdateBounds();
    /** The regions, bounds and deleted flag of other (an edited copy of this clip) and this clip's change places.
        Allocates nothing, so it fits a short hold of the engine's mutex; other takes the old ones away to free. */
    void SwapRegions(AudioClip& other);
    void ClearRegions();
    int GetNumRegions() const;
    Time GetStartTime() const;
    Time GetEndTime() const;
    /** The file's length in seconds. */
    Time GetLength() const;
    bool IsDeleted() const;
    void SetDeleted(bool deleted = true);

    /** Renders the part of region n that falls into the block of count samples starting at timeline time
        blockStart into buffer at target rate, faded over fadeLength samples at both region edges (but at the
        file's own edges when they are faded already, SetEdgesFaded). first is
        the block index of the first rendered sample, -1 when nothing was rendered; rendered (when given) gets
        the number of samples rendered from there; unread (when given) is set when some of them were not in
        memory yet and play as silence. buffer takes the clip's channel count, two for a file of more channels,
        which plays mixed down to stereo (ChannelFold). 13 for a bad n, else 0.
        Audio thread (engine mutex held): tries the mutex at most 5 times; no allocation while buffer has room
        for the clip's channels; no logging, no file (unless the engine may wait, see above). */
    Result RenderRegion(int n, const Time& blockStart, std::int64_t count, juce::AudioBuffer<float>& buffer, int& first,
                        int targetRate, int fadeLength, int* rendered = nullptr, bool* unread = nullptr);

    /** Tells the read-ahead what the lanes (AudioReadAhead::Lane) will play: for each, a timeline sample at
        the engine's rate (targetRate) from which the audio may be read next, or -1 for none. The file frames of
        the regions sounding in the 1.5 s (where it plays) or 1 s (where it may jump) from there are read ahead.
        Where a jump may land is read from 0.1 s before its target. The numKept places in kept (timeline
        samples; at most AudioReadAhead::kKeptLanes are used) are places a locate may go to at any time: the
        frames sounding in the half second from each are kept in memory.
        Audio thread: tries the mutex at most 5 times; no allocation, no lock. */
    void PlanReadAhead(const std::int64_t (&targets)[AudioReadAhead::kLanes], const std::int64_t* kept, int numKept,
                       int targetRate);
    /** The timeline samples (at the engine's rate) where the clip's regions start, at most max of them, into
        into; the count (0 when the mutex is busy). Audio thread: tries the mutex at most 5 times. */
    int TryGetRegionStarts(std::int64_t* into, int max) const;
    /** Message thread: readies the clip's reader for blocks of up to blockSize frames at the engine's rate, so
        that rendering allocates and configures nothing (a take of another rate is converted). Setting a reader
        does this for the engine's present format; a clip source does it again when the format changes. */
    void PrepareToPlay(int targetRate, int blockSize);
    /** The file's read-ahead (null without audio); shared with the clip's copies. */
    std::shared_ptr<AudioReadAhead> GetReadAhead() const;

    /** The region count and bounds, when the mutex is free within 5 tries; false (nothing set) when busy.
        Audio thread: never waits. */
    bool TryGetPlaybackInfo(int& numRegions, Time& startTime, Time& endTime) const;

    WaveEnvelope& GetEnvelope() { return *envelope; }
    IEngine* GetEngine() const { return engine; }
    std::recursive_mutex& GetMutex() const { return mutex; }

    std::uint32_t GetChunkID() const override { return kChunkID; }
    int NeedTOCEntry() const override { return 0; }
    std::uint16_t GetSchemaVersion() const override { return 1; }
    std::uint16_t GetOldestSchemaVersion() const override { return 0; }
    [[nodiscard]] Result Persist(std::uint16_t version, VLXPersistDDX& ddx) override;
    /** After loading: resolves the stored bare name in the folder and opens the file with its peaks (on an
        offline engine, a render's, without them: nothing draws it). 11 when the name is not a bare file name
        or names no file (the clip then has no audio). */
    Result OnPersistEnd(VLXPersistDDX& ddx) override;

    /** A stored file name is accepted only as a bare name: not empty, no path separator, no "..". */
    static bool IsBareFileName(const std::string& name);

private:
    /** Every edit of a clip the blocks may walk takes the engine's mutex before the clip's: the order of the clip
        list and the audio thread. Nothing is taken for a clip still being built (UnheardBuild). */
    std::unique_lock<std::recursive_mutex> LockEngine() const;
    /** Region n and the file's rate, copied under the clip's mutex; false when there is no region n. */
    bool CopyRegion(int n, Region& region, double& fileRate) const;
    ITimeManager* GetTimeManager() const;
    double ToSecondsValue(const Time& t) const;
    double FileRate() const;
    double RegionStartSeconds(const Region& region) const;
    double RegionEndSeconds(const Region& region) const;
    void UpdateBoundsLocked();
    void CopyFrom(const AudioClip& other);
    /** Takes reader, its read-ahead and the waiting reader of it (all null: no audio). */
    void UseReader(std::shared_ptr<juce::AudioFormatReader> newReader, std::shared_ptr<AudioReadAhead> audio,
                   std::shared_ptr<ReadAheadReader> waiting, bool loadPeaks);
    /** Opens the file's peak file, computing it when missing; with olderName (a take loaded from a document) a
        peak file an earlier version made under the base name is read instead while it fits the take as it is. */
    void OpenPeaks(bool olderName);
    /** File frames per frame at the target rate: 1 where the file plays at its own rate, as the resampling
        reader passes it through. */
    double FileFramesPerFrame(int targetRate) const;

    mutable std::recursive_mutex mutex;
    std::vector<Region> regions;
    std::unique_ptr<WaveEnvelope> envelope;
    std::shared_ptr<juce::AudioFormatReader> fileReader; // the file's own reader, decoded by readAhead only
    std::shared_ptr<AudioReadAhead> readAhead;
    std::shared_ptr<ReadAheadReader> readAheadReader; // what the resampling reader reads
    std::shared_ptr<ReadAheadReader> waitingReader;   // what GetAudioReader gives: reads that may wait
    std::shared_ptr<ReadAheadThread> readerThread;    // kept running while the clip has audio
    ResamplingReader reader;
    IEngine* engine = nullptr;
    int channels = 0;
    ChannelFold fold;                   // a file of more than two channels plays mixed down to stereo
    juce::AudioBuffer<float> foldInput; // its channels for a block, sized off the audio thread (PrepareToPlay)
    std::string folder;
    std::string fileName;
    juce::File peakFile; // the one opened; none: the one named after the file
    double gain = 1.0;
    bool edgesFaded = false;
    Time start;
    Time end;
    Time length;
    bool deleted = false;
};

} // namespace nr
