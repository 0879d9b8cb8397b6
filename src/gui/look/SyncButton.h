#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace nr
{
class ICloudSyncController;
}

/** The idea space header's cloud-sync button. While visible it asks the cloud client twice a second whether
    any sync runs; meanwhile it is disabled and its icon turns. Clicks reach the owner through the
    ordinary button listeners. */
class SyncButton : public juce::Button, public juce::MultiTimer
{
public:
    static constexpr int kPollTimer = 0;
    static constexpr int kSpinTimer = 1;
    static constexpr int kPollMs = 500;
    static constexpr int kSpinMs = 33;

    SyncButton();
    ~SyncButton() override;

    /** The client to poll, or null (then the button never spins). */
    void SetCloudSync(nr::ICloudSyncController* client) { cloudSync = client; }
    nr::ICloudSyncController* GetCloudSync() const { return cloudSync; }

    float GetAngle() const { return angle; }
    bool IsSpinning() const { return spinning; }

    void setVisible(bool shouldBeVisible) override;
    void resized() override;
    void timerCallback(int timerID) override;

protected:
    void paintButton(juce::Graphics&, bool isMouseOver, bool isDown) override;

private:
    juce::Image normalImage;
    juce::Image hoverImage;
    juce::Image onImage;
    float angle = 0.0f;
    bool spinning = false;
    nr::ICloudSyncController* cloudSync = nullptr;
};
