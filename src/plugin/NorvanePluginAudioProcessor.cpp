#include "plugin/NorvanePluginAudioProcessor.h"

#include "controller/NRController.h"
#include "dsp/EffectParameters.h"
#include "engine/AudioRecorderSource.h"
#include "engine/IdeaSink.h"
#include "engine/TrackSource.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "foundation/basics/ProgramKind.h"
#include "foundation/settings/AppConfig.h"
#include "gui/workspace/MainContentComponent.h"
#include "interfaces/IDSPBlock.h"
#include "interfaces/IEngine.h"
#include "interfaces/IProcessorParameter.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ITransport.h"
#include "interfaces/ResultCodes.h"
#include "interfaces/ViewKinds.h"
#include "model/Idea.h"
#include "model/NRDocument.h"
#include "model/Track.h"
#include "plugin/NorvanePluginAudioProcessorEditor.h"
#include "plugin/PluginNotice.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{

/** How often the message thread looks for what the audio thread flagged, in milliseconds. */
constexpr int kRequestPollMs = 50;
/** The engine's mutex is tried this many times before a block is given up as silence. */
constexpr int kLockAttempts = 10;

/** While a host's thread waits for work handed to the message thread, it says so in the log after this long and
    then at this interval, in milliseconds: the message thread may be busy with another instance's work first. */
constexpr int kMessageThreadReportMs = 5000;
/** How long the controller's ending may wait in all, in milliseconds, when the processor goes: a host waits for
    it (on quitting, or deleting the plug-in), and no host should hang much longer than this. */
constexpr int kTearDownLimitMs = 10000;

/** Runs work on the message thread and returns once it is done. A host calls the plug-in from threads of its
    own (jalv and Ardour without an editor: their main thread), while JUCE's message thread runs the timers and
    messages of the plug-in's controller: the controller is only ever worked on there. Runs the work at once on
    the message thread (or without one); elsewhere hands it over and waits for it to end, however long that
    takes: the work refers to the processor and to the host's own blocks, which must outlive it, and its own waits
    are bounded. The work runs on this thread instead only where the message thread cannot run it: this thread
    holds the message manager's lock, which stops the message thread (JUCE's VST3 wrapper deletes the processor
    under that lock on Linux), or the message thread has gone (the message is refused, or dropped unrun). */
void RunOnMessageThread(std::function<void()> work)
{
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || messages->isThisTheMessageThread() || messages->currentThreadHasLockedMessageManager())
    {
        work();
        return;
    }
    enum Stage
    {
        kWaiting,
        kRunning,
        kDone,
        kDropped
    };
    struct Handover
    {
        std::mutex mutex;
        std::condition_variable changed;
        Stage stage = kWaiting;
        std::function<void()> work;

        void Set(Stage to)
        {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                stage = to;
            }
            changed.notify_all();
        }
    };
    // The message owns the hand-over and with it the work. A message destroyed unrun (the message thread's queue
    // dropped with its manager) says so as it goes, and the work is then done here.
    struct Runner
    {
        explicit Runner(std::shared_ptr<Handover> h) : handover(std::move(h)) {}
        Runner(const Runner&) = delete;
        Runner& operator=(const Runner&) = delete;
        ~Runner()
        {
            if (!ran)
                handover->Set(kDropped);
        }
        void Run()
        {
            ran = true;
            handover->Set(kRunning);
            handover->work();
            handover->Set(kDone);
        }

        const std::shared_ptr<Handover> handover;
        bool ran = false;
    };
    const auto handover = std::make_shared<Handover>();
    handover->work = std::move(work);
    auto runner = std::make_shared<Runner>(handover);
    if (!juce::MessageManager::callAsync([runner] { runner->Run(); }))
    {
        runner->ran = true; // refused: nothing will run it
        runner.reset();
        handover->work();
        return;
    }
    runner.reset();

    std::unique_lock<std::mutex> lock(handover->mutex);
    for (int waited = 0;; waited += kMessageThreadReportMs)
    {
        if (handover->changed.wait_for(lock, std::chrono::milliseconds(kMessageThreadReportMs),
                                       [&] { return handover->stage == kDone || handover->stage == kDropped; }))
            break;
        nr::dbg_message(std::string("ERROR: NorvanePluginAudioProcessor -- the message thread has ") +
                        (handover->stage == kWaiting ? "not taken up" : "not finished") + " the host's call after " +
                        std::to_string((waited + kMessageThreadReportMs) / 1000) + " s; waiting on");
    }
    if (handover->stage == kDropped)
    {
        lock.unlock();
        handover->work();
    }
}

/** Controllers whose work outlasted their teardown's bound: kept for the rest of the process, since that work
    still uses them. Made once and never destroyed (the threads of their work may outlive any destructor). */
std::vector<std::unique_ptr<nr::NRController>>& LeftControllers()
{
    static auto* left = new std::vector<std::unique_ptr<nr::NRController>>();
    return *left;
}

juce::BigInteger FirstBits(int count)
{
    juce::BigInteger bits;
    if (count > 0)
        bits.setRange(0, count, true);
    return bits;
}

/** Whether a seek waits for the transport's next tick (one asked for while it runs). Real-time safe. */
bool HasPendingSeek(nr::ITransport& transport)
{
    return transport.GetLocateTime(true).float64() >= 0.0;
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
    // Inside a host a box is a banner in the editor: a window of its own may lie under the host's window.
    MainContentComponent::SetBoxPresenter(PluginNotice::Show);
    format.inputChannels = FirstBits(2);
    format.outputChannels = FirstBits(2);
    // A new idea's master limiter is on: what a host hears is this late until an idea says otherwise.
    setLatencySamples(kLimiterLookAheadSamples);
    reportedLatency = kLimiterLookAheadSamples;
}

NorvanePluginAudioProcessor::~NorvanePluginAudioProcessor()
{
    alive->store(nullptr);
    // On the message thread, where the controller's timers and messages run, so none of them meets the
    // controller half torn down.
    RunOnMessageThread([this] { TearDown(); });
}

void NorvanePluginAudioProcessor::TearDown()
{
    stopTimer();
    if (controller == nullptr)
        return;
    // The host's thread waits for all of this: its waits (saves, syncs, jobs) end together within the bound.
    controller->LimitEnding(kTearDownLimitMs);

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
    if (controller->IsWorkRunning())
    {
        // A job or a write outlasted the bound (a disk that stopped answering): it still uses the controller,
        // which is therefore left to it rather than freed under it.
        nr::dbg_message("ERROR: NorvanePluginAudioProcessor -- the controller's work did not end within " +
                        std::to_string(kTearDownLimitMs / 1000) + " s; the controller is left to it");
        // Its destructor never runs: it leaves the process's instances now, and the last one to go (this one, or
        // a later one) stores the settings and closes them.
        controller->StoreForProcessEnd();
        LeftControllers().push_back(std::move(controller));
        return;
    }
    controller.reset();
}

nr::NRController* NorvanePluginAudioProcessor::CreateController()
{
    RunOnMessageThread([this] { MakeController(); });
    return controller.get();
}

void NorvanePluginAudioProcessor::MakeController()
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
    controller->PublishIdea();
}

void NorvanePluginAudioProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    if (controller == nullptr)
        (void)CreateController();
    followHostTimeline = nr::Config().GetFollowHostTimeline();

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
    ReportLatency(CurrentLatency());
    if (nr::IEngine* engine = controller->GetEngine())
    {
        const std::lock_guard<std::recursive_mutex> lock(engine->GetMutex());
        (void)engine->SetAudioFormat(format);
        if (engine->IsStarted())
            (void)engine->Stop();
        (void)engine->Start();
    }
    // A host may play the first block it gives at once (an export right after the plug-in is made or prepared
    // again): the idea must then sound as after any stop, not from its effects' state after a reset.
    RunOnMessageThread([this] { SettleOpenIdea(); });
}

void NorvanePluginAudioProcessor::SettleOpenIdea()
{
    // An idea's effects begin at a reset state: the limiter's gain filter at 0, from which the output would fade
    // in over about 20 ms (and overshoot), and the settings gliding from their defaults. Blocks of silence
    // bring them to rest; a host that plays the first block at once would hear the difference in that sound
    // and, through the limiter's slowly turning gain, in the whole export after it.
    if (controller == nullptr)
        return;
    nr::IEngine* engine = controller->GetEngine();
    nr::NRDocument* document = controller->GetDocument();
    nr::Idea* idea = document != nullptr ? document->GetIdea() : nullptr;
    if (engine == nullptr || idea == nullptr)
        return;
    const std::lock_guard<std::recursive_mutex> lock(engine->GetMutex());
    if (nr::IdeaSink* sink = idea->GetIdeaSink())
        sink->SettleParameters();
    for (int i = 0; i < idea->GetNumTracks(); ++i)
        if (nr::Track* track = idea->GetTrack(i); track != nullptr && track->GetTrackSource() != nullptr)
            track->GetTrackSource()->SettleParameters();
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
    // A host may cancel its audio thread at any instruction (HostThreadCancel): the block runs with the
    // thread's cancellation held off, and a cancel that came meanwhile acts here, in a frame that may be
    // unwound. The saved state is kept in a member, not in this frame: a frame left by that unwind holds no local
    // whose guard bytes the address sanitizer would still find set.
    hostCancel.HoldOff();
    ProcessHostBlock(buffer);
    hostCancel.PutBack();
}

void NorvanePluginAudioProcessor::ProcessHostBlock(juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    // Every block, silent or not: the host's position moves on whatever this block does.
    ReadHostTransport(n);
    if (controller == nullptr)
        return; // the host hears its own input
    nr::IEngine* engine = controller->GetEngine();
    if (engine == nullptr)
        return;
    engine->SetRendersOffline(isNonRealtime()); // an export may wait for the takes' files

    const int inputs = getMainBusNumInputChannels();
    const int outputs = std::min(getMainBusNumOutputChannels(), buffer.getNumChannels());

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

void NorvanePluginAudioProcessor::ReadHostTransport(int numSamples)
{
    const bool wasPlaying = host.known && host.playing;
    const std::int64_t before = host.position;
    const int beforeLength = host.blockLength;
    if (wasPlaying)
        host.position += beforeLength;
    host.blockLength = numSamples;

    juce::AudioPlayHead* playHead = getPlayHead();
    const auto position = playHead != nullptr ? playHead->getPosition() : juce::nullopt;
    if (!position.hasValue())
        return;
    if (const auto time = position->getTimeInSamples())
    {
        // The host says again where the block before began although that block played: it plays this plug-in
        // early by its latency. Anything else that differs from where the host should be now is a move.
        if (wasPlaying && position->getIsPlaying() && *time + host.lead == before &&
            host.lead + beforeLength <= reportedLatency.load(std::memory_order_relaxed))
            host.lead += beforeLength;
        else if (*time + host.lead != host.position)
            host.lead = 0;
        host.position = *time + host.lead;
        host.known = true;
    }
    host.playing = position->getIsPlaying();
    if (!host.playing && host.lead != 0)
    {
        host.position -= host.lead; // a stopped host is followed to where it says it stands
        host.lead = 0;
    }
    if (const auto bpm = position->getBpm())
        host.bpm = *bpm;
    if (const auto signature = position->getTimeSignature())
    {
        host.hasSignature = true;
        host.numerator = signature->numerator;
        host.denominator = signature->denominator;
    }
}

void NorvanePluginAudioProcessor::SyncWithHost(bool& process)
{
    nr::IEngine* engine = controller != nullptr ? controller->GetEngine() : nullptr;
    nr::ITransport* transport = engine != nullptr ? engine->GetTransport() : nullptr;
    nr::ITimeManager* time = engine != nullptr ? engine->GetTimeManager() : nullptr;
    if (time != nullptr)
    {
        // Decided here, before the block renders: a take the message thread starts while this block runs must
        // not begin in it when the host stands (the block would tick the idea's clock without the host, and the
        // seek back to the host's place in the next block would then end the take as the user's move).
        time->HoldTakeStart(getPlayHead() != nullptr && !(host.known && host.playing));
    }
    if (getPlayHead() == nullptr || transport == nullptr || time == nullptr)
        return;

    const bool rec = time->IsRecording();
    const bool offline = isNonRealtime();
    const bool follow = offline || followHostTimeline;
    if (!rec)
    {
        hideBlurbRequested = true;
        recordingSynced = false;
    }
    if (!follow && !rec)
    {
        // Nothing follows the host now. A transport that following started (an offline export follows the
        // host whatever the setting) stops with it; playback the user started is left alone.
        if (transport->IsRunning() && transport->GetStartMode() != 0)
        {
            (void)transport->Stop();
            lastHostPosition = -1;
        }
        return;
    }
    // Without an idea there is nothing to follow or record: the transport is left alone.
    const nr::PublishedIdea idea = controller->GetPublishedIdea();
    if (!idea.IsOpen())
        return;
    if (!host.known)
    {
        // The host never said where it is: as far as anyone can tell it stands, and a take waits for it.
        if (rec)
            process = false;
        return;
    }

    const std::int64_t p = host.position;
    const bool playing = host.playing;
    process = !(p < 0 || (rec && !playing));

    std::int64_t t = 0;
    (void)transport->GetPosition(&t);
    const nr::Time hostTime = nr::Time::Samples(std::max<std::int64_t>(0, p));

    bool jump = false;
    if (playing)
    {
        if (!rec && !offline && host.bpm > 0.0 && host.hasSignature && idea.displayMode == nr::kDisplayMode_Idea)
        {
            const nr::TimeSignature own = time->GetCurrentTimeSignature();
            const bool differs = time->GetCurrentTempo() != host.bpm || own.GetBeatsPerMeasure() != host.numerator ||
                                 own.GetBeatNote() != host.denominator;
            const int seconds = differs ? int(idea.seconds) : 0;
            if (askTempoQuestion.load() && seconds == 0 && !followHostTempo.load() && !tempoQuestionPending.load() &&
                differs)
            {
                tempoQuestionPending = true;
                tempoQuestionRequested = true;
            }
            if (followHostTempo.load() && seconds == 0 && differs)
            {
                hostTempo = host.bpm;
                hostNumerator = host.numerator;
                hostDenominator = host.denominator;
                hostTempoRequested = true;
            }
        }

        if (follow)
        {
            if (rec && recordingSynced)
            {
                // A host's position wavers against the blocks it plays (a driver that skips cycles moves it on,
                // one that repeats a cycle moves it back): the idea follows, and the take goes on with its
                // samples where the host played them (a skip leaves silence, a repeat writes over). Only a move
                // back beyond the tolerance, or on beyond what a take follows, is a locate, which ends the take.
                // The idea's clock is set rather than sought: the view takes a seek during a take for the
                // user's, which ends it.
                if (t != p && p >= 0)
                {
                    if (p > t ? p - t > SkipTolerance() : t - p > RecordingTolerance())
                        jump = true;
                    else
                    {
                        time->SetTimelineClockTime(hostTime);
                        lastHostPosition = p;
                    }
                }
            }
            else if (rec)
            {
                // The take starts where the host plays. An idea already following the playing host (Record
                // clicked while it plays) follows a small difference as during the take rather than seeking, so
                // that the take lies where the idea played (and the user heard it). A seek still pending would
                // move the take away from the host in this block's tick: a click into the tracks while the take
                // waited (the transport runs then, and no block ticks it) or since the last block. The seek to the
                // host replaces it.
                const bool pending = HasPendingSeek(*transport);
                if (t != p || pending)
                {
                    if (!pending && transport->GetStartMode() != 0 && p >= 0 &&
                        std::llabs(t - p) <= RecordingTolerance())
                        time->SetTimelineClockTime(hostTime);
                    else
                        (void)transport->Seek(hostTime, false, true);
                    lastHostPosition = p;
                }
            }
            else if (t != p || !transport->IsRunning())
            {
                // Also when the positions agree but the transport stands: the host has just started from where
                // the idea stands.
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
        const std::int64_t standing = hostTime.int64();
        if (rec && !recordingSynced && follow && t != standing)
        {
            // A take waits for the host: the idea stands where the host stands, also after the user moved it,
            // so that the take begins there without a seek once the host plays.
            (void)transport->Seek(hostTime, false, true);
            lastHostPosition = p;
        }
        else if (!transport->IsRunning() && follow && t != p && p != lastHostPosition)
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

void NorvanePluginAudioProcessor::timerCallback()
{
    HandleAudioThreadRequests();
    KeepHostAndUserInformed();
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
            (void)controller->ShowMessageBox(nr::kBoxButtons_YesNo, nr::kBoxIcon_Question, kTempoQuestionTitle,
                                             kTempoQuestionText,
                                             [token](int answer)
                                             {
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
        const nr::TimeSignature signature(hostNumerator.load(), hostDenominator.load());
        {
            const std::lock_guard<std::recursive_mutex> lock(engine->GetMutex());
            const nr::TimeSignature own = engine->GetTimeManager()->GetCurrentTimeSignature();
            if (own.GetBeatsPerMeasure() != signature.GetBeatsPerMeasure() ||
                own.GetBeatNote() != signature.GetBeatNote())
                engine->GetTimeManager()->SetCurrentTimeSignature(signature);
        }
        if (engine->GetTimeManager()->GetCurrentTempo() != hostTempo.load())
            (void)controller->SetTempo(hostTempo.load(), true);
    }
}

void NorvanePluginAudioProcessor::KeepHostAndUserInformed()
{
    if (controller == nullptr)
        return;
    // The view also changes its display mode by itself: the audio thread hears of it from here.
    controller->PublishIdea();

    ReportLatency(CurrentLatency());

    juce::Uuid open;
    if (controller->GetIdeaUuid(open) == nr::kResult_Success && !open.isNull())
        heldIdea.reset(); // an idea of this instance's own replaces the one it held for the host
    if (heldIdea != nullptr && (heldIdeaMissing || heldIdeaInUse) && ++missingIdeaTicks >= kMissingIdeaLookTicks)
    {
        missingIdeaTicks = 0;
        if (heldIdeaMissing)
            OpenMissingIdeaWhenBack();
        else
            OpenIdeaInUseOnceFree();
    }
    if (heldIdeaUntold && heldIdea != nullptr && controller->GetMainComponent() != nullptr)
    {
        heldIdeaUntold = false;
        if (heldIdeaMissing)
            (void)controller->ShowMessageBox(nr::kBoxButtons_Ok, nr::kBoxIcon_Warning, kIdeaNotHereTitle,
                                             "The idea '" + heldIdea->name + "' that this project uses is not on " +
                                                 "this computer. The project keeps it, and it opens here once it " +
                                                 "is back (after a sync, or when the project is loaded again).",
                                             [](int) {});
        else
            (void)controller->ShowMessageBox(nr::kBoxButtons_Ok, nr::kBoxIcon_Warning, "Idea In Use",
                                             "Cannot open idea '" + heldIdea->name +
                                                 "' because it is already in use by another Norvane instance.",
                                             [](int) {});
    }
}

void NorvanePluginAudioProcessor::OpenMissingIdeaWhenBack()
{
    const juce::File document = heldIdea->DocumentIn(nr::ToJuceFile(nr::Config().GetIdeasRoot()));
    if (!document.existsAsFile())
        return;
    // A sync that is downloading it writes the audio and the document: the idea opens once it is done.
    if (nr::ICloudSyncController* cloud = controller->GetCloudSync();
        cloud != nullptr && cloud->IsIdeaSyncing(heldIdea->uuid))
        return;
    nr::dbg_message("NorvanePluginAudioProcessor -- the idea named by the host's state is back: " + heldIdea->fileName);
    const nr::PluginStateBlock state = *heldIdea;
    OpenHostIdea(state, document);
}

void NorvanePluginAudioProcessor::OpenIdeaInUseOnceFree()
{
    // Still open in another instance, or still written by a save or job of one (a controller kept past its
    // teardown): looked at again later.
    if (nr::IdeaLocks::IsTracked(heldIdea->uuid) || nr::IdeaLocks::IsBeingWritten(heldIdea->uuid))
        return;
    const juce::File document = heldIdea->DocumentIn(nr::ToJuceFile(nr::Config().GetIdeasRoot()));
    if (!document.existsAsFile())
        return;
    nr::dbg_message("NorvanePluginAudioProcessor -- the idea named by the host's state is free: " + heldIdea->fileName);
    const nr::PluginStateBlock state = *heldIdea;
    OpenHostIdea(state, document);
}

std::int64_t NorvanePluginAudioProcessor::RecordingTolerance() const
{
    const std::int64_t blocks = std::int64_t(kRecordingToleranceBlocks) * std::max(1, previousBlockLength);
    const std::int64_t time = std::int64_t(format.sampleRate * kRecordingToleranceSeconds);
    return std::max(blocks, time);
}

std::int64_t NorvanePluginAudioProcessor::SkipTolerance() const
{
    const auto skip = std::int64_t(format.sampleRate * nr::AudioRecorderSource::kSkipSeconds);
    return std::max(RecordingTolerance(), skip);
}

int NorvanePluginAudioProcessor::CurrentLatency() const
{
    using namespace nr;
    IProcessorParameter* active = nullptr;
    IProcessorParameter* clip = nullptr;
    if (controller == nullptr ||
        controller->GetMasterParameter({kBlockType_Limiter, SustainerParameter::kActive, 0}, active) !=
            kResult_Success ||
        controller->GetMasterParameter({kBlockType_Limiter, SustainerParameter::kClip, 0}, clip) != kResult_Success ||
        active == nullptr || clip == nullptr)
        return getLatencySamples(); // no idea: nothing is heard through a limiter, and the host keeps its value
    return active->GetValue() > 0.5 && clip->GetValue() > 1.5 ? kLimiterLookAheadSamples : 0;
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

juce::Point<int> NorvanePluginAudioProcessor::GetKeptEditorSize() const
{
    if (controller != nullptr)
    {
        const juce::Rectangle<int> kept = controller->GetViewBounds();
        return {kept.getWidth(), kept.getHeight()};
    }
    nr::PluginStateBlock state;
    if (pendingState.getSize() > 0 && state.Read(pendingState.getData(), pendingState.getSize()) && state.hasViewData)
        return {state.width, state.height};
    return {};
}

void NorvanePluginAudioProcessor::getStateInformation(juce::MemoryBlock& destination)
{
    RunOnMessageThread([this, &destination] { WriteState(destination); });
}

void NorvanePluginAudioProcessor::WriteState(juce::MemoryBlock& destination)
{
    if (controller == nullptr)
    {
        // State that arrived before the controller is handed back as it came; without any, nothing is written.
        if (pendingState.getSize() > 0)
            destination.replaceAll(pendingState.getData(), pendingState.getSize());
        return;
    }
    nr::PluginStateBlock state;
    juce::Uuid idea;
    if (controller->GetIdeaUuid(idea) == nr::kResult_Success && !idea.isNull())
    {
        (void)controller->GetIdeaName(state.name);
        state.uuid = idea;
        const std::string path = controller->GetDocumentPath();
        state.fileName = path.empty() ? std::string() : nr::ToJuceFile(path).getFileName().toStdString();
    }
    else if (heldIdea != nullptr)
    {
        state.name = heldIdea->name;
        state.uuid = heldIdea->uuid;
        state.fileName = heldIdea->fileName;
    }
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
        nr::dbg_message(
            "ERROR: NorvanePluginAudioProcessor::setStateInformation -- the host's state is not ours; ignored");
        return;
    }
    if (controller == nullptr)
    {
        pendingState.replaceAll(data, std::size_t(sizeInBytes));
        return;
    }
    int latency = 0;
    RunOnMessageThread(
        [this, data, sizeInBytes, &latency]
        {
            ApplyState(data, sizeInBytes);
            latency = CurrentLatency();
        });
    // The idea the state opened has its own latency. A host reads it once the state is set and may export at
    // once: it is reported here, before the host's call returns, not at the timer's next tick, which comes only
    // when the message thread gets round to it. From the host's thread, so that the wrapper tells the host of
    // the change afterwards rather than calling it back while it waits for this call.
    ReportLatency(latency);
}

void NorvanePluginAudioProcessor::ReportLatency(int latency)
{
    if (latency != getLatencySamples())
        setLatencySamples(latency);
    reportedLatency = latency;
}

void NorvanePluginAudioProcessor::ApplyState(const void* data, int sizeInBytes)
{
    nr::PluginStateBlock state;
    if (controller == nullptr || !state.Read(data, std::size_t(sizeInBytes)))
        return;
    const juce::File ideasRoot = nr::ToJuceFile(nr::Config().GetIdeasRoot());
    const juce::File document = state.DocumentIn(ideasRoot);
    if (document.existsAsFile())
        OpenHostIdea(state, document);
    else if (!state.fileName.empty())
    {
        nr::dbg_message("NorvanePluginAudioProcessor::ApplyState -- the idea named by the host's state is not here: " +
                        state.fileName);
        // Its folder may come back (a sync, a backup restored, a disk mounted): unless an idea is open here, the
        // project keeps naming it, the user hears of it, and it opens once it is there.
        juce::Uuid open;
        const bool ideaOpen = controller->GetIdeaUuid(open) == nr::kResult_Success && !open.isNull();
        if (document != juce::File() && !ideaOpen)
        {
            heldIdea = std::make_unique<nr::PluginStateBlock>(state);
            heldIdeaMissing = true;
            heldIdeaInUse = false;
            heldIdeaUntold = true;
            missingIdeaTicks = 0;
        }
    }
    if (state.hasViewData)
    {
        controller->SetViewBounds(state.x, state.y, state.width, state.height);
        controller->SetDisplayMode(state.displayMode);
    }
}

void NorvanePluginAudioProcessor::OpenHostIdea(const nr::PluginStateBlock& state, const juce::File& document)
{
    const nr::Result loaded =
        controller->CreateOrLoadModel(document.getFullPathName().toStdString(), true, state.uuid, true);
    heldIdeaInUse = false;
    if (loaded == nr::kResult_Duplicate || loaded == nr::kResult_Busy)
    {
        // Two instances never edit one idea, nor does one while a save of it is still being written. This one
        // keeps naming it in the host's state, so that the project does not lose it, tells the user once its
        // editor is open (unless the controller told already), and opens it once this process has let go of it
        // (another process's hold is not looked at again).
        nr::dbg_message("NorvanePluginAudioProcessor -- the idea '" + state.name + "' (" + state.fileName +
                        ") is in use: not opened here, but kept in the host's state");
        const bool toldBefore = heldIdea != nullptr && !heldIdeaMissing && heldIdea->uuid == state.uuid;
        const bool told = loaded == nr::kResult_Busy && controller->GetMainComponent() != nullptr;
        heldIdea = std::make_unique<nr::PluginStateBlock>(state);
        heldIdeaMissing = false;
        heldIdeaInUse = nr::IdeaLocks::IsTracked(state.uuid) || nr::IdeaLocks::IsBeingWritten(state.uuid);
        if (!toldBefore)
            heldIdeaUntold = !told;
    }
    else if (loaded == nr::kResult_Success)
    {
        heldIdea.reset();
        heldIdeaUntold = false;
        SettleOpenIdea(); // a host may play it at once
    }
    else
    {
        // The controller told the user why; the project still names the idea, which is not tried again.
        heldIdea = std::make_unique<nr::PluginStateBlock>(state);
        heldIdeaMissing = false;
        heldIdeaUntold = false;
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
