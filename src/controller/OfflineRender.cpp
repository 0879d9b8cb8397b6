#include "controller/OfflineRender.h"

#include "controller/ControllerFiles.h"
#include "dsp/EffectParameters.h"
#include "dsp/LiteLimiter.h"
#include "dsp/ProcessorParameter.h"
#include "engine/Engine.h"
#include "engine/IdeaSink.h"
#include "engine/ProcessorGraph.h"
#include "engine/TrackSource.h"
#include "engine/UnheardBuild.h"
#include "engine/clips/AudioClip.h"
#include "engine/formats/AudioFileWriter.h"
#include "foundation/persist/VLXMemoryStream.h"
#include "foundation/persist/VLXPersistDDX.h"
#include "foundation/time/Time.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ITransport.h"
#include "interfaces/ResultCodes.h"
#include "model/Idea.h"
#include "model/NRDocument.h"
#include "model/Track.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace nr
{

namespace
{

/** The engine's own bounce blocks: the graph is prepared for them once, before the render. */
constexpr int kRenderBlockFrames = 1000;
constexpr double kDefaultRate = 44100.0;

std::mutex blockHookMutex;
std::function<void(float)>& BlockHook()
{
    static std::function<void(float)> hook;
    return hook;
}

/** Hands a bounce's progress to a function and the tests' hook, on the render's thread. */
class ProgressRelay : public IEngine::BounceProgressListener
{
public:
    ProgressRelay(const std::function<void(float)>& target, std::function<void(float)> testHook)
        : progress(target), hook(std::move(testHook))
    {
    }
    void BounceStarted() override {}
    void BounceFinished() override {}
    void BounceProgress(float fraction) override
    {
        if (progress)
            progress(fraction);
        if (hook)
            hook(fraction);
    }

private:
    const std::function<void(float)>& progress;
    const std::function<void(float)> hook;
};

} // namespace

Result OfflineRender::Snapshot(NRDocument& document, IEngine& live, Source& out)
{
    // The document's own exchange, as a save stores it, without clearing what the next save must still write.
    VLXMemoryStream stream;
    VLXPersistDDX ddx(&stream, true, false);
    const Result written = ddx.PersistObject(&document);
    if (written != kResult_Success)
        return written;
    out.document = stream.TakeBytes();
    out.documentPath = document.getFile().getFullPathName().toStdString();
    if (auto* idea = document.GetIdea())
        out.audioFolder = idea->GetAudioFolder();
    AudioFormat format;
    out.sampleRate =
        live.GetAudioFormat(format) == kResult_Success && format.sampleRate > 0.0 ? format.sampleRate : kDefaultRate;
    if (auto* timeManager = live.GetTimeManager())
    {
        out.tempo = timeManager->GetCurrentTempo();
        out.signature = timeManager->GetCurrentTimeSignature();
    }
    return kResult_Success;
}

OfflineRender::OfflineRender() : engine(std::make_unique<Engine>(true)) {}

OfflineRender::~OfflineRender()
{
    // As when the live idea closes: the graph leaves the engine before the document that owns it goes.
    if (engine->IsInitialized())
        (void)engine->Finalize();
    document.reset();
    engine.reset();
}

Result OfflineRender::Load(const Source& source)
{
    // Without a document path the idea has no "Audio" folder to play from (and CreateIdea would make a new idea).
    const juce::File file = ToFile(source.documentPath);
    if (file == juce::File() || (source.document.empty() && !file.existsAsFile()))
        return kResult_NotFound;

    AudioFormat format;
    format.sampleRate = source.sampleRate > 0.0 ? source.sampleRate : kDefaultRate;
    format.blockSize = kRenderBlockFrames;
    format.inputChannels.setRange(0, 2, true);
    format.outputChannels.setRange(0, 2, true);
    (void)engine->SetAudioFormat(format);

    {
        // Nothing plays this document until its engine has it: its edits need no engine mutex.
        const UnheardBuild unheard;
        document = std::make_unique<NRDocument>(".nr", "*.nr", "Open Idea", "Save Idea");
        document->GetProcessorGraph()->SetEngine(engine.get());
        (void)document->GetProcessorGraph()->SetAudioFormat(format);
        // Names the document's file and the idea's "Audio" folder, where its clips find their files: the live
        // idea's own folder while that is another (its audio still being copied for a saved copy).
        document->CreateIdea(source.documentPath);
        if (!source.audioFolder.empty() && document->GetIdea() != nullptr)
            document->GetIdea()->SetAudioFolder(source.audioFolder);
        bool read = false;
        if (!source.document.empty())
        {
            VLXMemoryStream stream(source.document);
            VLXPersistDDX ddx(&stream, false, true);
            read = ddx.PersistObject(document.get()) == kResult_Success;
        }
        else
            read = document->loadDocument(file).wasOk();
        if (!read || document->GetIdea() == nullptr)
        {
            document.reset();
            return kResult_NotReadable;
        }
    }

    const Result initialised = engine->Initialize(document->GetProcessorGraph());
    if (initialised != kResult_Success)
        return initialised;
    auto* timeManager = engine->GetTimeManager();
    if (source.tempo > 0.0)
        timeManager->SetCurrentTempo(source.tempo);
    {
        // The time manager tells its listeners on the calling thread, which holds the engine's mutex for it.
        const std::lock_guard<std::recursive_mutex> lock(engine->GetMutex());
        timeManager->SetCurrentTimeSignature(source.signature);
    }
    (void)engine->GetTransport()->SetAudioEnd(Time::Samples(GetAudioEndSamples()));
    // The render's processors are new: their effects start at the idea's settings rather than gliding there from
    // their defaults over the first blocks, as the live engine, running for long, has them. No audio runs
    // through this engine until Bounce ticks it.
    auto* idea = document->GetIdea();
    if (auto* sink = idea->GetIdeaSink())
        sink->SettleParameters();
    for (int i = 0; i < idea->GetNumTracks(); ++i)
        if (auto* track = idea->GetTrack(i); track != nullptr && track->GetTrackSource() != nullptr)
            track->GetTrackSource()->SettleParameters();
    idea->SetHeard(true); // its loop goes onto this engine's transport
    (void)engine->Start();
    loaded = true;
    return kResult_Success;
}

Idea* OfflineRender::GetIdea()
{
    return loaded && document != nullptr ? document->GetIdea() : nullptr;
}

std::int64_t OfflineRender::GetAudioEndSamples()
{
    auto* idea = document != nullptr ? document->GetIdea() : nullptr;
    if (idea == nullptr)
        return 0;
    std::int64_t end = 0;
    for (int i = 0; i < idea->GetNumTracks(); ++i)
        if (auto* track = idea->GetTrack(i))
            end = std::max(end, track->GetClips().GetEndSamples());
    return end;
}

Result OfflineRender::LeaveOutMasterChain()
{
    auto* idea = GetIdea();
    auto* sink = idea != nullptr ? idea->GetIdeaSink() : nullptr;
    if (sink == nullptr)
        return kResult_Init;
    for (const ParameterID id : {ParameterID{kBlockType_EQ, EQParameter::kActive, 0},
                                 ParameterID{kBlockType_Reverb, ReverbParameter::kActive, 0},
                                 ParameterID{kBlockType_Limiter, SustainerParameter::kActive, 0}})
        if (IProcessorParameter* active = nullptr; idea->GetMasterParameter(id, active) == kResult_Success)
            active->SetValue(0.0, false);
    sink->GetMasterGain()->SetValue(1.0, false);
    // Taken at once: a block that is off passes the mix as it is, and the gain has no glide.
    sink->SettleParameters();
    return kResult_Success;
}

int OfflineRender::LatencySamples()
{
    auto* idea = GetIdea();
    IProcessorParameter* active = nullptr;
    IProcessorParameter* clip = nullptr;
    if (idea == nullptr ||
        idea->GetMasterParameter({kBlockType_Limiter, SustainerParameter::kActive, 0}, active) != kResult_Success ||
        idea->GetMasterParameter({kBlockType_Limiter, SustainerParameter::kClip, 0}, clip) != kResult_Success ||
        active == nullptr || clip == nullptr)
        return 0;
    return active->GetValue() > 0.5 && clip->GetValue() > 1.5 ? LiteLimiter::kLookAheadSamples : 0;
}

void OfflineRender::Wire(const std::vector<int>& tracks, bool connect)
{
    auto* idea = GetIdea();
    auto* graph = idea != nullptr ? idea->GetProcessorGraph() : nullptr;
    if (graph == nullptr)
        return;
    for (const int index : tracks)
        if (auto* track = idea->GetTrack(index))
        {
            if (connect)
                (void)graph->AddConnection(track->GetSourceId(), idea->GetIdeaSinkId(), 0, 0);
            else
                (void)graph->RemoveConnection(track->GetSourceId(), idea->GetIdeaSinkId());
        }
}

Result OfflineRender::Render(const juce::File& file, const std::vector<int>& tracks,
                             const std::function<bool()>& shouldStop, const std::function<void(float)>& progress,
                             int bits)
{
    auto* idea = GetIdea();
    if (idea == nullptr)
        return kResult_Init;
    std::vector<int> all;
    for (int i = 0; i < idea->GetNumTracks(); ++i)
        all.push_back(i);
    const bool chosen = !tracks.empty();
    if (chosen)
    {
        Wire(all, false);
        Wire(tracks, true);
    }
    std::function<void(float)> hook;
    {
        const std::lock_guard<std::mutex> lock(blockHookMutex);
        hook = BlockHook();
    }
    ProgressRelay relay(progress, std::move(hook));
    (void)engine->AddBounceProgressListener(&relay);
    const Result rendered = engine->Bounce(file, shouldStop, LatencySamples(), bits);
    (void)engine->RemoveBounceProgressListener(&relay);
    if (chosen)
    {
        Wire(tracks, false);
        Wire(all, true);
    }
    return rendered;
}

Result OfflineRender::RenderMerge(const juce::File& file, const std::vector<int>& tracks,
                                  const std::function<bool()>& shouldStop, const std::function<void(float)>& progress,
                                  double& gain)
{
    gain = 1.0;
    // The share of the progress the render has; reading back and writing the take have the rest.
    constexpr float kRenderShare = 0.9f;
    const juce::TemporaryFile floats(file.withFileExtension(".wav"));
    const Result rendered = Render(
        floats.getFile(), tracks, shouldStop,
        [&progress](float fraction)
        {
            if (progress)
                progress(fraction * kRenderShare);
        },
        32);
    if (rendered != kResult_Success)
        return rendered;

    std::unique_ptr<juce::AudioFormatReader> reader(engine->GetAudioFormatManager()->createReaderFor(floats.getFile()));
    auto* format = engine->GetFileFormat(file.getFileExtension(), true);
    if (reader == nullptr || format == nullptr)
        return kResult_Error;
    const auto length = reader->lengthInSamples;
    const int channels = static_cast<int>(reader->numChannels);
    constexpr int kChunk = 65536;
    juce::AudioBuffer<float> chunk(channels, kChunk);
    // Two passes over the float render: its peak, then the take at the level the peak leaves room for.
    float peak = 0.0f;
    for (std::int64_t at = 0; at < length; at += kChunk)
    {
        if (shouldStop && shouldStop())
            return kResult_Incomplete;
        const int n = static_cast<int>(std::min<std::int64_t>(kChunk, length - at));
        if (!reader->read(&chunk, 0, n, at, true, true))
            return kResult_Error;
        peak = std::max(peak, chunk.getMagnitude(0, n));
    }
    if (!std::isfinite(peak))
        return kResult_Error;
    double level = 1.0;
    while (double(peak) * level >= 1.0 && 1.0 / level < AudioClip::kMaxGain)
        level *= 0.5;

    const juce::TemporaryFile take(file);
    auto writer = MakeAudioFileWriter(*format, take.getFile(), reader->sampleRate, channels, 24);
    if (writer == nullptr)
        return kResult_Error;
    bool written = true;
    for (std::int64_t at = 0; at < length && written; at += kChunk)
    {
        if (shouldStop && shouldStop())
            return kResult_Incomplete;
        const int n = static_cast<int>(std::min<std::int64_t>(kChunk, length - at));
        written = reader->read(&chunk, 0, n, at, true, true);
        chunk.applyGain(0, n, static_cast<float>(level));
        written = written && writer->writeFromAudioSampleBuffer(chunk, 0, n);
        if (progress)
            progress(kRenderShare + (1.0f - kRenderShare) * float(at + n) / float(std::max<std::int64_t>(length, 1)));
    }
    writer.reset(); // closes the file
    if (!written || !take.overwriteTargetFileWithTemporary())
        return kResult_Error;
    gain = 1.0 / level;
    return kResult_Success;
}

void OfflineRender::SetBlockHookForTests(std::function<void(float)> hook)
{
    const std::lock_guard<std::mutex> lock(blockHookMutex);
    BlockHook() = std::move(hook);
}

bool OfflineRender::HoldsAudio(const juce::File& file)
{
    if (!file.existsAsFile())
        return false;
    std::unique_ptr<juce::AudioFormatReader> reader(engine->GetAudioFormatManager()->createReaderFor(file));
    return reader != nullptr && reader->lengthInSamples > 0;
}

} // namespace nr
