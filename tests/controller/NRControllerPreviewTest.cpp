#include "ControllerTestSupport.h"

#include "controller/OfflineRender.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace nr::test
{
namespace
{

/** A started controller with a saved idea holding seconds of audio on track 0. */
class PreviewTest : public ControllerTest
{
protected:
    void MakeIdea(double seconds)
    {
        ASSERT_EQ(controller->Startup(), kResult_Success);
        ASSERT_EQ(controller->NewIdea(true), kResult_Success);
        const auto audio = WriteSineWav(folder / "source.wav", seconds);
        ASSERT_EQ(controller->ImportAudioFile(0, audio.getFullPathName().toStdString(), true, 0), kResult_Success);
        ASSERT_TRUE(controller->WaitForImports(20000));
        ASSERT_EQ(controller->SaveModel(), kResult_Success);
        ASSERT_TRUE(controller->WaitForSaves(10000)); // the renders read the document's file
        ASSERT_EQ(controller->GetIdeaUuid(uuid), kResult_Success);
        document = juce::File(controller->GetDocumentPath());
    }
    juce::File Preview() const
    {
        return document.getSiblingFile("Audio").getChildFile(document.getFileNameWithoutExtension() + ".wav");
    }
    /** RenderPreviewForIdea on a worker thread, as the render and sync threads call it. */
    Result RenderOnWorker(const std::string& path)
    {
        Result result = kResult_Error;
        std::thread worker([&] { result = controller->RenderPreviewForIdea(path); });
        worker.join();
        return result;
    }

    /** Destroys the controller at once, and a little later, after asking for its preview (the render is then
        queued, loading its copy of the idea or rendering): the owner always ends promptly, and no render
        outlives it. */
    void DestroyWhileRendering()
    {
        const int delaysMs[] = {0, 0, 5, 20, 60, 150};
        for (const int delayMs : delaysMs)
        {
            MakeIdea(4.0);
            ASSERT_EQ(controller->renderPreview(), kResult_Success);
            ASSERT_TRUE(controller->IsRenderingPreview());
            juce::Thread::sleep(delayMs);
            const auto begin = std::chrono::steady_clock::now();
            controller.reset();
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            EXPECT_LT(seconds, 10.0) << "after " << delayMs << " ms";
            PumpPending();
            EXPECT_EQ(NRController::GetLiveControllerCount(), 0) << "after " << delayMs << " ms";
            controller = std::make_unique<NRController>(0, 0, false);
        }
    }

    TempFolder folder;
    juce::Uuid uuid;
    juce::File document;
};

TEST_F(PreviewTest, RenderedOnItsOwnThreadIntoTheAudioFolderAndMarkedForUpload)
{
    MakeIdea(1.5);
    EXPECT_FALSE(controller->IsRenderingPreview());
    EXPECT_EQ(controller->renderPreview(), kResult_Success); // message thread: on the render thread
    controller->WaitForPreviewRender();
    EXPECT_FALSE(controller->IsRenderingPreview());

    ASSERT_TRUE(Preview().existsAsFile());
    EXPECT_EQ(Preview().getFileName(), uuid.toString() + ".wav");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(Preview()));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->bitsPerSample, 16u);
    EXPECT_NEAR(double(reader->lengthInSamples) / reader->sampleRate, 1.5, 0.05);

    const auto json = juce::JSON::parse(
        juce::File(Config().GetIdeasCacheFolder()).getChildFile(uuid.toString() + ".json").loadFileAsString());
    EXPECT_TRUE(json["Modified"].isInt());
    EXPECT_EQ(int(json["Modified"]), 1);

    // The render used a copy of its own: the idea is still open here.
    EXPECT_TRUE(controller->IsIdeaTracked(uuid));
}

TEST_F(PreviewTest, IdeasShorterThanOneSecondGetNone)
{
    MakeIdea(0.9);
    EXPECT_EQ(controller->renderPreview(), kResult_Success);
    controller->WaitForPreviewRender();
    EXPECT_FALSE(Preview().exists());
}

TEST_F(PreviewTest, RenderPreviewForIdeaCodes)
{
    MakeIdea(1.2);
    const auto path = document.getFullPathName().toStdString();
    EXPECT_EQ(controller->RenderPreviewForIdea(path), kResult_State); // never on the message thread
    EXPECT_FALSE(Preview().exists());
    EXPECT_EQ(RenderOnWorker((folder / "missing.nr").getFullPathName().toStdString()), kResult_NotFound);
    const auto broken = folder / "broken.nr";
    ASSERT_TRUE(broken.replaceWithText("no idea"));
    EXPECT_EQ(RenderOnWorker(broken.getFullPathName().toStdString()), kResult_NotReadable);

    EXPECT_EQ(RenderOnWorker(path), kResult_Success);
    EXPECT_TRUE(Preview().existsAsFile());
    EXPECT_TRUE(controller->IsIdeaTracked(uuid));

    // A bounce that cannot write its file is reported, not passed off as a success.
    ASSERT_TRUE(Preview().deleteFile());
    ASSERT_TRUE(Preview().getChildFile("occupied").create());
    EXPECT_NE(RenderOnWorker(path), kResult_Success);
}

TEST_F(PreviewTest, AControllerDestroyedWhileItsPreviewRendersEndsPromptly)
{
    DestroyWhileRendering();
}

/** The standalone program's case: a running device whose callback runs on a thread of its own, next to the
    open idea's engine. */
class PreviewWithDeviceTest : public PreviewTest
{
protected:
    void SetUp() override
    {
        SetProgramKind(ProgramKind::Standalone);
        devices = StartSoftwareDevices();
        ASSERT_NE(devices, nullptr);
        controller = std::make_unique<NRController>(0, 0, false);
        Config().SetRecordingExtension(".flac");
        audio = std::thread(
            [this]
            {
                std::vector<float> data(4 * 512, 0.0f);
                float* channels[] = {data.data(), data.data() + 512, data.data() + 1024, data.data() + 1536};
                while (!stopAudio.load())
                {
                    if (auto* device = SoftwareDevice::Current())
                        device->PumpPrepared(channels, 2, channels + 2, 2, 512);
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
    }
    void TearDown() override
    {
        PreviewTest::TearDown();
        stopAudio = true;
        audio.join();
        StopSoftwareDevices(devices);
    }

    IDeviceManager* devices = nullptr;
    std::atomic<bool> stopAudio{false};
    std::thread audio;
};

TEST_F(PreviewWithDeviceTest, AControllerDestroyedWhileItsPreviewRendersEndsPromptly)
{
    DestroyWhileRendering();
}

/** The standalone program recording a take from the software device, whose blocks come on a thread of their
    own, block k holding Level(k) in every input channel. */
class PreviewDuringTakeTest : public PreviewTest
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
        MakeIdea(4.0); // the live engine joins the running device
        ASSERT_EQ(controller->SetCountInMeasures(0), kResult_Success);
    }
    void TearDown() override
    {
        StopDevice();
        PreviewTest::TearDown();
        StopSoftwareDevices(devices);
    }

    static float Level(int k) { return 0.001f * float(k % 900 + 1); }

    /** Pumps the device at about six times its real pace, as fast as the take's writer safely follows. */
    void StartDevice()
    {
        device = std::thread(
            [this]
            {
                juce::AudioBuffer<float> output;
                while (!stopDevice.load())
                {
                    SoftwareDevice::Current()->Pump(kBlock, Level(blocks.load()), output);
                    ++blocks;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
    }
    void StopDevice()
    {
        stopDevice = true;
        if (device.joinable())
            device.join();
    }

    IDeviceManager* devices = nullptr;
    std::thread device;
    std::atomic<bool> stopDevice{false};
    std::atomic<int> blocks{0};
};

TEST_F(PreviewDuringTakeTest, ATakeRecordedWhilePreviewsRenderHasNoZeroedBlock)
{
    ASSERT_EQ(controller->StartRecording(1), kResult_Success);
    StartDevice();
    // No second controller is made for a render (its start and end would read in the log as a restart).
    std::atomic<int> controllersWhileRendering{1};
    OfflineRender::SetBlockHookForTests(
        [&](float) {
            controllersWhileRendering =
                std::max(controllersWhileRendering.load(), NRController::GetLiveControllerCount());
        });
    // Previews asked for as the idle run asks (a job) and as a sync asks before an upload (on its own thread).
    const auto path = document.getFullPathName().toStdString();
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_EQ(controller->renderPreview(), kResult_Success);
        controller->WaitForPreviewRender();
        EXPECT_EQ(RenderOnWorker(path), kResult_Success);
    }
    const int before = blocks.load();
    ASSERT_TRUE(WaitUntil([&] { return blocks.load() > before + 20; }));
    StopDevice();
    controller->StopRecording(1);
    PumpPending();
    OfflineRender::SetBlockHookForTests(nullptr);
    EXPECT_TRUE(Preview().existsAsFile());
    EXPECT_EQ(controllersWhileRendering.load(), 1);

    // The take skips the device's latency: take sample i is input sample i + kLatency, and each holds the level
    // of its block. A block another engine cleared on the shared device would be zeros.
    const auto names = OpenIdea()->GetTrack(1)->GetClipFileNames();
    ASSERT_EQ(names.size(), 1u);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(
        juce::File(OpenIdea()->GetAudioFolder()).getChildFile(juce::String(names[0])).createInputStream().release(),
        true));
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->lengthInSamples, std::int64_t(blocks.load()) * kBlock - kLatency);
    juce::AudioBuffer<float> take(int(reader->numChannels), int(reader->lengthInSamples));
    reader->read(&take, 0, take.getNumSamples(), 0, true, true);
    int zeroed = 0;
    int wrong = 0;
    for (int i = 0; i < take.getNumSamples(); ++i)
        for (int c = 0; c < take.getNumChannels(); ++c)
        {
            zeroed += take.getSample(c, i) == 0.0f;
            wrong += std::abs(take.getSample(c, i) - Level((i + kLatency) / kBlock)) > 1.0e-4f;
        }
    EXPECT_EQ(zeroed, 0);
    EXPECT_EQ(wrong, 0);
}

} // namespace
} // namespace nr::test
