#include "engine/clips/AudioClip.h"

#include "engine/UnheardBuild.h"
#include "engine/clips/PeakFile.h"
#include "engine/clips/ReadAheadReader.h"
#include "engine/clips/ReadAheadThread.h"
#include "foundation/basics/Debug.h"
#include "foundation/persist/VLXPersistDDX.h"
#include "interfaces/IEngine.h"
#include "interfaces/ITimeManager.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nr
{

namespace
{

/** How far ahead of where it plays a clip's audio is kept in memory, and from where it may jump to: enough
    for the take reader to ride out a disk that stalls for half a second. */
constexpr double kPlayAheadSeconds = 1.5;
constexpr double kJumpAheadSeconds = 1.0;
/** How much is kept in memory at a place a locate may go to at any time: after such a locate the take reader has
    this long to read on from there (it learns of the new place in that very block). */
constexpr double kKeepSeconds = 0.5;
/** Where a jump may land is read from a little before it too: a host that ends its loop within a block lands as
    far after the loop start as the block ran past its end, each time by another amount (up to a block). */
constexpr double kLandingSeconds = 0.1;
/** File frames beyond a range that a resampling read may touch (the converter's filter history and look-ahead). */
constexpr std::int64_t kResamplerMargin = 64;

/** The part of a path after its last separator (either kind, as documents may come from any platform). */
std::string LastPathPart(const std::string& path)
{
    const auto cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

} // namespace

AudioClip::AudioClip(IEngine* engineIn)
    : envelope(std::make_unique<WaveEnvelope>()), engine(engineIn), start(0), end(0), length(0)
{
}

AudioClip::AudioClip(const AudioClip& other) : VLXPersistObject(other), envelope(std::make_unique<WaveEnvelope>())
{
    CopyFrom(other);
}

AudioClip& AudioClip::operator=(const AudioClip& other)
{
    if (this != &other)
    {
        VLXPersistObject::operator=(other);
        CopyFrom(other);
    }
    return *this;
}

AudioClip::~AudioClip() = default;

void AudioClip::CopyFrom(const AudioClip& other)
{
    std::shared_ptr<juce::AudioFormatReader> sharedReader;
    std::shared_ptr<AudioReadAhead> sharedAudio;
    std::shared_ptr<ReadAheadReader> sharedWaiting;
    {
        std::scoped_lock lock(mutex, other.mutex);
        engine = other.engine;
        fileName = other.fileName;
        peakFile = other.peakFile;
        gain = other.gain;
        edgesFaded = other.edgesFaded;
        regions = other.regions;
        start = other.start;
        end = other.end;
        deleted = other.deleted;
        sharedReader = other.fileReader;
        sharedAudio = other.readAhead;
        sharedWaiting = other.waitingReader;
    }
    envelope->sharePeakFile(*other.envelope);
    UseReader(std::move(sharedReader), std::move(sharedAudio), std::move(sharedWaiting), false);
}

bool AudioClip::IsBareFileName(const std::string& name)
{
    return !name.empty() && name.find_first_of("/\\") == std::string::npos && name.find("..") == std::string::npos &&
           name != "." && name.find('\0') == std::string::npos;
}

void AudioClip::SetFileName(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    fileName = name;
}

std::string AudioClip::GetFileName() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return fileName;
}

void AudioClip::SetFolder(const std::string& newFolder)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const juce::String oldPath(folder), newPath(newFolder), name(fileName);
    if (!oldPath.isEmpty() && newPath != oldPath && juce::File::isAbsolutePath(oldPath) &&
        juce::File::isAbsolutePath(newPath) && juce::File::isAbsolutePath(name))
    {
        // A file of the old folder: the new folder's file of the same name (a copy of the idea's folder holds it).
        const juce::File file(name);
        if (file.getParentDirectory() == juce::File(oldPath))
        {
            const juce::File moved = juce::File(newPath).getChildFile(file.getFileName());
            fileName = moved.getFullPathName().toStdString();
            if (peakFile != juce::File())
                peakFile = moved.getSiblingFile(peakFile.getFileName());
        }
    }
    folder = newFolder;
}

std::string AudioClip::GetFolder() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return folder;
}

juce::File AudioClip::GetFile() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const juce::String name(fileName);
    if (juce::File::isAbsolutePath(name))
        return juce::File(name);
    if (IsBareFileName(fileName) && juce::File::isAbsolutePath(juce::String(folder)))
        return juce::File(juce::String(folder)).getChildFile(name);
    return juce::File();
}

juce::File AudioClip::GetPeakFile() const
{
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (peakFile != juce::File())
            return peakFile;
    }
    const auto file = GetFile();
    return file == juce::File() ? juce::File() : nr::GetPeakFile(file);
}

void AudioClip::SetGain(double newGain)
{
    auto engineLock = LockEngine();
    std::lock_guard<std::recursive_mutex> lock(mutex);
    gain = newGain;
}

double AudioClip::GetGain() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return gain;
}

void AudioClip::SetEdgesFaded(bool faded)
{
    auto engineLock = LockEngine();
    std::lock_guard<std::recursive_mutex> lock(mutex);
    edgesFaded = faded;
}

bool AudioClip::AreEdgesFaded() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return edgesFaded;
}

void AudioClip::SetAudioReader(std::shared_ptr<juce::AudioFormatReader> newReader, bool loadPeaks)
{
    auto audio = newReader != nullptr ? std::make_shared<AudioReadAhead>(newReader) : nullptr;
    auto waiting = audio != nullptr ? std::make_shared<ReadAheadReader>(audio) : nullptr;
    UseReader(std::move(newReader), std::move(audio), std::move(waiting), loadPeaks);
}

void AudioClip::UseReader(std::shared_ptr<juce::AudioFormatReader> newReader, std::shared_ptr<AudioReadAhead> audio,
                          std::shared_ptr<ReadAheadReader> waiting, bool loadPeaks)
{
    std::shared_ptr<ReadAheadThread> thread;
    std::shared_ptr<ReadAheadReader> audioReader;
    if (audio != nullptr)
    {
        thread = ReadAheadThread::Get();
        thread->Add(audio);
        audioReader = std::make_shared<ReadAheadReader>(audio);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // The old ones change places with the new and go with the locals, after the lock.
        std::swap(fileReader, newReader);
        std::swap(readAhead, audio);
        std::swap(waitingReader, waiting);
        std::swap(readerThread, thread);
        reader.SetReader(audioReader);
        std::swap(readAheadReader, audioReader);
        if (fileReader != nullptr)
        {
            const double rate = fileReader->sampleRate > 0.0 ? fileReader->sampleRate : 1.0;
            length = Time::Seconds(double(fileReader->lengthInSamples) / rate);
            channels = static_cast<int>(fileReader->numChannels);
            fold = ChannelFold(channels, ChannelFold::OrderOf(*fileReader));
        }
    }
    AudioFormat format;
    if (engine != nullptr && engine->GetAudioFormat(format) == kResult_Success)
        PrepareToPlay(static_cast<int>(format.sampleRate), format.blockSize);
    if (GetAudioReader() == nullptr)
    {
        envelope->dropPeakReader();
        return;
    }
    if (loadPeaks)
        OpenPeaks(false);
}

void AudioClip::OpenPeaks(bool olderName)
{
    const auto file = GetAudioReader();
    const auto audioFile = GetFile();
    if (file == nullptr || audioFile == juce::File())
        return;
    const auto ownPeaks = nr::GetPeakFile(audioFile);
    const auto olderPeaks = GetOlderPeakFile(audioFile);
    // A take of an earlier version kept its peaks under its base name, which files of another extension shared:
    // that file is read only while it fits this take as it is, and never rewritten. A new take, or one it does
    // not fit, gets a peak file of its own.
    if (olderName && !ownPeaks.existsAsFile() && olderPeaks != ownPeaks && olderPeaks.existsAsFile() &&
        envelope->readFile(*file, olderPeaks, audioFile, false) > 0)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        peakFile = olderPeaks;
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        peakFile = juce::File();
    }
    (void)envelope->readFile(*file, ownPeaks, audioFile);
}

std::shared_ptr<juce::AudioFormatReader> AudioClip::GetAudioReader() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return waitingReader;
}

std::shared_ptr<AudioReadAhead> AudioClip::GetReadAhead() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return readAhead;
}

bool AudioClip::HasAudio() const
{
    return GetAudioReader() != nullptr;
}

std::unique_lock<std::recursive_mutex> AudioClip::LockEngine() const
{
    return UnheardBuild::LockEngine(engine);
}

ITimeManager* AudioClip::GetTimeManager() const
{
    return engine != nullptr ? engine->GetTimeManager() : nullptr;
}

double AudioClip::ToSecondsValue(const Time& t) const
{
    if (auto* tm = GetTimeManager())
        return tm->ToSeconds(t).float64();
    // Without a time manager only seconds are known; samples count at the default rate.
    if (t.IsInSeconds())
        return t.float64();
    if (t.IsInSamples())
        return t.float64() / 44100.0;
    return 0.0;
}

double AudioClip::FileRate() const
{
    if (fileReader == nullptr)
        return 1.0;
    return std::max(1.0, std::trunc(fileReader->sampleRate));
}

double AudioClip::FileFramesPerFrame(int targetRate) const
{
    const double step = targetRate > 0 && fileReader != nullptr ? fileReader->sampleRate / targetRate : 1.0;
    return std::abs(step - 1.0) < 0.01 ? 1.0 : step;
}

double AudioClip::RegionStartSeconds(const Region& region) const
{
    return ToSecondsValue(region.GetRegionStartTime()) + double(region.GetStartOffset()) / FileRate();
}

double AudioClip::RegionEndSeconds(const Region& region) const
{
    return ToSecondsValue(region.GetRegionStartTime()) + double(region.GetEndOffset()) / FileRate();
}

std::int32_t AudioClip::AddRegion(const Time& position, const Time& startOffset, const Time& endOffset)
{
    auto engineLock = LockEngine();
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const auto& source = fileReader;
    if (source == nullptr)
        return -1;
    const double r = FileRate();
    const std::int64_t fileLength = source->lengthInSamples;
    const Time positionSeconds = Time::Seconds(ToSecondsValue(position));
    const auto first = static_cast<std::int64_t>(r * ToSecondsValue(startOffset) + 0.5);
    std::int64_t last = fileLength;
    if (!endOffset.IsZero())
        last = std::min(static_cast<std::int64_t>(r * ToSecondsValue(endOffset) + 0.5), fileLength);
    regions.emplace_back(positionSeconds, first, last);
    UpdateBoundsLocked();
    return static_cast<std::int32_t>(regions.size() - 1);
}

bool AudioClip::CopyRegion(int n, Region& region, double& fileRate) const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (n < 0 || n >= static_cast<int>(regions.size()))
        return false;
    region = regions[size_t(n)];
    fileRate = FileRate();
    return true;
}

Time AudioClip::GetRegionStartTime(int n)
{
    // Read without the engine's mutex: the region is copied under the clip's own, the time converted after it.
    Region region;
    double fileRate = 1.0;
    if (!CopyRegion(n, region, fileRate))
        return Time(-1);
    return Time::Seconds(ToSecondsValue(region.GetRegionStartTime()) + double(region.GetStartOffset()) / fileRate);
}

Time AudioClip::GetRegionEndTime(int n)
{
    Region region;
    double fileRate = 1.0;
    if (!CopyRegion(n, region, fileRate))
        return Time(-1);
    return Time::Seconds(ToSecondsValue(region.GetRegionStartTime()) + double(region.GetEndOffset()) / fileRate);
}

void AudioClip::SetRegionEndTime(int n, const Time& t)
{
    auto engineLock = LockEngine();
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (n < 0 || n >= static_cast<int>(regions.size()))
        return;
    auto& region = regions[size_t(n)];
    const double relative = ToSecondsValue(t) - ToSecondsValue(region.GetRegionStartTime());
    const auto s = static_cast<std::int64_t>(relative * FileRate());
    if (s < region.GetStartOffset())
        region.SetEndOffset(region.GetStartOffset());
    else if (s < region.GetEndOffset())
        region.SetEndOffset(s);
    UpdateBoundsLocked();
}

void AudioClip::SetRegionStartTime(int n, const Time& t)
{
    auto engineLock = LockEngine();
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (n < 0 || n >= static_cast<int>(regions.size()))
        return;
    auto& region = regions[size_t(n)];
    const double relative = ToSecondsValue(t) - ToSecondsValue(region.GetRegionStartTime());
    const auto s = static_cast<std::int64_t>(relative * FileRate());
    if (s > region.GetEndOffset())
        region.SetStartOffset(region.GetEndOffset());
    else if (s > region.GetStartOffset())
        region.SetStartOffset(s);
    UpdateBoundsLocked();
}

void AudioClip::RemoveRegion(int n)
{
    auto engineLock = LockEngine();
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (n < 0 || n >= static_cast<int>(regions.size()))
        return;
    regions.erase(regions.begin() + n);
    UpdateBoundsLocked();
}

Region AudioClip::GetRegion(int n) const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (n < 0 || n >= static_cast<int>(regions.size()))
        return Region();
    return regions[size_t(n)];
}

void AudioClip::UpdateBounds()
{
    auto engineLock = LockEngine();
    std::lock_guard<std::recursive_mutex> lock(mutex);
    UpdateBoundsLocked();
}

void AudioClip::SwapRegions(AudioClip& other)
{
    if (&other == this)
        return;
    std::scoped_lock lock(mutex, other.mutex);
    regions.swap(other.regions);
    std::swap(start, other.start);
    std::swap(end, other.end);
    std::swap(deleted, other.deleted);
}

void AudioClip::UpdateBoundsLocked()
{
    if (regions.empty())
    {
        start = Time(0);
        end = Time(0);
        return;
    }
    double earliest = RegionStartSeconds(regions[0]);
    double latest = RegionEndSeconds(regions[0]);
    for (size_t i = 1; i < regions.size(); ++i)
    {
        earliest = std::min(earliest, RegionStartSeconds(regions[i]));
        latest = std::max(latest, RegionEndSeconds(regions[i]));
    }
    start = Time::Seconds(earliest);
    end = Time::Seconds(latest);
}

void AudioClip::ClearRegions()
{
    auto engineLock = LockEngine();
    std::lock_guard<std::recursive_mutex> lock(mutex);
    regions.clear();
    UpdateBoundsLocked();
}

int AudioClip::GetNumRegions() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return static_cast<int>(regions.size());
}

Time AudioClip::GetStartTime() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return start;
}

Time AudioClip::GetEndTime() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return end;
}

Time AudioClip::GetLength() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return length;
}

bool AudioClip::IsDeleted() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return deleted;
}

void AudioClip::SetDeleted(bool isDeleted)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    deleted = isDeleted;
}

Result AudioClip::RenderRegion(int n, const Time& blockStart, std::int64_t count, juce::AudioBuffer<float>& buffer,
                               int& first, int targetRate, int fadeLength, int* rendered, bool* unread)
{
    first = -1;
    if (rendered != nullptr)
        *rendered = 0;
    // The engine's mutex comes first, as everywhere else; the audio thread already holds it, so this try
    // succeeds at once there. Both guards release on every return below.
    std::unique_lock<std::recursive_mutex> engineLock;
    if (engine != nullptr)
    {
        engineLock = std::unique_lock<std::recursive_mutex>(engine->GetMutex(), std::try_to_lock);
        if (!engineLock.owns_lock())
            return kResult_Success;
    }
    std::unique_lock<std::recursive_mutex> lock(mutex, std::defer_lock);
    for (int attempt = 0; attempt < 5 && !lock.owns_lock(); ++attempt)
        (void)lock.try_lock();
    if (!lock.owns_lock())
        return kResult_Success;
    if (n < 0 || n >= static_cast<int>(regions.size()))
        return kResult_OutOfRange;

    const int played = fold.IsNeeded() ? 2 : channels;
    if (played > 0 && buffer.getNumChannels() != played)
        buffer.setSize(played, buffer.getNumSamples(), false, true, true);
    auto* tm = GetTimeManager();
    if (tm == nullptr || readAheadReader == nullptr)
        return kResult_Success;

    const Region& region = regions[size_t(n)];
    const std::int64_t f = tm->ToSamples(blockStart).int64();
    const std::int64_t p = tm->ToSamples(region.GetRegionStartTime()).int64();
    const std::int64_t o = tm->ToSamples(Time::Seconds(RegionStartSeconds(region))).int64();
    const std::int64_t w = tm->ToSamples(Time::Seconds(RegionEndSeconds(region))).int64();
    const std::int64_t blockLength = std::min<std::int64_t>(count, buffer.getNumSamples());
    if (w < f || o >= f + blockLength)
        return kResult_Success;

    const std::int64_t from = std::max<std::int64_t>(0, o - f);
    const std::int64_t span = std::min(blockLength, w - f) - from;
    if (span <= 0)
        return kResult_Success;
    const std::int64_t at = std::max<std::int64_t>(0, (f - p) + from);
    // Where a device or host runs the engine this is the audio thread: it plays what memory holds. Elsewhere
    // (an offline render, a bounce) the clip may wait for its file.
    const bool mayWait = engine == nullptr || engine->RendersOffline();
    readAheadReader->SetMayWait(mayWait);
    if (!mayWait && unread != nullptr)
    {
        const double step = FileFramesPerFrame(targetRate);
        const bool held = step == 1.0 ? readAhead->Holds(at, span)
                                      : readAhead->Holds(std::int64_t(double(at) * step) - kResamplerMargin,
                                                         std::int64_t(double(span) * step) + 2 * kResamplerMargin);
        *unread = *unread || !held;
    }
    if (!fold.IsNeeded())
        (void)reader.Read(targetRate, at, static_cast<int>(span), static_cast<int>(from), buffer);
    else if (foldInput.getNumSamples() > 0)
    {
        // The file's channels a stretch at a time into the room PrepareToPlay made, each stretch mixed down
        // into the block; consecutive reads continue the reader's stream.
        for (std::int64_t done = 0; done < span;)
        {
            const int frames = static_cast<int>(std::min<std::int64_t>(span - done, foldInput.getNumSamples()));
            foldInput.clear(0, frames);
            (void)reader.Read(targetRate, at + done, frames, 0, foldInput);
            fold.Apply(foldInput, 0, buffer, static_cast<int>(from + done), frames);
            done += frames;
        }
    }
    if (gain != 1.0)
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.applyGain(c, static_cast<int>(from), static_cast<int>(span), static_cast<float>(gain));

    // Linear fades over the region's first and last fadeLength timeline samples; the gain depends only on
    // the timeline position, so a fade cut by a block boundary continues in the next block.
    if (fadeLength > 0)
    {
        const double fade = fadeLength;
        const std::int64_t lo = f + from;
        const std::int64_t hi = lo + span;
        auto applyGain = [&](std::int64_t s, double level)
        {
            const auto i = static_cast<int>(s - f);
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.getWritePointer(c)[i] *= static_cast<float>(level);
        };
        // A file whose own edges are faded already (a merge's mix) is not faded there again.
        const bool fadeIn = !(edgesFaded && region.GetStartOffset() <= 0);
        const bool fadeOut =
            !(edgesFaded && fileReader != nullptr && region.GetEndOffset() >= fileReader->lengthInSamples);
        for (std::int64_t s = lo; fadeIn && s < std::min(hi, o + fadeLength); ++s)
            applyGain(s, double(s - o) / fade);
        for (std::int64_t s = std::max(lo, w - fadeLength); fadeOut && s < hi; ++s)
            applyGain(s, double(w - s) / fade);
    }
    first = static_cast<int>(from);
    if (rendered != nullptr)
        *rendered = static_cast<int>(span);
    return kResult_Success;
}

void AudioClip::PrepareToPlay(int targetRate, int blockSize)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (targetRate > 0 && channels > 0)
        reader.Prepare(targetRate, channels, std::max(blockSize, 1));
    if (fold.IsNeeded())
        foldInput.setSize(channels, std::max(blockSize, 1), false, false, true);
}

void AudioClip::PlanReadAhead(const std::int64_t (&targets)[AudioReadAhead::kLanes], const std::int64_t* kept,
                              int numKept, int targetRate)
{
    std::unique_lock<std::recursive_mutex> lock(mutex, std::defer_lock);
    for (int attempt = 0; attempt < 5 && !lock.owns_lock(); ++attempt)
        (void)lock.try_lock();
    auto* tm = GetTimeManager();
    if (!lock.owns_lock() || readAhead == nullptr || readAhead->IsWhole() || tm == nullptr || targetRate <= 0)
        return;
    constexpr int kAll = AudioReadAhead::kAllLanes;
    const int lanes = AudioReadAhead::kLanes + std::clamp(numKept, 0, AudioReadAhead::kKeptLanes);
    const double step = FileFramesPerFrame(targetRate);
    // For each lane, the file frames of every region sounding within its window from its target (regions of one
    // take share their position, so these are one stretch of the file).
    std::int64_t target[kAll], from[kAll], to[kAll], window[kAll];
    const auto before = static_cast<std::int64_t>(targetRate * kLandingSeconds);
    for (int lane = 0; lane < lanes; ++lane)
    {
        target[lane] = lane < AudioReadAhead::kLanes ? targets[lane] : kept[lane - AudioReadAhead::kLanes];
        from[lane] = std::numeric_limits<std::int64_t>::max();
        to[lane] = std::numeric_limits<std::int64_t>::min();
        const double seconds = lane == AudioReadAhead::kPlayLane ? kPlayAheadSeconds
                               : lane < AudioReadAhead::kLanes   ? kJumpAheadSeconds
                                                                 : kKeepSeconds;
        window[lane] = static_cast<std::int64_t>(targetRate * seconds);
    }
    for (const Region& region : regions)
    {
        const std::int64_t p = tm->ToSamples(region.GetRegionStartTime()).int64();
        const std::int64_t o = tm->ToSamples(Time::Seconds(RegionStartSeconds(region))).int64();
        const std::int64_t w = tm->ToSamples(Time::Seconds(RegionEndSeconds(region))).int64();
        for (int lane = 0; lane < lanes; ++lane)
        {
            const std::int64_t t = target[lane];
            const std::int64_t earliest = lane == AudioReadAhead::kPlayLane ? t : t - before;
            const std::int64_t first = std::max(earliest, o), last = std::min(t + window[lane], w);
            if (t < 0 || first >= last)
                continue;
            from[lane] = std::min(from[lane], std::int64_t(double(first - p) * step) - kResamplerMargin);
            to[lane] = std::max(to[lane], std::int64_t(double(last - p) * step) + kResamplerMargin);
        }
    }
    for (int lane = 0; lane < kAll; ++lane)
    {
        if (lane < lanes && from[lane] < to[lane])
            readAhead->Want(lane, from[lane], to[lane] - from[lane]);
        else
            readAhead->Want(lane, 0, 0);
    }
}

int AudioClip::TryGetRegionStarts(std::int64_t* into, int max) const
{
    std::unique_lock<std::recursive_mutex> lock(mutex, std::defer_lock);
    for (int attempt = 0; attempt < 5 && !lock.owns_lock(); ++attempt)
        (void)lock.try_lock();
    auto* tm = GetTimeManager();
    if (!lock.owns_lock() || tm == nullptr)
        return 0;
    int count = 0;
    for (const Region& region : regions)
        if (count < max)
            into[count++] = tm->ToSamples(Time::Seconds(RegionStartSeconds(region))).int64();
    return count;
}

bool AudioClip::TryGetPlaybackInfo(int& numRegions, Time& startTime, Time& endTime) const
{
    std::unique_lock<std::recursive_mutex> lock(mutex, std::defer_lock);
    for (int attempt = 0; attempt < 5 && !lock.owns_lock(); ++attempt)
        (void)lock.try_lock();
    if (!lock.owns_lock())
        return false;
    numRegions = static_cast<int>(regions.size());
    startTime = start;
    endTime = end;
    return true;
}

Result AudioClip::Persist(std::uint16_t version, VLXPersistDDX& ddx)
{
    if (version == 1)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        double stored = gain;
        NR_PERSIST(ddx.PersistDouble(&stored));
        // A gain no render could have chosen (not finite, not positive, or beyond what a merge needs) plays at 1.
        if (!ddx.IsStoring())
            gain = std::isfinite(stored) && stored > 0.0 && stored <= kMaxGain ? stored : 1.0;
        NR_PERSIST(ddx.PersistBool(&edgesFaded));
        return kResult_Success;
    }
    if (version != 0)
        return kResult_Error;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const bool storing = ddx.IsStoring();
    if (!storing)
        regions.clear();
    std::string name = storing ? LastPathPart(fileName) : std::string();
    NR_PERSIST(ddx.PersistString(&name));
    if (!storing)
        fileName = name;
    NR_PERSIST(ddx.PersistObject(&start));
    NR_PERSIST(ddx.PersistObject(&end));
    auto count = static_cast<std::int32_t>(regions.size());
    NR_PERSIST(ddx.PersistInt32(&count));
    if (storing)
    {
        for (auto& region : regions)
            NR_PERSIST(ddx.PersistObject(&region));
        return kResult_Success;
    }
    for (std::int32_t i = 0; i < count; ++i)
    {
        Region region;
        NR_PERSIST(ddx.PersistObject(&region));
        regions.push_back(region);
    }
    return kResult_Success;
}

Result AudioClip::OnPersistEnd(VLXPersistDDX& ddx)
{
    if (ddx.IsStoring())
        return kResult_Success;
    const std::string name = GetFileName();
    if (!IsBareFileName(name))
    {
        dbg_message("AudioClip::OnPersistEnd -- ERROR: refused the stored file name \"" + name + "\"");
        return kResult_NotReadable;
    }
    const auto file = GetFile();
    if (file == juce::File() || !file.existsAsFile())
    {
        dbg_message("AudioClip::OnPersistEnd -- ERROR: missing audio file \"" + name + "\"");
        return kResult_NotReadable;
    }
    SetFileName(file.getFullPathName().toStdString());
    if (engine != nullptr)
        if (auto* formats = engine->GetAudioFormatManager())
        {
            std::shared_ptr<juce::AudioFormatReader> fileReader(formats->createReaderFor(file));
            if (fileReader != nullptr)
            {
                SetAudioReader(std::move(fileReader), false);
                // A render's copy of the idea is never drawn: it neither reads nor writes peak files. A save may
                // delete a take (and its peak file) that a render still reads; its peak file must not come back.
                if (!engine->IsOffline())
                    OpenPeaks(true);
            }
        }
    return kResult_Success;
}

} // namespace nr
