// The standalone program's device during a take: a device that restarts at once (JACK does so when its
// connections change, also to no input at all) keeps the take going with every sample in place; a device that
// stops for good stops the take, keeps what was written and says so.
#include "../engine/SoftwareDevice.h"
#include "ControllerTestSupport.h"

#include "engine/DeviceManager.h"

namespace nr::test
{
namespace
{

class DeviceDuringTakeTest : public ControllerTest
{
protected:
    static constexpr int kBlock = 512; // the software device's block
    static constexpr int kLatency = SoftwareDevice::kInputLatency + SoftwareDevice::kOutputLatency;

    void SetUp() override
    {
        SetProgramKind(ProgramKind::Standalone);
        devices = StartSoftwareDevices();
        ASSERT_NE(devices, nullptr);
        controller = std::make_unique<NRController>(0, 0, false);
        Config().SetRecordingExtension(".wav");
        ASSERT_EQ(controller->Startup(), kResult_Success);
        controller->SetMainComponent(&view);
        ASSERT_EQ(controller->NewIdea(true), kResult_Success); // the engine joins the running device
        ASSERT_EQ(controller->SetCountInMeasures(0), kResult_Success);
        ASSERT_TRUE(controller->GetEngine()->IsStarted());
    }
    void TearDown() override
    {
        ControllerTest::TearDown();
        StopSoftwareDevices(devices);
    }

    /** Block k of the input holds Level(k) in each channel present. */
    static float Level(int k) { return 0.001f * float(k + 1); }
    void Blocks(int count)
    {
        juce::AudioBuffer<float> output;
        for (int i = 0; i < count; ++i, ++blocks)
            SoftwareDevice::Current()->Pump(kBlock, Level(blocks), output);
    }

    juce::AudioBuffer<float> Take()
    {
        const auto names = OpenIdea()->GetTrack(0)->GetClipFileNames();
        if (names.size() != 1)
            return {};
        const auto file =
            juce::File(OpenIdea()->GetAudioFolder()).getChildFile(juce::String::fromUTF8(names[0].c_str()));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
        if (reader == nullptr)
            return {};
        juce::AudioBuffer<float> data(int(reader->numChannels), int(reader->lengthInSamples));
        reader->read(&data, 0, data.getNumSamples(), 0, true, true);
        return data;
    }

    int Boxes(const std::string& title)
    {
        int n = 0;
        for (const auto& box : view.Boxes())
            n += box.title == title;
        return n;
    }

    IDeviceManager* devices = nullptr;
    int blocks = 0;
};

TEST_F(DeviceDuringTakeTest, ConnectionChangesKeepTheTakeGoingWithEverySampleInPlace)
{
    ASSERT_EQ(controller->StartRecording(0), kResult_Success);
    Blocks(10);
    SoftwareDevice::Current()->Reconnect(0); // every input disconnected: the take goes on with silence
    PumpPending();
    Blocks(5);
    SoftwareDevice::Current()->Reconnect(2);
    PumpPending();
    Blocks(10);
    PumpPending();

    EXPECT_TRUE(controller->IsRecording());
    EXPECT_EQ(Boxes("Recording Stopped"), 0);
    EXPECT_EQ(Position(), 25 * kBlock); // the play position went on unsnapped
    controller->StopRecording(0);
    PumpPending();

    // The take skips the device's latency and is placed where it began: take sample i is input sample i + 300.
    std::int64_t end = -1;
    ASSERT_EQ(controller->GetTrackEnd(0, end), kResult_Success);
    EXPECT_EQ(end, 25 * kBlock - kLatency);
    const auto take = Take();
    ASSERT_EQ(take.getNumSamples(), 25 * kBlock - kLatency);
    int wrong = 0;
    for (int i = 0; i < take.getNumSamples(); ++i)
    {
        const int block = (i + kLatency) / kBlock;
        const float expected = block >= 10 && block < 15 ? 0.0f : Level(block);
        for (int c = 0; c < take.getNumChannels(); ++c)
            wrong += std::abs(take.getSample(c, i) - expected) > 1.0e-4f;
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(DeviceDuringTakeTest, ADeviceThatStopsForGoodStopsTheTakeKeepsItAndSaysSo)
{
    ASSERT_EQ(controller->StartRecording(0), kResult_Success);
    Blocks(10);
    SoftwareDevice::Current()->stop();
    PumpPending();

    EXPECT_FALSE(controller->IsRecording());
    EXPECT_FALSE(Transport()->IsRunning());
    ASSERT_EQ(Boxes("Recording Stopped"), 1);
    EXPECT_NE(view.Boxes().back().text.find("audio device stopped"), std::string::npos);
    EXPECT_EQ(view.CallCount("SetRecordButton"), 1);
    std::int64_t end = -1;
    ASSERT_EQ(controller->GetTrackEnd(0, end), kResult_Success);
    EXPECT_EQ(end, 10 * kBlock - kLatency);
    EXPECT_EQ(Take().getNumSamples(), 10 * kBlock - kLatency);
    EXPECT_EQ(view.CallsOffMessageThread(), 0);
}

} // namespace
} // namespace nr::test
