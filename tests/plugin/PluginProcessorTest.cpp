#include "plugin/NorvanePluginAudioProcessor.h"
#include "plugin/PluginStateBlock.h"

#include "FakeMainView.h"
#include "MessageLoop.h"
#include "controller/NRController.h"
#include "model/NRDocument.h"
#include "foundation/basics/JuceText.h"
#include "foundation/basics/ProgramKind.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/IEngine.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ITransport.h"

#include <gtest/gtest.h>

#include <utility>

using nr::PluginStateBlock;

namespace
{

/** A host's play head whose position the test sets. */
class FakePlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples(position);
        info.setIsPlaying(playing);
        info.setBpm(bpm);
        info.setTimeSignature(TimeSignature{numerator, denominator});
        return info;
    }

    std::int64_t position = 0;
    bool playing = false;
    double bpm = 120.0;
    int numerator = 4;
    int denominator = 4;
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
        nr::AppConfig::instance()->SetFollowHostTimeline(false);
    }
    void TearDown() override
    {
        Pump();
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

    static void Block(NorvanePluginAudioProcessor& processor, FakePlayHead& head, int n, float value = 0.25f)
    {
        juce::AudioBuffer<float> buffer(2, n);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(c), value, n);
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
        if (head.playing)
            head.position += n;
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
    static std::pair<juce::Uuid, std::string> SavedIdea()
    {
        nr::NRController maker(0, 0, false);
        EXPECT_EQ(maker.StartupController(), nr::kResult_Success);
        EXPECT_EQ(maker.NewIdea(false), nr::kResult_Success);
        juce::Uuid idea;
        EXPECT_EQ(maker.GetIdeaUuid(idea), nr::kResult_Success);
        const std::string path = maker.GetDocumentPath();
        EXPECT_EQ(maker.SaveModel(path), nr::kResult_Success);
        maker.SetModel(nullptr);
        maker.Shutdown(false);
        return {idea, path};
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
    Prepare(processor, head);
    ASSERT_EQ(processor.GetController()->NewIdea(false), nr::kResult_Success);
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
        nr::AppConfig::instance()->SetFollowHostTimeline(follow);
        FakePlayHead head;
        NorvanePluginAudioProcessor processor;
        Prepare(processor, head);
        ASSERT_EQ(processor.GetController()->NewIdea(false), nr::kResult_Success);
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
        nr::AppConfig::instance()->SetFollowHostTimeline(false);
    }
}

TEST_F(PluginProcessorTest, ARecordingWaitsForTheHostAndEndsWhenTheHostStops)
{
    nr::AppConfig::instance()->SetFollowHostTimeline(true);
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
    nr::AppConfig::instance()->SetFollowHostTimeline(false);
}

TEST_F(PluginProcessorTest, TheTempoQuestionIsAskedOnceAndYesTakesTheHostsTempo)
{
    nr::AppConfig::instance()->SetFollowHostTimeline(true);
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
    view.SetDisplayMode(1);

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
    nr::AppConfig::instance()->SetFollowHostTimeline(false);
}
