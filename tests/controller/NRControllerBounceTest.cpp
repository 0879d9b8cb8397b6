// Exports and merges run as jobs that render a copy of the idea on an engine of their own; several tests act
// on the live side (its transport, its engine mutex taken on a std::thread, the idea closed) while one runs.
#include "CloudControllerTest.h"

#include "controller/OfflineRender.h"
#include "engine/AudioRecorderSource.h"
#include "engine/clips/AudioClip.h"
#include "engine/clips/PeakFile.h"
#include "foundation/basics/BackgroundJobs.h"
#include "interfaces/IDSPBlock.h"

#include <atomic>
#include <map>
#include <set>
#include <thread>

namespace nr::test
{
namespace
{

/** The samples of an audio file (empty when it cannot be read) and its rate. */
struct Audio
{
    juce::AudioBuffer<float> data;
    double rate = 0.0;

    std::int64_t Length() const { return data.getNumSamples(); }
    float Peak(double fromSeconds = 0.0) const
    {
        const int from = std::min(data.getNumSamples(), int(fromSeconds * rate));
        return data.getMagnitude(from, data.getNumSamples() - from);
    }
};

Audio Read(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    Audio audio;
    if (reader == nullptr)
        return audio;
    audio.rate = reader->sampleRate;
    audio.data.setSize(int(reader->numChannels), int(reader->lengthInSamples));
    reader->read(&audio.data, 0, int(reader->lengthInSamples), 0, true, true);
    return audio;
}

/** The first sample frame where a and b differ, -1 when they are the same length and equal throughout. */
std::int64_t FirstDifference(const Audio& a, const Audio& b)
{
    if (a.data.getNumChannels() != b.data.getNumChannels())
        return 0;
    const int n = std::min(a.data.getNumSamples(), b.data.getNumSamples());
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < a.data.getNumChannels(); ++c)
            if (a.data.getSample(c, i) != b.data.getSample(c, i))
                return i;
    return a.data.getNumSamples() == b.data.getNumSamples() ? -1 : n;
}

/** Counts the model changes the controller reports. */
struct ModelWatch : INRController::ModelChangedListener
{
    void ModelChanged() override { ++changes; }
    int changes = 0;
};

/** Runs export and merge jobs to their end on the message thread. */
class RenderJobTest : public CloudControllerTest
{
protected:
    struct Exported
    {
        Result result = kResult_Error;
        std::vector<std::string> files;
    };

    void TearDown() override
    {
        OfflineRender::SetBlockHookForTests(nullptr);
        CloudControllerTest::TearDown();
    }

    /** The export's code and files: its start's code when it did not start, else what its end reported. */
    Exported Export(const std::vector<int>& tracks, std::shared_ptr<BackgroundJob>* job = nullptr)
    {
        Exported out;
        bool ended = false;
        const Result started = controller->ExportTracks(
            tracks,
            [&](Result result, const std::vector<std::string>& files)
            {
                out = {result, files};
                ended = true;
            },
            job);
        if (started != kResult_Success)
            return {started, {}};
        EXPECT_TRUE(PumpUntil([&] { return ended; }, 120000));
        return out;
    }

    /** As Export for a merge. */
    Result Merge(const std::vector<int>& tracks, int target, std::shared_ptr<BackgroundJob>* job = nullptr)
    {
        Result out = kResult_Error;
        bool ended = false;
        const Result started = controller->MergeTracks(
            tracks, target,
            [&](Result result)
            {
                out = result;
                ended = true;
            },
            job);
        if (started != kResult_Success)
            return started;
        EXPECT_TRUE(PumpUntil([&] { return ended; }, 120000));
        return out;
    }

    ModelWatch watch; // outlives the controller, which tells it of the last save as it goes
};

/** An idea named "Take v1.2" with a 1 s sine on track 0 and a 0.5 s one on track 2. */
class BounceTest : public RenderJobTest
{
protected:
    void SetUp() override
    {
        RenderJobTest::SetUp();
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
    auto exported = Export({});
    ASSERT_EQ(exported.result, kResult_Success);
    ASSERT_EQ(exported.files.size(), 1u);
    EXPECT_EQ(juce::File(juce::String(exported.files[0])), audio.getChildFile("Take v1.2.wav"));
    const auto mix = Read(audio.getChildFile("Take v1.2.wav"));
    EXPECT_GT(mix.Peak(), 0.1f);
    EXPECT_EQ(mix.Length(), 44100) << "the whole idea, to the end of its audio";

    exported = Export({0, 2, 1});
    ASSERT_EQ(exported.result, kResult_Success);
    ASSERT_EQ(exported.files.size(), 3u);
    EXPECT_EQ(juce::File(juce::String(exported.files[0])), audio.getChildFile("Take v1.2 - Track 1.wav"));
    EXPECT_EQ(juce::File(juce::String(exported.files[1])), audio.getChildFile("Take v1.2 - Track 3.wav"));
    EXPECT_EQ(juce::File(juce::String(exported.files[2])), audio.getChildFile("Take v1.2 - Track 2.wav"));
    // Each file holds its own track only: the empty track 2 renders silence.
    EXPECT_GT(Read(audio.getChildFile("Take v1.2 - Track 1.wav")).Peak(), 0.1f);
    EXPECT_GT(Read(audio.getChildFile("Take v1.2 - Track 3.wav")).Peak(), 0.1f);
    EXPECT_EQ(Read(audio.getChildFile("Take v1.2 - Track 2.wav")).Peak(), 0.0f);

    // The copy is rendered with every track wired again: the mix is what it was (one track alone peaks at
    // about half of it).
    exported = Export({});
    EXPECT_EQ(FirstDifference(Read(audio.getChildFile("Take v1.2.wav")), mix), -1);
    EXPECT_GT(mix.Peak(), 1.5f * Read(audio.getChildFile("Take v1.2 - Track 1.wav")).Peak());
}

TEST_F(BounceTest, AnExportRendersTheIdeaAsItIsNotAsLastSaved)
{
    // Saved, the mix of the copy equals the preview rendered from the document file.
    ASSERT_EQ(controller->SaveModel(), kResult_Success);
    ASSERT_TRUE(controller->WaitForSaves(10000)); // the preview reads the document's file
    ASSERT_EQ(Export({}).result, kResult_Success);
    Result previewed = kResult_Error;
    std::thread render([&] { previewed = controller->RenderPreviewForIdea(controller->GetDocumentPath()); });
    render.join();
    ASSERT_EQ(previewed, kResult_Success);
    const auto preview = Read(audio.getChildFile(juce::String(UuidToHex(idea)) + ".wav"));
    EXPECT_EQ(FirstDifference(Read(audio.getChildFile("Take v1.2.wav")), preview), -1);

    // Track 2 muted and not saved: the mix holds track 0 alone.
    IProcessorParameter* mute = nullptr;
    ASSERT_EQ(controller->GetTrackParameter(2, {0, 2, 0}, mute), kResult_Success);
    mute->SetValue(1.0, true);
    ASSERT_EQ(Export({}).result, kResult_Success);
    ASSERT_EQ(Export({0}).result, kResult_Success);
    EXPECT_EQ(
        FirstDifference(Read(audio.getChildFile("Take v1.2.wav")), Read(audio.getChildFile("Take v1.2 - Track 1.wav"))),
        -1);
}

TEST_F(BounceTest, AnExportThatCannotBeWrittenIsNotListedAndIsReported)
{
    controller->SetMainComponent(&view);
    // A folder with content in the way of the first track's file: its render cannot write it.
    ASSERT_TRUE(audio.getChildFile("Take v1.2 - Track 1.wav").getChildFile("keep").create());
    const auto exported = Export({0, 2});
    EXPECT_EQ(exported.result, kResult_Error);
    ASSERT_EQ(exported.files.size(), 1u);
    EXPECT_EQ(juce::File(juce::String(exported.files[0])), audio.getChildFile("Take v1.2 - Track 3.wav"));
    ASSERT_FALSE(view.Boxes().empty());
    EXPECT_EQ(view.Boxes().back().title, "Export Failed");
    const std::string text = view.Boxes().back().text;
    EXPECT_NE(text.find("could not be written:\nTake v1.2 - Track 1.wav"), std::string::npos) << text;
    EXPECT_EQ(text.find("could not be read"), std::string::npos) << text;
}

TEST_F(BounceTest, CancelledJobsStopQuietlyAndChangeNothing)
{
    controller->SetMainComponent(&view);
    for (const bool merge : {false, true})
    {
        SCOPED_TRACE(merge ? "merge" : "export");
        // Cancelled before their render begins, as a closing bounce screen cancels them.
        OfflineRender::SetBlockHookForTests(nullptr);
        std::shared_ptr<BackgroundJob> job;
        Result result = kResult_Success;
        std::vector<std::string> files{"unchanged"};
        bool ended = false;
        const Result started =
            merge
                ? controller->MergeTracks(
                      {}, 0, [&](Result r) { result = r, ended = true; }, &job)
                : controller->ExportTracks(
                      {0, 2}, [&](Result r, const std::vector<std::string>& f) { result = r, files = f, ended = true; },
                      &job);
        ASSERT_EQ(started, kResult_Success);
        job->Cancel();
        ASSERT_TRUE(PumpUntil([&] { return ended; }));
        EXPECT_EQ(result, kResult_Incomplete);
        EXPECT_TRUE(merge || files.empty());
    }
    EXPECT_FALSE(audio.getChildFile("Take v1.2 - Track 1.wav").existsAsFile());
    EXPECT_EQ(audio.findChildFiles(juce::File::findFiles, false, "*Tracks*").size(), 0);
    EXPECT_FALSE(controller->IsTrackEmpty(2)) << "nothing merged";
    PumpPending();
    EXPECT_TRUE(view.Boxes().empty()) << "no failure to report";
}

TEST_F(BounceTest, MergingAllTracksPutsTheMixOnTheTargetAndNumbersLaterMerges)
{
    controller->SetMainComponent(&view);
    controller->AddModelChangedListener(&watch);
    const std::string base = UuidToHex(idea);
    ASSERT_EQ(Merge({}, 0), kResult_Success);
    const auto first = audio.getChildFile(juce::String(base) + "Tracks Bounce.flac");
    ASSERT_TRUE(first.existsAsFile());
    EXPECT_GT(Read(first).Peak(), 0.1f);
    EXPECT_FALSE(controller->IsTrackEmpty(0));
    for (int t = 1; t < 4; ++t)
        EXPECT_TRUE(controller->IsTrackEmpty(t)) << t;
    std::int64_t start = -1, end = -1;
    ASSERT_EQ(controller->GetTrackStart(0, start), kResult_Success);
    ASSERT_EQ(controller->GetTrackEnd(0, end), kResult_Success);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, Read(first).Length()); // the old clips are gone, only the mix plays
    // The screens hear of the change and lay the tracks out again.
    EXPECT_EQ(view.CallCount("ResetEffectPanelPresets"), 1);
    EXPECT_EQ(view.CallCount("RefreshIdeaViewPanel"), 1);
    EXPECT_GT(watch.changes, 0);
    EXPECT_TRUE(controller->IsModified());

    ASSERT_EQ(Merge({}, 0), kResult_Success);
    EXPECT_TRUE(audio.getChildFile(juce::String(base) + "Tracks Bounce (2).flac").existsAsFile());
}

TEST_F(BounceTest, MergingChosenTracksNamesThemAndTheTargetAndKeepsTheOthers)
{
    const auto sine = WriteSineWav(temp / "second.wav", 0.25);
    ASSERT_EQ(controller->ImportAudioFile(1, sine.getFullPathName().toStdString(), true, 0), kResult_Success);
    ASSERT_TRUE(controller->WaitForImports(20000));
    // Without a view the merge is done all the same, and reports that it was.
    EXPECT_EQ(Merge({2}, 1), kResult_Success);
    EXPECT_TRUE(audio.getChildFile(juce::String(UuidToHex(idea)) + "Tracks 21.flac").existsAsFile());
    EXPECT_FALSE(controller->IsTrackEmpty(0)); // not merged
    EXPECT_FALSE(controller->IsTrackEmpty(1)); // the target holds the mix
    EXPECT_TRUE(controller->IsTrackEmpty(2));
}

TEST_F(BounceTest, AFailedOrOutdatedMergeLeavesEveryTrackAsItWas)
{
    controller->SetMainComponent(&view);
    std::int64_t end0 = -1, end2 = -1;
    ASSERT_EQ(controller->GetTrackEnd(0, end0), kResult_Success);
    ASSERT_EQ(controller->GetTrackEnd(2, end2), kResult_Success);
    const auto unchanged = [&]
    {
        std::int64_t after0 = -1, after2 = -1;
        EXPECT_EQ(controller->GetTrackEnd(0, after0), kResult_Success);
        EXPECT_EQ(controller->GetTrackEnd(2, after2), kResult_Success);
        EXPECT_EQ(after0, end0);
        EXPECT_EQ(after2, end2);
        EXPECT_EQ(audio.findChildFiles(juce::File::findFiles, false, "*Tracks Bounce*").size(), 0);
    };

    Config().SetRecordingExtension(".nowriter"); // no format writes this: the render fails
    EXPECT_EQ(Merge({}, 0), kResult_Error);
    Config().SetRecordingExtension(".flac");
    unchanged();
    EXPECT_EQ(view.Boxes().back().title, "Merge Failed");

    EXPECT_EQ(Merge({7}, 0), kResult_NotFound); // no such track: nothing starts
    unchanged();

    // A track trimmed while the merge renders: the mix is no longer what the track holds, and nothing changes.
    std::atomic<bool> trimmed{false};
    OfflineRender::SetBlockHookForTests(
        [&](float)
        {
            if (trimmed.exchange(true))
                return;
            juce::MessageManager::callAsync([&] { (void)controller->ClearTrack(2); });
        });
    EXPECT_EQ(Merge({}, 0), kResult_State);
    EXPECT_TRUE(controller->IsTrackEmpty(2)) << "the edit made during the merge stays";
    EXPECT_FALSE(controller->IsTrackEmpty(0));
    EXPECT_EQ(audio.findChildFiles(juce::File::findFiles, false, "*Tracks Bounce*").size(), 0);
    EXPECT_EQ(view.Boxes().back().title, "Merge Failed");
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

TEST_F(BounceTest, ATakeThatCannotBeConvertedIsReportedAndPlacedAsRecorded)
{
    controller->SetMainComponent(&view);
    const auto take = WriteSineWav(audio.getChildFile("Track 2.wav"), 0.5, 96000.0);
    ASSERT_TRUE(controller->NeedsTranscode(take.getFullPathName().toStdString()));

    // The destination's folder does not exist: the conversion fails.
    const auto nowhere = audio.getChildFile("missing").getChildFile("Track 2.flac");
    ASSERT_EQ(
        controller->StartTranscode(take.getFullPathName().toStdString(), nowhere.getFullPathName().toStdString(), 1, 0),
        kResult_Success);
    ASSERT_TRUE(PumpUntil([&] { return view.CallCount("HideTranscodeWait") == 1; }));
    EXPECT_EQ(view.CallCount("ShowTranscodeWait"), 1);
    EXPECT_EQ(OpenIdea()->GetTrack(1)->GetClipFileNames(), std::vector<std::string>{"Track 2.wav"});
    ASSERT_FALSE(view.Boxes().empty());
    EXPECT_EQ(view.Boxes().back().title, "Conversion Failed");

    // A conversion that works places the converted file.
    const auto converted = audio.getChildFile("Track 4.flac");
    ASSERT_EQ(controller->StartTranscode(take.getFullPathName().toStdString(),
                                         converted.getFullPathName().toStdString(), 3, 0),
              kResult_Success);
    ASSERT_TRUE(PumpUntil([&] { return view.CallCount("HideTranscodeWait") == 2; }));
    EXPECT_EQ(OpenIdea()->GetTrack(3)->GetClipFileNames(), std::vector<std::string>{"Track 4.flac"});
    EXPECT_FALSE(controller->NeedsTranscode(converted.getFullPathName().toStdString()));
}

/** The root mean square of channel c over [from, to), the samples shifted by offset. */
double Rms(const Audio& a, int c, int from, int to, int offset = 0)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += double(a.data.getSample(c, i + offset)) * double(a.data.getSample(c, i + offset));
    return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

/** The largest difference between a and b shifted by offset (b's sample i + offset against a's sample i) over
    a's samples [from, to), with where it lies, and a's level against b's in the stretches where a fade would show. */
std::string Compare(const Audio& a, const Audio& b, int offset, int from, int to, float& largest)
{
    largest = 0.0f;
    int at = -1;
    for (int i = from; i < to && i + offset < b.data.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            if (const float d = std::abs(a.data.getSample(c, i) - b.data.getSample(c, i + offset)); d > largest)
                largest = d, at = i;
    std::string text = "largest difference " + std::to_string(largest) + " at sample " + std::to_string(at) +
                       "; level against the reference over samples";
    for (const auto& [first, end] : std::vector<std::pair<int, int>>{{0, 48}, {96, 192}, {192, 480}, {480, 960}})
        text += " " + std::to_string(first) + "-" + std::to_string(end) + ": " +
                std::to_string(Rms(a, 0, first, end) / std::max(1e-12, Rms(b, 0, first, end, offset)));
    return text;
}

/** BounceTest's idea with the effects a user sets: the master equaliser and reverb on beside its limiter, the
    first track quieter and panned, the third compressed; no count-in. */
class PlayedMixTest : public BounceTest
{
protected:
    static constexpr int kBlock = 512;
    static constexpr int kIdeaEnd = 44100;
    // The master limiter's look-ahead: the live output comes this much late (the plug-in reports it as latency).
    static constexpr int kLookAhead = 8;

    void SetUp() override
    {
        BounceTest::SetUp();
        ASSERT_EQ(controller->SetCountInMeasures(0), kResult_Success);
        ASSERT_EQ(controller->SetMasterPreset(kBlockType_EQ, "Bright and Loud"), kResult_Success);
        ASSERT_EQ(controller->SetMasterPreset(kBlockType_Reverb, "Room"), kResult_Success);
        ASSERT_EQ(controller->SetTrackPreset(2, kBlockType_Compressor, "Working Joe"), kResult_Success);
        for (const auto& [id, value] : std::vector<std::pair<ParameterID, double>>{{{0, 0, 0}, 0.8}, {{0, 1, 0}, -0.3}})
        {
            IProcessorParameter* parameter = nullptr;
            ASSERT_EQ(controller->GetTrackParameter(0, id, parameter), kResult_Success);
            parameter->SetValue(value, true);
        }
    }

    /** The live engine's output over the first samples of the idea, as its audio thread plays it (the metronome,
        which a render leaves out, off): 512-sample blocks through the host entry at about the pace of a device,
        first for half a second standing (a user's Play comes a while after the last change), then playing from
        the start. The clips' read-ahead gets the time it has beside a device: audio it has not read yet would
        play as silence. */
    Audio PlayLive(int samples)
    {
        IProcessorParameter* metronome = nullptr;
        EXPECT_EQ(controller->GetMetronomeParameter({0, 7, 0}, metronome), kResult_Success);
        if (metronome != nullptr)
            metronome->SetValue(0.0, true);
        auto* engine = controller->GetEngine();
        juce::AudioBuffer<float> input(2, kBlock), output(2, kBlock);
        input.clear();
        const auto block = [&]
        {
            output.clear();
            EXPECT_EQ(engine->ProcessBlock(input, output), kResult_Success);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(kBlock * 1000 / 44100);
        };
        for (int i = 0; i < 44; ++i)
            block();
        (void)Transport()->Seek(Time::Samples(std::int64_t{0}), false, false);
        EXPECT_EQ(Transport()->Pause(), kResult_Success); // Play, from the start
        Audio live;
        live.rate = 44100.0;
        live.data.setSize(2, samples);
        for (int at = 0; at < samples; at += kBlock)
        {
            block();
            for (int c = 0; c < 2; ++c)
                live.data.copyFrom(c, at, output, c, 0, std::min(kBlock, samples - at));
        }
        (void)Transport()->Stop();
        return live;
    }
};

TEST_F(PlayedMixTest, AnExportIsTheIdeaAsItPlaysFromItsFirstSampleToItsLast)
{
    const auto live = PlayLive(kIdeaEnd + kLookAhead);
    ASSERT_EQ(Export({}).result, kResult_Success);
    const auto mix = Read(audio.getChildFile("Take v1.2.wav"));
    ASSERT_EQ(mix.Length(), kIdeaEnd) << "the whole idea, to the end of its audio";
    ASSERT_GT(mix.Peak(), 0.1f);
    // Sample i of the file is what the idea plays at i: the live output of i comes after the look-ahead. They
    // differ by the file's 16-bit steps and by where the limiter's gain stands in its ripple at rest (measured:
    // up to 4e-4).
    float largest = 0.0f;
    const std::string compared = Compare(mix, live, kLookAhead, 0, kIdeaEnd, largest);
    EXPECT_LT(largest, 1e-3f) << compared;
}

TEST_F(PlayedMixTest, MergingTwiceLeavesTheIdeaSoundingAsItDid)
{
    controller->SetMainComponent(&view);
    const auto before = PlayLive(kIdeaEnd + kLookAhead);
    ASSERT_EQ(Merge({}, 0), kResult_Success);
    ASSERT_EQ(Merge({}, 0), kResult_Success);
    ASSERT_TRUE(controller->IsTrackEmpty(2));
    const auto after = PlayLive(kIdeaEnd + kLookAhead);
    for (int c = 0; c < 2; ++c)
    {
        const double change = 20.0 * std::log10(Rms(after, c, 0, kIdeaEnd) / Rms(before, c, 0, kIdeaEnd));
        EXPECT_LT(std::abs(change), 0.1) << "channel " << c << ": " << change << " dB";
    }
    // Sample for sample as well, in time, from the second half on: two live plays differ in their first samples
    // by where the master chain's state stands at rest (measured: up to 2.7e-3 within the first 48 samples,
    // below 1e-3 from 0.45 s on, as the limiter's ripple at rest).
    constexpr int kFade = 132;
    float largest = 0.0f;
    const std::string compared = Compare(after, before, 0, kIdeaEnd / 2, kIdeaEnd - kFade, largest);
    EXPECT_LT(largest, 2e-3f) << compared;
}

/** One step of a 16-bit file: two renders of the same audio written at 16 bits differ by at most this. */
constexpr float kSixteenBitStep = 1.0f / 32768.0f;

/** A saved 20 s idea with a sine on each of its first two tracks (the second at half the level), its live
    transport playing. */
class LongRenderTest : public RenderJobTest
{
protected:
    static constexpr double kSeconds = 20.0;

    void SetUp() override
    {
        RenderJobTest::SetUp();
        idea = NewIdeaWithAudio(kSeconds);
        const auto second = WriteSineWav(temp / "second.wav", kSeconds);
        ASSERT_EQ(controller->ImportAudioFile(1, second.getFullPathName().toStdString(), true, 0), kResult_Success);
        ASSERT_TRUE(controller->WaitForImports(20000));
        IProcessorParameter* gain = nullptr;
        ASSERT_EQ(controller->GetTrackParameter(1, {0, 0, 0}, gain), kResult_Success);
        gain->SetValue(0.5, true);
        ASSERT_EQ(controller->SaveModel(), kResult_Success);
        ASSERT_TRUE(controller->WaitForSaves(10000)); // a reload reads the document's file
        audio = IdeaFolder(idea).getChildFile("Audio");
        path = controller->GetDocumentPath();
        clips = {OpenIdea()->GetTrack(0)->GetClipFileNames(), OpenIdea()->GetTrack(1)->GetClipFileNames()};
        ASSERT_EQ(Transport()->Start(0), kResult_Success);
    }

    /** At the render's first block from 7 s on, the render waits (with a bound) while act runs on the message
        thread. */
    void At7Seconds(std::function<void()> act)
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto once = std::make_shared<std::atomic<bool>>(false);
        OfflineRender::SetBlockHookForTests(
            [act = std::move(act), done, once](float fraction)
            {
                if (fraction < float(7.0 / kSeconds) || once->exchange(true))
                    return;
                juce::MessageManager::callAsync(
                    [act, done]
                    {
                        act();
                        *done = true;
                    });
                EXPECT_TRUE(WaitUntil([&] { return done->load(); }, std::chrono::seconds(20)));
            });
    }

    /** The mix exported with nothing acting on the live side: what every render of this idea must hold. */
    Audio Reference()
    {
        OfflineRender::SetBlockHookForTests(nullptr);
        const auto exported = Export({});
        EXPECT_EQ(exported.result, kResult_Success);
        EXPECT_EQ(exported.files.size(), 1u);
        return exported.files.empty() ? Audio() : Read(juce::File(juce::String(exported.files[0])));
    }

    /** The idea's document, audio files and tracks are as SetUp left them, and no merge was left behind. */
    void ExpectIdeaWhole()
    {
        for (const auto& list : clips)
            for (const auto& name : list)
                EXPECT_TRUE(audio.getChildFile(juce::String(name)).existsAsFile()) << name;
        EXPECT_EQ(audio.findChildFiles(juce::File::findFiles, false, "*Tracks Bounce*").size(), 0);
        if (!controller->IsOpenIdea(idea))
        {
            ASSERT_EQ(controller->CreateOrLoadModel(path, true, idea, false), kResult_Success);
        }
        EXPECT_EQ(OpenIdea()->GetTrack(0)->GetClipFileNames(), clips[0]);
        EXPECT_EQ(OpenIdea()->GetTrack(1)->GetClipFileNames(), clips[1]);
    }

    /** Quits 20 ms into the job just started: the controller goes, its jobs with it, and a new one takes its place.
        The idea is whole after it. */
    void QuitIn20MsAndExpectIdeaWhole()
    {
        juce::Thread::sleep(20);
        controller->SetMainComponent(nullptr);
        controller.reset();
        PumpPending();
        controller = std::make_unique<NRController>(0, 0, false);
        PrepareEngine(*controller);
        ExpectIdeaWhole();
    }

    juce::Uuid idea;
    juce::File audio;
    std::string path;
    std::vector<std::vector<std::string>> clips;
};

TEST_F(LongRenderTest, ABounceClickDuringAnExportOrAMergeLosesNoAudio)
{
    const Audio reference = Reference();
    ASSERT_EQ(reference.Length(), std::int64_t(kSeconds * 44100.0));
    ASSERT_GT(reference.Peak(19.0), 0.3f) << "both tracks sound to the end";

    // The top bar's "Bounce" stops the live transport; a seek moves it too. Neither reaches the render.
    const auto click = [this]
    {
        Transport()->SetState(kTransportState_Stopped);
        (void)Transport()->Seek(Time::Samples(std::int64_t(3 * 44100)), true, true);
    };

    At7Seconds(click);
    const auto exported = Export({});
    ASSERT_EQ(exported.result, kResult_Success);
    EXPECT_EQ(FirstDifference(Read(juce::File(juce::String(exported.files[0]))), reference), -1);

    ASSERT_EQ(Transport()->Start(0), kResult_Success);
    At7Seconds(click);
    ASSERT_EQ(Merge({}, 0), kResult_Success); // merged, without a view
    const std::string name = UuidToHex(idea) + "Tracks Bounce.flac";
    EXPECT_EQ(OpenIdea()->GetTrack(0)->GetClipFileNames(), std::vector<std::string>{name});
    EXPECT_TRUE(OpenIdea()->GetTrack(1)->GetClipFileNames().empty());
    // The merged idea exports as the idea did, from its first sample to its last, within the export's 16-bit
    // rounding.
    const Audio merged = Reference();
    float largest = 0.0f;
    const std::string compared = Compare(merged, reference, 0, 0, int(reference.Length()), largest);
    EXPECT_LE(largest, kSixteenBitStep) << compared;
}

TEST_F(LongRenderTest, AnExportLeavesTheEngineMutexFree)
{
    // 7 s into the export another thread takes the live engine's mutex and keeps it: the export still ends.
    std::atomic<bool> taken{false};
    std::atomic<bool> release{false};
    std::thread holder;
    At7Seconds(
        [&]
        {
            holder = std::thread(
                [&]
                {
                    auto& mutex = controller->GetEngine()->GetMutex();
                    if (!WaitUntil([&] { return mutex.try_lock(); }, std::chrono::seconds(5)))
                        return;
                    taken = true;
                    (void)WaitUntil([&] { return release.load(); }, std::chrono::seconds(60));
                    mutex.unlock();
                });
            (void)WaitUntil([&] { return taken.load(); }, std::chrono::seconds(6));
        });
    const auto exported = Export({});
    const bool endedWhileHeld = taken.load() && !release.load();
    release = true;
    holder.join();
    EXPECT_TRUE(endedWhileHeld);
    EXPECT_EQ(exported.result, kResult_Success);
}

TEST_F(LongRenderTest, ClosingQuittingOrReloadingDuringAMergeNeverMergesHalf)
{
    controller->SetMainComponent(&view);
    const auto other = NewIdeaWithAudio(1.0);
    const std::string otherPath = controller->GetDocumentPath();
    ASSERT_EQ(controller->CreateOrLoadModel(path, true, idea, false), kResult_Success);

    // Closing and opening another idea go through the controller's SetModel, as quitting and a cloud reload do.
    const struct
    {
        const char* what;
        std::function<void()> close;
    } cases[] = {
        {"closed", [&] { (void)controller->CloseModel(); }},
        {"another idea opened", [&] { (void)controller->CreateOrLoadModel(otherPath, true, other, false); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const size_t boxes = view.Boxes().size();
        bool ended = false;
        Result merged = kResult_Success;
        ASSERT_EQ(controller->MergeTracks(
                      {}, 0, [&](Result r) { merged = r, ended = true; }, nullptr),
                  kResult_Success);
        juce::Thread::sleep(20);
        c.close();
        ASSERT_TRUE(PumpUntil([&] { return ended; }, 120000));
        EXPECT_EQ(merged, kResult_State);
        ASSERT_EQ(view.Boxes().size(), boxes + 1);
        EXPECT_EQ(view.Boxes().back().title, "Merge Failed");
        ExpectIdeaWhole();
    }

    // Quitting: the controller goes 20 ms into the merge, its job with it.
    ASSERT_EQ(controller->MergeTracks(
                  {}, 0, [](Result) { ADD_FAILURE() << "no controller to report to"; }, nullptr),
              kResult_Success);
    QuitIn20MsAndExpectIdeaWhole();

    // A reload (a download of the open idea closes it and opens what was downloaded, here the same content):
    // the merge ends on its copy and lands whole on the reloaded idea, whose tracks still hold what it mixed.
    {
        SCOPED_TRACE("reloaded");
        bool ended = false;
        Result merged = kResult_Error;
        ASSERT_EQ(controller->MergeTracks(
                      {}, 0, [&](Result r) { merged = r, ended = true; }, nullptr),
                  kResult_Success);
        juce::Thread::sleep(20);
        ASSERT_EQ(controller->CloseModel(), kResult_Success);
        ASSERT_EQ(controller->CreateOrLoadModel(path, true, idea, false), kResult_Success);
        ASSERT_TRUE(PumpUntil([&] { return ended; }, 120000));
        EXPECT_EQ(merged, kResult_Success); // merged, though this controller has no view
        const std::string name = UuidToHex(idea) + "Tracks Bounce.flac";
        EXPECT_EQ(OpenIdea()->GetTrack(0)->GetClipFileNames(), std::vector<std::string>{name});
        EXPECT_TRUE(OpenIdea()->GetTrack(1)->GetClipFileNames().empty());
        EXPECT_EQ(Read(audio.getChildFile(juce::String(name))).Length(), std::int64_t(kSeconds * 44100.0));
    }
}

TEST_F(LongRenderTest, ClosingReloadingOrQuittingDuringAnExportNeverBreaksIt)
{
    const Audio reference = Reference();
    ASSERT_EQ(reference.Length(), std::int64_t(kSeconds * 44100.0));
    controller->SetMainComponent(&view);
    const auto other = NewIdeaWithAudio(1.0);
    const std::string otherPath = controller->GetDocumentPath();

    // The export renders its copy to the end whatever happens to the open idea 20 ms in.
    const struct
    {
        const char* what;
        std::function<void()> act;
    } cases[] = {
        {"closed", [&] { (void)controller->CloseModel(); }},
        {"another idea opened", [&] { (void)controller->CreateOrLoadModel(otherPath, true, other, false); }},
        {"reloaded",
         [&]
         {
             (void)controller->CloseModel();
             (void)controller->CreateOrLoadModel(path, true, idea, false);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (!controller->IsOpenIdea(idea))
        {
            ASSERT_EQ(controller->CreateOrLoadModel(path, true, idea, false), kResult_Success);
        }
        bool ended = false;
        Exported out;
        ASSERT_EQ(controller->ExportTracks(
                      {},
                      [&](Result r, const std::vector<std::string>& files) {
                          out = {r, files}, ended = true;
                      },
                      nullptr),
                  kResult_Success);
        juce::Thread::sleep(20);
        c.act();
        ASSERT_TRUE(PumpUntil([&] { return ended; }, 120000));
        ASSERT_EQ(out.result, kResult_Success);
        ASSERT_EQ(out.files.size(), 1u);
        EXPECT_EQ(FirstDifference(Read(juce::File(juce::String(out.files[0]))), reference), -1);
    }

    // Quitting 20 ms in: the export stops with the controller and reports to nobody; the idea is whole.
    if (!controller->IsOpenIdea(idea))
    {
        ASSERT_EQ(controller->CreateOrLoadModel(path, true, idea, false), kResult_Success);
    }
    ASSERT_EQ(controller->ExportTracks(
                  {}, [](Result, const std::vector<std::string>&) { ADD_FAILURE() << "no controller to report to"; },
                  nullptr),
              kResult_Success);
    QuitIn20MsAndExpectIdeaWhole();
}

/** Writes seconds of a 440 Hz sine at level as a 16-bit stereo WAV file. */
juce::File WriteSixteenBitSine(const juce::File& file, double seconds, double level)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), 44100.0, 2, 16, {}, 0));
    if (writer == nullptr)
        return {};
    (void)stream.release();
    const int n = int(seconds * 44100.0);
    juce::AudioBuffer<float> data(2, n);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 2; ++c)
            data.setSample(c, i, float(level * std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * i / 44100.0)));
    return writer->writeFromAudioSampleBuffer(data, 0, n) ? file : juce::File();
}

/** A saved idea, its tracks filled by each test with 16-bit takes of its own. */
class MergeLevelTest : public RenderJobTest
{
protected:
    static constexpr double kSeconds = 1.0;
    static constexpr int kFade = 132; // every clip fades in and out over 3 ms

    void SetUp() override
    {
        RenderJobTest::SetUp();
        idea = NewIdeaWithAudio(0.0);
        audio = IdeaFolder(idea).getChildFile("Audio");
    }

    /** Imports a sine of level at 16 bits onto track at time (samples); the samples of the take the track holds
        then (the import's 16-bit file in the idea's folder). */
    Audio Place(int track, double level, std::int64_t time = 0)
    {
        const auto file = WriteSixteenBitSine(temp / ("sine" + juce::String(++sines) + ".wav"), kSeconds, level);
        EXPECT_EQ(controller->ImportAudioFile(track, file.getFullPathName().toStdString(), true, time),
                  kResult_Success);
        EXPECT_TRUE(controller->WaitForImports(20000));
        auto& clips = OpenIdea()->GetTrack(track)->GetClips();
        return Read(clips.GetAudioClip(clips.GetNumAudioClips() - 1)->GetFile());
    }

    /** The merged take on track 0 (its last clip) played at its gain: what the merge placed. */
    Audio MergedTake(float& filePeak)
    {
        auto& clips = OpenIdea()->GetTrack(0)->GetClips();
        auto* clip = clips.GetAudioClip(clips.GetNumAudioClips() - 1);
        Audio take = Read(clip->GetFile());

        filePeak = take.Peak();
        take.data.applyGain(float(clip->GetGain()));
        return take;
    }

    juce::Uuid idea;
    juce::File audio;
};

TEST_F(MergeLevelTest, SixteenBitTakesMergedTwiceKeepTheirSamplesUnclippedAndExportAsBefore)
{
    struct Case
    {
        const char* what;
        int tracks;
        double level;
    };
    const Case cases[] = {
        {"one track: every sample as it was, none a step off", 1, 0.5},
        {"four loud tracks in phase: 2.8 at their peak, held by the limiter before and after", 4, 0.7},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.tracks == 4)
        {
            idea = NewIdeaWithAudio(0.0);
            audio = IdeaFolder(idea).getChildFile("Audio");
        }
        // What the tracks hold, summed: every track plays at its default volume and pan.
        juce::AudioBuffer<float> sum(2, int(kSeconds * 44100.0));
        sum.clear();
        for (int t = 0; t < c.tracks; ++t)
        {
            const Audio placed = Place(t, c.level);
            for (int ch = 0; ch < 2; ++ch)
                sum.addFrom(ch, 0, placed.data, ch, 0, sum.getNumSamples());
        }
        const auto before = Export({});
        ASSERT_EQ(before.result, kResult_Success);
        const Audio exportedBefore = Read(juce::File(juce::String(before.files[0])));

        // Merged twice (the second merge takes the first's take as its source), each time exported again.
        for (int merge = 1; merge <= 2; ++merge)
        {
            SCOPED_TRACE(testing::Message() << "merge " << merge);
            ASSERT_EQ(Merge({}, 0), kResult_Success);
            float filePeak = 0.0f;
            const Audio take = MergedTake(filePeak);
            ASSERT_EQ(take.Length(), sum.getNumSamples());
            EXPECT_LT(filePeak, 1.0f) << "nothing written at full scale, nothing clipped";
            // At the takes' 16-bit resolution each sample is the tracks' sum (away from the takes' fades, which the
            // mix holds): the 24-bit take adds at most a step of its own (JUCE reads 24-bit samples a 2^-23 apart).
            int changed = 0;
            for (int i = kFade; i < sum.getNumSamples() - kFade; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    changed += std::lround(take.data.getSample(ch, i) * 32768.0f) !=
                               std::lround(sum.getSample(ch, i) * 32768.0f);
            EXPECT_EQ(changed, 0) << "samples of the merged take that differ from the tracks' sum";

            const auto after = Export({});
            ASSERT_EQ(after.result, kResult_Success);
            // From the first sample to the last: the merged take is not faded at its edges again.
            float largest = 0.0f;
            const std::string compared = Compare(Read(juce::File(juce::String(after.files[0]))), exportedBefore, 0, 0,
                                                 int(exportedBefore.Length()), largest);
            EXPECT_LE(largest, kSixteenBitStep) << compared;
        }
    }
}

TEST_F(MergeLevelTest, ANewTakeOnTheMergedTrackPlaysAtTheLevelItHasOnAnother)
{
    for (int t = 0; t < 4; ++t)
        (void)Place(t, 0.7);
    ASSERT_EQ(Merge({}, 0), kResult_Success);
    IProcessorParameter* volume = nullptr;
    ASSERT_EQ(controller->GetTrackParameter(0, {0, 0, 0}, volume), kResult_Success);
    EXPECT_EQ(volume->GetValue(), 1.0) << "the merged track's volume reads as a new track's";

    // The same take after the merged audio on the merged track and on an emptied one, each exported alone.
    constexpr std::int64_t kAt = 2 * 44100;
    (void)Place(0, 0.25, kAt);
    (void)Place(1, 0.25, kAt);
    const auto exported = Export({0, 1});
    ASSERT_EQ(exported.result, kResult_Success);
    ASSERT_EQ(exported.files.size(), 2u);
    const Audio merged = Read(juce::File(juce::String(exported.files[0])));
    const Audio other = Read(juce::File(juce::String(exported.files[1])));
    for (int ch = 0; ch < 2; ++ch)
    {
        const int from = int(kAt) + 4410, to = int(kAt) + 39690; // the take, away from its fades
        const double change = 20.0 * std::log10(Rms(merged, ch, from, to) / Rms(other, ch, from, to));
        EXPECT_LT(std::abs(change), 0.01) << "channel " << ch << ": " << change << " dB";
    }
}

/** A saved idea with a 3 s sine on each of its first two tracks, the mix it exports, and its audio folder's files
    as they are then. */
class CopyAndMergeTest : public RenderJobTest
{
protected:
    static constexpr double kSeconds = 3.0;

    void SetUp() override
    {
        RenderJobTest::SetUp();
        idea = NewIdeaWithAudio(kSeconds);
        const auto second = WriteSineWav(temp / "second.wav", kSeconds);
        ASSERT_EQ(controller->ImportAudioFile(1, second.getFullPathName().toStdString(), true, 0), kResult_Success);
        ASSERT_TRUE(controller->WaitForImports(20000));
        ASSERT_EQ(controller->SaveModel(), kResult_Success);
        ASSERT_TRUE(controller->WaitForSaves(10000));
        const auto exported = Export({});
        ASSERT_EQ(exported.result, kResult_Success);
        reference = Read(juce::File(juce::String(exported.files[0])));
        original = IdeaFolder(idea).getChildFile("Audio");
        originalFiles = Files(original);
        for (int t = 0; t < 2; ++t)
            for (const auto& name : OpenIdea()->GetTrack(t)->GetClipFileNames())
                takes.push_back(name);
        ASSERT_EQ(takes.size(), 2u);
        controller->SetMainComponent(&view);
    }

    /** The files of folder, by name, with their sizes. */
    static std::map<std::string, juce::int64> Files(const juce::File& folder)
    {
        std::map<std::string, juce::int64> files;
        for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFiles))
            files[entry.getFile().getFileName().toStdString()] = entry.getFile().getSize();
        return files;
    }

    /** Saves the copy, opens it again from its file and checks that it holds and plays the merged audio on track
        0 and on no other track but those listed in others, from files of its own folder, which holds no file of
        the merged takes any more; and that the original's folder is as it was. */
    void ExpectTheReopenedCopyPlaysTheMerge(const std::string& copyPath, const std::string& selector,
                                            const std::set<int>& others = {})
    {
        juce::Uuid copy;
        ASSERT_EQ(controller->GetIdeaUuid(copy), kResult_Success);
        ASSERT_NE(copy, idea);
        ASSERT_EQ(controller->SaveModel(), kResult_Success);
        ASSERT_TRUE(controller->WaitForSaves(10000));
        PumpPending();
        ASSERT_EQ(controller->CloseModel(), kResult_Success);
        ASSERT_EQ(controller->CreateOrLoadModel(copyPath, true, copy, false), kResult_Success);
        const juce::File copyAudio = juce::File(juce::String(copyPath)).getSiblingFile("Audio");
        EXPECT_EQ(juce::File(juce::String(OpenIdea()->GetAudioFolder())), copyAudio);
        const std::string merge = juce::File(juce::String(copyPath)).getFileNameWithoutExtension().toStdString() +
                                  "Tracks " + selector + ".flac";
        auto* clip = OpenIdea()->GetTrack(0)->GetClips().GetAudioClip(0);
        ASSERT_NE(clip, nullptr);
        EXPECT_EQ(OpenIdea()->GetTrack(0)->GetClipFileNames(), std::vector<std::string>{merge});
        EXPECT_EQ(clip->GetFile(), copyAudio.getChildFile(juce::String(merge)));
        EXPECT_TRUE(clip->HasAudio()) << "the copy's track 1 names a file its folder holds";
        for (int t = 1; t < 4; ++t)
            EXPECT_EQ(controller->IsTrackEmpty(t), others.count(t) == 0) << "track " << t + 1;
        // The copy's copies of the merged takes went with its save (the original's stay, below).
        for (const auto& name : takes)
        {
            EXPECT_FALSE(copyAudio.getChildFile(juce::String(name)).exists()) << name << " left in the copy";
            EXPECT_FALSE(GetPeakFile(copyAudio.getChildFile(juce::String(name))).exists()) << name;
        }

        const auto exported = Export(std::vector<int>{0});
        ASSERT_EQ(exported.result, kResult_Success);
        float largest = 0.0f;
        const std::string compared = Compare(Read(juce::File(juce::String(exported.files[0]))), reference, 0, 0,
                                             int(reference.Length()), largest);
        EXPECT_LE(largest, kSixteenBitStep) << "the copy plays the idea as it was: " << compared;
        EXPECT_EQ(Files(original), originalFiles) << "the original's folder: nothing deleted, nothing left in it";
    }

    juce::Uuid idea;
    Audio reference;
    juce::File original;
    std::map<std::string, juce::int64> originalFiles;
    std::vector<std::string> takes; // the files of tracks 1 and 2, merged by the tests
};

TEST_F(CopyAndMergeTest, AMergeRightAfterSaveAsIsTheCopysAndTheReopenedCopyPlaysIt)
{
    // The copy's audio is in place before the merge's render ends, as for a short idea's folder.
    auto copied = std::make_shared<std::atomic<bool>>(false);
    OfflineRender::SetBlockHookForTests(
        [copied](float) { EXPECT_TRUE(WaitUntil([&] { return copied->load(); }, std::chrono::seconds(20))); });
    std::string copyPath;
    ASSERT_EQ(controller->SaveIdeaAs(copyPath), kResult_Success);
    bool ended = false;
    Result merged = kResult_Error;
    ASSERT_EQ(controller->MergeTracks(
                  {}, 0, [&](Result r) { merged = r, ended = true; }, nullptr),
              kResult_Success);
    const auto copyAudio = juce::File(juce::String(copyPath)).getSiblingFile("Audio").getFullPathName();
    EXPECT_TRUE(PumpUntil([&] { return juce::String(OpenIdea()->GetAudioFolder()) == copyAudio; }, 20000));
    *copied = true;
    ASSERT_TRUE(PumpUntil([&] { return ended; }, 120000));
    ASSERT_EQ(merged, kResult_Success);
    OfflineRender::SetBlockHookForTests(nullptr);
    ExpectTheReopenedCopyPlaysTheMerge(copyPath, "Bounce");
}

TEST_F(CopyAndMergeTest, AMergeAndATakeMadeWhileTheCopysAudioIsBeingCopiedMoveIntoTheCopy)
{
    // A take runs on track 3 throughout: until it ends, the copy keeps using the original's folder.
    ASSERT_EQ(controller->StartRecording(2), kResult_Success);
    auto* recorder = OpenIdea()->GetRecordingSource();
    juce::AudioBuffer<float> input(2, 512), output(2, 512);
    const auto record = [&](int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            ASSERT_TRUE(WaitUntil(
                [&] {
                    return recorder->GetRecordedSamples() - recorder->GetWrittenSamples() <=
                           AudioRecorderSource::kFifoSamples / 2;
                }));
            for (int i = 0; i < 512; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    input.setSample(ch, i, 0.25f * float(std::sin(0.06 * double(b * 512 + i))));
            output.clear();
            ASSERT_EQ(controller->GetEngine()->ProcessBlock(input, output), kResult_Success);
        }
    };
    record(40);
    std::string copyPath;
    ASSERT_EQ(controller->SaveIdeaAs(copyPath), kResult_Success);
    const auto copyAudio = juce::File(juce::String(copyPath)).getSiblingFile("Audio").getFullPathName();
    ASSERT_EQ(Merge({1}, 0), kResult_Success);
    EXPECT_NE(juce::String(OpenIdea()->GetAudioFolder()), copyAudio) << "the copy's audio still waits for the take";
    record(10);
    controller->StopRecording(2);
    ASSERT_TRUE(PumpUntil([&] { return juce::String(OpenIdea()->GetAudioFolder()) == copyAudio; }, 20000));
    ExpectTheReopenedCopyPlaysTheMerge(copyPath, "10", {2});
    // The take the copy caught while it was recorded was completed in the copy.
    const auto take = juce::File(juce::String(copyPath)).getSiblingFile("Audio").getChildFile("Track 3.flac");
    EXPECT_EQ(Read(take).Length(), 50 * 512);
}

} // namespace
} // namespace nr::test
