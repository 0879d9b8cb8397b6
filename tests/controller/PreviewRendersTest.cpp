// The preview renders of one controller: a job per render, a newer one replacing an older one still running, and
// an end that stops them.
#include "controller/PreviewRenders.h"
#include "ControllerTestSupport.h"

namespace nr::test
{
namespace
{

/** Saved ideas of a started controller, rendered by renders on a job list of their own. */
class PreviewRendersTest : public ControllerTest
{
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        ASSERT_EQ(controller->Startup(), kResult_Success);
    }
    void TearDown() override
    {
        (void)jobs.CancelAndJoin(20000);
        ControllerTest::TearDown();
    }
    /** A new idea with seconds of audio on track 0, saved; its document file. */
    juce::File SavedIdea(double seconds)
    {
        EXPECT_EQ(controller->NewIdea(true), kResult_Success);
        const auto audio = WriteSineWav(folder / "source.wav", seconds);
        EXPECT_EQ(controller->ImportAudioFile(0, audio.getFullPathName().toStdString(), true, 0), kResult_Success);
        EXPECT_TRUE(controller->WaitForImports(20000));
        EXPECT_EQ(controller->SaveModel(), kResult_Success);
        EXPECT_TRUE(controller->WaitForSaves(10000));
        return juce::File(controller->GetDocumentPath());
    }
    static juce::File PreviewOf(const juce::File& document)
    {
        return document.getSiblingFile("Audio").getChildFile(document.getFileNameWithoutExtension() + ".wav");
    }

    TempFolder folder;
    BackgroundJobs jobs{"PreviewRendersTest", 2};
    PreviewRenders renders{jobs};
};

TEST_F(PreviewRendersTest, ANewerRenderReplacesOneStillRunningAndEndStopsThem)
{
    const juce::File longer = SavedIdea(60.0);
    const juce::File shorter = SavedIdea(1.5);

    renders.Start(longer.getFullPathName().toStdString(), 44100.0, ".wav");
    EXPECT_TRUE(renders.IsRendering());
    renders.Start(shorter.getFullPathName().toStdString(), 44100.0, ".wav");
    ASSERT_TRUE(renders.Wait(PreviewRenders::kWaitLimitMs));
    EXPECT_FALSE(renders.IsRendering());
    EXPECT_TRUE(PreviewOf(shorter).existsAsFile());
    EXPECT_FALSE(PreviewOf(longer).exists()) << "the older render stopped, and a stopped render leaves no file";

    renders.Start(longer.getFullPathName().toStdString(), 44100.0, ".wav");
    renders.End();
    EXPECT_FALSE(renders.IsRendering());
    EXPECT_FALSE(PreviewOf(longer).exists());
}

} // namespace
} // namespace nr::test
