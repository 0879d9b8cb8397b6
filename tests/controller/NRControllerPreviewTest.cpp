#include "ControllerTestSupport.h"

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
        ASSERT_EQ(controller->SaveModel(), kResult_Success);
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
    // Asked at once, just after the render started, and a little later (the render's controller is being
    // built, loading the idea, or bouncing): the owner always ends, and no render outlives it.
    const double delaysMs[] = {0.0, 0.0, 5.0, 20.0, 60.0, 150.0};
    for (const double delayMs : delaysMs)
    {
        MakeIdea(4.0);
        ASSERT_EQ(controller->renderPreview(), kResult_Success);
        ASSERT_TRUE(controller->IsRenderingPreview());
        juce::Thread::sleep(int(delayMs));
        const auto begin = std::chrono::steady_clock::now();
        controller.reset();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        EXPECT_LT(seconds, 10.0) << "after " << delayMs << " ms";
        PumpPending();
        EXPECT_EQ(NRController::GetLiveControllerCount(), 0) << "after " << delayMs << " ms";
        controller = std::make_unique<NRController>(0, 0, false);
    }
}

} // namespace
} // namespace nr::test
