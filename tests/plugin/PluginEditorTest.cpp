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

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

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
    struct WaveringHost : juce::AudioPlayHead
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
    constexpr int kBlock = 512;
    constexpr int kPlayedBlocks = 400;
    nr::SetProgramKind(nr::ProgramKind::Plugin);
    const bool follow = nr::Config().GetFollowHostTimeline();
    nr::Config().SetFollowHostTimeline(true);
    {
        WaveringHost host;
        NorvanePluginAudioProcessor processor;
        processor.setPlayHead(&host);
        auto editor = std::unique_ptr<juce::AudioProcessorEditor>(processor.createEditorIfNeeded());
        HostWindow window(*editor);
        window.setBounds(0, 0, editor->getWidth(), editor->getHeight());
        processor.setRateAndBufferSizeDetails(48000.0, kBlock);
        processor.prepareToPlay(48000.0, kBlock);
        nr::NRController* controller = processor.GetController();
        ASSERT_NE(controller, nullptr);
        (void)controller->StartupController();
        ASSERT_EQ(controller->NewIdea(true), nr::kResult_Success);
        ASSERT_EQ(controller->SelectTrack(0), nr::kResult_Success);
        ASSERT_EQ(controller->StartRecording(0), nr::kResult_Success);

        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        const auto block = [&]
        {
            buffer.clear();
            processor.processBlock(buffer, midi);
            if (host.playing)
                host.position += kBlock;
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
        EXPECT_EQ(takeEnd, std::int64_t(kPlayedBlocks) * kBlock) << "one take of what the host played";
        processor.editorBeingDeleted(editor.get());
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    nr::Config().SetFollowHostTimeline(follow);
    nr::SetProgramKind(nr::ProgramKind::Standalone);
}
