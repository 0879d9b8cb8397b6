#include "ControllerTestSupport.h"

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

    /** Destroys the controller at once, and a little later, after asking for its preview (the render's own
        controller is then being built, loading the idea or bouncing): the owner always ends promptly, and no
        render outlives it. */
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

    // The renderer's own controller opened and closed a copy: the idea is still open here.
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

/** The standalone program's case: a running device whose callback runs on a thread of its own, which the
    render's engine joins next to the open idea's. */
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
        audio = std::thread([this] {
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

} // namespace
} // namespace nr::test
