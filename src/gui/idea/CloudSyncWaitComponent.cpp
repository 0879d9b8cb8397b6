/*
 * Runs the busy overlay off the spinner's timer: with a controller set, each tick asks whether a
 * cloud sync is still going, and the first tick that finds none shuts the controller down and ends
 * the program. A click on the button only asks for the sync to be cancelled, so the quit still
 * comes from a later tick. The quit action is shared by all overlays.
 */
#include "gui/idea/CloudSyncWaitComponent.h"

#include "interfaces/ICloudSyncController.h"
#include "interfaces/INRController.h"

namespace
{

std::function<void()>& QuitAction()
{
    // Built on first use; while it is empty, ShutdownAndQuit falls back to the running JUCE
    // application.
    static std::function<void()> action;
    return action;
}

} // namespace

void CloudSyncWaitComponent::PaintMessagePanel(juce::Graphics& g, const juce::Component& c, juce::Colour fill,
                                               juce::Colour outline, const char* text)
{
    const float W = static_cast<float>(c.getWidth());
    const float H = static_cast<float>(c.getHeight());
    const float x0 = 0.05f * W;
    const float y0 = 0.05f * H;
    const float width = std::max(W - 0.1f * W, 0.0f);
    const float height = std::max(H - 0.1f * H, 0.0f);
    g.setColour(fill);
    g.fillRect(x0, y0, width, height);
    g.setColour(outline);
    g.drawRect(x0, y0, width, height, 1.0f);
    const juce::Rectangle<int> box(juce::roundToInt(x0 + 3.0f), juce::roundToInt(y0 + 3.0f),
                                   juce::roundToInt(std::max(width - 6.0f, 0.0f)),
                                   juce::roundToInt(std::max(0.33f * height - 6.0f, 0.0f)));
    g.setFont(juce::Font(30.0f));
    g.drawFittedText(text, box, juce::Justification::centred, 2);
}

CloudSyncWaitComponent::CloudSyncWaitComponent(nr::INRController* controller) : controller(controller)
{
    setName("CloudSyncWait");
    addAndMakeVisible(cancelButton);
    cancelButton.addListener(this);
}

CloudSyncWaitComponent::~CloudSyncWaitComponent()
{
    cancelButton.removeListener(this);
}

void CloudSyncWaitComponent::HideCancelButton()
{
    cancelButton.setVisible(false);
}

void CloudSyncWaitComponent::SetQuitAction(std::function<void()> action)
{
    QuitAction() = std::move(action);
}

void CloudSyncWaitComponent::ShutdownAndQuit()
{
    if (controller != nullptr)
        controller->Shutdown(false);
    if (QuitAction())
        QuitAction()();
    else if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->quit();
}

void CloudSyncWaitComponent::resized()
{
    // The base class goes first, so that the button is placed under spokes that already fit the
    // new size.
    SpinnerComponent::resized();
    cancelButton.setBounds(CancelButtonBounds(*this, GetSpokes()));
}

juce::Rectangle<int> CloudSyncWaitComponent::CancelButtonBounds(const juce::Component& c, const juce::Path& spokes)
{
    const int W = c.getWidth();
    const int H = c.getHeight();
    const int mx = static_cast<int>(static_cast<float>(W) * 0.05f);
    const int my = static_cast<int>(static_cast<float>(H) * 0.05f);
    const int wi = std::max(W - 2 * mx, 0);
    const int hi = std::max(H - 2 * my, 0);
    const int b = static_cast<int>(spokes.getBounds().getBottom());
    // Room left under the spokes, less 10 pixels. For an 800 x 600 component with the spokes
    // ending at 430 it is 30 + 540 - 430 - 10 = 130, and the button becomes 250 x 70 at (275,
    // 495). Negative room gives a height of 0.
    const int space = my + hi - b - 10;
    const int width = std::min(static_cast<int>(static_cast<float>(wi) * 0.66f), 250);
    const int height = std::max(0, std::min(space, 70));
    const int x = static_cast<int>(static_cast<float>(wi / 2 + mx) - static_cast<float>(width) * 0.5f);
    int y = static_cast<int>(static_cast<float>(space) * 0.5f + static_cast<float>(b));
    // With the spokes ending at 480, y would be 520 and the button would end at 590, past the
    // panel's edge at 570, so it moves up to 495.
    if (y + height > my + hi)
        y = my + hi - 5 - height;
    return {x, y, width, height};
}

void CloudSyncWaitComponent::timerCallback()
{
    if (controller != nullptr)
    {
        nr::ICloudSyncController* cloud = controller->GetCloudSync();
        if (cloud == nullptr || !cloud->IsIdeaSyncing(juce::Uuid::null()))
        {
            // Stopped first, so that no later tick asks to quit again.
            stopTimer();
            ShutdownAndQuit();
            return;
        }
    }
    SpinnerComponent::timerCallback();
}

void CloudSyncWaitComponent::buttonClicked(juce::Button* button)
{
    if (button != &cancelButton || controller == nullptr)
        return;
    if (nr::ICloudSyncController* cloud = controller->GetCloudSync())
        (void)cloud->CancelIdeaSync(juce::Uuid::null());
}

void CloudSyncWaitComponent::PaintMessage(juce::Graphics& g)
{
    PaintMessagePanel(g, *this, juce::Colour(0xdc001e23u), juce::Colour(0xff00bbccu), "Cloud Sync in progress...");
}
