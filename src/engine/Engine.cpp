#include "engine/Engine.h"

#include "dsp/ChannelFold.h"
#include "engine/ChannelMask.h"
#include "engine/DeviceManager.h"
#include "engine/UnheardBuild.h"
#include "engine/clips/ReadAheadThread.h"
#include "engine/formats/AudioContent.h"
#include "engine/formats/AudioFileWriter.h"
#include "engine/formats/CheckedAudioFormat.h"
#include "engine/formats/ConversionFile.h"
#include "engine/resample/ResamplingReader.h"

#include "foundation/basics/BackgroundJobs.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/MessageThread.h"
#include "foundation/basics/ProgramKind.h"
#include "foundation/basics/Singleton.h"
#include "foundation/settings/AppConfig.h"
#include "foundation/time/Time.h"
#include "foundation/time/TimeManager.h"
#include "foundation/time/Transport.h"
#include "interfaces/INRController.h"
#include "interfaces/IProcessorGraph.h"
#include "interfaces/ResultCodes.h"

#include <algorithm>
#include <utility>

namespace nr
{

namespace
{
constexpr int kDeviceLockAttempts = 10;
} // namespace

Engine::Engine(bool offlineRender)
    : offline(offlineRender), mp3Format(std::make_unique<LinkedLameEncoderFormat>()),
      timeManager(std::make_unique<TimeManager>()), transport(std::make_unique<Transport>(timeManager.get()))
{
    CheckedAudioFormat::RegisterReadableFormats(formatManager); // each format reads outside files behind a check
    publishedFormat.Publish(format);
}

Engine::~Engine()
{
    deviceLink.Cut();
    missedBlocks.StopLogging();
    if (registeredWithDevice)
        DeviceManager::GetInstance()->RemoveListener(this);
    transport.reset();
    timeManager.reset();
    mp3Format.reset();
}

void Engine::TakeReaderWake::Wake()
{
    if (MessageThread::IsCurrent())
        ReadAheadThread::Wake();
}

ITimeManager* Engine::GetTimeManager()
{
    return timeManager.get();
}

ITransport* Engine::GetTransport()
{
    return transport.get();
}

void Engine::SetController(INRController* newController)
{
    controller = newController;
}

void Engine::SetDeviceLostCallback(std::function<void()> callback)
{
    deviceLost = std::move(callback);
}

Result Engine::Initialize(IProcessorGraph* newGraph)
{
    AudioFormat wanted;
    {
        std::lock_guard<std::recursive_mutex> lock(engineMutex);
        if (initialised)
            return kResult_Init;
        if (timeManager == nullptr || transport == nullptr || newGraph == nullptr)
            return kResult_Incomplete;
        initialised = true;
        wanted = format;
        // Registering with a running device starts the engine at once. An offline engine never joins it: the
        // device's blocks, buffers and format stay the live engine's.
        registeredWithDevice = !IsPlugin() && !offline;
    }
    if (registeredWithDevice)
        DeviceManager::GetInstance()->AddListener(this);

    // Nothing of the new graph is heard until the time manager joins the engine's listeners at the end (Finalize
    // took it out): the graph is initialised and prepared without the engine's mutex, so the audio thread keeps
    // running its blocks meanwhile.
    if (registeredWithDevice)
        TakeDeviceFormat(wanted);
    Result graphResult = kResult_Success;
    {
        const UnheardBuild unheard; // the metronome builds its pattern, the clips their regions
        graphResult = newGraph->Initialize();
        if (graphResult == kResult_Success)
            (void)newGraph->SetAudioFormat(wanted);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(engineMutex);
        {
            const std::lock_guard<std::mutex> graphLock(graphMutex);
            graph = newGraph;
        }
        if (graphResult != kResult_Success)
            return graphResult;
        // The format prepared for becomes the engine's; one that changed meanwhile (a device or host starting
        // with another) is handed to the graph here.
        if (registeredWithDevice)
            TakeDeviceFormat(format);
        publishedFormat.Publish(format);
        if (format.sampleRate != wanted.sampleRate || format.blockSize != wanted.blockSize ||
            format.inputChannels != wanted.inputChannels || format.outputChannels != wanted.outputChannels)
            graph->SetAudioFormat(format);
    }

    transport->Initialize(); // joins the time manager's listeners and seeks to 0
    if (!offline)
        (void)transport->AddListener(&takeReaderWake);
    return offline ? timeManager->InitializeForEngine(this) : timeManager->Initialize(controller);
}

Result Engine::ReplaceGraph(IProcessorGraph* next, const std::function<void()>& beforeHeard)
{
    if (next == nullptr)
        return kResult_Incomplete;
    if (!initialised.load())
    {
        const Result result = Initialize(next);
        if (result == kResult_Success && beforeHeard)
        {
            std::lock_guard<std::recursive_mutex> lock(engineMutex);
            beforeHeard();
        }
        return result;
    }

    // Every block reaches the graph through the time manager. Once it has left the listeners (the removal
    // returns when a block walking them has ended, so the wait is at most one block), blocks tick nothing, and
    // neither graph, nor the transport the ticks read, is within the audio thread's reach: the hand-over below
    // needs no engine mutex, and the audio thread never waits for it.
    const bool wasStarted = started.load();
    listeners.Remove(timeManager.get());
    Result result = kResult_Success;
    {
        const UnheardBuild unheard;
        {
            // A device starting meanwhile gives its format to the graph under this lock: the new one once
            // it is in place, so the format read here is never older than the one it gets.
            const std::lock_guard<std::mutex> graphLock(graphMutex);
            IProcessorGraph* old = std::exchange(graph, next);
            if (old != nullptr && old != next)
                (void)old->Finalize();
            AudioFormat wanted;
            (void)GetAudioFormat(wanted);
            result = next->Initialize();
            if (result == kResult_Success)
                (void)next->SetAudioFormat(wanted);
        }
        if (result == kResult_Success && beforeHeard)
            beforeHeard();
    }
    if (result != kResult_Success)
        return result;

    (void)listeners.Add(timeManager.get());
    // The time manager missed a start or stop of the device while it was out: it hears the engine's state now.
    if (started.load() != wasStarted)
    {
        std::lock_guard<std::recursive_mutex> lock(engineMutex);
        if (started.load())
            timeManager->DeviceManagerStarting();
        else
            timeManager->DeviceManagerStopped();
    }
    return kResult_Success;
}

Result Engine::Finalize()
{
    IProcessorGraph* finished = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(engineMutex);
        if (!initialised)
            return kResult_Init;
        initialised = false;
        // The time manager leaves the engine's listeners first: from then on no block reaches the graph.
        timeManager->Finalize();
        transport->Finalize();
        (void)transport->RemoveListener(&takeReaderWake);
        const std::lock_guard<std::mutex> graphLock(graphMutex);
        finished = graph;
        graph = nullptr;
    }
    if (registeredWithDevice)
    {
        registeredWithDevice = false;
        DeviceManager::GetInstance()->RemoveListener(this);
    }
    if (finished != nullptr)
        finished->Finalize();
    return kResult_Success;
}

void Engine::TakeDeviceFormat(AudioFormat& into)
{
    AudioFormat device;
    device.sampleRate = 44100.0;
    device.blockSize = 441;
    DeviceManager::GetInstance()->GetAudioFormat(device);
    if (device.sampleRate != 0.0 && device.blockSize != 0)
        into = device;
}

Result Engine::Start()
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex);
    if (started)
        Stop();
    if (!IsPlugin() && !offline)
        TakeDeviceFormat(format);
    publishedFormat.Publish(format);
    {
        const std::lock_guard<std::mutex> graphLock(graphMutex);
        if (graph != nullptr)
            graph->SetAudioFormat(format);
    }
    started = true;
    listeners.CallReverse([](IEngine::Listener* l) { l->DeviceManagerStarting(); });
    // Missed blocks are only reported while blocks arrive; an engine no device ever starts runs no timer.
    if (!offline)
        missedBlocks.StartLogging();
    return kResult_Success;
}

Result Engine::Stop()
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex);
    // A bounce on its own thread stops and restarts the engine around its render; only a stop on the message
    // thread (the device or the host going away) ends the report, since a start elsewhere cannot resume it.
    if (juce::MessageManager::existsAndIsCurrentThread())
        missedBlocks.StopLogging();
    if (!started)
        return kResult_Success;
    started = false;
    listeners.CallReverse([](IEngine::Listener* l) { l->DeviceManagerStopped(); });
    return kResult_Success;
}

bool Engine::IsStarted()
{
    return started;
}

bool Engine::IsInitialized()
{
    return initialised;
}

void Engine::SetProcessorGraph(IProcessorGraph* newGraph)
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex);
    const std::lock_guard<std::mutex> graphLock(graphMutex);
    graph = newGraph;
}

juce::AudioFormatManager* Engine::GetAudioFormatManager()
{
    return &formatManager;
}

juce::AudioFormat* Engine::GetFileFormat(const juce::String& extension, bool forWriting)
{
    // Only the exact extension ".mp3" (any case) selects our writer; anything else goes to the manager.
    if (forWriting && extension.equalsIgnoreCase(mp3Format->getFileExtensions()[0]))
        return mp3Format.get();
    return formatManager.findFormatForFileExtension(extension);
}

namespace
{
constexpr int kBounceBlockFrames = 1000;
constexpr double kBounceDefaultRate = 44100.0;
constexpr double kConvertMaxRate = 48000.0;

/** The text of the full path from its last "." (empty without a dot); compared case-sensitively. */
juce::String PathExtension(const juce::File& file)
{
    const auto path = file.getFullPathName();
    const int dot = path.lastIndexOfChar('.');
    return dot < 0 ? juce::String() : path.substring(dot);
}

} // namespace

Result Engine::Bounce(const juce::File& destination)
{
    return Bounce(destination, [] { return juce::Thread::currentThreadShouldExit(); });
}

Result Engine::Bounce(const juce::File& destination, const std::function<bool()>& shouldStop, int latencySamples,
                      int bits)
{
    transport->Stop();
    Stop();
    {
        const std::lock_guard<std::mutex> graphLock(graphMutex);
        if (graph == nullptr)
            return kResult_Init;
    }

    // The render goes to a temporary sibling that replaces the destination only when complete, so a failed
    // bounce neither renders nor leaves a partial file (or destroys an older one). Files are made, written and
    // closed outside the engine's mutex.
    const juce::TemporaryFile temporary(destination);
    const int channels = 2;
    AudioFormat savedFormat;
    (void)GetAudioFormat(savedFormat);
    const double bounceRate = savedFormat.sampleRate != 0.0 ? savedFormat.sampleRate : kBounceDefaultRate;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    if (auto* writerFormat = GetFileFormat(destination.getFileExtension(), true))
        writer = MakeAudioFileWriter(*writerFormat, temporary.getFile(), bounceRate, channels, bits);
    if (writer == nullptr)
    {
        Start(); // left as a finished bounce leaves it: stopped transport, engine running again
        return kResult_Error;
    }

    std::int64_t remembered = 0;
    std::int64_t total = 0;
    {
        const std::lock_guard<std::recursive_mutex> lock(engineMutex);
        bounceListeners.call([](BounceProgressListener& l) { l.BounceStarted(); });
        transport->GetPosition(&remembered);
        transport->Seek(Time::Samples(0), true, false);
        transport->Start(0);

        // From here on the audio entries leave the blocks to the render, between its blocks too.
        bouncing.store(true);
        savedFormat = format;
        AudioFormat bounceFormat;
        bounceFormat.sampleRate = bounceRate;
        bounceFormat.blockSize = kBounceBlockFrames;
        bounceFormat.inputChannels.setRange(0, 2, true);
        bounceFormat.outputChannels.setRange(0, 2, true);
        format = bounceFormat;
        publishedFormat.Publish(format);
        if (bounceBlock.getNumChannels() != channels || bounceBlock.getNumSamples() != kBounceBlockFrames)
            bounceBlock.setSize(channels, kBounceBlockFrames);
        bounceBlock.clear();
        listeners.CallReverse([](IEngine::Listener* l) { l->DeviceManagerStarting(); });
        total = timeManager != nullptr
                    ? std::max<std::int64_t>(0, timeManager->ToSamples(transport->GetAudioEnd()).int64())
                    : 0;
    }

    bool written = true;
    bool stopped = false;
    // The output of the first latencySamples is what the graph held before the idea began: it is dropped.
    std::int64_t toDrop = total > 0 ? std::max(0, latencySamples) : 0;
    const std::int64_t rendered = total + toDrop;
    for (std::int64_t remaining = rendered; remaining > 0;)
    {
        // Asked to stop (its job is cancelled, its owner is going): the partial render goes with the
        // temporary file.
        if (shouldStop && shouldStop())
        {
            stopped = true;
            break;
        }
        const int n = static_cast<int>(std::min<std::int64_t>(kBounceBlockFrames, remaining));
        {
            const std::lock_guard<std::recursive_mutex> lock(engineMutex);
            listeners.CallReverse([](IEngine::Listener* l) { l->Tick(kBounceBlockFrames); });
            const float fraction = static_cast<float>(rendered - remaining) / static_cast<float>(rendered);
            bounceListeners.call([fraction](BounceProgressListener& l) { l.BounceProgress(fraction); });
        }
        // Only the render ticks this engine while it bounces, so the block is read here without the mutex.
        const int dropped = static_cast<int>(std::min<std::int64_t>(toDrop, n));
        if (n > dropped)
            written = writer->writeFromAudioSampleBuffer(bounceBlock, dropped, n - dropped) && written;
        toDrop -= dropped;
        remaining -= n;
        bounceBlock.clear();
    }
    writer->flush(); // not every format flushes (false then); closing the writer below completes the file

    {
        const std::lock_guard<std::recursive_mutex> lock(engineMutex);
        listeners.CallReverse([](IEngine::Listener* l) { l->DeviceManagerStopped(); });
        bounceListeners.call([](BounceProgressListener& l) { l.BounceFinished(); });
        // The host's audio thread reads the format in every block: it is given back under the mutex.
        format = savedFormat;
        publishedFormat.Publish(format);
        bouncing.store(false);
        transport->Stop();
        transport->Seek(Time::Samples(remembered), true, false);
    }
    Start();

    writer.reset(); // closes the file
    if (stopped)
        return kResult_Incomplete;
    if (!written || !temporary.overwriteTargetFileWithTemporary())
        return kResult_Error;
    return kResult_Success;
}

bool Engine::IsBouncing()
{
    return bouncing.load();
}

void Engine::SetBouncing(bool isBouncing)
{
    bouncing.store(isBouncing);
}

bool Engine::TryLockForAudio()
{
    bool locked = false;
    for (int attempt = 0; attempt < kDeviceLockAttempts && !locked; ++attempt)
        locked = engineMutex.try_lock();
    return locked;
}

Result Engine::ProcessBlock(juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
{
    const auto begin = std::chrono::steady_clock::now();
    // The effects' recursive filters and the reverb decay into denormals, which are slow on most processors.
    const juce::ScopedNoDenormals noDenormals;
    // A bounce of this engine owns its blocks, and holds the mutex only for each of them: a host block between
    // two of them is silent rather than ticking into the render.
    if (bouncing.load())
    {
        output.clear();
        return kResult_Success;
    }
    // The device entry would have given this block up: counted as missed, though the host entry still waits.
    const bool wasFree = TryLockForAudio();
    if (!wasFree)
    {
        missedBlocks.NoteBusy();
        engineMutex.lock();
    }
    std::lock_guard<std::recursive_mutex> lock(engineMutex, std::adopt_lock);
    if (bouncing.load()) // the bounce began while this block waited
    {
        output.clear();
        return kResult_Success;
    }
    TickListeners(input, output);
    if (wasFree) // a block is counted once
        NoteBlockTime(begin, output.getNumSamples());
    return kResult_Success;
}

namespace
{
/** Makes block refer to numSamples of source's channels from start on (fewer where source is shorter). */
void ReferToPiece(juce::AudioBuffer<float>& block, juce::AudioBuffer<float>& source, int start, int numSamples)
{
    const int first = std::min(start, source.getNumSamples());
    const int length = std::min(numSamples, source.getNumSamples() - first);
    block.setDataToReferTo(source.getArrayOfWritePointers(), source.getNumChannels(), first, length);
}

/** A conversion's owner wants it to stop: its thread is asked to exit, or its background job was cancelled. */
bool ConversionStopRequested()
{
    return juce::Thread::currentThreadShouldExit() || BackgroundJob::CurrentShouldStop();
}

/** Reports a conversion's share done to the background job running it (nothing on other threads). */
void ReportConversionProgress(double fraction)
{
    if (auto* job = BackgroundJob::Current())
        job->SetProgress(fraction);
}
} // namespace

void Engine::TickListeners(juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
{
    // A block longer than the format's block size (a host or device that sends more than it announced) goes
    // through in pieces, so that no processor has to grow its buffers on the audio thread.
    const int total = output.getNumSamples();
    const int piece = format.blockSize > 0 ? format.blockSize : total;
    for (int start = 0; start == 0 || start < total; start += piece)
    {
        const int numSamples = std::min(piece, total - start);
        ReferToPiece(inputBlock, input, start, numSamples);
        ReferToPiece(outputBlock, output, start, numSamples);
        listeners.CallReverse([numSamples](IEngine::Listener* l) { l->Tick(numSamples); });
        if (piece <= 0)
            break;
    }
}

void Engine::NoteBlockTime(std::chrono::steady_clock::time_point begin, int numSamples)
{
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
    missedBlocks.NoteBlockTime(elapsed.count(), numSamples, format.sampleRate);
}

void Engine::AudioDeviceIOCallback(juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
{
    if (bouncing.load())
        return;

    const auto begin = std::chrono::steady_clock::now();
    const juce::ScopedNoDenormals noDenormals; // as in ProcessBlock
    if (!TryLockForAudio())
    {
        missedBlocks.NoteBusy();
        input.clear();
        output.clear();
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(engineMutex, std::adopt_lock);

    // A bounce that began meanwhile owns the blocks (it holds the mutex only for each of its own); no engine
    // format yet: nothing to tick either way.
    if (bouncing.load() || format.outputChannels.isZero())
        return;

    const int outputs = output.getNumChannels();
    const int inputs = input.getNumChannels();
    if (outputs != format.outputChannels.countNumberOfSetBits() ||
        (inputs != format.inputChannels.countNumberOfSetBits() && !format.inputChannels.isZero()))
    {
        // The device's channel count changed (for example stereo to mono): rare, so the graph may resize.
        // While a graph is being handed over the block is silent, and the next one comes here again.
        std::unique_lock<std::mutex> graphLock(graphMutex, std::try_to_lock);
        if (!graphLock.owns_lock())
        {
            output.clear();
            return;
        }
        format.inputChannels = FirstBits(inputs);
        format.outputChannels = FirstBits(outputs);
        publishedFormat.Publish(format);
        if (graph != nullptr)
            graph->SetAudioFormat(format);
    }

    TickListeners(input, output);
    NoteBlockTime(begin, output.getNumSamples());
}

Result Engine::GetAudioFormat(AudioFormat& out)
{
    // Time conversions on the message thread ask for the rate all the time: they read the published copy, so
    // that they never hold the mutex a block is waiting for.
    if (publishedFormat.Read(out))
        return kResult_Success;
    std::lock_guard<std::recursive_mutex> lock(engineMutex);
    out = format;
    return kResult_Success;
}

Result Engine::SetAudioFormat(const AudioFormat& newFormat)
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex);
    format = newFormat;
    publishedFormat.Publish(format);
    return kResult_Success;
}

Result Engine::GetAudioBuffer(juce::AudioBuffer<float>& buffer, bool isInput)
{
    auto& source = bouncing.load() ? bounceBlock : (isInput ? inputBlock : outputBlock);
    buffer.setDataToReferTo(source.getArrayOfWritePointers(), source.getNumChannels(), source.getNumSamples());
    return kResult_Success;
}

juce::AudioIODevice* Engine::GetCurrentDevice()
{
    if (IsPlugin())
        return nullptr;
    return DeviceManager::GetInstance()->GetJuceDeviceManager().getCurrentAudioDevice();
}

int Engine::GetInputLatency()
{
    auto* device = GetCurrentDevice();
    return device != nullptr ? device->getInputLatencyInSamples() : 0;
}

int Engine::GetOutputLatency()
{
    auto* device = GetCurrentDevice();
    return device != nullptr ? device->getOutputLatencyInSamples() : 0;
}

int Engine::GetTotalLatency()
{
    if (IsPlugin())
        return 0;
    const int configured = Config().GetAudioLatency();
    if (configured > 0)
        return configured;
    return GetInputLatency() + GetOutputLatency();
}

Result Engine::ConvertFile(const juce::File& source, const juce::File& destination)
{
    if (!source.existsAsFile())
        return kResult_SourceFileMissing;
    // Writing over the file being read would destroy it.
    if (source == destination)
        return kResult_Param;

    // Read as what its bytes hold, whatever its extension says (a FLAC file named ".wav" is FLAC).
    AudioContent content;
    std::shared_ptr<juce::AudioFormatReader> reader(CreateReaderByContent(formatManager, source, &content));
    if (reader == nullptr)
        return kResult_Error;
    // An MP3 file is converted without its codec's delay and padding: the new file starts with the audio.
    if (const auto audio = CheckedAudioFormat::AudioRange(*reader); audio.getLength() < reader->lengthInSamples)
        reader.reset(new juce::AudioSubsectionReader(reader.get(), audio.getStart(), audio.getLength(), false),
                     [whole = reader](juce::AudioFormatReader* part)
                     {
                         delete part;
                         (void)whole; // the file's reader lives as long as the part that reads it
                     });

    // Everything goes to a temporary sibling that replaces the destination only when complete: a failure
    // leaves no partial output and keeps whatever the destination held. One a killed run left is written anew.
    const auto temporaryFile = ConversionFile::TemporaryFor(destination);
    (void)temporaryFile.deleteFile();
    const juce::TemporaryFile temporary(destination, temporaryFile);
    const auto sourceExtension = PathExtension(source);
    const auto destinationExtension = PathExtension(destination);
    // A file of more than two channels is mixed down to the stereo a track plays. A file whose header claims
    // another length or rate than its audio has is written anew: a copy would keep the claim.
    const ChannelFold fold(static_cast<int>(reader->numChannels), ChannelFold::OrderOf(*reader));
    const bool sameFormat = content.extension.isNotEmpty()
                                ? formatManager.findFormatForFileExtension(content.extension) ==
                                      formatManager.findFormatForFileExtension(destinationExtension)
                                : sourceExtension == destinationExtension;
    if (sameFormat && reader->sampleRate <= kConvertMaxRate && !fold.IsNeeded() &&
        !reader->metadataValues.containsKey(CheckedAudioFormat::kContradictedKey))
    {
        reader.reset();
        if (!source.copyFileTo(temporary.getFile()) || !temporary.overwriteTargetFileWithTemporary())
            return kResult_Error;
        return kResult_Success;
    }

    auto* writerFormat = GetFileFormat(destinationExtension, true);
    if (writerFormat == nullptr)
        return kResult_Error;

    ResamplingReader resampling(reader);
    const int channels = static_cast<int>(reader->numChannels);
    const double targetRate =
        (reader->sampleRate > kConvertMaxRate && destinationExtension != ".mp3") ? kConvertMaxRate : reader->sampleRate;
    resampling.SetTarget(targetRate, channels);

    const int written = fold.IsNeeded() ? 2 : channels;
    auto writer = MakeAudioFileWriter(*writerFormat, temporary.getFile(), targetRate, written,
                                      static_cast<int>(reader->bitsPerSample));
    if (writer == nullptr)
        return kResult_Error;

    const auto length =
        static_cast<std::int64_t>(static_cast<double>(reader->lengthInSamples) / resampling.GetSourceToTargetRatio());
    juce::AudioBuffer<float> block(channels, kBounceBlockFrames);
    juce::AudioBuffer<float> stereo(fold.IsNeeded() ? 2 : 0, kBounceBlockFrames);
    auto& out = fold.IsNeeded() ? stereo : block; // what is written: the file's channels, or their fold
    const auto read = [&](ResamplingReader& from, std::int64_t offset, int n)
    {
        block.clear();
        from.Read(targetRate, offset, n, 0, block);
        if (fold.IsNeeded())
            fold.Apply(block, 0, stereo, 0, n);
    };
    // Resampling can lift peaks above full scale (a saw just below it overshoots), and so can mixing channels
    // down. A destination of integer samples would clip them, so the conversion is first measured and then
    // written with the gain that keeps its peak at full scale; a floating-point destination keeps the headroom
    // as it is.
    float gain = 1.0f;
    if (!writer->isFloatingPoint() && (resampling.GetSourceToTargetRatio() != 1.0 || fold.IsNeeded()))
    {
        ResamplingReader measure(reader);
        measure.SetTarget(targetRate, channels);
        float peak = 0.0f;
        for (std::int64_t offset = 0; offset < length; offset += kBounceBlockFrames)
        {
            if (ConversionStopRequested())
                return kResult_Incomplete; // the temporary file goes with it
            const int n = static_cast<int>(std::min<std::int64_t>(kBounceBlockFrames, length - offset));
            read(measure, offset, n);
            peak = std::max(peak, out.getMagnitude(0, n));
        }
        if (peak > 1.0f)
        {
            gain = 1.0f / peak;
            dbg_message("Engine::ConvertFile: " + source.getFullPathName().toStdString() + " peaks at " +
                        std::to_string(peak) + " after resampling; written " + std::to_string(gain) +
                        " times as loud so that it does not clip");
        }
    }
    for (std::int64_t offset = 0; offset < length; offset += kBounceBlockFrames)
    {
        if (ConversionStopRequested())
            return kResult_Incomplete; // the temporary file goes with it
        ReportConversionProgress(double(offset) / double(length));
        const int n = static_cast<int>(std::min<std::int64_t>(kBounceBlockFrames, length - offset));
        read(resampling, offset, n);
        if (gain != 1.0f)
            out.applyGain(0, n, gain);
        if (!writer->writeFromAudioSampleBuffer(out, 0, n))
            return kResult_Error;
    }
    writer.reset(); // closes the file
    if (!temporary.overwriteTargetFileWithTemporary())
        return kResult_Error;
    return kResult_Success;
}

std::recursive_mutex& Engine::GetMutex()
{
    return engineMutex;
}

Result Engine::AddListener(IEngine::Listener* listener)
{
    if (listener == nullptr)
        return kResult_Success;
    // A listener not yet in the list is not ticked: it hears that the engine runs before it joins, outside the
    // mutex (preparing the time manager's sinks takes long enough to hold up a block). Should the engine start
    // or stop meanwhile, it hears that under the mutex as it joins.
    const bool wasStarted = started.load();
    const bool joining = !listeners.Contains(listener);
    if (wasStarted && joining)
    {
        // Only the listener's ticks reach what it prepares here (the time manager's sinks, the metronome's
        // pattern): their edits need no engine mutex yet.
        const UnheardBuild unheard;
        listener->DeviceManagerStarting();
    }
    std::lock_guard<std::recursive_mutex> lock(engineMutex);
    if (!joining)
    {
        if (started.load())
            listener->DeviceManagerStarting();
        return kResult_Success;
    }
    if (listeners.Contains(listener))
        return kResult_Success;
    if (started.load() != wasStarted)
    {
        if (started.load())
            listener->DeviceManagerStarting();
        else
            listener->DeviceManagerStopped();
    }
    return listeners.Add(listener) ? kResult_Success : kResult_Memory;
}

Result Engine::RemoveListener(IEngine::Listener* listener)
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex);
    listeners.Remove(listener);
    return kResult_Success;
}

Result Engine::AddBounceProgressListener(BounceProgressListener* listener)
{
    if (listener == nullptr)
        return kResult_Success;
    std::lock_guard<std::recursive_mutex> lock(engineMutex);
    if (bouncing.load())
        listener->BounceStarted();
    bounceListeners.add(listener);
    return kResult_Success;
}

Result Engine::RemoveBounceProgressListener(BounceProgressListener* listener)
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex);
    if (listener != nullptr)
        bounceListeners.remove(listener);
    return kResult_Success;
}

void Engine::DeviceFlagChanged(bool newValue)
{
    if (controller != nullptr && controller->GetInputEcho() && !newValue)
        controller->SetInputEcho(false);
}

void Engine::DeviceStarting(IDeviceManager*)
{
    Start();
}

void Engine::DeviceStopped()
{
    Stop();
    // Posted also on the message thread: a device that restarts at once does so within the call that stopped it.
    (void)deviceLink.Post(
        [](Engine& engine)
        {
            if (!engine.started.load() && engine.deviceLost)
            {
                dbg_message("Engine::DeviceStopped -- the audio device stopped and did not start again");
                engine.deviceLost();
            }
        });
}

} // namespace nr
