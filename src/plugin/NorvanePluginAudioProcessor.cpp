#include "plugin/NorvanePluginAudioProcessor.h"

#include "controller/NRController.h"
#include "model/NRDocument.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "foundation/basics/ProgramKind.h"
#include "foundation/settings/AppConfig.h"
#include "gui/workspace/MainContentComponent.h"
#include "interfaces/IEngine.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ITransport.h"
#include "plugin/NorvanePluginAudioProcessorEditor.h"
#include "plugin/PluginStateBlock.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace
{

/** How often the message thread looks for what the audio thread flagged, in milliseconds. */
constexpr int kRequestPollMs = 50;
/** The engine's mutex is tried this many times before a block is given up as silence. */
constexpr int kLockAttempts = 10;

juce::BigInteger FirstBits(int count)
{
    juce::BigInteger bits;
    if (count > 0)
        bits.setRange(0, count, true);
    return bits;
}

} // namespace

NorvanePluginAudioProcessor::NorvanePluginAudioProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      alive(std::make_shared<std::atomic<NorvanePluginAudioProcessor*>>(this))
{
    nr::SetProgramKind(nr::ProgramKind::Plugin);
    MainContentComponent::SetPluginBuild(true);
    format.inputChannels = FirstBits(2);
    format.outputChannels = FirstBits(2);
}

NorvanePluginAudioProcessor::~NorvanePluginAudioProcessor()
{
    alive->store(nullptr);
    stopTimer();
    if (controller == nullptr)
        return;

    const std::string path = controller->GetDocumentPath();
    if (!path.empty())
        (void)controller->SaveModel(path);
    if (controller->GetDocument() != nullptr && controller->IsRecording())
    {
        const int track = controller->GetSelectedTrack();
        if (track >= 0)
        {
            controller->StopRecording(track);
            if (nr::IEngine* engine = controller->GetEngine())
                (void)engine->GetTransport()->Pause();
        }
    }
    controller->SetModel(nullptr);
    // Cancels every running sync first, then waits for them with a bound: the host's thread never hangs here.
    controller->Shutdown(true);
    controller.reset();
}

nr::NRController* NorvanePluginAudioProcessor::CreateController()
{
    stopTimer();
    if (controller != nullptr)
    {
        controller->Shutdown(true);
        controller.reset();
    }
    controller = std::make_unique<nr::NRController>(0, 0, true);
    if (nr::IEngine* engine = controller->GetEngine())
        (void)engine->GetAudioFormat(format);
    startTimer(kRequestPollMs);

    if (pendingState.getSize() > 0)
    {
        const juce::MemoryBlock state = std::move(pendingState);
        pendingState.reset();
        ApplyState(state.getData(), int(state.getSize()));
    }
    return controller.get();
}

void NorvanePluginAudioProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    if (controller == nullptr)
        (void)CreateController();
    followHostTimeline = nr::AppConfig::instance()->GetFollowHostTimeline();

    const int inputs = getMainBusNumInputChannels();
    const int outputs = getMainBusNumOutputChannels();
    format.sampleRate = sampleRate;
    format.blockSize = std::max(1, samplesPerBlock);
    format.inputChannels = FirstBits(inputs);
    format.outputChannels = FirstBits(outputs);
    // Sized here so that the audio thread copies the host's block without allocating.
    inputBuffer.setSize(std::max({inputs, outputs, 1}), format.blockSize, false, false, true);
    previousBlockLength = format.blockSize;

    if (controller == nullptr)
        return;
    if (nr::IEngine* engine = controller->GetEngine())
    {
        const std::lock_guard<std::recursive_mutex> lock(engine->GetMutex());
        (void)engine->SetAudioFormat(format);
        if (engine->IsStarted())
            (void)engine->Stop();
        (void)engine->Start();
    }
}

void NorvanePluginAudioProcessor::releaseResources()
{
    if (controller == nullptr)
        return;
    if (nr::IEngine* engine = controller->GetEngine())
        (void)engine->Stop();
}

void NorvanePluginAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (controller == nullptr)
        return; // the host hears its own input
    nr::IEngine* engine = controller->GetEngine();
    if (engine == nullptr)
        return;
    engine->SetRendersOffline(isNonRealtime()); // an export may wait for the takes' files

    const int inputs = getMainBusNumInputChannels();
    const int outputs = std::min(getMainBusNumOutputChannels(), buffer.getNumChannels());
    const int n = buffer.getNumSamples();

    std::recursive_mutex& mutex = engine->GetMutex();
    bool locked = false;
    for (int attempt = 0; attempt < kLockAttempts && !locked; ++attempt)
        locked = mutex.try_lock();
    if (!locked)
    {
        buffer.clear();
        return;
    }
    std::unique_lock<std::recursive_mutex> lock(mutex, std::adopt_lock);

    nr::AudioFormat engineFormat;
    (void)engine->GetAudioFormat(engineFormat);
    if (engineFormat.inputChannels.countNumberOfSetBits() != inputs ||
        engineFormat.outputChannels.countNumberOfSetBits() != outputs)
    {
        // Only when the host changed the buses without preparing again: rare, so the engine may resize.
        format.inputChannels = FirstBits(inputs);
        format.outputChannels = FirstBits(outputs);
        (void)engine->SetAudioFormat(format);
        if (engine->IsStarted())
            (void)engine->Stop();
        (void)engine->Start();
    }

    bool process = true;
    SyncWithHost(process);

    inputBuffer.makeCopyOf(buffer, true);
    buffer.clear();
    if (process && outputs > 0)
    {
        // The output refers to the host's block (no storage of its own); a block longer than announced is
        // ticked by the engine in pieces of its block size.
        outputBuffer.setDataToReferTo(buffer.getArrayOfWritePointers(), outputs, n);
        (void)engine->ProcessBlock(inputBuffer, outputBuffer);
    }
    previousBlockLength = n;
}

void NorvanePluginAudioProcessor::SyncWithHost(bool& process)
{
    juce::AudioPlayHead* playHead = getPlayHead();
    nr::IEngine* engine = controller != nullptr ? controller->GetEngine() : nullptr;
    nr::ITransport* transport = engine != nullptr ? engine->GetTransport() : nullptr;
    if (playHead == nullptr || transport == nullptr)
        return;

    const bool rec = controller->IsRecording();
    const bool offline = isNonRealtime();
    const bool follow = offline || followHostTimeline;
    if (!rec)
    {
        hideBlurbRequested = true;
        recordingSynced = false;
    }
    if (!follow && !rec)
        return;

    const auto position = playHead->getPosition();
    if (!position.hasValue() || !position->getTimeInSamples().hasValue())
        return;
    const std::int64_t p = *position->getTimeInSamples();
    const bool playing = position->getIsPlaying();
    process = !(p < 0 || (rec && !playing));

    std::int64_t t = 0;
    (void)transport->GetPosition(&t);
    const nr::Time hostTime = nr::Time::Samples(std::max<std::int64_t>(0, p));

    bool jump = false;
    if (playing)
    {
        const double bpm = position->getBpm().orFallback(0.0);
        const auto signature = position->getTimeSignature();
        juce::Uuid idea;
        if (!rec && !offline && bpm > 0.0 && signature.hasValue() &&
            controller->GetIdeaUuid(idea) == nr::kResult_Success && !idea.isNull() &&
            controller->GetDisplayMode() == MainContentComponent::kDisplayMode_Idea)
        {
            nr::ITimeManager* time = engine->GetTimeManager();
            const nr::TimeSignature own = time->GetCurrentTimeSignature();
            const bool differs = time->GetCurrentTempo() != bpm || own.GetBeatsPerMeasure() != signature->numerator ||
                                 own.GetBeatNote() != signature->denominator;
            int seconds = 0;
            if (differs)
                seconds = int(time->ToSeconds(controller->GetIdeaDuration()).float64());
            if (askTempoQuestion.load() && seconds == 0 && !followHostTempo.load() && !tempoQuestionPending.load() &&
                differs)
            {
                tempoQuestionPending = true;
                tempoQuestionRequested = true;
            }
            if (followHostTempo.load() && seconds == 0 && differs)
            {
                hostTempo = bpm;
                hostNumerator = signature->numerator;
                hostDenominator = signature->denominator;
                hostTempoRequested = true;
            }
        }

        if (t != p && follow)
        {
            if (rec && recordingSynced)
                jump = p >= 0 && std::llabs(t - p) > std::int64_t(double(previousBlockLength) * 1.5);
            else if (rec)
            {
                (void)transport->Seek(hostTime, false, true);
                lastHostPosition = p;
            }
            else
            {
                (void)transport->Stop();
                (void)transport->Seek(hostTime, false, true);
                lastHostPosition = p;
                (void)transport->Start(1);
            }
        }
        if (rec)
        {
            recordingSynced = true;
            hideBlurbRequested = true;
        }
        if (!jump)
            return;
    }
    else
    {
        if (!transport->IsRunning() && follow && t != p && p != lastHostPosition)
        {
            (void)transport->Seek(hostTime, false, true);
            lastHostPosition = p;
        }
        if (transport->GetStartMode() == 0 && !(rec && recordingSynced))
            return;
    }

    // The host stopped, or jumped during a recording: the take ends on the message thread (it closes files).
    if (rec)
        stopRecordingRequested = true;
    (void)transport->Stop();
    lastHostPosition = -1;
    recordingSynced = false;
}

void NorvanePluginAudioProcessor::HandleAudioThreadRequests()
{
    if (controller == nullptr)
        return;
    if (stopRecordingRequested.exchange(false) && controller->IsRecording())
    {
        const int track = controller->GetSelectedTrack();
        if (track >= 0)
            controller->StopRecording(track);
    }
    if (hideBlurbRequested.exchange(false))
        controller->HideBlurb();
    if (tempoQuestionRequested.exchange(false))
    {
        if (controller->GetMainComponent() == nullptr)
        {
            // No editor to ask in: the question waits for a later block with the editor open.
            tempoQuestionPending = false;
        }
        else
        {
            auto token = alive;
            (void)controller->ShowMessageBox(2, 1, kTempoQuestionTitle, kTempoQuestionText, [token](int answer) {
                if (auto* processor = token->load())
                    processor->OnTempoPromptAnswered(answer);
            });
        }
    }
    if (hostTempoRequested.exchange(false) && followHostTempo.load())
    {
        nr::IEngine* engine = controller->GetEngine();
        if (engine == nullptr)
            return;
        const nr::TimeSignature host(hostNumerator.load(), hostDenominator.load());
        {
            const std::lock_guard<std::recursive_mutex> lock(engine->GetMutex());
            const nr::TimeSignature own = engine->GetTimeManager()->GetCurrentTimeSignature();
            if (own.GetBeatsPerMeasure() != host.GetBeatsPerMeasure() || own.GetBeatNote() != host.GetBeatNote())
                engine->GetTimeManager()->SetCurrentTimeSignature(host);
        }
        if (engine->GetTimeManager()->GetCurrentTempo() != hostTempo.load())
            (void)controller->SetTempo(hostTempo.load(), true);
    }
}

void NorvanePluginAudioProcessor::OnTempoPromptAnswered(int answer)
{
    followHostTempo = answer != 0;
    askTempoQuestion = false;
    tempoQuestionPending = false;
}

juce::AudioProcessorEditor* NorvanePluginAudioProcessor::createEditor()
{
    return new NorvanePluginAudioProcessorEditor(*this);
}

void NorvanePluginAudioProcessor::getStateInformation(juce::MemoryBlock& destination)
{
    if (controller == nullptr)
    {
        // State that arrived before the controller is handed back as it came; without any, nothing is written.
        if (pendingState.getSize() > 0)
            destination.replaceAll(pendingState.getData(), pendingState.getSize());
        return;
    }
    nr::PluginStateBlock state;
    (void)controller->GetIdeaName(state.name);
    juce::Uuid idea;
    state.uuid = controller->GetIdeaUuid(idea) == nr::kResult_Success ? idea : juce::Uuid::null();
    const std::string path = controller->GetDocumentPath();
    state.fileName = path.empty() ? std::string() : nr::ToJuceFile(path).getFileName().toStdString();
    const juce::Rectangle<int> bounds = controller->GetViewBounds();
    state.hasViewData = true;
    state.x = bounds.getX();
    state.y = bounds.getY();
    state.width = bounds.getWidth();
    state.height = bounds.getHeight();
    nr::IMainView* view = controller->GetMainComponent();
    state.displayMode = view != nullptr ? view->GetDisplayMode() : controller->GetDisplayMode();
    destination = state.Write();
}

void NorvanePluginAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 0)
        return;
    nr::PluginStateBlock probe;
    if (!probe.Read(data, std::size_t(sizeInBytes)))
    {
        nr::dbg_message("ERROR: NorvanePluginAudioProcessor::setStateInformation -- the host's state is not ours; ignored");
        return;
    }
    if (controller == nullptr)
    {
        pendingState.replaceAll(data, std::size_t(sizeInBytes));
        return;
    }
    ApplyState(data, sizeInBytes);
}

void NorvanePluginAudioProcessor::ApplyState(const void* data, int sizeInBytes)
{
    nr::PluginStateBlock state;
    if (controller == nullptr || !state.Read(data, std::size_t(sizeInBytes)))
        return;
    const juce::File ideasRoot = nr::ToJuceFile(nr::AppConfig::instance()->GetIdeasRoot());
    const juce::File document = state.DocumentIn(ideasRoot);
    if (document.existsAsFile())
        (void)controller->CreateOrLoadModel(document.getFullPathName().toStdString(), true, state.uuid, true);
    else if (!state.fileName.empty())
        nr::dbg_message("NorvanePluginAudioProcessor::ApplyState -- the idea named by the host's state is not here: " +
                    state.fileName);
    if (state.hasViewData)
    {
        controller->SetViewBounds(state.x, state.y, state.width, state.height);
        controller->SetDisplayMode(state.displayMode);
    }
}

bool NorvanePluginAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const juce::AudioChannelSet output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == output;
}

// The plug-in wrappers make the processor through this.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new NorvanePluginAudioProcessor();
}
