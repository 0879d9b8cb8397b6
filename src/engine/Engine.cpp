#include "engine/Engine.h"
#include "engine/ChannelMask.h"

#include "foundation/settings/AppConfig.h"
#include "foundation/basics/ProgramKind.h"
#include "interfaces/ResultCodes.h"
#include "foundation/basics/Singleton.h"
#include "foundation/time/Time.h"
#include "foundation/time/TimeManager.h"
#include "foundation/time/Transport.h"
#include "interfaces/INRController.h"
#include "interfaces/IProcessorGraph.h"

namespace nr
{

namespace
{
constexpr int kDeviceLockAttempts = 10;
} // namespace

Engine::Engine()
    : mp3Format(std::make_unique<LinkedLameEncoderFormat>()), timeManager(std::make_unique<TimeManager>()),
      transport(std::make_unique<Transport>(timeManager.get()))
{
    formatManager.registerBasicFormats();
}

Engine::~Engine()
{
    if (registeredWithDevice)
        IDeviceManager::GetInstance()->RemoveListener(this);
    transport.reset();
    timeManager.reset();
    mp3Format.reset();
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

Result Engine::Initialize(IProcessorGraph* newGraph)
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex);
    if (initialised)
        return kResult_Init;
    if (timeManager == nullptr || transport == nullptr || newGraph == nullptr)
        return kResult_Incomplete;

    initialised = true;
    graph = newGraph;

    // Registering with a running device starts the engine at once.
    if (!IsPlugin())
    {
        registeredWithDevice = true;
        IDeviceManager::GetInstance()->AddListener(this);
    }

    const auto graphResult = graph->Initialize();
    if (graphResult != kResult_Success)
        return graphResult;

    if (!IsPlugin())
        TakeDeviceFormat();
    graph->SetAudioFormat(format);

    transport->Initialize(); // joins the time manager's listeners and seeks to 0
    return timeManager->Initialize(controller);
}

Result Engine::Finalize()
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex);
    if (!initialised)
        return kResult_Init;
    if (registeredWithDevice)
    {
        registeredWithDevice = false;
        IDeviceManager::GetInstance()->RemoveListener(this);
    }

    initialised = false;
    if (graph != nullptr)
        graph->Finalize();
    timeManager->Finalize();
    transport->Finalize();
    graph = nullptr;
    return kResult_Success;
}

void Engine::TakeDeviceFormat()
{
    AudioFormat device;
    device.sampleRate = 44100.0;
    device.blockSize = 441;
    IDeviceManager::GetInstance()->GetAudioFormat(device);
    if (device.sampleRate != 0.0 && device.blockSize != 0)
        format = device;
}

Result Engine::Start()
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex);
    if (started)
        Stop();
    if (!IsPlugin())
        TakeDeviceFormat();
    if (graph != nullptr)
        graph->SetAudioFormat(format);
    started = true;
    listeners.CallReverse([](IEngine::Listener* l) { l->DeviceManagerStarting(); });
    return kResult_Success;
}

Result Engine::Stop()
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex);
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

Result Engine::Bounce(const juce::File&)
{
    return kResult_NotImpl;
}

bool Engine::IsBouncing()
{
    return bouncing.load();
}

void Engine::SetBouncing(bool isBouncing)
{
    bouncing.store(isBouncing);
}

Result Engine::ProcessBlock(juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
{
    // The effects' recursive filters and the reverb decay into denormals, which are slow on most processors.
    const juce::ScopedNoDenormals noDenormals;
    std::lock_guard<std::recursive_mutex> lock(engineMutex);
    TickListeners(input, output);
    return kResult_Success;
}

void Engine::TickListeners(juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
{
    inputBlock.setDataToReferTo(input.getArrayOfWritePointers(), input.getNumChannels(), input.getNumSamples());
    outputBlock.setDataToReferTo(output.getArrayOfWritePointers(), output.getNumChannels(), output.getNumSamples());
    const int numSamples = output.getNumSamples();
    listeners.CallReverse([numSamples](IEngine::Listener* l) { l->Tick(numSamples); });
}

void Engine::AudioDeviceIOCallback(juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
{
    if (bouncing.load())
        return;

    const juce::ScopedNoDenormals noDenormals; // as in ProcessBlock
    bool locked = false;
    for (int attempt = 0; attempt < kDeviceLockAttempts && !locked; ++attempt)
        locked = engineMutex.try_lock();
    if (!locked)
    {
        input.clear();
        output.clear();
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(engineMutex, std::adopt_lock);

    if (format.outputChannels.isZero())
        return; // no engine format yet

    const int outputs = output.getNumChannels();
    const int inputs = input.getNumChannels();
    if (outputs != format.outputChannels.countNumberOfSetBits() ||
        (inputs != format.inputChannels.countNumberOfSetBits() && !format.inputChannels.isZero()))
    {
        // The device's channel count changed (for example stereo to mono): rare, so the graph may resize.
        format.inputChannels = FirstBits(inputs);
        format.outputChannels = FirstBits(outputs);
        if (graph != nullptr)
            graph->SetAudioFormat(format);
    }

    TickListeners(input, output);
}

Result Engine::GetAudioFormat(AudioFormat& out)
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex);
    out = format;
    return kResult_Success;
}

Result Engine::SetAudioFormat(const AudioFormat& newFormat)
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex);
    format = newFormat;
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
    return IDeviceManager::GetInstance()->GetJuceDeviceManager().getCurrentAudioDevice();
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
    const int configured = Singleton<AppConfig>::instance()->GetAudioLatency();
    if (configured > 0)
        return configured;
    return GetInputLatency() + GetOutputLatency();
}

Result Engine::ConvertFile(const juce::File&, const juce::File&)
{
    return kResult_NotImpl;
}

std::recursive_mutex& Engine::GetMutex()
{
    return engineMutex;
}

Result Engine::AddListener(IEngine::Listener* listener)
{
    if (listener == nullptr)
        return kResult_Success;
    std::lock_guard<std::recursive_mutex> lock(engineMutex);
    if (started)
        listener->DeviceManagerStarting();
    if (listeners.Contains(listener) || listeners.Add(listener))
        return kResult_Success;
    return kResult_Memory;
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
}

} // namespace nr
