#include "PluginTestSupport.h"
#include "plugin/NorvanePluginAudioProcessor.h"
#include "plugin/PluginStateBlock.h"

#include "ChildProcess.h"
#include "FakeMainView.h"
#include "MessageLoop.h"
#include "TestSupport.h"
#include "controller/NRController.h"
#include "engine/AudioRecorderSource.h"
#include "engine/Engine.h"
#include "engine/clips/ReadAheadThread.h"
#include "foundation/basics/JuceText.h"
#include "foundation/basics/ProgramKind.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/IDSPBlock.h"
#include "interfaces/IEngine.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ITransport.h"
#include "interfaces/ViewKinds.h"
#include "model/Idea.h"
#include "model/NRDocument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using nr::PluginStateBlock;

namespace
{

/** The lag (within ±maxLag) at which the export's samples [from, to) match the take's noise best: 0 when the
    take lies at the host's positions, n when it lies n samples early. */
int BestLag(const std::vector<float>& exported, const std::vector<float>& noise, std::int64_t from, std::int64_t to,
            int maxLag)
{
    int bestLag = 0;
    double best = 0.0;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        for (std::int64_t i = from; i < to; ++i)
            sum += double(exported[size_t(i)]) * noise[size_t(i + lag)];
        if (sum > best)
        {
            best = sum;
            bestLag = lag;
        }
    }
    return bestLag;
}

/** A host's play head whose position the test sets. A VST3 host reports its position in every block; an LV2
    host may report it only in a block after it changed (jalv does): then the head says nothing in the others. */
class FakePlayHead : public juce::AudioPlayHead
{
public:
    FakePlayHead() = default;
    explicit FakePlayHead(bool onlyChanges) : reportsOnlyChanges(onlyChanges) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (reportsOnlyChanges && !changed)
            return {};
        PositionInfo info;
        info.setTimeInSamples(position);
        info.setIsPlaying(playing);
        info.setBpm(bpm);
        info.setTimeSignature(TimeSignature{numerator, denominator});
        return info;
    }

    void Play(std::int64_t from)
    {
        position = from;
        playing = true;
        changed = true;
    }
    void Stop()
    {
        playing = false;
        changed = true;
    }
    void Locate(std::int64_t to)
    {
        position = to;
        changed = true;
    }
    /** The host's block of n samples has passed. */
    void Advance(int n)
    {
        if (playing)
            position += n;
        changed = false;
    }

    std::int64_t position = 0;
    bool playing = false;
    double bpm = 120.0;
    int numerator = 4;
    int denominator = 4;

private:
    bool reportsOnlyChanges = false;
    bool changed = true; // the first block tells where the host stands
};

/** Counts what the idea's transport is told to do. */
class TransportCounter : public nr::ITransport::Listener
{
public:
    void SetTransportTime(const nr::Time&) override { ++moves; }
    void TransportLocated(const nr::Time&) override { ++moves; }
    void TransportResumed() override {}
    void TransportStart() override { ++starts; }
    void TransportStop() override { ++stops; }

    int starts = 0, stops = 0, moves = 0;
};

void Pump(int ms = 30)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

class PluginProcessorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // As in a host: no controller of this process opens an audio device.
        nr::SetProgramKind(nr::ProgramKind::Plugin);
        nr::Config().SetFollowHostTimeline(false);
    }
    void TearDown() override
    {
        Pump();
        nr::Config().SetFollowHostTimeline(false); // a failed test leaves it as it found it too
        nr::SetProgramKind(nr::ProgramKind::Standalone);
    }

    /** Prepares the processor as a host would, starts its controller (what the first editor does) and gives it
        the play head. */
    static void Prepare(NorvanePluginAudioProcessor& processor, FakePlayHead& head, int block = 512)
    {
        processor.setPlayHead(&head);
        processor.setRateAndBufferSizeDetails(48000.0, block);
        processor.prepareToPlay(48000.0, block);
        ASSERT_NE(processor.GetController(), nullptr);
        (void)processor.GetController()->StartupController();
    }

    /** Prepare, then a new idea opened in the processor. */
    static void PrepareWithNewIdea(NorvanePluginAudioProcessor& processor, FakePlayHead& head)
    {
        ASSERT_NO_FATAL_FAILURE(Prepare(processor, head));
        ASSERT_EQ(processor.GetController()->NewIdea(false), nr::kResult_Success);
    }

    static void Block(NorvanePluginAudioProcessor& processor, FakePlayHead& head, int n, float value = 0.25f)
    {
        juce::AudioBuffer<float> buffer(2, n);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(c), value, n);
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
        head.Advance(n);
        lastBlock = std::move(buffer);
    }

    static nr::ITransport* TransportOf(NorvanePluginAudioProcessor& processor)
    {
        return processor.GetController()->GetEngine()->GetTransport();
    }
    static std::int64_t PositionOf(NorvanePluginAudioProcessor& processor)
    {
        std::int64_t position = -1;
        (void)TransportOf(processor)->GetPosition(&position);
        return position;
    }

    /** An idea saved in the ideas root by a controller that is gone again: its uuid and document path. */
    static std::pair<juce::Uuid, std::string> SavedIdea() { return nr::test::SavedIdea(); }

    /** Records an idea whose take is seeded noise (±0.2, kTakeLength samples from the host's 0) through the
        plug-in, with the master reverb off, saves it and gives the host's state naming it. */
    static void RecordNoiseSession(int block, std::int64_t takeLength, std::vector<float>& noise,
                                   juce::MemoryBlock& session, bool limiter = true)
    {
        noise.assign(size_t(takeLength + block), 0.0f);
        juce::Random random(51);
        for (float& sample : noise)
            sample = random.nextFloat() * 0.4f - 0.2f;
        {
            nr::Config().SetFollowHostTimeline(true);
            FakePlayHead head;
            NorvanePluginAudioProcessor processor;
            Prepare(processor, head, block);
            nr::NRController* controller = processor.GetController();
            ASSERT_EQ(controller->NewIdea(true), nr::kResult_Success);
            ASSERT_EQ(controller->SetMasterPreset(nr::kBlockType_Reverb, "Off"), nr::kResult_Success);
            ASSERT_EQ(controller->SelectTrack(0), nr::kResult_Success);
            ASSERT_EQ(controller->StartRecording(0), nr::kResult_Success);
            head.Play(0);
            while (head.position < takeLength)
            {
                juce::AudioBuffer<float> buffer(2, block);
                for (int c = 0; c < 2; ++c)
                    juce::FloatVectorOperations::copy(buffer.getWritePointer(c), noise.data() + head.position, block);
                juce::MidiBuffer midi;
                processor.processBlock(buffer, midi);
                head.Advance(block);
            }
            head.Stop();
            Block(processor, head, block, 0.0f);
            processor.HandleAudioThreadRequests();
            ASSERT_FALSE(controller->IsRecording());
            if (!limiter)
                ASSERT_EQ(controller->SetMasterPreset(nr::kBlockType_Limiter, "Off"), nr::kResult_Success);
            ASSERT_EQ(controller->SaveModel(controller->GetDocumentPath()), nr::kResult_Success);
            processor.getStateInformation(session);
            // The user's own setting: only an export follows the host.
            nr::Config().SetFollowHostTimeline(false);
        }
        Pump();
    }

    static inline juce::AudioBuffer<float> lastBlock;
};

} // namespace

TEST_F(PluginProcessorTest, BusLayoutsAndAHostThatPlaysBeforePreparingHearsItsInput)
{
    NorvanePluginAudioProcessor processor;
    FakePlayHead head;
    processor.setPlayHead(&head);
    Block(processor, head, 64);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(lastBlock.getSample(c, i), 0.25f);

    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool supported;
    };
    const Case cases[] = {{Set::mono(), Set::mono(), true},
                          {Set::stereo(), Set::stereo(), true},
                          {Set::mono(), Set::stereo(), false},
                          {Set::stereo(), Set::mono(), false},
                          {Set::create5point1(), Set::create5point1(), false}};
    for (const Case& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(processor.checkBusesLayoutSupported(layout), c.supported)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST_F(PluginProcessorTest, StateRestoredBeforeTheControllerIsKeptAppliedLaterAndSavedAgain)
{
    const auto [idea, path] = SavedIdea();
    PluginStateBlock state;
    state.name = "Saved";
    state.uuid = idea;
    state.fileName = nr::ToJuceFile(path).getFileName().toStdString();
    state.hasViewData = true;
    state.x = 0;
    state.y = 0;
    state.width = 700;
    state.height = 500;
    state.displayMode = 1;
    const juce::MemoryBlock block = state.Write();

    FakePlayHead head;
    {
        NorvanePluginAudioProcessor processor;
        processor.setStateInformation(block.getData(), int(block.getSize()));
        juce::MemoryBlock before;
        processor.getStateInformation(before);
        EXPECT_EQ(before, block) << "a project saved before the plug-in ran keeps its idea";

        Prepare(processor, head);
        juce::Uuid open;
        ASSERT_EQ(processor.GetController()->GetIdeaUuid(open), nr::kResult_Success);
        EXPECT_EQ(open, idea);

        juce::MemoryBlock after;
        processor.getStateInformation(after);
        PluginStateBlock read;
        ASSERT_TRUE(read.Read(after.getData(), after.getSize()));
        EXPECT_EQ(read.uuid, idea);
        EXPECT_EQ(read.fileName, state.fileName);
        EXPECT_EQ(read.width, 700);
        EXPECT_EQ(read.height, 500);
        EXPECT_EQ(read.displayMode, 1);

        // A second instance restoring the same project may not open the idea the first one has open.
        NorvanePluginAudioProcessor second;
        FakePlayHead secondHead;
        second.setStateInformation(after.getData(), int(after.getSize()));
        Prepare(second, secondHead);
        juce::Uuid secondOpen;
        EXPECT_TRUE(second.GetController()->GetIdeaUuid(secondOpen) != nr::kResult_Success || secondOpen.isNull());
    }

    // Once the first instance is gone, its saved state opens the idea in a new one.
    NorvanePluginAudioProcessor reopened;
    reopened.setStateInformation(block.getData(), int(block.getSize()));
    Prepare(reopened, head);
    juce::Uuid open;
    ASSERT_EQ(reopened.GetController()->GetIdeaUuid(open), nr::kResult_Success);
    EXPECT_EQ(open, idea);
}

TEST_F(PluginProcessorTest, HostileStateNeverTouchesTheOpenIdea)
{
    FakePlayHead head;
    NorvanePluginAudioProcessor processor;
    ASSERT_NO_FATAL_FAILURE(PrepareWithNewIdea(processor, head));
    juce::Uuid open;
    ASSERT_EQ(processor.GetController()->GetIdeaUuid(open), nr::kResult_Success);

    PluginStateBlock hostile;
    hostile.uuid = juce::Uuid("00112233445566778899aabbccddeeff");
    for (const char* name : {"../../../../etc/passwd", "00112233445566778899aabbccddeeff/../x.nr"})
    {
        hostile.fileName = name;
        const juce::MemoryBlock block = hostile.Write();
        processor.setStateInformation(block.getData(), int(block.getSize()));
    }
    const std::uint8_t garbage[] = {0x56, 0x43, 0x32, 0x21, 0xff, 0xff, 0xff, 0x7f, '<'};
    processor.setStateInformation(garbage, int(sizeof(garbage)));

    juce::Uuid still;
    ASSERT_EQ(processor.GetController()->GetIdeaUuid(still), nr::kResult_Success);
    EXPECT_EQ(still, open);
}

TEST_F(PluginProcessorTest, FollowingTheHostStartsStopsAndMovesTheTransport)
{
    for (const bool follow : {false, true})
    {
        nr::Config().SetFollowHostTimeline(follow);
        FakePlayHead head;
        NorvanePluginAudioProcessor processor;
        ASSERT_NO_FATAL_FAILURE(PrepareWithNewIdea(processor, head));
        nr::ITransport* transport = TransportOf(processor);

        // Host stopped: moving its cursor moves the idea once (follow on only).
        head.position = 96000;
        Block(processor, head, 512);
        EXPECT_EQ(PositionOf(processor), follow ? 96000 : 0) << follow;
        EXPECT_FALSE(transport->IsRunning());

        // Host plays: the transport follows it, started by following (mode 1), and keeps in step.
        head.playing = true;
        head.position = 48000;
        Block(processor, head, 512);
        EXPECT_EQ(transport->IsRunning(), follow) << follow;
        if (follow)
        {
            EXPECT_EQ(transport->GetStartMode(), 1);
            for (int i = 0; i < 4; ++i)
                Block(processor, head, 512);
            EXPECT_EQ(PositionOf(processor), head.position);
        }

        // Host stops: a transport that followed it stops too.
        head.playing = false;
        Block(processor, head, 512);
        EXPECT_FALSE(transport->IsRunning()) << follow;
        nr::Config().SetFollowHostTimeline(false);
    }
}

TEST_F(PluginProcessorTest, ARecordingWaitsForTheHostAndEndsWhenTheHostStops)
{
    nr::Config().SetFollowHostTimeline(true);
    FakePlayHead head;
    NorvanePluginAudioProcessor processor;
    Prepare(processor, head);
    nr::NRController* controller = processor.GetController();
    ASSERT_EQ(controller->NewIdea(true), nr::kResult_Success);
    ASSERT_EQ(controller->SelectTrack(0), nr::kResult_Success);
    ASSERT_EQ(controller->StartRecording(0), nr::kResult_Success);
    ASSERT_TRUE(controller->IsRecording());

    // The host does not play: the block is silent and the clock stands.
    const std::int64_t before = PositionOf(processor);
    for (int i = 0; i < 3; ++i)
        Block(processor, head, 512);
    EXPECT_EQ(PositionOf(processor), before);
    EXPECT_EQ(lastBlock.getMagnitude(0, 512), 0.0f);

    // The host plays from 2 s: the transport jumps there and the recording runs with it.
    head.playing = true;
    head.position = 96000;
    for (int i = 0; i < 20; ++i)
        Block(processor, head, 512);
    EXPECT_EQ(PositionOf(processor), head.position);
    EXPECT_TRUE(controller->IsRecording());

    // The host stops: the take ends on the message thread, never on the audio thread.
    head.playing = false;
    Block(processor, head, 512);
    EXPECT_TRUE(controller->IsRecording()) << "stopping a take closes files: not on the audio thread";
    processor.HandleAudioThreadRequests();
    EXPECT_FALSE(controller->IsRecording());
    EXPECT_FALSE(TransportOf(processor)->IsRunning());
    EXPECT_FALSE(controller->IsTrackEmpty(0));
}

TEST_F(PluginProcessorTest, TheTempoQuestionIsAskedOnceAndYesTakesTheHostsTempo)
{
    nr::Config().SetFollowHostTimeline(true);
    FakePlayHead head;
    head.bpm = 90.0;
    head.numerator = 3;
    head.denominator = 4;
    NorvanePluginAudioProcessor processor;
    Prepare(processor, head);
    nr::NRController* controller = processor.GetController();
    nr::test::FakeMainView view;
    view.holdAnswers = true;
    controller->SetMainComponent(&view);
    ASSERT_EQ(controller->NewIdea(false), nr::kResult_Success);
    controller->SetDisplayMode(nr::kDisplayMode_Idea);

    head.playing = true;
    Block(processor, head, 512);
    processor.HandleAudioThreadRequests();
    ASSERT_TRUE(nr::test::PumpUntil([&] { return !view.Boxes().empty(); }));
    for (int i = 0; i < 4; ++i) // while the question is on screen it is not asked again
    {
        Block(processor, head, 512);
        processor.HandleAudioThreadRequests();
    }
    const auto boxes = view.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, 2);
    EXPECT_EQ(boxes[0].icon, 1);
    EXPECT_EQ(boxes[0].title, NorvanePluginAudioProcessor::kTempoQuestionTitle);
    EXPECT_EQ(boxes[0].text, "This Idea's tempo/time signature is different than that of the current project.  "
                             "Would you like to change the Idea's tempo/time signature to match the host's project?");
    EXPECT_TRUE(processor.IsTempoQuestionPending());

    ASSERT_TRUE(view.AnswerBox(1));
    EXPECT_TRUE(processor.IsFollowingHostTempo());
    for (int i = 0; i < 3; ++i)
    {
        Block(processor, head, 512);
        processor.HandleAudioThreadRequests();
    }
    nr::ITimeManager* time = controller->GetEngine()->GetTimeManager();
    EXPECT_DOUBLE_EQ(time->GetCurrentTempo(), 90.0);
    EXPECT_EQ(time->GetCurrentTimeSignature().GetBeatsPerMeasure(), 3);
    EXPECT_EQ(view.Boxes().size(), 1u) << "asked once per instance";

    controller->SetMainComponent(nullptr);
}

TEST_F(PluginProcessorTest, AHostIsFollowedFromItsFirstPlayingBlockWhetherItReportsEveryBlockOrOnlyChanges)
{
    nr::Config().SetFollowHostTimeline(true);
    for (const bool onlyChanges : {false, true})
    {
        FakePlayHead head(onlyChanges);
        NorvanePluginAudioProcessor processor;
        ASSERT_NO_FATAL_FAILURE(PrepareWithNewIdea(processor, head));
        nr::ITransport* transport = TransportOf(processor);
        for (int i = 0; i < 3; ++i)
            Block(processor, head, 512);
        EXPECT_FALSE(transport->IsRunning()) << onlyChanges;

        // The host starts where the idea stands: the idea plays in step with it from the first block on.
        head.Play(0);
        for (int i = 0; i < 40; ++i)
        {
            Block(processor, head, 512);
            ASSERT_TRUE(transport->IsRunning()) << onlyChanges << " block " << i;
            ASSERT_EQ(PositionOf(processor), head.position) << onlyChanges << " block " << i;
        }

        // A jump of the host while it plays, reported once: the idea jumps with it and stays in step.
        head.Locate(240000);
        for (int i = 0; i < 10; ++i)
            Block(processor, head, 257);
        EXPECT_EQ(PositionOf(processor), head.position) << onlyChanges;

        // The host stops, reported once: the idea stops with it and stays stopped.
        head.Stop();
        for (int i = 0; i < 5; ++i)
            Block(processor, head, 512);
        EXPECT_FALSE(transport->IsRunning()) << onlyChanges;
    }
}

TEST_F(PluginProcessorTest, AHostThatPlaysThePluginEarlyByItsLatencyGetsTheIdeaAheadByThatMuchNotRestarted)
{
    // Ardour compensates a plug-in's latency by playing it that many samples before its own position moves:
    // when it plays from 0, a block of 8 samples says 0, and the blocks after say 0, 512, ... again.
    nr::Config().SetFollowHostTimeline(true);
    for (const bool onlyChanges : {false, true})
    {
        FakePlayHead head(onlyChanges);
        NorvanePluginAudioProcessor processor;
        ASSERT_NO_FATAL_FAILURE(PrepareWithNewIdea(processor, head));
        processor.KeepHostAndUserInformed();
        const int latency = processor.getLatencySamples();
        ASSERT_EQ(latency, 8);
        TransportCounter counter;
        ASSERT_EQ(TransportOf(processor)->AddListener(&counter), nr::kResult_Success);

        const auto playEarly = [&](std::int64_t from)
        {
            head.Play(from);
            Block(processor, head, latency);
            head.Locate(from);
            for (int i = 0; i < 20; ++i)
                Block(processor, head, 512);
        };
        // The idea starts once and runs ahead of the host by the latency: what the host hears of it, that much
        // later, lies where the host is.
        playEarly(0);
        EXPECT_EQ(counter.starts, 1) << onlyChanges;
        EXPECT_EQ(PositionOf(processor), head.position + latency) << onlyChanges;

        // A jump of the host is followed to where it says, and so is its early start from there.
        head.Locate(240000);
        Block(processor, head, 512);
        EXPECT_EQ(PositionOf(processor), head.position) << onlyChanges;
        head.Stop();
        Block(processor, head, 512);
        playEarly(96000);
        EXPECT_EQ(PositionOf(processor), head.position + latency) << onlyChanges;

        // Going back further than the latency is a move: the idea starts again from there.
        head.Stop();
        Block(processor, head, 512);
        head.Play(0);
        Block(processor, head, 512);
        head.Locate(0);
        Block(processor, head, 512);
        EXPECT_EQ(PositionOf(processor), head.position) << onlyChanges;
        (void)TransportOf(processor)->RemoveListener(&counter);
    }
}

TEST_F(PluginProcessorTest, ATakeWaitsForAHostThatReportsOnlyChangesAndLastsAsLongAsItPlays)
{
    constexpr int kBlock = 512;
    constexpr int kPlayedBlocks = 40;
    for (const bool follow : {false, true})
    {
        nr::Config().SetFollowHostTimeline(follow);
        FakePlayHead head(true);
        NorvanePluginAudioProcessor processor;
        Prepare(processor, head, kBlock);
        nr::NRController* controller = processor.GetController();
        ASSERT_EQ(controller->NewIdea(true), nr::kResult_Success);
        ASSERT_EQ(controller->SelectTrack(0), nr::kResult_Success);
        ASSERT_EQ(controller->StartRecording(0), nr::kResult_Success);

        // The host stands (it said so once): silence, the clock stands, the take waits.
        const std::int64_t before = PositionOf(processor);
        for (int i = 0; i < 30; ++i)
        {
            Block(processor, head, kBlock);
            ASSERT_EQ(lastBlock.getMagnitude(0, kBlock), 0.0f) << follow << " block " << i;
        }
        EXPECT_EQ(PositionOf(processor), before) << follow;

        // The host plays from 2 s, said once, for 40 blocks, then stops, said once.
        head.Play(96000);
        for (int i = 0; i < kPlayedBlocks; ++i)
            Block(processor, head, kBlock);
        head.Stop();
        Block(processor, head, kBlock);
        processor.HandleAudioThreadRequests();
        ASSERT_FALSE(controller->IsRecording()) << follow;

        // The take holds what the host played; it lies where the host played when followed, else where the
        // idea stood (its start).
        std::int64_t end = -1;
        ASSERT_EQ(controller->GetTrackEnd(0, end), nr::kResult_Success);
        EXPECT_EQ(end, (follow ? 96000 : 0) + std::int64_t(kPlayedBlocks) * kBlock) << follow;
    }
}

TEST_F(PluginProcessorTest, ATakeOfAHostThatSkipsAndRepeatsCyclesHoldsEveryBlockWhereTheHostPlayedIt)
{
    // A host driver that skips cycles moves the position it reports on against the blocks it plays, one that
    // repeats a cycle moves it back: jalv on JACK's dummy driver under load skips 512 to 2,048 samples, and 6,656
    // and 5,632 in its first cycles. The host's input names each frame it plays. The take lasts until the host
    // stops, and each of its samples holds the frame the host last played there: silence where it skipped.
    constexpr int kBlock = 512;
    constexpr int kPlayedBlocks = 10 * 48000 / kBlock;
    constexpr std::int64_t kHostStart = 96000;
    const std::int64_t moves[] = {6656, 5632, -512, 1024, 300, -256, 2048, -7, 512, -1024};
    const auto name = [](std::int64_t frame) { return float((frame % 16000) + 1) / 32768.0f; }; // exact in 16 bits
    nr::Config().SetFollowHostTimeline(true);
    FakePlayHead head;
    NorvanePluginAudioProcessor processor;
    Prepare(processor, head, kBlock);
    nr::NRController* controller = processor.GetController();
    ASSERT_EQ(controller->NewIdea(true), nr::kResult_Success);
    ASSERT_EQ(controller->SelectTrack(0), nr::kResult_Success);
    ASSERT_EQ(controller->StartRecording(0), nr::kResult_Success);

    std::vector<std::int64_t> played; // where each block played
    const auto play = [&]
    {
        juce::AudioBuffer<float> buffer(2, kBlock);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i)
                buffer.setSample(c, i, head.playing ? name(head.position + i) : 0.0f);
        if (head.playing)
            played.push_back(head.position);
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
        head.Advance(kBlock);
    };
    head.Play(kHostStart);
    for (int i = 0; i < kPlayedBlocks; ++i)
    {
        if (i % 7 == 3)
            head.position += moves[(i / 7) % std::size(moves)];
        play();
        if (i % 20 == 0)
            processor.HandleAudioThreadRequests(); // what the timer does meanwhile
        ASSERT_TRUE(controller->IsRecording()) << "the take ended at block " << i << " of " << kPlayedBlocks;
    }
    head.Stop();
    play();
    processor.HandleAudioThreadRequests();
    ASSERT_FALSE(controller->IsRecording());

    nr::AudioRecorderSource* recorder = controller->GetDocument()->GetIdea()->GetRecordingSource();
    const std::int64_t start = recorder->GetRecordStart();
    EXPECT_EQ(start, kHostStart);
    std::vector<std::int64_t> frames; // the frame each take sample should hold; -1: silence
    for (const std::int64_t at : played)
        for (int i = 0; i < kBlock; ++i)
        {
            const auto index = size_t(at + i - start);
            if (index >= frames.size())
                frames.resize(index + 1, -1);
            frames[index] = at + i;
        }
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(juce::File(recorder->GetFileName())));
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->lengthInSamples, std::int64_t(frames.size())) << "the take ends where the host stopped";
    juce::AudioBuffer<float> take(1, int(frames.size()));
    reader->read(&take, 0, take.getNumSamples(), 0, true, false);
    int misplaced = 0;
    std::int64_t firstMisplaced = -1;
    for (int i = 0; i < take.getNumSamples(); ++i)
        if (take.getSample(0, i) != (frames[size_t(i)] < 0 ? 0.0f : name(frames[size_t(i)])) && misplaced++ == 0)
            firstMisplaced = start + i;
    EXPECT_EQ(misplaced, 0) << "samples not where the host played them, the first at the host's frame "
                            << firstMisplaced;
    std::int64_t end = -1;
    ASSERT_EQ(controller->GetTrackEnd(0, end), nr::kResult_Success);
    EXPECT_EQ(end, start + std::int64_t(frames.size()));
}

TEST_F(PluginProcessorTest, ATakeEndsWhenTheHostLocatesWhileItPlays)
{
    // Back beyond a repeated cycle, or on far beyond a skipped one: the user's locate in the host.
    constexpr int kBlock = 512;
    nr::Config().SetFollowHostTimeline(true);
    FakePlayHead head;
    NorvanePluginAudioProcessor processor;
    Prepare(processor, head, kBlock);
    nr::NRController* controller = processor.GetController();
    ASSERT_EQ(controller->NewIdea(true), nr::kResult_Success);
    for (const std::int64_t locate : {-48000, 10 * 48000})
    {
        ASSERT_EQ(controller->SelectTrack(0), nr::kResult_Success);
        ASSERT_EQ(controller->StartRecording(0), nr::kResult_Success);
        head.Play(96000);
        for (int i = 0; i < 100; ++i)
            Block(processor, head, kBlock);
        processor.HandleAudioThreadRequests();
        ASSERT_TRUE(controller->IsRecording()) << locate;
        head.Locate(head.position + locate);
        Block(processor, head, kBlock);
        processor.HandleAudioThreadRequests();
        EXPECT_FALSE(controller->IsRecording()) << locate;
        head.Stop();
        Block(processor, head, kBlock);
        processor.HandleAudioThreadRequests();
    }
}

TEST_F(PluginProcessorTest, WithoutAnIdeaTheTransportIsLeftAloneWhileTheHostPlays)
{
    nr::Config().SetFollowHostTimeline(true);
    FakePlayHead head;
    NorvanePluginAudioProcessor processor;
    Prepare(processor, head);
    TransportCounter counter;
    ASSERT_EQ(TransportOf(processor)->AddListener(&counter), nr::kResult_Success);

    // Five seconds of host playback at 48 kHz.
    head.Play(48000);
    for (int i = 0; i < 469; ++i)
        Block(processor, head, 512);
    EXPECT_EQ(counter.starts, 0);
    EXPECT_EQ(counter.stops, 0);
    EXPECT_EQ(counter.moves, 0);

    // Once an idea is open, the idea joins the host: one start, then it runs in step.
    ASSERT_EQ(processor.GetController()->NewIdea(false), nr::kResult_Success);
    counter = TransportCounter();
    for (int i = 0; i < 50; ++i)
        Block(processor, head, 512);
    EXPECT_EQ(counter.starts, 1);
    EXPECT_EQ(PositionOf(processor), head.position);
    (void)TransportOf(processor)->RemoveListener(&counter);
}

TEST_F(PluginProcessorTest, AnInstanceRefusedTheHostsIdeaKeepsNamingItAndSaysSoOnceAViewIsThere)
{
    const auto [idea, path] = SavedIdea();
    PluginStateBlock state;
    state.name = "Shared Sketch";
    state.uuid = idea;
    state.fileName = nr::ToJuceFile(path).getFileName().toStdString();
    state.hasViewData = true;
    state.width = 700;
    state.height = 500;
    const juce::MemoryBlock block = state.Write();

    FakePlayHead head;
    juce::MemoryBlock secondsState;
    {
        NorvanePluginAudioProcessor first;
        first.setStateInformation(block.getData(), int(block.getSize()));
        Prepare(first, head);
        ASSERT_TRUE(first.GetController()->IsOpenIdea(idea));

        // A second instance restoring the same project may not open it, but its next saved state still names it.
        NorvanePluginAudioProcessor second;
        second.setStateInformation(block.getData(), int(block.getSize()));
        Prepare(second, head);
        EXPECT_FALSE(second.GetController()->IsOpenIdea(juce::Uuid::null()));
        second.getStateInformation(secondsState);
        PluginStateBlock saved;
        ASSERT_TRUE(saved.Read(secondsState.getData(), secondsState.getSize()));
        EXPECT_EQ(saved.uuid, idea);
        EXPECT_EQ(saved.fileName, state.fileName);
        EXPECT_EQ(saved.name, "Shared Sketch");

        // Nobody is told while there is no view to tell it in; the first view hears it once.
        nr::NRController* controller = second.GetController();
        second.KeepHostAndUserInformed();
        nr::test::FakeMainView view;
        controller->SetMainComponent(&view);
        for (int i = 0; i < 3; ++i)
            second.KeepHostAndUserInformed();
        (void)nr::test::PumpUntil([&] { return !view.Boxes().empty(); }, 5000);
        Pump(100);
        controller->SetMainComponent(nullptr);
        const auto boxes = view.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].kind, nr::kBoxButtons_Ok);
        EXPECT_EQ(boxes[0].icon, nr::kBoxIcon_Warning);
        EXPECT_EQ(boxes[0].title, "Idea In Use");
        EXPECT_EQ(boxes[0].text,
                  "Cannot open idea 'Shared Sketch' because it is already in use by another Norvane instance.");
    }

    // A later session restoring the refused instance's state finds the idea.
    NorvanePluginAudioProcessor later;
    later.setStateInformation(secondsState.getData(), int(secondsState.getSize()));
    Prepare(later, head);
    EXPECT_TRUE(later.GetController()->IsOpenIdea(idea));
}

TEST_F(PluginProcessorTest, AProjectWhoseIdeaIsNotHereKeepsNamingItSaysSoAndOpensItOnceItIsBack)
{
    // A session reopened while its idea's folder is away (deleted here but kept in the account, a backup not yet
    // restored, a disk not mounted yet).
    const auto [idea, path] = SavedIdea();
    const juce::File folder = nr::ToJuceFile(path).getParentDirectory();
    const juce::File away = folder.getSiblingFile("away");
    PluginStateBlock state;
    state.name = "Far Sketch";
    state.uuid = idea;
    state.fileName = nr::ToJuceFile(path).getFileName().toStdString();
    const juce::MemoryBlock block = state.Write();
    // Held, the reference is the state's own; once open, the idea names itself.
    const auto namesTheIdea = [&](NorvanePluginAudioProcessor& processor, const char* when, bool held = true)
    {
        juce::MemoryBlock saved;
        processor.getStateInformation(saved);
        PluginStateBlock read;
        ASSERT_TRUE(read.Read(saved.getData(), saved.getSize())) << when;
        EXPECT_EQ(read.uuid, idea) << when;
        EXPECT_EQ(read.fileName, state.fileName) << when;
        if (held)
            EXPECT_EQ(read.name, "Far Sketch") << when;
    };
    // The host's state arrives before the controller (a project loading) and after it (a preset restored).
    for (const bool beforeController : {true, false})
    {
        SCOPED_TRACE(beforeController ? "state before the controller" : "state after the controller");
        ASSERT_TRUE(folder.moveFileTo(away));
        FakePlayHead head;
        nr::test::FakeMainView view; // outlives the processor, whose controller may still name it
        NorvanePluginAudioProcessor processor;
        if (beforeController)
            processor.setStateInformation(block.getData(), int(block.getSize()));
        Prepare(processor, head);
        if (!beforeController)
            processor.setStateInformation(block.getData(), int(block.getSize()));
        nr::NRController* controller = processor.GetController();
        EXPECT_FALSE(controller->IsOpenIdea(idea));

        // Every save of the session keeps the reference, and the user hears of it once, in the editor.
        namesTheIdea(processor, "the first save");
        controller->SetMainComponent(&view);
        for (int i = 0; i < 30; ++i)
            processor.KeepHostAndUserInformed();
        (void)nr::test::PumpUntil([&] { return !view.Boxes().empty(); }, 5000);
        Pump(100);
        namesTheIdea(processor, "a later save");
        const auto boxes = view.Boxes();
        EXPECT_EQ(boxes.size(), 1u);
        if (!boxes.empty())
        {
            EXPECT_EQ(boxes[0].title, "Idea Not Found");
            EXPECT_NE(boxes[0].text.find("'Far Sketch'"), std::string::npos) << boxes[0].text;
        }

        // The folder comes back: the idea opens within a few looks.
        EXPECT_TRUE(away.moveFileTo(folder));
        for (int i = 0; i < 60 && !controller->IsOpenIdea(idea); ++i)
            processor.KeepHostAndUserInformed();
        EXPECT_TRUE(controller->IsOpenIdea(idea));
        namesTheIdea(processor, "after it opened", false);
        EXPECT_EQ(view.Boxes().size(), 1u);
        controller->SetMainComponent(nullptr);
    }

    // Until the user opens another idea: then the project names that one.
    ASSERT_TRUE(folder.moveFileTo(away));
    FakePlayHead head;
    NorvanePluginAudioProcessor processor;
    processor.setStateInformation(block.getData(), int(block.getSize()));
    Prepare(processor, head);
    ASSERT_EQ(processor.GetController()->NewIdea(false), nr::kResult_Success);
    processor.KeepHostAndUserInformed();
    juce::MemoryBlock saved;
    processor.getStateInformation(saved);
    PluginStateBlock read;
    ASSERT_TRUE(read.Read(saved.getData(), saved.getSize()));
    EXPECT_NE(read.uuid, idea);
    EXPECT_FALSE(read.uuid.isNull());
    ASSERT_TRUE(away.moveFileTo(folder));
}

TEST_F(PluginProcessorTest, AnIdeaOpenInAnotherProcessIsRefusedHereAndAKilledHolderLeavesNoLock)
{
    const auto [idea, path] = SavedIdea();
    PluginStateBlock state;
    state.name = "Shared Sketch";
    state.uuid = idea;
    state.fileName = nr::ToJuceFile(path).getFileName().toStdString();
    const juce::MemoryBlock block = state.Write();
    const std::string stateArgument = block.toBase64Encoding().toStdString();
    const juce::File lockFile = nr::ToJuceFile(nr::Config().GetDataFolder(true))
                                    .getChildFile("Locks")
                                    .getChildFile(idea.toDashedString() + ".lock");
    const juce::File ideaFolder = nr::ToJuceFile(path).getParentDirectory();
    const auto ideaFolderFiles = [&] { return ideaFolder.findChildFiles(juce::File::findFiles, true).size(); };

    FakePlayHead head;
    juce::MemoryBlock refusedState;
    {
        // A plug-in instance in another process (a second host) opens the idea first.
        nr::test::ChildProcess other(NR_PLUGIN_INSTANCE_PATH, stateArgument);
        ASSERT_EQ(other.ReadLine(), "open");
        EXPECT_TRUE(lockFile.existsAsFile()) << "the lock lies in the user's data folder";
        const int filesWhileOpen = ideaFolderFiles();

        // The instance here is refused as a second instance of one process is: it keeps naming the idea in the
        // host's state and says so once a view is attached.
        {
            NorvanePluginAudioProcessor here;
            here.setStateInformation(block.getData(), int(block.getSize()));
            Prepare(here, head);
            nr::NRController* controller = here.GetController();
            EXPECT_FALSE(controller->IsOpenIdea(juce::Uuid::null()));
            here.getStateInformation(refusedState);
            PluginStateBlock saved;
            ASSERT_TRUE(saved.Read(refusedState.getData(), refusedState.getSize()));
            EXPECT_EQ(saved.uuid, idea);
            EXPECT_EQ(saved.fileName, state.fileName);

            nr::test::FakeMainView view;
            controller->SetMainComponent(&view);
            here.KeepHostAndUserInformed();
            (void)nr::test::PumpUntil([&] { return !view.Boxes().empty(); }, 5000);
            controller->SetMainComponent(nullptr);
            ASSERT_EQ(view.Boxes().size(), 1u);
            EXPECT_EQ(view.Boxes()[0].title, "Idea In Use");
        }

        // So is the standalone program.
        nr::SetProgramKind(nr::ProgramKind::Standalone);
        {
            nr::NRController program(0, 0, false);
            EXPECT_EQ(program.CreateOrLoadModel(path, true, idea, false), nr::kResult_Duplicate);
            EXPECT_FALSE(program.IsOpenIdea(juce::Uuid::null()));
        }
        nr::SetProgramKind(nr::ProgramKind::Plugin);
        EXPECT_EQ(ideaFolderFiles(), filesWhileOpen) << "nothing of the lock lies in the idea's folder";

        // The holder dies while it has the idea open.
        ASSERT_TRUE(other.Kill());
    }

    // The system dropped the dead holder's lock: the host's next session opens the idea from the refused
    // instance's state, and another process is now refused.
    {
        NorvanePluginAudioProcessor later;
        later.setStateInformation(refusedState.getData(), int(refusedState.getSize()));
        Prepare(later, head);
        EXPECT_TRUE(later.GetController()->IsOpenIdea(idea));
        EXPECT_TRUE(lockFile.existsAsFile());
        nr::test::ChildProcess other(NR_PLUGIN_INSTANCE_PATH, stateArgument);
        EXPECT_EQ(other.ReadLine(), "refused");
    }

    // Closing lets go of the idea and removes the lock file; another process opens it then.
    EXPECT_FALSE(lockFile.exists());
    nr::test::ChildProcess again(NR_PLUGIN_INSTANCE_PATH, stateArgument);
    EXPECT_EQ(again.ReadLine(), "open");
}

TEST_F(PluginProcessorTest, TheLatencyReportedIsTheDelayMeasuredThroughTheIdea)
{
    // Input echo sends the host's input through the idea's master chain to the output: an impulse shows the
    // delay of that path.
    const bool echo = nr::Config().GetInputEcho();
    (void)nr::Config().SetInputEcho(true);
    FakePlayHead head;
    NorvanePluginAudioProcessor processor;
    Prepare(processor, head);
    nr::NRController* controller = processor.GetController();
    ASSERT_EQ(controller->NewIdea(true), nr::kResult_Success);
    ASSERT_EQ(controller->SelectTrack(0), nr::kResult_Success);
    controller->SetInputEcho(true);

    const auto measuredDelay = [&]
    {
        // Silence first, so that the chain is settled, then one impulse at sample 100.
        for (int i = 0; i < 20; ++i)
            Block(processor, head, 512, 0.0f);
        juce::AudioBuffer<float> buffer(2, 512);
        buffer.clear();
        buffer.setSample(0, 100, 0.5f);
        buffer.setSample(1, 100, 0.5f);
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
        head.Advance(512);
        int peak = 0;
        for (int i = 1; i < 512; ++i)
            if (std::abs(buffer.getSample(0, i)) > std::abs(buffer.getSample(0, peak)))
                peak = i;
        return buffer.getSample(0, peak) == 0.0f ? -1 : peak - 100;
    };

    processor.KeepHostAndUserInformed();
    const int withLimiter = measuredDelay();
    EXPECT_EQ(withLimiter, 8) << "a new idea's limiter looks 8 samples ahead";
    EXPECT_EQ(processor.getLatencySamples(), withLimiter);

    ASSERT_EQ(controller->SetMasterPreset(nr::kBlockType_Limiter, "Off"), nr::kResult_Success);
    processor.KeepHostAndUserInformed();
    const int withoutLimiter = measuredDelay();
    EXPECT_EQ(withoutLimiter, 0);
    EXPECT_EQ(processor.getLatencySamples(), withoutLimiter);

    controller->SetInputEcho(false);
    (void)nr::Config().SetInputEcho(echo);
}

TEST_F(PluginProcessorTest, ALocateOrALoopJumpWhileTheHostPlaysSoundsAtOnceAtTheIdeasOwnPlaces)
{
    // Two takes far longer than what the take reader keeps of a file whole: track 1 from 0 to 20 s, track 2 from
    // 4.5 s to 9 s; the idea's loop starts at 2.25 s. A host plays the idea (followed), with blocks at its pace.
    constexpr int kBlock = 512;
    constexpr std::int64_t kSecond = 48000;
    nr::Config().SetFollowHostTimeline(true);
    FakePlayHead head;
    NorvanePluginAudioProcessor processor;
    Prepare(processor, head, kBlock);
    nr::NRController* controller = processor.GetController();
    ASSERT_EQ(controller->NewIdea(true), nr::kResult_Success);
    for (const int kind : {nr::kBlockType_Reverb, nr::kBlockType_Limiter})
        (void)controller->SetMasterPreset(kind, "Off");
    auto* engine = dynamic_cast<nr::Engine*>(controller->GetEngine());
    ASSERT_NE(engine, nullptr);

    // The host's input: a square wave of a quarter, which every stretch of 64 samples of a take holds.
    const auto play = [&](float level)
    {
        juce::AudioBuffer<float> buffer(2, kBlock);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i)
                buffer.setSample(c, i, (i / 32) % 2 == 0 ? level : -level);
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
        head.Advance(kBlock);
        lastBlock = std::move(buffer);
    };
    const auto record = [&](int track, std::int64_t from, std::int64_t to)
    {
        ASSERT_EQ(controller->SelectTrack(track), nr::kResult_Success);
        ASSERT_EQ(controller->StartRecording(track), nr::kResult_Success);
        head.Play(from);
        while (head.position < to)
            play(0.25f);
        head.Stop();
        play(0.0f);
        processor.HandleAudioThreadRequests();
        ASSERT_FALSE(controller->IsRecording());
    };
    ASSERT_NO_FATAL_FAILURE(record(0, 0, 20 * kSecond));
    ASSERT_NO_FATAL_FAILURE(record(1, 9 * kSecond / 2, 9 * kSecond));
    const std::int64_t regionStart = 9 * kSecond / 2; // where track 2's take lies: where the host played it
    nr::ITransport* transport = TransportOf(processor);
    const std::int64_t loopStart = 9 * kSecond / 4;
    (void)transport->SetLoopStart(nr::Time::Samples(loopStart));
    (void)transport->SetLoopEnd(nr::Time::Samples(7 * kSecond));

    // A block is silent when some stretch of 64 samples in it (past a region's fade-in) is.
    const auto silent = [&]
    {
        for (int i = 256; i + 64 <= kBlock; i += 64)
            if (lastBlock.getRMSLevel(0, i, 64) < 0.01f)
                return true;
        return false;
    };
    // Blocks come at the host's pace; between jumps the take reader is given the time a host gives it.
    const auto paced = [&]
    {
        play(0.0f);
        std::this_thread::sleep_for(std::chrono::microseconds(kBlock * 1000000 / 48000));
    };
    const auto settle = [&]
    {
        for (int i = 0; i < 200 && !nr::ReadAheadThread::Get()->IsIdle(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    // The host plays at parking, then locates to target: the silent blocks among the first four there.
    const auto silentAfterLocate = [&](std::int64_t parking, std::int64_t target)
    {
        head.Locate(parking);
        head.Play(parking);
        for (int i = 0; i < 10; ++i)
            paced();
        settle();
        head.Locate(target);
        int zeros = 0;
        for (int i = 0; i < 4; ++i)
        {
            paced();
            zeros += silent() ? 1 : 0;
        }
        return zeros;
    };

    // A host's loop of 2 s played from a second before its start, jumping back 12 times. A host that ends its
    // loop within a block lands after the loop start by as much as that block ran past the loop end: here by
    // another amount each time. First at a place of no region nor loop, 200 samples before a block of the take
    // reader begins (so that landings fall on both sides of it); then at the region's start.
    const std::int64_t overshoots[] = {400, 10, 300, 50, 450, 0, 250, 120, 500, 30, 350, 5};
    for (const std::int64_t from : {std::int64_t(20 * 8192 - 200), regionStart})
    {
        head.Locate(from - kSecond);
        head.Play(from - kSecond);
        const std::int64_t to = from + 2 * kSecond;
        int zeros = 0, firstJumpZeros = 0;
        for (int jump = 0; jump < 12; ++jump)
        {
            while (head.position + kBlock <= to)
                paced();
            head.Locate(from + overshoots[jump]);
            paced();
            (jump == 0 ? firstJumpZeros : zeros) += silent() ? 1 : 0;
        }
        EXPECT_EQ(zeros, 0) << "jumps back to " << from << " after the first";
        if (from == regionStart)
        {
            EXPECT_EQ(firstJumpZeros, 0) << "the first jump back to a region's start";
        }
        std::cout << "host loop from " << from << ": silent first blocks " << firstJumpZeros << " at the first jump, "
                  << zeros << " of 11 later\n";
    }

    // Locates while the host plays, from 8 s, to places a locate must sound at once.
    struct Case
    {
        const char* place;
        std::int64_t target;
    };
    const std::int64_t parking = 8 * kSecond;
    for (const Case& c :
         {Case{"the idea's start", 0}, Case{"the loop start", loopStart}, Case{"a region's start", regionStart}})
        for (int round = 0; round < 3; ++round)
        {
            engine->ResetMissedBlocks();
            EXPECT_EQ(silentAfterLocate(parking, c.target), 0) << c.place << " round " << round;
            EXPECT_EQ(engine->GetMissedBlocks().unread, 0u) << c.place << " round " << round;
        }

    // Elsewhere the take reader learns of the place at the locate: the figure, not asserted (a loaded machine
    // may delay the reader by a block or more). Places 1.7 s apart that nothing played before, so that none is
    // in memory by chance.
    int silentBlocks = 0, unreadBlocks = 0, locates = 0;
    for (std::int64_t target = 10 * kSecond; target < 19 * kSecond; target += 17 * kSecond / 10, ++locates)
    {
        engine->ResetMissedBlocks();
        silentBlocks += silentAfterLocate(parking, target);
        unreadBlocks += int(engine->GetMissedBlocks().unread);
    }
    std::cout << "other locates: " << silentBlocks << " silent blocks and " << unreadBlocks
              << " with audio not read yet among the first four after each of " << locates << " locates\n";
    head.Stop();
    play(0.0f);
}

TEST_F(PluginProcessorTest, ALocateAnywhereInTheIdeasAudioWhileTheHostPlaysSoundsInItsFirstBlock)
{
    // A session reopened (so that nothing of its take was played in this instance), played by a host that follows
    // it, and located while it rolls to places inside the take, with a host's short and long blocks. Each first
    // block after a locate must sound: the host gives the take reader no time between the locate and the block.
    constexpr std::int64_t kTakeLength = 12 * 48000;
    for (const int block : {512, 4096})
    {
        SCOPED_TRACE(std::to_string(block) + "-sample blocks");
        std::vector<float> noise;
        juce::MemoryBlock session;
        RecordNoiseSession(block, kTakeLength, noise, session);
        if (HasFatalFailure())
            return;
        nr::Config().SetFollowHostTimeline(true);
        FakePlayHead head;
        NorvanePluginAudioProcessor processor;
        processor.setStateInformation(session.getData(), int(session.getSize()));
        Prepare(processor, head, block);
        auto* engine = dynamic_cast<nr::Engine*>(processor.GetController()->GetEngine());
        ASSERT_NE(engine, nullptr);
        head.Play(48000);
        for (int i = 0; i < 8; ++i)
            Block(processor, head, block, 0.0f);
        // The take reader at rest: what it keeps of the take is in memory.
        ASSERT_TRUE(nr::test::WaitUntil([] { return nr::ReadAheadThread::Get()->IsIdle(); }));
        engine->ResetMissedBlocks();
        int silent = 0, locates = 0;
        for (const std::int64_t target :
             {std::int64_t(9.3 * 48000), std::int64_t(4.1 * 48000), std::int64_t(10.7 * 48000),
              std::int64_t(6.6 * 48000), std::int64_t(2.9 * 48000), std::int64_t(8.2 * 48000)})
        {
            head.Locate(target);
            Block(processor, head, block, 0.0f);
            ++locates;
            // Silent: a stretch of 64 samples with nothing of the take's noise (±0.2) in it.
            for (int i = 0; i + 64 <= block; i += 64)
                if (lastBlock.getRMSLevel(0, i, 64) < 0.01f)
                {
                    ++silent;
                    break;
                }
            Block(processor, head, block, 0.0f);
        }
        std::cout << block << "-sample blocks: " << silent << " silent first blocks after " << locates << " locates\n";
        EXPECT_EQ(silent, 0);
        EXPECT_EQ(engine->GetMissedBlocks().unread, 0u);
        head.Stop();
        Block(processor, head, block, 0.0f);
        nr::Config().SetFollowHostTimeline(false);
    }
}

TEST_F(PluginProcessorTest, AnExportThatReplaysAHostsPreRollSoundsTheSameEveryTimeWhateverTheTiming)
{
    // A saved session exported again and again, as Ardour plays it (its own block log): the plug-in made on
    // the host's thread with the session's state, stopped offline blocks at 0, then 1,016 samples playing at 0,
    // 8 at 0 (the latency it compensates), and from there blocks of 1,024 from 0 on. What the host keeps starts
    // with that third playing block, and there the idea's take lies at the host's position (the idea runs 8
    // samples ahead, and its limiter delays it by 8). The host's thread makes, plays and deletes the plug-in
    // while the message thread runs the plug-in's timers and is kept busy, and the block pace varies.
    constexpr int kBlock = 1024;
    constexpr std::int64_t kTakeLength = 3 * 48000;
    constexpr std::int64_t kExportLength = 94 * kBlock; // about 2 s
    constexpr int kRenders = 100;

    // The session: an idea whose take is seeded noise, so that every offset of it sounds different, recorded
    // through the plug-in where the host played it.
    std::vector<float> noise;
    juce::MemoryBlock session;
    RecordNoiseSession(kBlock, kTakeLength, noise, session);
    if (HasFatalFailure())
        return;

    const auto render = [&](int seed)
    {
        std::vector<float> kept;
        kept.reserve(size_t(kExportLength));
        std::atomic<bool> done{false};
        int latency = -1;
        std::thread hostThread(
            [&]
            {
                FakePlayHead head;
                juce::Random pace(seed);
                auto processor = std::make_unique<NorvanePluginAudioProcessor>();
                processor->setStateInformation(session.getData(), int(session.getSize()));
                processor->setPlayHead(&head);
                processor->setRateAndBufferSizeDetails(48000.0, kBlock);
                processor->prepareToPlay(48000.0, kBlock);
                latency = processor->getLatencySamples();
                const auto block = [&](int n)
                {
                    Block(*processor, head, n, 0.0f);
                    if (pace.nextInt(8) == 0)
                        std::this_thread::sleep_for(std::chrono::microseconds(pace.nextInt(1500)));
                };
                processor->setNonRealtime(true);
                // What the message thread does after the plug-in is made falls before, among or after the first
                // playing blocks: the export starts at once or up to 80 ms later.
                std::this_thread::sleep_for(std::chrono::milliseconds(pace.nextInt(80)));
                for (int i = 0; i < 94; ++i)
                    block(kBlock);
                head.Play(0);
                block(kBlock - 8);
                head.Locate(0);
                block(8);
                head.Locate(0);
                while (head.position < kExportLength)
                {
                    block(kBlock);
                    kept.insert(kept.end(), lastBlock.getReadPointer(0), lastBlock.getReadPointer(0) + kBlock);
                }
                head.Stop();
                block(kBlock);
                processor->setNonRealtime(false);
                block(kBlock);
                processor->releaseResources();
                processor.reset();
                done = true;
            });
        // Meanwhile the message thread runs the plug-in's timers and, now and then, work of a few milliseconds.
        juce::Random busy(seed + 1000);
        while (!done)
        {
            const int ms = busy.nextInt(4);
            juce::MessageManager::callAsync(
                [ms]
                {
                    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
                    while (std::chrono::steady_clock::now() < until)
                    {
                    }
                });
            Pump(5);
        }
        hostThread.join();
        EXPECT_EQ(latency, NorvanePluginAudioProcessor::kLimiterLookAheadSamples) << "render " << seed;
        return kept;
    };

    const std::vector<float> first = render(0);
    ASSERT_EQ(first.size(), size_t(kExportLength));
    // Placed where the host expects it: the take's noise at the host's positions, at no other offset.
    const int bestLag = BestLag(first, noise, kBlock, kExportLength - kBlock, 64);
    EXPECT_EQ(bestLag, 0) << "the idea lies " << bestLag << " samples early in the export";

    int same = 1;
    for (int i = 1; i < kRenders; ++i)
    {
        const std::vector<float> again = render(i);
        if (again == first)
            ++same;
        else
        {
            size_t at = 0;
            while (at < std::min(again.size(), first.size()) && again[at] == first[at])
                ++at;
            ADD_FAILURE() << "render " << i << " differs from sample " << at << " of " << again.size();
        }
    }
    EXPECT_EQ(same, kRenders) << "renders identical to the first";
    std::cout << same << " of " << kRenders << " renders identical to the first; the take " << bestLag
              << " samples early\n";
}

TEST_F(PluginProcessorTest, AHostThatExportsBeforeTheMessageThreadTicksCompensatesTheLatencyOfTheIdeaItsStateOpened)
{
    // Ardour prepares the plug-in before it sets the session's state, and may export right after loading. The
    // idea the state opens decides the latency (its limiter's look-ahead, or none with the limiter off); the
    // host compensates what it reads once the state is set, whether or not the message thread has run the
    // plug-in's timers by then. Here the message thread is held: the plug-in is made, prepared, given its state
    // and played on it without the timers running once. The take must lie at the host's positions.
    constexpr int kBlock = 1024;
    constexpr std::int64_t kTakeLength = 48000;
    constexpr std::int64_t kExportLength = 32 * kBlock;
    struct Case
    {
        bool limiter;
        int latency; // the delay of the idea's output
    };
    for (const Case c : {Case{true, 8}, Case{false, 0}})
    {
        std::vector<float> noise;
        juce::MemoryBlock session;
        RecordNoiseSession(kBlock, kTakeLength, noise, session, c.limiter);
        if (HasFatalFailure())
            return;

        std::vector<float> kept;
        {
            FakePlayHead head;
            NorvanePluginAudioProcessor processor;
            processor.setPlayHead(&head);
            processor.setRateAndBufferSizeDetails(48000.0, kBlock);
            processor.prepareToPlay(48000.0, kBlock);
            processor.setStateInformation(session.getData(), int(session.getSize()));
            const int latency = processor.getLatencySamples();
            EXPECT_EQ(latency, c.latency) << "limiter " << c.limiter;

            // The export as Ardour plays it: the plug-in early by the latency it read, then the blocks it keeps.
            processor.setNonRealtime(true);
            for (int i = 0; i < 4; ++i)
                Block(processor, head, kBlock, 0.0f);
            head.Play(0);
            if (latency > 0 && latency < kBlock)
            {
                Block(processor, head, kBlock - latency, 0.0f);
                head.Locate(0);
                Block(processor, head, latency, 0.0f);
                head.Locate(0);
            }
            while (head.position < kExportLength)
            {
                Block(processor, head, kBlock, 0.0f);
                kept.insert(kept.end(), lastBlock.getReadPointer(0), lastBlock.getReadPointer(0) + kBlock);
            }
            head.Stop();
            Block(processor, head, kBlock, 0.0f);
            processor.releaseResources();
        }
        Pump();

        const int bestLag = BestLag(kept, noise, kBlock, kExportLength - kBlock, 32);
        EXPECT_EQ(bestLag, 0) << "limiter " << c.limiter << ": the take lies " << bestLag
                              << " samples early in the export";
    }
}

TEST_F(PluginProcessorTest, WithFollowingOffAnExportsTransportStopsOnceTheHostIsBackInRealTime)
{
    // An offline export follows the host whatever the setting; with following off, what the export started
    // must not play on by itself once the host renders in real time again (stopped, or playing on), while
    // playback the user started is left alone.
    nr::Config().SetFollowHostTimeline(false);
    for (const bool hostPlaysOn : {false, true})
    {
        FakePlayHead head;
        NorvanePluginAudioProcessor processor;
        ASSERT_NO_FATAL_FAILURE(PrepareWithNewIdea(processor, head));
        nr::ITransport* transport = TransportOf(processor);

        processor.setNonRealtime(true);
        head.Play(0);
        for (int i = 0; i < 10; ++i)
            Block(processor, head, 512);
        ASSERT_TRUE(transport->IsRunning()) << "the export follows the host";
        EXPECT_EQ(PositionOf(processor), head.position);

        processor.setNonRealtime(false);
        if (!hostPlaysOn)
            head.Stop();
        for (int i = 0; i < 3; ++i)
            Block(processor, head, 512);
        EXPECT_FALSE(transport->IsRunning()) << "host plays on: " << hostPlaysOn;

        // The user's own Play.
        ASSERT_EQ(transport->Start(0), nr::kResult_Success);
        for (int i = 0; i < 3; ++i)
            Block(processor, head, 512);
        EXPECT_TRUE(transport->IsRunning()) << "host plays on: " << hostPlaysOn;
    }
}

TEST_F(PluginProcessorTest, RepeatedExportsInOneInstanceSoundTheSame)
{
    // One plug-in exports the same idea five times, as a host does when the user exports again: each export
    // plays the idea from 0 through the master limiter, then the host stops. The limiter's gain rests on
    // quiet audio as a slow cycle of attack and release steps; the stop between exports must not carry where
    // that cycle stood into the next export. With the host's pre-roll of stopped blocks and without it: a fresh
    // instance that plays at once must not start the first export from its effects' reset state (the limiter's
    // gain filter rising from 0, settings gliding from their defaults), whether the host gave the idea before
    // preparing the plug-in or after.
    constexpr int kBlock = 1024;
    constexpr std::int64_t kTakeLength = 3 * 48000;
    constexpr std::int64_t kExportLength = 94 * kBlock;
    std::vector<float> noise;
    juce::MemoryBlock session;
    RecordNoiseSession(kBlock, kTakeLength, noise, session);
    if (HasFatalFailure())
        return;

    struct Case
    {
        int preRoll;
        bool stateAfterPrepare;
    };
    for (const Case c : {Case{94, false}, Case{0, false}, Case{0, true}})
    {
        const int preRoll = c.preRoll;
        const std::string name =
            "pre-roll " + std::to_string(preRoll) + (c.stateAfterPrepare ? ", state after prepare" : "");
        FakePlayHead head;
        NorvanePluginAudioProcessor processor;
        if (!c.stateAfterPrepare)
            processor.setStateInformation(session.getData(), int(session.getSize()));
        processor.setPlayHead(&head);
        processor.setRateAndBufferSizeDetails(48000.0, kBlock);
        processor.prepareToPlay(48000.0, kBlock);
        if (c.stateAfterPrepare)
            processor.setStateInformation(session.getData(), int(session.getSize()));
        Pump();

        std::vector<std::vector<float>> exports;
        for (int e = 0; e < 5; ++e)
        {
            processor.setNonRealtime(true);
            for (int i = 0; i < preRoll; ++i)
                Block(processor, head, kBlock, 0.0f);
            head.Play(0);
            Block(processor, head, kBlock - 8, 0.0f);
            head.Locate(0);
            Block(processor, head, 8, 0.0f);
            head.Locate(0);
            std::vector<float> kept;
            while (head.position < kExportLength)
            {
                Block(processor, head, kBlock, 0.0f);
                kept.insert(kept.end(), lastBlock.getReadPointer(0), lastBlock.getReadPointer(0) + kBlock);
            }
            head.Stop();
            Block(processor, head, kBlock, 0.0f);
            processor.setNonRealtime(false);
            Block(processor, head, kBlock, 0.0f);
            exports.push_back(std::move(kept));
        }

        // The idea played (the take's noise, not silence). Then every export equals the first, to the bit.
        ASSERT_EQ(exports[0].size(), size_t(kExportLength));
        double energy = 0.0;
        for (const float x : exports[0])
            energy += double(x) * x;
        EXPECT_GT(std::sqrt(energy / double(kExportLength)), 0.05) << name;
        for (size_t e = 1; e < exports.size(); ++e)
        {
            float largest = 0.0f;
            for (size_t i = 0; i < exports[e].size(); ++i)
                largest = std::max(largest, std::fabs(exports[e][i] - exports[0][i]));
            EXPECT_EQ(largest, 0.0f) << name << ": export " << e + 1 << " differs from export 1";
        }
        processor.releaseResources();
    }
}
