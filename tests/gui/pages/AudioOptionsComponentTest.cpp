#include "../../engine/SoftwareDevice.h"
#include "../GuiTestSupport.h"

#include "FakeController.h"
#include "engine/AudioLatencyTest.h"
#include "gui/pages/AudioOptionsComponent.h"
#include "gui/pages/LatencyDeviceSelector.h"

#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr int kBlock = 256;

/** Reports the latency the test gives it and keeps what the page stores. */
class LatencyController : public nr::test::FakeController
{
public:
    int GetAudioLatency() override { return latency; }
    void SetAudioLatency(int samples) override { stored.push_back(samples); }

    int latency = 300;
    std::vector<int> stored;
};

class ClosedCounter : public AudioOptionsComponent::Listener
{
public:
    void AudioOptionsClosed() override { ++closed; }
    int closed = 0;
};

/** The page over a device manager whose only device type is the software device (two inputs, two outputs,
    100 + 200 samples of reported latency), opened at 48 kHz with blocks of 256. */
class AudioOptionsTest : public ::testing::Test
{
protected:
    AudioOptionsTest()
    {
        nr::test::Look();
        manager.addAudioDeviceType(std::make_unique<nr::test::SoftwareDeviceType>());
        manager.setCurrentAudioDeviceType("Software", true);
        Reopen(48000.0, 3);
    }
    ~AudioOptionsTest() override
    {
        page.reset();
        manager.closeAudioDevice();
    }

    void Reopen(double rate, int outputChannelBits)
    {
        auto setup = manager.getAudioDeviceSetup();
        setup.inputDeviceName = setup.outputDeviceName = "Software Device";
        setup.sampleRate = rate;
        setup.bufferSize = kBlock;
        setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
        setup.inputChannels = juce::BigInteger(3);
        setup.outputChannels = juce::BigInteger(outputChannelBits);
        ASSERT_EQ(manager.setAudioDeviceSetup(setup, true), juce::String());
    }

    /** Opens the page as the main view does: made, then laid out. */
    void Open(int latencySetting)
    {
        controller.latency = latencySetting;
        page = std::make_unique<AudioOptionsComponent>(&controller, &manager);
        page->addListener(&closedCounter);
        host.addAndMakeVisible(*page);
        page->setBounds(0, 0, 600, 500);
        nr::test::PumpPending();
    }

    LatencyDeviceSelector& Selector() { return *page->GetSelector(); }

    void Type(const juce::String& text)
    {
        Selector().GetLatencyField().setText(text, true);
        nr::test::PumpPending();
    }

    /** Runs blocks through the device with each input carrying what the outputs played `delay` samples
        earlier (0: silence), until the measurement's recording is full; then the two timers tick. */
    void Measure(int delay)
    {
        Selector().GetMeasureButton().triggerClick();
        nr::test::PumpPending();
        EXPECT_TRUE(Selector().IsWaitingForMeasurement());
        std::vector<float> played;
        juce::AudioBuffer<float> in(2, kBlock), out(2, kBlock);
        const int blocks = static_cast<int>(manager.getCurrentAudioDevice()->getCurrentSampleRate() * 1.5) / kBlock + 2;
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < kBlock; ++i)
            {
                const int source = static_cast<int>(played.size()) + i - delay;
                const float echo = delay > 0 && source >= 0 ? played[static_cast<std::size_t>(source)] : 0.0f;
                in.setSample(0, i, echo);
                in.setSample(1, i, 0.0f);
            }
            nr::test::SoftwareDevice::Current()->PumpPrepared(in.getArrayOfReadPointers(), 2,
                                                              out.getArrayOfWritePointers(), 2, kBlock);
            for (int i = 0; i < kBlock; ++i)
                played.push_back(out.getSample(0, i));
        }
        Selector().GetLatencyTest().timerCallback();
        Selector().timerCallback();
        nr::test::PumpPending();
    }

    void Close()
    {
        page->GetCloseButton().triggerClick();
        nr::test::PumpPending();
    }

    juce::AudioDeviceManager manager;
    LatencyController controller;
    ClosedCounter closedCounter;
    juce::Component host; // the main view
    std::unique_ptr<AudioOptionsComponent> page;
};

TEST_F(AudioOptionsTest, ClosingStoresTheLatencyOnlyWhenItChanged)
{
    struct Case
    {
        int setting;             // what the controller reports
        std::vector<int> stored; // what closing at once stores
    };
    // 300 is the device's own report: the field already shows it.
    const Case cases[] = {{300, {}}, {512, {512}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.setting);
        controller.stored.clear();
        closedCounter.closed = 0;
        Open(c.setting);
        EXPECT_EQ(Selector().GetLatencyField().getText(), juce::String(c.setting));
        Close();
        EXPECT_EQ(controller.stored, c.stored);
        EXPECT_EQ(closedCounter.closed, 1);
    }
}

TEST_F(AudioOptionsTest, AMeasuredDelayIsShownAndStored)
{
    Open(300);
    EXPECT_FALSE(Selector().IsWaitingForMeasurement()); // at rest the page runs no timer
    Measure(1000);
    EXPECT_EQ(Selector().GetLatencyField().getText(), "1000");
    EXPECT_FALSE(Selector().IsWaitingForMeasurement());
    Close();
    EXPECT_EQ(controller.stored, std::vector<int>{1000});
}

TEST_F(AudioOptionsTest, AFailedMeasurementSaysSoAndKeepsTheLatencyTheUserHad)
{
    // Typed by the user, then a measurement that hears nothing.
    Open(300);
    Type("480");
    Measure(0);
    EXPECT_EQ(Selector().GetLatencyField().getText(), LatencyDeviceSelector::kNoSignalText);
    EXPECT_EQ(Selector().GetLatencyValue(), 480);
    EXPECT_FALSE(Selector().IsWaitingForMeasurement());
    Close();
    EXPECT_EQ(controller.stored, std::vector<int>{480});

    // Stored before: a failed measurement leaves the setting as it is.
    controller.stored.clear();
    Open(300);
    Measure(0);
    EXPECT_EQ(Selector().GetLatencyField().getText(), LatencyDeviceSelector::kNoSignalText);
    Close();
    EXPECT_TRUE(controller.stored.empty());
}

TEST_F(AudioOptionsTest, WhileOpenANewSampleRateShowsTheDevicesLatencyButNewChannelsDoNot)
{
    Open(512);
    // Hidden, as the main view keeps the page until "Audio Options": the program's own device changes.
    page->setVisible(false);
    Reopen(44100.0, 3);
    nr::test::PumpPending();
    EXPECT_EQ(Selector().GetLatencyField().getText(), "512");

    page->setVisible(true);
    Reopen(44100.0, 1); // one output channel fewer
    nr::test::PumpPending();
    EXPECT_EQ(Selector().GetLatencyField().getText(), "512");

    Reopen(48000.0, 1);
    nr::test::PumpPending();
    EXPECT_EQ(Selector().GetLatencyField().getText(), "300");
    Close();
    EXPECT_EQ(controller.stored, std::vector<int>{300});
}

TEST(LatencyField, ReadsALeadingNumberWithinBounds)
{
    struct Case
    {
        const char* text;
        int value;
    };
    const Case cases[] = {
        {"512", 512},
        {"  42 samples", 42},
        {"+7", 7},
        {"-5", 0},
        {"abc", 0},
        {"", 0},
        {LatencyDeviceSelector::kNoSignalText, 0},
        {"1000000", 1000000},
        {"1000001", 1000000},
        {"99999999999999999999999", 1000000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LatencyDeviceSelector::ParseLatencyText(c.text), c.value) << c.text;
}

TEST_F(AudioOptionsTest, LaysOutTheSelectorAboveACentredCloseButton)
{
    Open(300);
    EXPECT_EQ(page->GetCloseButton().getBounds(), juce::Rectangle<int>(225, 455, 150, 40));
    EXPECT_EQ(page->GetViewport().getBounds(), juce::Rectangle<int>(0, 0, 600, 455));

    // The latency section continues the framework's column, its button as wide as "Show advanced settings...".
    auto& selector = Selector();
    const auto measure = selector.GetMeasureButton().getBounds();
    const auto field = selector.GetLatencyField().getBounds();
    EXPECT_EQ(measure.getX(), 210);
    EXPECT_EQ(measure.getHeight(), 24);
    EXPECT_EQ(field, juce::Rectangle<int>(210, measure.getY() + 30, 360, 24));
    EXPECT_EQ(selector.getHeight(), field.getBottom() + 24);
    juce::Button* advanced = nullptr;
    juce::Label* output = nullptr;
    std::vector<juce::Component*> pending{&selector};
    while (!pending.empty())
    {
        auto* c = pending.back();
        pending.pop_back();
        if (auto* b = dynamic_cast<juce::Button*>(c); b != nullptr && b->getButtonText().startsWith("Show advanced"))
            advanced = b;
        if (auto* l = dynamic_cast<juce::Label*>(c); l != nullptr && l->getText() == "Output:")
            output = l;
        for (auto* child : c->getChildren())
            pending.push_back(child);
    }
    ASSERT_NE(advanced, nullptr);
    ASSERT_NE(output, nullptr);
    // "Latency samples:" ends where the framework's labels end, right-aligned like them, just left of its field.
    const auto latencyLabel = selector.GetLatencyLabel().getBounds();
    const auto outputLabel = selector.getLocalArea(output->getParentComponent(), output->getBounds());
    EXPECT_EQ(latencyLabel.getRight(), outputLabel.getRight());
    EXPECT_EQ(latencyLabel.getRight(), field.getX());
    EXPECT_EQ(latencyLabel.withRight(0), juce::Rectangle<int>(0, field.getY(), 0, 24));
    EXPECT_EQ(selector.GetLatencyLabel().getJustificationType(), juce::Justification::centredRight);
    EXPECT_EQ(measure.getWidth(), advanced->getWidth());
    EXPECT_GT(measure.getY(), advanced->getBounds().getBottom());

    // Narrow: "Close" as wide as the page.
    page->setBounds(0, 0, 120, 30);
    EXPECT_EQ(page->GetCloseButton().getBounds(), juce::Rectangle<int>(0, 0, 120, 25));
    EXPECT_EQ(page->GetViewport().getBounds(), juce::Rectangle<int>(0, 0, 120, 0));

    page->setBounds(0, 0, 600, 500);
    nr::test::CheckSnapshot(*page, "audio_options");
}

} // namespace
