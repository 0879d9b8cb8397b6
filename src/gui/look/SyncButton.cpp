/*
 * Runs two timers on one component: the slow one polls the cloud client, the fast one turns the
 * icon. A poll acts only when its answer differs from the spinning flag; it then starts or stops
 * the fast timer and disables or enables the button along with it. paintButton() draws the icon at
 * the current angle.
 */
#include "gui/look/SyncButton.h"

#include "gui/look/LookResources.h"
#include "interfaces/ICloudSyncController.h"

SyncButton::SyncButton() : juce::Button("Sync Button")
{
    normalImage = nr::LoadResourceImage("sync_normal_png");
    hoverImage = nr::LoadResourceImage("sync_hover_png");
    onImage = nr::LoadResourceImage("sync_on_png");
}

SyncButton::~SyncButton()
{
    stopTimer(kPollTimer);
    stopTimer(kSpinTimer);
}

void SyncButton::setVisible(bool shouldBeVisible)
{
    if (shouldBeVisible)
    {
        startTimer(kPollTimer, kPollMs);
        // Hiding stops both timers but keeps the spinning flag, so a button shown again during a
        // sync turns at once instead of waiting for a poll to notice a change.
        if (spinning)
        {
            startTimer(kSpinTimer, kSpinMs);
            setEnabled(false);
        }
        else
        {
            setEnabled(true);
        }
    }
    else
    {
        stopTimer(kPollTimer);
        stopTimer(kSpinTimer);
    }
    juce::Button::setVisible(shouldBeVisible);
}

void SyncButton::timerCallback(int timerID)
{
    if (timerID == kSpinTimer)
    {
        // A step of pi/12, so 24 ticks make one turn; going back to 0 keeps the angle from
        // growing.
        angle += 0.2617994f;
        if (angle >= juce::MathConstants<float>::twoPi)
            angle = 0.0f;
        repaint();
        return;
    }
    if (timerID != kPollTimer || cloudSync == nullptr)
        return;

    const bool syncing = cloudSync->IsIdeaSyncing(juce::Uuid::null());
    if (syncing && !spinning)
    {
        startTimer(kSpinTimer, kSpinMs);
        spinning = true;
        setEnabled(false);
    }
    else if (!syncing && spinning)
    {
        stopTimer(kSpinTimer);
        spinning = false;
        angle = 0.0f;
        setEnabled(true);
        repaint();
    }
}

void SyncButton::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    for (auto* image : {&normalImage, &hoverImage, &onImage})
        if (image->isValid() && w > 0 && h > 0)
            *image = image->rescaled(w, h, juce::Graphics::highResamplingQuality);
}

void SyncButton::paintButton(juce::Graphics& g, bool isMouseOver, bool isDown)
{
    const juce::Image& image = isMouseOver ? hoverImage : (isDown ? onImage : normalImage);
    if (!image.isValid())
        return;
    // The image is drawn at its own size, so it turns about its own centre only because resized()
    // has scaled it to the button.
    g.drawImageTransformed(image, juce::AffineTransform::rotation(angle, static_cast<float>(getWidth()) / 2.0f,
                                                                  static_cast<float>(getHeight()) / 2.0f));
}
