#include "CloudControllerTest.h"

namespace nr::test
{
namespace
{

/** Peak level of an audio file, and its length in samples. */
struct Measured
{
    float peak = 0.0f;
    std::int64_t length = 0;
};

Measured Measure(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> data(int(reader->numChannels), int(reader->lengthInSamples));
    reader->read(&data, 0, int(reader->lengthInSamples), 0, true, true);
    return {data.getMagnitude(0, data.getNumSamples()), reader->lengthInSamples};
}

class BounceTest : public CloudControllerTest
{
protected:
    void SetUp() override
    {
        CloudControllerTest::SetUp();
        idea = NewIdeaWithAudio(1.0); // track 0
        const auto sine = WriteSineWav(temp / "third.wav", 0.5);
        ASSERT_EQ(controller->ImportAudioFile(2, sine.getFullPathName().toStdString(), true, 0), kResult_Success);
        ASSERT_TRUE(controller->WaitForImports(20000));
        IdeaInfo info;
        ASSERT_EQ(Library().GetIdeaByUuid(UuidToHex(idea), info), kResult_Success);
        info.name = "Take v1.2";
        ASSERT_EQ(controller->SetIdeaInfo(info), kResult_Success);
        audio = IdeaFolder(idea).getChildFile("Audio");
    }

    juce::Uuid idea;
    juce::File audio;
};

TEST_F(BounceTest, ExportWritesTheMixOrEachTrackAloneUnderTheWholeIdeaName)
{
    std::vector<std::string> files;
    ASSERT_EQ(controller->ExportTracks({}, files), kResult_Success);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(juce::File(juce::String(files[0])), audio.getChildFile("Take v1.2.wav"));
    const auto mix = Measure(audio.getChildFile("Take v1.2.wav"));
    EXPECT_GT(mix.peak, 0.1f);

    files.clear();
    ASSERT_EQ(controller->ExportTracks({0, 2, 1}, files), kResult_Success);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(juce::File(juce::String(files[0])), audio.getChildFile("Take v1.2 - Track 1.wav"));
    EXPECT_EQ(juce::File(juce::String(files[1])), audio.getChildFile("Take v1.2 - Track 3.wav"));
    EXPECT_EQ(juce::File(juce::String(files[2])), audio.getChildFile("Take v1.2 - Track 2.wav"));
    // Each file holds its own track only: the empty track 2 bounces to silence.
    EXPECT_GT(Measure(audio.getChildFile("Take v1.2 - Track 1.wav")).peak, 0.1f);
    EXPECT_GT(Measure(audio.getChildFile("Take v1.2 - Track 3.wav")).peak, 0.1f);
    EXPECT_EQ(Measure(audio.getChildFile("Take v1.2 - Track 2.wav")).peak, 0.0f);

    // Every track is connected again: the mix holds both tracks as before (one alone peaks at about half).
    files.clear();
    ASSERT_EQ(controller->ExportTracks({}, files), kResult_Success);
    EXPECT_NEAR(Measure(audio.getChildFile("Take v1.2.wav")).peak, mix.peak, 0.1f * mix.peak);
    EXPECT_GT(mix.peak, 1.5f * Measure(audio.getChildFile("Take v1.2 - Track 1.wav")).peak);
}

TEST_F(BounceTest, AnExportThatCannotBeWrittenIsNotListedAndIsReported)
{
    controller->SetMainComponent(&view);
    // A folder with content in the way of the first track's file: its bounce cannot write.
    ASSERT_TRUE(audio.getChildFile("Take v1.2 - Track 1.wav").getChildFile("keep").create());
    std::vector<std::string> files;
    EXPECT_NE(controller->ExportTracks({0, 2}, files), kResult_Success);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(juce::File(juce::String(files[0])), audio.getChildFile("Take v1.2 - Track 3.wav"));
    ASSERT_TRUE(PumpUntil([&] { return !view.Boxes().empty(); }));
    EXPECT_NE(view.Boxes().back().text.find("Take v1.2 - Track 1.wav"), std::string::npos);
}

TEST_F(BounceTest, JobsWhoseThreadIsAskedToExitStopQuietlyAndChangeNothing)
{
    controller->SetMainComponent(&view);
    /** A job's thread whose owner is already going: asked to exit before the job begins. */
    struct LeftJob : juce::Thread
    {
        explicit LeftJob(std::function<void()> f) : juce::Thread("Bounce"), job(std::move(f)) {}
        void run() override
        {
            signalThreadShouldExit();
            job();
        }
        std::function<void()> job;
    };
    std::vector<std::string> files;
    Result exported = kResult_Success;
    Result merged = kResult_Success;
    LeftJob thread([&] {
        exported = controller->ExportTracks({0, 2}, files);
        merged = controller->MergeTracks({}, 0);
    });
    ASSERT_TRUE(thread.startThread());
    ASSERT_TRUE(thread.waitForThreadToExit(20000));
    EXPECT_EQ(exported, kResult_Incomplete);
    EXPECT_TRUE(files.empty());
    EXPECT_FALSE(audio.getChildFile("Take v1.2 - Track 1.wav").existsAsFile());
    EXPECT_EQ(merged, kResult_Incomplete);
    EXPECT_FALSE(controller->IsTrackEmpty(2)) << "nothing merged";
    PumpPending();
    EXPECT_TRUE(view.Boxes().empty()) << "no failure to report";
}

TEST_F(BounceTest, MergingAllTracksPutsTheMixOnTheTargetAndNumbersLaterMerges)
{
    controller->SetMainComponent(&view);
    const std::string base = UuidToHex(idea);
    const auto mixLength = Measure(audio.getChildFile(base + "Tracks Bounce.flac")).length;
    EXPECT_EQ(mixLength, 0); // not there yet

    ASSERT_EQ(controller->MergeTracks({}, 0), kResult_Success);
    const auto first = audio.getChildFile(juce::String(base) + "Tracks Bounce.flac");
    ASSERT_TRUE(first.existsAsFile());
    EXPECT_GT(Measure(first).peak, 0.1f);
    EXPECT_FALSE(controller->IsTrackEmpty(0));
    for (int t = 1; t < 4; ++t)
        EXPECT_TRUE(controller->IsTrackEmpty(t)) << t;
    std::int64_t start = -1, end = -1;
    ASSERT_EQ(controller->GetTrackStart(0, start), kResult_Success);
    ASSERT_EQ(controller->GetTrackEnd(0, end), kResult_Success);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, Measure(first).length); // the old clips are gone, only the mix plays
    EXPECT_EQ(view.CallCount("ResetEffectPanelPresets"), 1);

    ASSERT_EQ(controller->MergeTracks({}, 0), kResult_Success);
    EXPECT_TRUE(audio.getChildFile(juce::String(base) + "Tracks Bounce (2).flac").existsAsFile());
}

TEST_F(BounceTest, MergingChosenTracksNamesThemAndTheTargetAndKeepsTheOthers)
{
    const auto sine = WriteSineWav(temp / "second.wav", 0.25);
    ASSERT_EQ(controller->ImportAudioFile(1, sine.getFullPathName().toStdString(), true, 0), kResult_Success);
    ASSERT_TRUE(controller->WaitForImports(20000));
    // Without a view the merge is done all the same, and says there was no view to update.
    EXPECT_EQ(controller->MergeTracks({2}, 1), kResult_NotFound);
    EXPECT_TRUE(audio.getChildFile(juce::String(UuidToHex(idea)) + "Tracks 21.flac").existsAsFile());
    EXPECT_FALSE(controller->IsTrackEmpty(0)); // not merged
    EXPECT_FALSE(controller->IsTrackEmpty(1)); // the target holds the mix
    EXPECT_TRUE(controller->IsTrackEmpty(2));
}

TEST_F(BounceTest, AFailedMergeBounceLeavesEveryTrackAsItWas)
{
    Config().SetRecordingExtension(".nowriter"); // no format writes this: the bounce fails
    std::int64_t end0 = -1, end2 = -1;
    ASSERT_EQ(controller->GetTrackEnd(0, end0), kResult_Success);
    ASSERT_EQ(controller->GetTrackEnd(2, end2), kResult_Success);
    EXPECT_NE(controller->MergeTracks({}, 0), kResult_Success);
    Config().SetRecordingExtension(".flac");

    std::int64_t after0 = -1, after2 = -1;
    ASSERT_EQ(controller->GetTrackEnd(0, after0), kResult_Success);
    ASSERT_EQ(controller->GetTrackEnd(2, after2), kResult_Success);
    EXPECT_EQ(after0, end0);
    EXPECT_EQ(after2, end2);
    EXPECT_FALSE(controller->IsTrackEmpty(2));
    EXPECT_EQ(audio.findChildFiles(juce::File::findFiles, false, "*Tracks Bounce*").size(), 0);
    EXPECT_EQ(controller->MergeTracks({7}, 0), kResult_NotFound); // no such track: nothing happens
    EXPECT_FALSE(controller->IsTrackEmpty(2));
}

TEST_F(BounceTest, OnlyFilesAbove48kHzThatAreNotMp3NeedConverting)
{
    struct Case
    {
        const char* name;
        double rate;
        bool needs;
    };
    const Case cases[] = {{"high.wav", 96000.0, true}, {"edge.wav", 48000.0, false}, {"low.wav", 44100.0, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = WriteSineWav(temp / c.name, 0.1, c.rate);
        EXPECT_EQ(controller->NeedsTranscode(file.getFullPathName().toStdString()), c.needs);
    }
    EXPECT_FALSE(controller->NeedsTranscode((temp / "missing.wav").getFullPathName().toStdString()));
    EXPECT_FALSE(controller->NeedsTranscode(temp.Get().getFullPathName().toStdString())); // a folder
}

} // namespace
} // namespace nr::test

namespace nr::test
{
namespace
{

TEST_F(BounceTest, ATakeThatCannotBeConvertedIsReportedAndPlacedAsRecorded)
{
    controller->SetMainComponent(&view);
    const auto take = WriteSineWav(audio.getChildFile("Track 2.wav"), 0.5, 96000.0);
    ASSERT_TRUE(controller->NeedsTranscode(take.getFullPathName().toStdString()));

    // The destination's folder does not exist: the conversion fails.
    const auto nowhere = audio.getChildFile("missing").getChildFile("Track 2.flac");
    ASSERT_EQ(controller->StartTranscode(take.getFullPathName().toStdString(), nowhere.getFullPathName().toStdString(),
                                         1, 0),
              kResult_Success);
    ASSERT_TRUE(PumpUntil([&] { return view.CallCount("HideTranscodeWait") == 1; }));
    EXPECT_EQ(view.CallCount("ShowTranscodeWait"), 1);
    EXPECT_EQ(OpenIdea()->GetTrack(1)->GetClipFileNames(), std::vector<std::string>{"Track 2.wav"});
    ASSERT_FALSE(view.Boxes().empty());
    EXPECT_EQ(view.Boxes().back().title, "Conversion Failed");

    // A conversion that works places the converted file.
    const auto converted = audio.getChildFile("Track 4.flac");
    ASSERT_EQ(controller->StartTranscode(take.getFullPathName().toStdString(), converted.getFullPathName().toStdString(),
                                         3, 0),
              kResult_Success);
    ASSERT_TRUE(PumpUntil([&] { return view.CallCount("HideTranscodeWait") == 2; }));
    EXPECT_EQ(OpenIdea()->GetTrack(3)->GetClipFileNames(), std::vector<std::string>{"Track 4.flac"});
    EXPECT_FALSE(controller->NeedsTranscode(converted.getFullPathName().toStdString()));
}

} // namespace
} // namespace nr::test
