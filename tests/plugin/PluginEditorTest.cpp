#include "plugin/NorvanePluginAudioProcessor.h"
#include "plugin/NorvanePluginAudioProcessorEditor.h"

#include "MessageLoop.h"

#include "controller/NRController.h"
#include "foundation/basics/ProgramKind.h"
#include "gui/look/QuillonLookAndFeel.h"
#include "gui/workspace/MainContentComponent.h"

#include <gtest/gtest.h>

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
