// The export and merge jobs' work, run on the test's thread with a copy of an idea taken as the controller
// takes it.
#include "controller/RenderJobs.h"
#include "ControllerTestSupport.h"
#include "controller/PreviewRenders.h"
#include "engine/clips/PeakFile.h"
#include "model/Track.h"

namespace nr::test
{
namespace
{

class RenderJobsTest : public ControllerTest
{
protected:
    /** A new idea with a short sine on tracks 0 and 1, copied for a render; out names each track's clip file. */
    OfflineRender::Source IdeaWithTwoTakes(std::vector<juce::File>& out)
    {
        OfflineRender::Source source;
        EXPECT_EQ(controller->Startup(), kResult_Success);
        PrepareEngine(*controller);
        EXPECT_EQ(controller->NewIdea(true), kResult_Success);
        for (int track = 0; track < 2; ++track)
        {
            const auto sine = WriteSineWav(temp / ("sine" + juce::String(track) + ".wav"), 0.25);
            EXPECT_EQ(controller->ImportAudioFile(track, sine.getFullPathName().toStdString(), true, 0),
                      kResult_Success);
        }
        EXPECT_TRUE(controller->WaitForImports(20000));
        for (int track = 0; track < 2; ++track)
        {
            const auto names = OpenIdea()->GetTrack(track)->GetClipFileNames();
            EXPECT_EQ(names.size(), 1u);
            out.push_back(juce::File(OpenIdea()->GetAudioFolder()).getChildFile(juce::String(names.at(0))));
        }
        EXPECT_EQ(OfflineRender::Snapshot(*Document(), *controller->GetEngine(), source), kResult_Success);
        return source;
    }

    BackgroundJob job{"test", nullptr, std::make_shared<std::atomic<bool>>(false)};
    TempFolder temp, target;
};

TEST_F(RenderJobsTest, AnExportListsTheFilesThatHoldAudioAndNamesWhatItCouldNotRead)
{
    std::vector<juce::File> clips;
    const auto source = IdeaWithTwoTakes(clips);
    ASSERT_EQ(clips.size(), 2u);
    ASSERT_TRUE(clips[1].deleteFile()); // gone from the disk after the copy was taken

    RenderJobs::ExportOutcome outcome;
    RenderJobs::Export(source, {0, 1}, false, target.Get(), "Song", ".wav", outcome, job);
    EXPECT_EQ(outcome.result, kResult_Error);
    ASSERT_EQ(outcome.files.size(), 1u);
    EXPECT_EQ(juce::File(outcome.files[0]).getFileName(), "Song - Track 1.wav");
    EXPECT_GT(juce::File(outcome.files[0]).getSize(), 0);
    // Nothing failed to be written: the second file was not made, for want of its take.
    EXPECT_TRUE(outcome.failed.empty());
    EXPECT_EQ(outcome.notMade, (std::vector<std::string>{"Song - Track 2.wav"}));
    EXPECT_EQ(outcome.unreadable, (std::vector<std::string>{clips[1].getFileName().toStdString()}));

    // Stopped before it began: nothing is listed, as written or as failed.
    RenderJobs::ExportOutcome stopped;
    job.Cancel();
    RenderJobs::Export(source, {}, true, target.Get(), "Song", ".wav", stopped, job);
    EXPECT_EQ(stopped.result, kResult_Incomplete);
    EXPECT_TRUE(stopped.files.empty());
    EXPECT_TRUE(stopped.failed.empty());
    EXPECT_TRUE(stopped.notMade.empty());
}

TEST_F(RenderJobsTest, AMergesFileGoesWithItsOutcomeUnlessPlaced)
{
    std::vector<juce::File> clips;
    const auto source = IdeaWithTwoTakes(clips);
    juce::File kept;
    {
        RenderJobs::MergeOutcome placed;
        placed.merged = {0, 1};
        RenderJobs::Merge(source, false, target.Get(), "Tracks 01", ".wav", placed, job);
        ASSERT_EQ(placed.result, kResult_Success);
        kept = placed.file;
        EXPECT_EQ(kept.getParentDirectory(), target.Get());
        placed.placed = true;
    }
    EXPECT_TRUE(kept.existsAsFile());

    juce::File dropped;
    {
        RenderJobs::MergeOutcome unplaced;
        unplaced.merged = {0, 1};
        RenderJobs::Merge(source, false, target.Get(), "Tracks 01", ".wav", unplaced, job);
        ASSERT_EQ(unplaced.result, kResult_Success);
        dropped = unplaced.file;
        EXPECT_NE(dropped, kept); // the next free number
        EXPECT_TRUE(dropped.existsAsFile());
    }
    EXPECT_FALSE(dropped.existsAsFile());

    RenderJobs::MergeOutcome nowhere;
    RenderJobs::Merge(source, true, target / "missing", "Tracks", ".wav", nowhere, job);
    EXPECT_EQ(nowhere.result, kResult_NotWriteable);
}

TEST_F(RenderJobsTest, ARendersCopyOfTheIdeaWritesNoPeakFile)
{
    // A save deletes a take a render still reads (with its peak file): the render, which draws nothing, must not
    // make the peak file again, which no document would name and nothing would delete.
    std::vector<juce::File> clips;
    const auto source = IdeaWithTwoTakes(clips);
    ASSERT_EQ(controller->SaveModel(), kResult_Success);
    ASSERT_TRUE(controller->WaitForSaves(10000));
    const std::string document = controller->GetDocumentPath();
    // The preview render reads the idea from its saved document (a quarter second: loaded, then found too short).
    const std::vector<std::pair<std::string, std::function<Result()>>> renders = {
        {"export",
         [&]
         {
             RenderJobs::ExportOutcome outcome;
             RenderJobs::Export(source, {}, true, target.Get(), "Song", ".wav", outcome, job);
             return outcome.result;
         }},
        {"merge",
         [&]
         {
             RenderJobs::MergeOutcome outcome;
             outcome.merged = {0, 1};
             RenderJobs::Merge(source, false, target.Get(), "Tracks 01", ".wav", outcome, job);
             return outcome.result;
         }},
        {"preview", [&] { return PreviewRenders::Render(document, 44100.0, ".wav", [] { return false; }); }},
    };
    for (const auto& [name, render] : renders)
    {
        for (const auto& clip : clips)
            ASSERT_TRUE(GetPeakFile(clip).deleteFile());
        EXPECT_EQ(render(), kResult_Success) << name;
        for (const auto& clip : clips)
            EXPECT_FALSE(GetPeakFile(clip).exists()) << name << ": " << clip.getFileName();
    }
}

} // namespace
} // namespace nr::test
