#include "PluginTestSupport.h"
#include "plugin/NorvanePluginAudioProcessor.h"
#include "plugin/NorvanePluginAudioProcessorEditor.h"
#include "plugin/PluginNotice.h"
#include "plugin/PluginStateBlock.h"

#include "MessageLoop.h"

#include "controller/NRController.h"
#include "foundation/basics/JuceText.h"
#include "foundation/basics/ProgramKind.h"
#include "foundation/settings/AppConfig.h"
#include "gui/look/QuillonLookAndFeel.h"
#include "gui/workspace/MainContentComponent.h"
#include "interfaces/IEngine.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ITransport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>

namespace
{

bool HasResizeCorner(const juce::Component& editor)
{
    for (auto* child : editor.getChildren())
        if (dynamic_cast<juce::ResizableCornerComponent*>(child) != nullptr)
            return true;
    return false;
}

std::vector<PluginNotice*> NoticesIn(juce::Component& view)
{
    std::vector<PluginNotice*> notices;
    for (auto* child : view.getChildren())
        if (auto* notice = dynamic_cast<PluginNotice*>(child))
            notices.push_back(notice);
    return notices;
}

/** What a host's window is to the editor: its parent. */
struct HostWindow : juce::Component
{
    explicit HostWindow(juce::Component& editor) { addAndMakeVisible(editor); }
};

/** A host's play head: where the host stands and whether it plays, as the test sets them before each block. */
struct HostPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples(position);
        info.setIsPlaying(playing);
        return info;
    }
    std::int64_t position = 0;
    bool playing = false;
};

/** A plug-in instance as a host makes one for takes: its editor open in the host's window, prepared for 48 kHz
    blocks of the given size, the controller started (by the editor, as in a host) with a new idea and its first
    track selected. */
struct TakeInstance
{
    NorvanePluginAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<HostWindow> window;
    nr::NRController* controller = nullptr;

    ::testing::AssertionResult Open(juce::AudioPlayHead& host, int block)
    {
        processor.setPlayHead(&host);
        editor.reset(processor.createEditorIfNeeded());
        window = std::make_unique<HostWindow>(*editor);
        window->setBounds(0, 0, editor->getWidth(), editor->getHeight());
        processor.setRateAndBufferSizeDetails(48000.0, block);
        processor.prepareToPlay(48000.0, block);
        controller = processor.GetController();
        if (controller == nullptr)
            return ::testing::AssertionFailure() << "no controller";
        // The editor started the controller; the start's last step comes on the message thread later and must
        // not come after the new idea.
        if (!nr::test::PumpUntil([this] { return controller->IsStarted(); }))
            return ::testing::AssertionFailure() << "the controller did not start";
        if (controller->NewIdea(true) != nr::kResult_Success || controller->SelectTrack(0) != nr::kResult_Success)
            return ::testing::AssertionFailure() << "no new idea with its first track selected";
        return ::testing::AssertionSuccess();
    }

    MainContentComponent* View() const
    {
        return static_cast<NorvanePluginAudioProcessorEditor*>(editor.get())->GetMainView();
    }

    ~TakeInstance()
    {
        if (editor != nullptr)
            processor.editorBeingDeleted(editor.get());
    }
};

} // namespace

TEST(PluginEditor, AnEditorNeverPutInAWindowStartsNothing)
{
    // What JUCE's LV2 helper does while the plug-in is built: it makes an editor to ask whether it resizes.
    nr::SetProgramKind(nr::ProgramKind::Plugin);
    NorvanePluginAudioProcessor processor;
    {
        const std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
        EXPECT_TRUE(editor->isResizable());
        EXPECT_GT(editor->getWidth(), 0);
        EXPECT_GT(editor->getHeight(), 0);
    }
    EXPECT_EQ(processor.GetController(), nullptr);
    nr::SetProgramKind(nr::ProgramKind::Standalone);
}

TEST(PluginEditor, FirstOpeningStartsTheControllerAndLaterOpeningsKeepSizeAndMode)
{
    nr::SetProgramKind(nr::ProgramKind::Plugin);
    NorvanePluginAudioProcessor processor;
    {
        auto editor = std::unique_ptr<juce::AudioProcessorEditor>(processor.createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(processor.GetController(), nullptr) << "nothing starts before the host opens the editor";
        HostWindow window(*editor);
        const juce::Point<int> size = NorvanePluginAudioProcessorEditor::DefaultSize();
        EXPECT_EQ(editor->getWidth(), 768);
        EXPECT_EQ(editor->getHeight(), size.y);
        EXPECT_TRUE(editor->isResizable());
        EXPECT_TRUE(HasResizeCorner(*editor)) << "outside the VST3 binding the editor has its corner";

        nr::NRController* controller = processor.GetController();
        ASSERT_NE(controller, nullptr);
        EXPECT_TRUE(nr::test::PumpUntil([controller] { return controller->IsStarted(); }));
        EXPECT_TRUE(controller->IsStarted());
        auto* view = static_cast<NorvanePluginAudioProcessorEditor*>(editor.get())->GetMainView();
        EXPECT_EQ(controller->GetMainComponent(), view);
        EXPECT_EQ(view->getBounds(), editor->getLocalBounds());

        editor->setSize(640, 420);
        view->SetDisplayMode(MainContentComponent::kDisplayMode_Settings);
        processor.editorBeingDeleted(editor.get());
    }
    ASSERT_NE(processor.GetController(), nullptr);
    EXPECT_EQ(processor.GetController()->GetMainComponent(), nullptr) << "the closed editor's view is detached";

    for (int opening = 0; opening < 3; ++opening)
    {
        auto editor = std::unique_ptr<juce::AudioProcessorEditor>(processor.createEditorIfNeeded());
        HostWindow window(*editor);
        EXPECT_EQ(editor->getWidth(), 640) << opening;
        EXPECT_EQ(editor->getHeight(), 420) << opening;
        auto* view = static_cast<NorvanePluginAudioProcessorEditor*>(editor.get())->GetMainView();
        EXPECT_EQ(view->GetDisplayMode(), MainContentComponent::kDisplayMode_Settings) << opening;
        processor.editorBeingDeleted(editor.get());
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    nr::SetProgramKind(nr::ProgramKind::Standalone);
}

TEST(PluginEditor, OneLookAndFeelServesEveryEditorAndGoesWithTheLast)
{
    nr::SetProgramKind(nr::ProgramKind::Plugin);
    NorvanePluginAudioProcessor first;
    NorvanePluginAudioProcessor second;
    auto a = std::unique_ptr<juce::AudioProcessorEditor>(first.createEditorIfNeeded());
    HostWindow windowA(*a);
    auto* shared = &juce::LookAndFeel::getDefaultLookAndFeel();
    EXPECT_NE(dynamic_cast<QuillonLookAndFeel*>(shared), nullptr);
    auto b = std::unique_ptr<juce::AudioProcessorEditor>(second.createEditorIfNeeded());
    HostWindow windowB(*b);
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), shared);

    // Closing one editor leaves the other's look intact.
    first.editorBeingDeleted(a.get());
    a.reset();
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), shared);
    b->repaint();

    second.editorBeingDeleted(b.get());
    b.reset();
    EXPECT_EQ(dynamic_cast<QuillonLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    nr::SetProgramKind(nr::ProgramKind::Standalone);
}

TEST(PluginEditor, IdeaInUseIsABannerInsideTheEditorThatLeavesItUsable)
{
    nr::SetProgramKind(nr::ProgramKind::Plugin);
    const nr::PluginStateBlock state = nr::test::SavedIdeaState("Shared Sketch");
    const juce::MemoryBlock block = state.Write();
    {
        // Two instances of one project: the second is refused the idea and tells it in its editor.
        NorvanePluginAudioProcessor first;
        first.setStateInformation(block.getData(), int(block.getSize()));
        first.setRateAndBufferSizeDetails(48000.0, 512);
        first.prepareToPlay(48000.0, 512);
        NorvanePluginAudioProcessor second;
        second.setStateInformation(block.getData(), int(block.getSize()));
        auto editor = std::unique_ptr<juce::AudioProcessorEditor>(second.createEditorIfNeeded());
        HostWindow window(*editor);
        window.setBounds(0, 0, editor->getWidth(), editor->getHeight());
        auto* view = static_cast<NorvanePluginAudioProcessorEditor*>(editor.get())->GetMainView();
        ASSERT_NE(view, nullptr);
        const int desktopWindows = juce::Desktop::getInstance().getNumComponents();

        second.KeepHostAndUserInformed();
        ASSERT_TRUE(nr::test::PumpUntil([&] { return !NoticesIn(*view).empty(); }, 5000))
            << "no notice inside the editor";
        EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), desktopWindows) << "a window of its own";
        EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0)
            << "the editor would ignore every click";
        PluginNotice* notice = NoticesIn(*view).front();
        EXPECT_TRUE(notice->isVisible());
        EXPECT_TRUE(view->getLocalBounds().contains(notice->getBounds()));
        EXPECT_EQ(notice->GetTitle(), "Idea In Use");
        EXPECT_EQ(notice->GetText(),
                  "Cannot open idea 'Shared Sketch' because it is already in use by another Norvane instance.");
        ASSERT_EQ(notice->GetButtons().size(), 1);
        EXPECT_EQ(notice->GetButtons()[0]->getButtonText(), "OK");

        notice->GetButtons()[0]->triggerClick();
        EXPECT_TRUE(nr::test::PumpUntil([&] { return NoticesIn(*view).empty(); }, 5000));
        second.editorBeingDeleted(editor.get());
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    nr::SetProgramKind(nr::ProgramKind::Standalone);
}

TEST(PluginEditor, ABannersButtonsGiveTheBoxesAnswersAndAClosedViewAnswersNo)
{
    struct Case
    {
        int kind;
        std::vector<std::string> labels;
        std::vector<int> answers;
    };
    const Case cases[] = {{0, {"OK"}, {0}},
                          {1, {"OK", "Cancel"}, {1, 0}},
                          {2, {"Yes", "No"}, {1, 0}},
                          {3, {"Yes", "No", "Cancel"}, {1, 2, 0}}};
    for (const Case& c : cases)
        for (std::size_t pressed = 0; pressed < c.labels.size(); ++pressed)
        {
            std::vector<int> answers;
            juce::Component view;
            view.setSize(600, 400);
            view.setVisible(true);
            PluginNotice::Show(&view, c.kind, 1, "Title", "Text", [&](int a) { answers.push_back(a); });
            PluginNotice::Show(&view, 0, 2, "Second", "Below the first", [](int) {});
            auto notices = NoticesIn(view);
            ASSERT_EQ(notices.size(), 2u);
            EXPECT_LE(notices[0]->getBottom(), notices[1]->getY()) << "stacked, not on top of each other";
            const auto buttons = notices[0]->GetButtons();
            ASSERT_EQ(buttons.size(), int(c.labels.size())) << c.kind;
            for (int b = 0; b < buttons.size(); ++b)
                EXPECT_EQ(buttons[b]->getButtonText().toStdString(), c.labels[std::size_t(b)]) << c.kind;
            buttons[int(pressed)]->triggerClick();
            ASSERT_TRUE(nr::test::PumpUntil([&] { return !answers.empty(); })) << c.kind;
            EXPECT_EQ(answers, std::vector<int>{c.answers[pressed]}) << c.kind << " " << c.labels[pressed];
            EXPECT_EQ(NoticesIn(view).size(), 1u);
        }

    // A view that closes with a question open answers it once, with no.
    std::vector<int> answers;
    {
        juce::Component view;
        PluginNotice::Show(&view, 2, 1, "Question", "Open", [&](int a) { answers.push_back(a); });
    }
    EXPECT_EQ(answers, std::vector<int>{0});
    PluginNotice::Show(nullptr, 2, 1, "Question", "No view", [&](int a) { answers.push_back(a + 10); });
    EXPECT_EQ(answers, (std::vector<int>{0, 10}));
}

TEST(PluginEditor, ATakeWithTheEditorOpenFollowsAWaveringHostUntilTheHostStops)
{
    // jalv on JACK's dummy driver: a host whose position moves by up to a block against the blocks it plays, every
    // fifth block. The editor (the real view) is open, as it is when the user clicks Record.
    constexpr int kBlock = 512;
    constexpr int kPlayedBlocks = 400;
    nr::SetProgramKind(nr::ProgramKind::Plugin);
    const bool follow = nr::Config().GetFollowHostTimeline();
    nr::Config().SetFollowHostTimeline(true);
    {
        HostPlayHead host;
        TakeInstance instance;
        ASSERT_TRUE(instance.Open(host, kBlock));
        NorvanePluginAudioProcessor& processor = instance.processor;
        nr::NRController* controller = instance.controller;
        ASSERT_EQ(controller->StartRecording(0), nr::kResult_Success);

        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        std::int64_t furthest = 0; // the end of what the host played
        const auto block = [&]
        {
            buffer.clear();
            processor.processBlock(buffer, midi);
            if (host.playing)
            {
                furthest = std::max(furthest, host.position + kBlock);
                host.position += kBlock;
            }
        };
        const std::int64_t moves[] = {kBlock, -kBlock / 2, 300, -kBlock, 64, -7};
        host.playing = true;
        for (int i = 0; i < kPlayedBlocks; ++i)
        {
            if (i % 5 == 4)
                host.position += moves[(i / 5) % 6];
            block();
            if (i % 10 == 0)
            {
                juce::MessageManager::getInstance()->runDispatchLoopUntil(5); // the view's watch runs meanwhile
                processor.HandleAudioThreadRequests();
            }
            ASSERT_TRUE(controller->IsRecording()) << "the take ended at block " << i << " of " << kPlayedBlocks;
        }
        host.playing = false;
        block();
        processor.HandleAudioThreadRequests();
        EXPECT_FALSE(controller->IsRecording());
        std::int64_t takeEnd = -1;
        ASSERT_EQ(controller->GetTrackEnd(0, takeEnd), nr::kResult_Success);
        EXPECT_EQ(takeEnd, furthest) << "one take of what the host played, each block where it played it";
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    nr::Config().SetFollowHostTimeline(follow);
    nr::SetProgramKind(nr::ProgramKind::Standalone);
}

TEST(PluginEditor, ATakeClickedWhileTheHostStandsWaitsForItWhateverTheTiming)
{
    // jalv on a loaded machine: its audio thread plays block after block while JACK's transport stands, and the
    // user's Record lands anywhere in a block. The take waits for the host: nothing of it is written, the idea
    // stays where the host stands, and the take does not end (the editor's view hears every move of the idea's
    // transport, and ends a take that a move meets while it is being written).
    constexpr int kBlock = 512;
    constexpr int kRounds = 40;
    constexpr std::int64_t kStanding = 48000;
    nr::SetProgramKind(nr::ProgramKind::Plugin);
    const bool follow = nr::Config().GetFollowHostTimeline();
    nr::Config().SetFollowHostTimeline(true);
    {
        HostPlayHead host;
        host.position = kStanding;
        TakeInstance instance;
        ASSERT_TRUE(instance.Open(host, kBlock));
        NorvanePluginAudioProcessor& processor = instance.processor;
        nr::NRController* controller = instance.controller;
        nr::IEngine* engine = controller->GetEngine();
        nr::ITransport* transport = engine->GetTransport();

        std::atomic<bool> running{true};
        std::atomic<int> blocks{0};
        std::thread audio(
            [&]
            {
                juce::AudioBuffer<float> buffer(2, kBlock);
                juce::MidiBuffer midi;
                juce::Random pace(7);
                while (running)
                {
                    buffer.clear();
                    processor.processBlock(buffer, midi);
                    ++blocks;
                    if (pace.nextInt(8) == 0)
                        std::this_thread::sleep_for(std::chrono::microseconds(pace.nextInt(200)));
                }
            });
        const auto waitBlocks = [&](int count)
        {
            const int until = blocks + count;
            while (blocks < until)
                juce::MessageManager::getInstance()->runDispatchLoopUntil(2); // the view's watch, the timer
        };
        waitBlocks(10);
        juce::Random timing(11);
        int begun = 0, ended = 0, moved = 0;
        for (int round = 0; round < kRounds; ++round)
        {
            std::this_thread::sleep_for(std::chrono::microseconds(timing.nextInt(3000)));
            ASSERT_EQ(controller->StartRecording(0), nr::kResult_Success) << "round " << round;
            waitBlocks(20);
            begun += engine->GetTimeManager()->HasTakeBegun() ? 1 : 0;
            ended += controller->IsRecording() ? 0 : 1;
            std::int64_t position = -1;
            (void)transport->GetPosition(&position);
            moved += position != kStanding ? 1 : 0;
            // The user stops the waiting take and the idea's transport.
            if (controller->IsRecording())
                controller->StopRecording(0);
            (void)transport->Stop();
            waitBlocks(5);
        }
        running = false;
        audio.join();
        EXPECT_EQ(begun, 0) << "takes written while the host stood, of " << kRounds;
        EXPECT_EQ(ended, 0) << "takes ended before the host played, of " << kRounds;
        EXPECT_EQ(moved, 0) << "rounds that left the idea elsewhere than the host stands, of " << kRounds;
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    nr::Config().SetFollowHostTimeline(follow);
    nr::SetProgramKind(nr::ProgramKind::Standalone);
}

TEST(PluginEditor, ATakeThatBeginsWhereTheIdeaDidNotStandLastsUntilTheHostStops)
{
    // The editor is open and its view hears every move of the idea's transport, as in a host. Each case is a way
    // a take meets a host that plays somewhere the idea did not stand; the take must last until the host stops.
    struct Case
    {
        const char* name;
        std::int64_t userMove;        // where the user puts the idea before Record (-1: nowhere)
        int blocksPlayedBeforeRecord; // the host plays (and is followed) this long before Record
        std::int64_t firstBlockMove;  // the host's position moves by this much in the take's first block
        std::int64_t hostLocate;      // where the host locates to while the take waits (-1: nowhere)
        std::int64_t takeBeforeHost;  // how far before the host's first playing position the take begins
        int clickWhileWaiting;        // the waiting block before which the user clicks into the tracks (-1: none;
                                      // kWaitingBlocks: after the last, just before the host plays)
    };
    // jalv's runs: the user clicked into the tracks (the idea moved to 30316), clicked Record with the host
    // stopped at 0, and the host played from 0. A host whose cursor the user moves while the take waits. And
    // Record while jalv plays, its driver skipping or repeating a cycle just as the take begins. A host that
    // starts playing two seconds from where it stood (it locates and starts in one cycle, or its pre-roll ends
    // there), and one that jumps as far as Record is clicked while it plays: the idea seeks to the host in the
    // take's first block, and the take begins there. A click into the tracks while the take waits moves the idea
    // only at the transport's next tick (it runs while the take waits): the take still begins where the host
    // plays, whether the host stands a while after the click or plays at once.
    constexpr int kWaitingBlocks = 20;
    const Case cases[] = {
        {"idea moved while the host stood", 30316, 0, 0, -1, 0, -1},
        {"host located while the take waited", -1, 0, 0, 96000, 0, -1},
        {"Record while the host plays, a cycle skipped", -1, 20, 300, -1, 300, -1},
        {"Record while the host plays, a cycle repeated", -1, 20, -512, -1, -512, -1},
        {"host standing at 0 starts at 96000", -1, 0, 96000, -1, 0, -1},
        {"Record while the host plays, a jump to 96000 as the take begins", -1, 20, 96000 - 20 * 512, -1, 0, -1},
        {"a click into the tracks while the take waited", -1, 0, 0, -1, 0, 12},
        {"a click into the tracks just before the host played", -1, 0, 0, -1, 0, kWaitingBlocks}};
    constexpr int kBlock = 512;
    constexpr int kPlayedBlocks = 120;
    nr::SetProgramKind(nr::ProgramKind::Plugin);
    const bool follow = nr::Config().GetFollowHostTimeline();
    nr::Config().SetFollowHostTimeline(true);
    const auto pump = [] { juce::MessageManager::getInstance()->runDispatchLoopUntil(40); }; // the view's watch
    for (const Case& c : cases)
    {
        HostPlayHead host;
        TakeInstance instance;
        ASSERT_TRUE(instance.Open(host, kBlock));
        NorvanePluginAudioProcessor& processor = instance.processor;
        nr::NRController* controller = instance.controller;
        nr::ITransport* transport = controller->GetEngine()->GetTransport();

        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        // Each block on a thread of its own, as a host's audio thread: the view takes what the block did to the
        // transport at its next watch, not at once.
        const auto block = [&]
        {
            std::thread audio(
                [&]
                {
                    buffer.clear();
                    processor.processBlock(buffer, midi);
                });
            audio.join();
            if (host.playing)
                host.position += kBlock;
        };
        // The host stood elsewhere and located to 0 (the last take's end, then jalv's locate): followed.
        host.position = 48000;
        block();
        host.position = 0;
        for (int i = 0; i < 4; ++i)
            block();
        if (c.userMove >= 0)
        {
            ASSERT_EQ(transport->Seek(nr::Time::Samples(c.userMove), false, false), nr::kResult_Success);
            pump();
            for (int i = 0; i < 4; ++i)
                block();
        }
        host.playing = c.blocksPlayedBeforeRecord > 0;
        for (int i = 0; i < c.blocksPlayedBeforeRecord; ++i)
        {
            block();
            if (i % 4 == 3)
                pump();
        }
        // The idea screen's seek, one second in (hundredths of a second).
        const auto click = [&] { instance.View()->GetIdeaScreen().PositionChanged(100); };
        ASSERT_EQ(controller->StartRecording(0), nr::kResult_Success) << c.name;
        for (int i = 0; i < kWaitingBlocks && !host.playing; ++i)
        {
            if (i == 8 && c.hostLocate >= 0)
                host.position = c.hostLocate;
            if (i == c.clickWhileWaiting)
                click();
            block();
            if (i % 4 == 3)
                pump();
        }
        if (c.clickWhileWaiting == kWaitingBlocks)
            click();
        host.playing = true;
        host.position += c.firstBlockMove;
        const std::int64_t hostStart = host.position;
        std::int64_t takeStart = -1;
        for (int i = 0; i < kPlayedBlocks; ++i)
        {
            block();
            if (i % 4 == 2) // the view's watch comes a few blocks after the take began, as in a host
            {
                pump();
                processor.HandleAudioThreadRequests();
            }
            std::int64_t recordEnd = -1;
            if (takeStart < 0)
                (void)controller->GetRecordBuffer(&takeStart, &recordEnd);
            if (!controller->IsRecording())
            {
                ADD_FAILURE() << c.name << ": the take ended at block " << i << " of " << kPlayedBlocks;
                break;
            }
        }
        host.playing = false;
        block();
        processor.HandleAudioThreadRequests();
        EXPECT_FALSE(controller->IsRecording()) << c.name;
        std::int64_t end = -1;
        ASSERT_EQ(controller->GetTrackEnd(0, end), nr::kResult_Success);
        EXPECT_EQ(end - takeStart, std::int64_t(kPlayedBlocks) * kBlock)
            << c.name << ": one take of what the host played";
        // Where the idea stood or the host jumped, the take lies where the host played; a host that wavers as the
        // take begins has it where the idea played (and the user heard it), the waver before it.
        EXPECT_EQ(takeStart, hostStart - c.takeBeforeHost) << c.name;
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    nr::Config().SetFollowHostTimeline(follow);
    nr::SetProgramKind(nr::ProgramKind::Standalone);
}
