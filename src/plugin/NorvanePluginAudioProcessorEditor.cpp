#include "plugin/NorvanePluginAudioProcessorEditor.h"

#include "controller/NRController.h"
#include "model/NRDocument.h"
#include "foundation/settings/AppConfig.h"
#include "gui/look/QuillonLookAndFeel.h"
#include "gui/workspace/MainContentComponent.h"
#include "interfaces/ICloudSyncController.h"
#include "plugin/NorvanePluginAudioProcessor.h"

NorvanePluginAudioProcessorEditor::NorvanePluginAudioProcessorEditor(NorvanePluginAudioProcessor& processor)
    : juce::AudioProcessorEditor(processor), owner(processor)
{
    juce::LookAndFeel::setDefaultLookAndFeel(&*lookAndFeel);

    // Hosts of the VST3 binding resize the window themselves.
    setResizable(true, processor.wrapperType != juce::AudioProcessor::wrapperType_VST3);

    nr::NRController* controller = processor.GetController();
    bool firstOpen = false;
    if (controller == nullptr)
    {
        controller = processor.CreateController();
        firstOpen = true;
    }
    else
        firstOpen = !controller->IsStarted();

    mainView = std::make_unique<MainContentComponent>();
    addAndMakeVisible(*mainView);

    int width = 0;
    int height = 0;
    if (controller != nullptr)
    {
        nr::IMainView* attached = controller->GetMainComponent();
        int mode = attached != nullptr ? attached->GetDisplayMode() : controller->GetDisplayMode();
        const juce::Rectangle<int> kept = controller->GetViewBounds();
        width = kept.getWidth();
        height = kept.getHeight();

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
                (void)cloud->SyncIdeasWithCloud(juce::Uuid::null(), true, true,
                                                nr::AppConfig::instance()->GetLastSyncTimeMs());
        }
        if (nr::IIdeaSpaceView* ideaSpace = mainView->GetIdeaSpace())
            ideaSpace->RefreshIdeas(0);
    }

    if (width >= 1 && height >= 1)
        setSize(width, height);
    else
    {
        const juce::Point<int> size = DefaultSize();
        setSize(size.x, size.y);
    }
}

NorvanePluginAudioProcessorEditor::~NorvanePluginAudioProcessorEditor()
{
    if (nr::NRController* controller = owner.GetController();
        controller != nullptr && controller->GetMainComponent() == mainView.get())
        controller->SetMainComponent(nullptr);
    // The view goes first: its components still refer to the look-and-feel.
    mainView.reset();
    if (lookAndFeel.getReferenceCount() == 1)
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

juce::Point<int> NorvanePluginAudioProcessorEditor::DefaultSize()
{
    int height = 538; // 0.7 of a 768-pixel work area, for a machine without a display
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
