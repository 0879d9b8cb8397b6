#include "model/Track.h"

#include "engine/AudioRecorderSource.h"
#include "engine/TrackSource.h"
#include "engine/UnheardBuild.h"
#include "engine/clips/ClipFile.h"
#include "engine/formats/AudioFileWriter.h"
#include "engine/formats/CheckedAudioFormat.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "foundation/persist/VLXPersistDDX.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/IEngine.h"
#include "interfaces/IProcessorGraph.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ITransport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace nr
{

std::string SafeFileNameComponent(const std::string& text, const std::string& fallback)
{
    constexpr size_t kMaxBytes = 200;
    std::string safe;
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        safe.push_back(c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F ? '_' : c);
    }
    if (safe.size() > kMaxBytes)
    {
        size_t cut = kMaxBytes;
        while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80)
            --cut; // never split a UTF-8 character
        safe.resize(cut);
    }
    // Not valid UTF-8: such a file name would later overrun JUCE's own directory walk.
    if (safe.find_first_not_of('.') == std::string::npos ||
        !juce::CharPointer_UTF8::isValidString(safe.data(), static_cast<int>(safe.size())))
        return fallback;
    return safe;
}

namespace
{

/** name(2).ext, name(3).ext ... : the first name not taken in folder. */
juce::File FreeFileName(const juce::File& folder, const juce::String& stem, const juce::String& extension)
{
    auto file = folder.getChildFile(stem + extension);
    for (int n = 2; file.exists(); ++n)
        file = folder.getChildFile(stem + "(" + juce::String(n) + ")" + extension);
    return file;
}

bool SameFolder(const juce::File& a, const juce::File& b)
{
    return a.getFullPathName().equalsIgnoreCase(b.getFullPathName());
}

/** A timeline time in whole samples (truncated), through the time manager. */
std::int64_t ToSampleCount(ITimeManager& timeManager, const Time& t)
{
    return timeManager.ToSamples(t).int64();
}

} // namespace

Track::Track(IProcessorGraph* processorGraph)
    : graph(processorGraph), clips(processorGraph != nullptr ? processorGraph->GetEngine() : nullptr)
{
    if (graph == nullptr)
        return;
    sourceId = graph->GetNextId();
    (void)graph->CreateTrackSource(sourceId, &source);
    if (graph->GetProcessor(sourceId, &sourceProcessor) != kResult_Success)
        sourceProcessor = nullptr;
    if (source != nullptr)
        source->SetAudioClipVector(&clips);
}

Track::~Track() = default;

void Track::SetColours(std::uint32_t main, std::uint32_t second)
{
    mainColour = main;
    secondColour = second;
    mainColourCopy = main;
}

void Track::SetAudioFolder(const std::string& path)
{
    NR_ASSERT_OWNER_THREAD(IsOwned());
    audioFolder = path;
    clips.SetFolder(path);
}

void Track::SetRecordingSource(AudioRecorderSource* source, std::int64_t sourceIdIn)
{
    recorder = source;
    recorderId = sourceIdIn;
}

Result Track::ConnectRecorder()
{
    NR_ASSERT_OWNER_THREAD(IsOwned());
    return graph != nullptr ? graph->AddConnection(recorderId, sourceId, 0, 0) : kResult_NotFound;
}

Result Track::DisconnectRecorder()
{
    NR_ASSERT_OWNER_THREAD(IsOwned());
    return graph != nullptr ? graph->RemoveConnection(recorderId, sourceId) : kResult_NotFound;
}

Result Track::GetParameter(const ParameterID& id, IProcessorParameter*& out)
{
    return sourceProcessor != nullptr ? sourceProcessor->GetParameter(out, id) : kResult_NotFound;
}

Result Track::GetPreset(int blockType, std::string& out)
{
    return sourceProcessor != nullptr ? sourceProcessor->GetBlockPreset(blockType, out) : kResult_NotFound;
}

Result Track::GetPresetNames(int blockType, std::vector<std::string>& out)
{
    return sourceProcessor != nullptr ? sourceProcessor->GetBlockPresets(blockType, out) : kResult_NotFound;
}

Result Track::SetPreset(int blockType, const std::string& presetName)
{
    NR_ASSERT_OWNER_THREAD(IsOwned());
    return sourceProcessor != nullptr ? sourceProcessor->SelectBlockPreset(blockType, presetName) : kResult_NotFound;
}

Result Track::ResetParameters()
{
    NR_ASSERT_OWNER_THREAD(IsOwned());
    return sourceProcessor != nullptr ? sourceProcessor->Reset() : kResult_NotFound;
}

void Track::AddProcessorListener(IProcessor::Listener* listener)
{
    if (sourceProcessor != nullptr)
        (void)sourceProcessor->AddListener(listener);
}

bool Track::HoldsAudioOrMonitors()
{
    return clips.GetEndSamples() > 0 || GetInputEcho();
}

namespace
{

/** A FLAC file whose stream info gives no length: what a take cut off by a crash looks like, since the
    encoder writes the length only when the file is closed. Such a file is decoded whole by every reader that
    opens it, to count its samples. Other formats keep their length current while they are written (WAV) or
    have no such field, and are placed as they are. */
bool LengthMissingFromHeader(const juce::File& take)
{
    // "fLaC", the stream info block's header (4 bytes), then 34 bytes of stream info; its last 36 bits
    // before the MD5 are the sample count: the low nibble of byte 21 and bytes 22 to 25.
    constexpr int kHeaderBytes = 26;
    juce::FileInputStream in(take);
    juce::uint8 bytes[kHeaderBytes] = {};
    if (in.failedToOpen() || in.read(bytes, kHeaderBytes) != kHeaderBytes || std::memcmp(bytes, "fLaC", 4) != 0 ||
        (bytes[4] & 0x7F) != 0)
        return false;
    return (bytes[21] & 0x0F) == 0 && bytes[22] == 0 && bytes[23] == 0 && bytes[24] == 0 && bytes[25] == 0;
}

/** Writes take again through its own format, so that its header holds its true length. */
bool RewriteWhole(IEngine& engine, const juce::File& take)
{
    auto* formats = engine.GetAudioFormatManager();
    std::unique_ptr<juce::AudioFormatReader> reader(formats != nullptr ? formats->createReaderFor(take) : nullptr);
    auto* format = engine.GetFileFormat(take.getFileExtension(), true);
    if (reader == nullptr || reader->lengthInSamples <= 0 || format == nullptr)
        return false;
    const juce::TemporaryFile temporary(take);
    {
        auto writer =
            MakeAudioFileWriter(*format, temporary.getFile(), reader->sampleRate, static_cast<int>(reader->numChannels),
                                static_cast<int>(reader->bitsPerSample));
        if (writer == nullptr || !writer->writeFromAudioReader(*reader, 0, reader->lengthInSamples))
            return false;
    }
    reader.reset();
    return temporary.overwriteTargetFileWithTemporary();
}

} // namespace

int Track::RecoverTake(const juce::File& take, std::int64_t start)
{
    NR_ASSERT_OWNER_THREAD(IsOwned());
    auto* engine = clips.GetEngine();
    if (engine == nullptr || !take.existsAsFile())
        return -1;
    // Once made whole the take keeps its length, so opening the idea again (before it is saved with the take)
    // places it without decoding and encoding it again.
    if (LengthMissingFromHeader(take) && !RewriteWhole(*engine, take))
        dbg_message("Track::RecoverTake: " + take.getFullPathName().toStdString() + " is placed as it is");
    return AddAudioClip(take.getFullPathName().toStdString(), false, std::max<std::int64_t>(start, 0));
}

Result Track::PrepareRecording(int journalTrack)
{
    NR_ASSERT_OWNER_THREAD(IsOwned());
    takeFile = MakeTakeFile();
    if (recorder == nullptr || takeFile == juce::File())
        return kResult_Error;
    return recorder->PrepareTake(takeFile, journalTrack);
}

Result Track::ReadyRecording()
{
    NR_ASSERT_OWNER_THREAD(IsOwned());
    if (recorder == nullptr || recorder->GetPreparedFile() == juce::File())
        return kResult_Error;
    takeFile = recorder->GetPreparedFile();
    return recorder->ReadyTake(takeFile);
}

Result Track::StartRecording()
{
    NR_ASSERT_OWNER_THREAD(IsOwned());
    if (recorder != nullptr && recorder->IsTakeReady())
        recorder->BeginTake();
    else
    {
        if (recorder != nullptr && recorder->GetPreparedFile() != juce::File())
            takeFile = recorder->GetPreparedFile();
        else
            takeFile = MakeTakeFile();
        if (recorder != nullptr && takeFile != juce::File())
            (void)recorder->StartRecording(takeFile);
    }
    if (IsRecording())
    {
        SetSourceRecording(true);
        return kResult_Success;
    }
    (void)StopRecording();
    SetSourceRecording(false);
    return kResult_Error;
}

std::string Track::StopRecording()
{
    auto path = EndRecording();
    (void)FinishRecording();
    return path;
}

std::string Track::EndRecording()
{
    NR_ASSERT_OWNER_THREAD(IsOwned());
    SetSourceRecording(false);
    if (!IsRecording())
        return {};
    recorder->EndTake();
    return recorder->GetFileName().toStdString();
}

Result Track::FinishRecording()
{
    NR_ASSERT_OWNER_THREAD(IsOwned());
    return recorder != nullptr ? recorder->FinishTake() : kResult_Success;
}

bool Track::IsRecording()
{
    return recorder != nullptr && recorder->IsRecording();
}

void Track::SetInputEcho(bool on)
{
    if (recorder != nullptr)
        recorder->SetInputMonitoring(on);
}

bool Track::GetInputEcho()
{
    return recorder != nullptr && recorder->GetInputMonitoring();
}

void Track::SetSourceRecording(bool on)
{
    if (source != nullptr)
        source->SetRecording(on);
}

void Track::GetLoopedWaveform(bool fromRecorder, std::int64_t position, int count, std::vector<float>& out)
{
    auto* clipSource = source != nullptr ? source->GetClipSource() : nullptr;
    if (clipSource != nullptr)
        GetLoopedWaveform(fromRecorder, position, count, out, clipSource->GetLoopStart(), clipSource->GetLoopEnd());
}

std::vector<std::string> Track::GetClipFileNames()
{
    NR_ASSERT_OWNER_THREAD(IsOwned());
    std::vector<std::string> names;
    for (int i = 0; i < clips.GetNumAudioClips(); ++i)
    {
        const auto* clip = clips.GetAudioClip(i);
        if (clip->IsDeleted())
            continue;
        const auto path = clip->GetFileName();
        const auto separator = path.find_last_of("\\/");
        names.push_back(separator == std::string::npos ? path : path.substr(separator + 1));
    }
    return names;
}

int Track::AddAudioClip(const std::string& path, bool copy, std::int64_t start, double gain, bool edgesFaded)
{
    NR_ASSERT_OWNER_THREAD(IsOwned());
    auto* engine = clips.GetEngine();
    const auto filePath = nr::ToJuceString(path);
    const auto folderPath = nr::ToJuceString(audioFolder);
    if (engine == nullptr || !juce::File::isAbsolutePath(filePath) || !juce::File::isAbsolutePath(folderPath))
        return -1;
    const juce::File file(filePath);
    const juce::File folder(folderPath);

    juce::File destination = folder.getChildFile(file.getFileName());
    bool copied = false;
    if (copy && !SameFolder(file.getParentDirectory(), folder))
    {
        // Never over an existing take: the import gets the next free name.
        destination = FreeFileName(folder, file.getFileNameWithoutExtension(), file.getFileExtension());
        if (!file.copyFileTo(destination))
        {
            dbg_message("ERROR: Track::AddAudioClip: cannot copy " + path + " into " + audioFolder);
            return -1;
        }
        copied = true;
    }
    else
    {
        destination = file;
    }

    AudioClip clip(engine);
    clip.SetFileName(destination.getFullPathName().toStdString());
    clip.SetFolder(audioFolder);
    clip.SetGain(gain);
    clip.SetEdgesFaded(edgesFaded);
    std::shared_ptr<juce::AudioFormatReader> reader;
    bool noAudio = false; // read whole, no reader takes it, and too small to be a damaged take
    if (auto* formats = engine->GetAudioFormatManager())
    {
        reader.reset(formats->createReaderFor(destination));
        if (reader == nullptr && !copied && ClipFile::ReadsToItsEnd(destination))
        {
            // It reads whole: a disk that answered the open with an error a moment ago gets one more try before
            // the file counts as no audio.
            reader.reset(formats->createReaderFor(destination));
            noAudio = reader == nullptr && destination.getSize() <= ClipFile::kMostBytesOfNoAudio;
        }
    }
    clip.SetAudioReader(reader, true);

    if (reader != nullptr && reader->lengthInSamples > 0)
    {
        {
            // The clip is placed before the list holds it: nothing plays it yet.
            const UnheardBuild unheard;
            if (destination.getFileExtension().equalsIgnoreCase(".mp3"))
            {
                // The decoder's and the encoder's delay are skipped and the padding left out.
                const auto audio = CheckedAudioFormat::AudioRange(*reader);
                (void)clip.AddRegion(Time::Samples(start - audio.getStart()), Time::Samples(audio.getStart()),
                                     audio.getEnd() >= reader->lengthInSamples ? Time(std::int64_t(-1))
                                                                               : Time::Samples(audio.getEnd()));
            }
            else
                (void)clip.AddRegion(Time::Samples(start), Time::Samples(0), Time(std::int64_t(-1)));
        }
        const int index = clips.AddAudioClip(clip, true);

        auto* transport = engine->GetTransport();
        auto* timeManager = engine->GetTimeManager();
        if (transport != nullptr && timeManager != nullptr)
        {
            const auto end = clips.GetEndSamples();
            if (ToSampleCount(*timeManager, transport->GetAudioEnd()) < end)
                (void)transport->SetAudioEnd(Time::Samples(end));
        }
        return index;
    }

    if (reader != nullptr)
    {
        // A file without samples: the copy (or a take recorded into the audio folder) and its peak file go.
        // Files of the user's elsewhere are never deleted.
        clip.SetAudioReader(nullptr, false);
        reader.reset();
        (void)ClipFile::Delete(destination, folder);
    }
    else if (noAudio)
    {
        (void)ClipFile::Delete(destination, folder); // a file in the audio folder that reads whole and is no audio
    }
    else if (!copied)
    {
        // Out of reach for now (no right to read it, a disk answering with an error), or damaged: what it holds is
        // not known, or not lost for good.
        dbg_message("ERROR: Track::AddAudioClip: cannot read " + path + " as audio; it is kept");
    }
    return -1;
}

void Track::GetWaveform(bool fromRecorder, std::int64_t position, int count, int offset, std::vector<float>& out,
                        int limit)
{
    NR_ASSERT_OWNER_THREAD(IsOwned());
    if (fromRecorder)
    {
        if (IsRecording())
        {
            out.assign(static_cast<size_t>(std::max(count, 0)), 0.0f);
            (void)recorder->GetEnvelope(out);
        }
        return;
    }
    if (count < offset + limit)
        dbg_message("Asking for too many waveformsamples");

    auto* engine = clips.GetEngine();
    auto* timeManager = engine != nullptr ? engine->GetTimeManager() : nullptr;
    if (timeManager == nullptr || count <= 0)
        return;
    const std::int64_t start = position - count / 2;
    const std::int64_t end = start + (limit >= 1 ? limit : count);

    for (int c = 0; c < clips.GetNumAudioClips(); ++c)
    {
        AudioClip* clip = clips.GetAudioClip(c);
        auto& envelope = clip->GetEnvelope();
        const auto gain = static_cast<float>(clip->GetGain()); // drawn as it plays
        const double peakRate = envelope.getSampleRateOut();
        const auto k =
            peakRate > 0.0 ? static_cast<std::int64_t>(std::llround(timeManager->GetSampleRate() / peakRate)) : 0;
        if (k <= 0)
            continue;
        const std::int64_t windowStart = start * k;
        const std::int64_t windowEnd = end * k;
        if (ToSampleCount(*timeManager, clip->GetEndTime()) <= windowStart ||
            ToSampleCount(*timeManager, clip->GetStartTime()) > windowEnd)
            continue;

        for (int n = 0; n < clip->GetNumRegions(); ++n)
        {
            const auto regionStart = ToSampleCount(*timeManager, clip->GetRegionStartTime(n));
            const auto regionEnd = ToSampleCount(*timeManager, clip->GetRegionEndTime(n));
            if (regionEnd <= windowStart || regionStart > windowEnd)
                continue;
            const auto p0 = ToSampleCount(*timeManager, clip->GetRegion(n).GetRegionStartTime()) / k;
            const auto first = std::max(regionStart / k, start);
            const auto last = std::min(end, regionEnd / k);
            if (first - p0 >= envelope.getLength() || last - first <= 0)
                continue;
            const int peaks = static_cast<int>(last - first);
            envelope.readEnvelope(scratch, first - p0, peaks);
            const float* read = scratch.getReadPointer(0);
            for (int i = 0; i < peaks; ++i)
            {
                const auto at = offset + (first - start) + i;
                if (at >= 0 && at < static_cast<std::int64_t>(out.size()))
                    out[static_cast<size_t>(at)] = read[i] * gain;
            }
        }
    }
}

void Track::GetLoopedWaveform(bool fromRecorder, std::int64_t position, int count, std::vector<float>& out,
                              const Time& loopStart, const Time& loopEnd)
{
    auto* engine = clips.GetEngine();
    auto* timeManager = engine != nullptr ? engine->GetTimeManager() : nullptr;
    if (clips.GetNumAudioClips() == 0 || timeManager == nullptr || count <= 0)
        return;
    const double peakRate = clips.GetAudioClip(0)->GetEnvelope().getSampleRateOut();
    const auto k =
        peakRate > 0.0 ? static_cast<std::int64_t>(std::llround(timeManager->GetSampleRate() / peakRate)) : 0;
    const std::int64_t s = ToSampleCount(*timeManager, loopStart);
    const std::int64_t e = ToSampleCount(*timeManager, loopEnd);
    const std::int64_t loopLength = e - s;
    const std::int64_t start = position - count / 2; // the window's first peak
    // Peak p covers samples [p k, (p + 1) k); the first one that starts at or after the loop end repeats it.
    const std::int64_t firstRepeated = k > 0 ? (e + k - 1) / k : 0;
    if (fromRecorder || k <= 0 || loopLength <= 0 || s < 0 || start + count <= firstRepeated)
    {
        GetWaveform(fromRecorder, position, count, 0, out, -1);
        return;
    }
    if (firstRepeated > start)
        GetWaveform(false, position, count, 0, out, static_cast<int>(firstRepeated - start));

    // Every later peak shows what plays at its time: the sample s + (t - s) mod loop length. Each pass of the
    // loop is one run of consecutive peaks, fetched at once; a run ends where the next peak would start at or
    // after the loop end. Worked out per peak from its own time, the picture does not depend on the window,
    // so a scrolled view matches a fresh one, and every peak is written exactly once.
    std::int64_t p = std::max(start, firstRepeated);
    const std::int64_t windowEnd = start + count;
    while (p < windowEnd)
    {
        const std::int64_t played = s + (p * k - s) % loopLength;
        const std::int64_t run = std::min((e - played + k - 1) / k, windowEnd - p);
        const std::int64_t source = played / k;
        GetWaveform(false, source + count / 2, count, static_cast<int>(p - start), out, static_cast<int>(run));
        p += run;
    }
}

void Track::Clear()
{
    NR_ASSERT_OWNER_THREAD(IsOwned());
    for (int i = 0; i < clips.GetNumAudioClips(); ++i)
    {
        AudioClip* clip = clips.GetAudioClip(i);
        clip->SetDeleted(true);
        clip->ClearRegions(); // locks the engine, then the clip, as every clip edit does
    }
    clips.UpdateBounds();
}

juce::File Track::MakeTakeFile() const
{
    const auto folderPath = nr::ToJuceString(audioFolder);
    if (!juce::File::isAbsolutePath(folderPath))
        return {}; // no audio folder yet: nowhere to record
    const auto stem = nr::ToJuceString(SafeFileNameComponent(name, "Track"));
    const auto extension = nr::ToJuceString(Config().GetRecordingExtension());
    return FreeFileName(juce::File(folderPath), stem, extension);
}

Result Track::Persist(std::uint16_t version, VLXPersistDDX& ddx)
{
    NR_ASSERT_OWNER_THREAD(IsOwned());
    if (version != 0)
        return kResult_Error;
    NR_PERSIST(ddx.PersistString(&name));
    NR_PERSIST(ddx.PersistString(&reservedText));
    NR_PERSIST(ddx.PersistInt32(&reservedInt));
    NR_PERSIST(ddx.PersistDouble(&reservedValue1));
    NR_PERSIST(ddx.PersistDouble(&reservedValue2));
    NR_PERSIST(ddx.PersistBool(&reservedFlag1));
    NR_PERSIST(ddx.PersistBool(&reservedFlag2));
    NR_PERSIST(ddx.PersistObject(&clips));
    // The track source's parameters and effects; a track made without a graph has none to exchange. A
    // failure here is reported like any other field's.
    if (auto* sourceChunk = dynamic_cast<VLXPersistStream*>(sourceProcessor))
        NR_PERSIST(ddx.PersistObject(sourceChunk));
    return kResult_Success;
}

} // namespace nr
