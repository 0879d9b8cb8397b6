#include "plugin/NorvanePluginAudioProcessorEditor.h"

#include "controller/NRController.h"
#include "foundation/settings/AppConfig.h"
#include "gui/look/QuillonLookAndFeel.h"
#include "gui/workspace/MainContentComponent.h"
#include "interfaces/ICloudSyncController.h"
#include "plugin/NorvanePluginAudioProcessor.h"

namespace
{

/** The default height when no display can be asked: 0.7 of a 768-pixel work area. */
constexpr int kHeightWithoutDisplay = 538;

} // namespace

NorvanePluginAudioProcessorEditor::NorvanePluginAudioProcessorEditor(NorvanePluginAudioProcessor& processor)
    : juce::AudioProcessorEditor(processor), owner(processor)
{
    // Resizable from the start, as a host asks; the corner handle comes with the opening (showing it brings up
    // the desktop).
    setResizable(true, false);
    // The size a host asks for before it opens the window; the display is asked only on opening.
    TakeSize(false);
}

NorvanePluginAudioProcessorEditor::~NorvanePluginAudioProcessorEditor()
{
    if (nr::NRController* controller = owner.GetController();
        mainView != nullptr && controller != nullptr && controller->GetMainComponent() == mainView.get())
        controller->SetMainComponent(nullptr);
    // The view goes first: its components still refer to the look-and-feel.
    mainView.reset();
    if (lookAndFeel.has_value() && lookAndFeel->getReferenceCount() == 1)
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

void NorvanePluginAudioProcessorEditor::parentHierarchyChanged()
{
    if (mainView == nullptr && (getParentComponent() != nullptr || isOnDesktop()))
        Open();
}

void NorvanePluginAudioProcessorEditor::Open()
{
    lookAndFeel.emplace();
    juce::LookAndFeel::setDefaultLookAndFeel(&**lookAndFeel);
    // Hosts of the VST3 binding resize the window themselves.
    setResizable(true, owner.wrapperType != juce::AudioProcessor::wrapperType_VST3);

    nr::NRController* controller = owner.GetController();
    bool firstOpen = false;
    if (controller == nullptr)
    {
        controller = owner.CreateController();
        firstOpen = true;
    }
    else
        firstOpen = !controller->IsStarted();

    // Sized before the view is attached: attaching reads the view's bounds into the kept ones.
    TakeSize(true);
    mainView = std::make_unique<MainContentComponent>();
    addAndMakeVisible(*mainView);
    resized();

    if (controller != nullptr)
    {
        nr::IMainView* attached = controller->GetMainComponent();
        int mode = attached != nullptr ? attached->GetDisplayMode() : controller->GetDisplayMode();

        controller->SetMainComponent(mainView.get());
        if (firstOpen && !controller->IsStarted())
        {
            // Runs on a thread of its own when the controller has a cloud client; the view hears of its outcome
            // through posted messages, so the host's message thread does not wait for the network.
            (void)controller->Startup();
        }
        else if (!firstOpen)
        {
            juce::Uuid idea;
            if (controller->GetIdeaUuid(idea) != nr::kResult_Success || idea.isNull())
            {
                if (mode == MainContentComponent::kDisplayMode_Idea)
                    mode = MainContentComponent::kDisplayMode_IdeaSpace;
            }
            else
                mainView->IdeaSaved(idea);
            mainView->SetDisplayMode(mode);
            if (nr::ICloudSyncController* cloud = controller->GetCloudSync())
                (void)cloud->SyncIdeasWithCloud(juce::Uuid::null(), true, true, nr::Config().GetLastSyncTimeMs());
        }
        if (nr::IIdeaSpaceView* ideaSpace = mainView->GetIdeaSpace())
            ideaSpace->RefreshIdeas(0);
    }
}

void NorvanePluginAudioProcessorEditor::TakeSize(bool mayAskTheDisplay)
{
    const juce::Point<int> kept = owner.GetKeptEditorSize();
    if (kept.x >= 1 && kept.y >= 1)
        setSize(kept.x, kept.y);
    else if (mayAskTheDisplay)
    {
        const juce::Point<int> size = DefaultSize();
        setSize(size.x, size.y);
    }
    else
        setSize(768, kHeightWithoutDisplay);
}

juce::Point<int> NorvanePluginAudioProcessorEditor::DefaultSize()
{
    int height = kHeightWithoutDisplay;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        height = juce::roundToInt(0.7 * display->userArea.getHeight());
    return {768, height};
}

void NorvanePluginAudioProcessorEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::white);
}

void NorvanePluginAudioProcessorEditor::resized()
{
    if (mainView != nullptr)
        mainView->setBounds(getLocalBounds());
}
