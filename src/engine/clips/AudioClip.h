#pragma once

#include "dsp/WaveEnvelope.h"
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

/** One audio file on disk and the regions that place portions of it on the timeline, with the file's peak
    envelope. Editing changes regions only, never the file. Every conversion between Time formats goes through
    the engine's time manager; region times are reported in seconds.

    The recursive mutex guards the regions and the bounds; the audio thread only tries it (RenderRegion), and
    plays the region as silence for that block when it is busy. Saved as chunk 'clip': the bare file name,
    start, end, the region count and the regions. */
class AudioClip : public VLXPersistObject
{
public:
    static constexpr std::uint32_t kChunkID = MakeChunkID("clip");

    /** No regions, no audio; start, end and length 0 samples. */
    explicit AudioClip(IEngine* engine);
    /** Copies engine, file name, regions, bounds and the deleted flag; shares the file reader and the opened
        peak file (nothing is computed). The folder is not copied. */
    AudioClip(const AudioClip& other);
    AudioClip& operator=(const AudioClip& other);
    ~AudioClip() override;

    /** In use the name is the file's full path; the saved form keeps only the part after the last separator. */
    void SetFileName(const std::string& name);
    std::string GetFileName() const;
    /** The folder a loaded clip's bare file name is resolved in (the idea's audio folder). */
    void SetFolder(const std::string& folder);
    std::string GetFolder() const;
    /** The audio file: the file name when it is a full path, else the folder joined with it. */
    juce::File GetFile() const;
    /** The peak file beside the audio file. */
    juce::File GetPeakFile() const;

    /** Takes the file's reader (null: no audio) and, with loadPeaks, opens or computes its peak file. */
    void SetAudioReader(std::shared_ptr<juce::AudioFormatReader> reader, bool loadPeaks);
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
    int GetNumChannels() const;
    bool IsDeleted() const;
    void SetDeleted(bool deleted = true);

    /** Renders the part of region n that falls into the block of count samples starting at timeline time
        blockStart into buffer at target rate, faded over fadeLength samples at both region edges. first is
        the block index of the first rendered sample, -1 when nothing was rendered; rendered (when given) gets
        the number of samples rendered from there. buffer takes the clip's channel count. 13 for a bad n, else 0.
        Audio thread (engine mutex held): tries the mutex at most 5 times; no allocation while buffer has room for the clip's
        channels; no logging. */
    Result RenderRegion(int n, const Time& blockStart, std::int64_t count, juce::AudioBuffer<float>& buffer,
                        int& first, int targetRate, int fadeLength, int* rendered = nullptr);

    /** The region count and bounds, when the mutex is free within 5 tries; false (nothing set) when busy.
        Audio thread: never waits. */
    bool TryGetPlaybackInfo(int& numRegions, Time& startTime, Time& endTime) const;

    /** Lets the file go and deletes the audio file and its peak file, only inside the clip's folder. */
    void DeleteFiles();

    WaveEnvelope& GetEnvelope() { return *envelope; }
    IEngine* GetEngine() const { return engine; }
    std::recursive_mutex& GetMutex() const { return mutex; }

    std::uint32_t GetChunkID() const override { return kChunkID; }
    int NeedTOCEntry() const override { return 0; }
    [[nodiscard]] Result Persist(std::uint16_t version, VLXPersistDDX& ddx) override;
    /** After loading: resolves the stored bare name in the folder and opens the file with its peaks.
        11 when the name is not a bare file name or names no file (the clip then has no audio). */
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

    mutable std::recursive_mutex mutex;
    std::vector<Region> regions;
    std::unique_ptr<WaveEnvelope> envelope;
    ResamplingReader reader;
    IEngine* engine = nullptr;
    int channels = 0;
    std::string folder;
    std::string fileName;
    Time start;
    Time end;
    Time length;
    bool deleted = false;
};

} // namespace nr
