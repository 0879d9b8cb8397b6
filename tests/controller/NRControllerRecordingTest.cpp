/*
 * Runs whole takes through a real controller and checks what they leave behind: controller state,
 * calls to the fake view, and the audio file on the track. A test opens an idea with StartIdea,
 * starts a recording, pushes a 440 Hz sine through the recorder with Feed and stops again. The
 * running total in fed is then the yardstick for lengths, and Sine recomputes the expected sample
 * values. StartIdea has to come first, since it sets the rate and fetches the recorder that Feed
 * dereferences.
 */
#include "ControllerTestSupport.h"

#include "engine/AudioRecorderSource.h"
#include "interfaces/IProcessorParameter.h"

#include <algorithm>

namespace nr::test
{
namespace
{

// Loads the whole file into memory as float samples. A file that no registered format can open
// gives an empty buffer and leaves rate untouched, so callers preset rate to 0.0 and a failed read
// shows up in their checks.
juce::AudioBuffer<float> ReadAudio(const juce::File& file, double* rate = nullptr)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return {};
    if (rate != nullptr)
        *rate = reader->sampleRate;
    // The reader reports a 64-bit length while the buffer takes an int, so this suits the short
    // takes made here.
    juce::AudioBuffer<float> data(int(reader->numChannels), int(reader->lengthInSamples));
    reader->read(&data, 0, data.getNumSamples(), 0, true, true);
    return data;
}

/** A started controller with a new four-track idea, fed by host-style blocks at the fixture's rate. */
class RecordingTest : public ControllerTest
{
protected:
    static constexpr int kBlock = 512;

    // Sets the count-in to 0 so that StartRecording takes in samples at once; the count-in test
    // raises it again afterwards. The recorder belongs to the open idea, so it is fetched after
    // NewIdea and is valid for that idea.
    void StartIdea(double sampleRate)
    {
        rate = sampleRate;
        ASSERT_EQ(controller->Startup(), kResult_Success);
        controller->SetMainComponent(&view);
        PrepareEngine(*controller, rate, kBlock);
        ASSERT_EQ(controller->NewIdea(true), kResult_Success);
        ASSERT_EQ(controller->SetCountInMeasures(0), kResult_Success);
        recorder = OpenIdea()->GetRecordingSource();
    }

    // Expected value of the take's sample i, counted from the start of the feed. At 44100 Hz, i =
    // 25 gives a phase of about 1.567 rad, close to a quarter turn, and so a value of almost 0.5.
    // It has to stay the same signal that FeedSine produces, or the sample comparison fails.
    float Sine(std::int64_t i) const
    {
        return float(0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * double(i) / rate));
    }

    /** Feeds the sine until at least count samples went in (see FeedSine). */
    void Feed(int count) { FeedSine(*controller, *recorder, rate, fed, count); }

    // Gives a default File unless the track holds exactly one clip. Callers see that as
    // existsAsFile() being false or as an empty path, so a missing take and a doubled one both
    // fail their checks.
    juce::File TakeOnTrack(int track)
    {
        const auto names = OpenIdea()->GetTrack(track)->GetClipFileNames();
        if (names.size() != 1)
            return {};
        return juce::File(OpenIdea()->GetAudioFolder()).getChildFile(juce::String::fromUTF8(names[0].c_str()));
    }

    double rate = 44100.0;
    AudioRecorderSource* recorder = nullptr;
    // Samples fed so far, which can end above the count asked for. Tests therefore compare lengths
    // with this value and not with the number they passed to Feed.
    std::int64_t fed = 0;
};

TEST_F(RecordingTest, AOneSecondSineBecomesAFlacTakeOnTrackZeroThatMatchesTheInput)
{
    StartIdea(44100.0);
    ASSERT_EQ(controller->SelectTrack(0), kResult_Success);
    EXPECT_EQ(controller->GetRecordedLength(), 0);
    ASSERT_EQ(controller->StartRecording(-1), kResult_Success); // the recording track of a new idea: 0
    EXPECT_TRUE(controller->IsRecording());
    EXPECT_EQ(controller->StartRecording(0), kResult_Success); // already recording: nothing more
    Feed(44100);
    // An overrun would mean lost samples, which would shift the rest of the take and spoil the
    // comparison with Sine below.
    EXPECT_EQ(recorder->GetOverrunSamples(), 0);
    // The samples recorded so far, not where the take began.
    EXPECT_EQ(controller->GetRecordedLength(), fed);
    std::int64_t start = -1, end = -1;
    ASSERT_EQ(controller->GetRecordBuffer(&start, &end), kResult_Success);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, fed);

    controller->StopRecording(0);
    EXPECT_FALSE(controller->IsRecording());
    EXPECT_EQ(view.CallCount("RecordClicked"), 1);
    EXPECT_EQ(view.CallCount("SetRecordButton"), 1);
    EXPECT_TRUE(Transport()->IsRunning()); // the caller stops the transport

    // No pumping of the message loop is needed here: at 44100 Hz the take is on its track when
    // StopRecording returns. The 96 kHz test shows the other path.
    const auto take = TakeOnTrack(0);
    ASSERT_TRUE(take.existsAsFile());
    EXPECT_EQ(take.getFileExtension(), ".flac");
    double takeRate = 0.0;
    const auto recorded = ReadAudio(take, &takeRate);
    EXPECT_EQ(takeRate, 44100.0);
    // Fatal on a mismatch, because the loop below compares index by index with the sine that was
    // fed.
    ASSERT_EQ(recorded.getNumSamples(), fed);
    float worst = 0.0f;
    for (int c = 0; c < recorded.getNumChannels(); ++c)
        for (int i = 0; i < recorded.getNumSamples(); ++i)
            worst = std::max(worst, std::abs(recorded.getSample(c, i) - Sine(i)));
    // 1/32768 is about 0.0000305. A take shifted by a single sample would miss this clearly, since
    // the sine changes by up to about 0.031 from one sample to the next.
    EXPECT_LE(worst, 1.0f / 32768.0f); // 16-bit: within half a step

    std::int64_t trackEnd = -1;
    ASSERT_EQ(controller->GetTrackEnd(0, trackEnd), kResult_Success);
    EXPECT_EQ(trackEnd, fed);
    EXPECT_FALSE(controller->IsTrackEmpty(0));
    EXPECT_TRUE(controller->IsTrackEmpty(1));
    EXPECT_NEAR(controller->GetIdeaDuration().float64(), double(fed) / 44100.0, 1e-6);
    EXPECT_TRUE(controller->IsModified());

    EXPECT_EQ(controller->ClearTrack(0), kResult_Success);
    EXPECT_TRUE(controller->IsTrackEmpty(0));
    EXPECT_TRUE(controller->AreAllTracksEmpty());
}

// The listener joins after the feed and the range updates are counted from a baseline, so both
// numbers cover StopRecording alone.
TEST_F(RecordingTest, StoppingATakeMarksTheIdeaModifiedAndMeasuresItOnce)
{
    struct Counter : INRController::ModelChangedListener
    {
        void ModelChanged() override { ++calls; }
        int calls = 0;
    } changes;
    StartIdea(44100.0);
    ASSERT_EQ(controller->StartRecording(0), kResult_Success);
    Feed(4410);
    controller->AddModelChangedListener(&changes);
    const int measuredBefore = view.CallCount("UpdateTransportRange");

    controller->StopRecording(0);
    // The listener is a local object, so it is taken off before the ASSERT below can leave the
    // test and destroy it while still registered.
    controller->RemoveModelChangedListener(&changes);
    ASSERT_FALSE(TakeOnTrack(0).getFullPathName().isEmpty());
    EXPECT_EQ(changes.calls, 1);
    EXPECT_EQ(view.CallCount("UpdateTransportRange") - measuredBefore, 1);
    EXPECT_NEAR(view.transportRange, double(fed) / 44100.0, 1e-6);
    EXPECT_TRUE(controller->IsModified());
}

// Follows a take through the slower path: StopRecording returns with the track still empty, and
// the clip appears once the conversion has finished and the message loop has been pumped.
TEST_F(RecordingTest, ATakeAbove48kHzIsConvertedInAJobThenPlaced)
{
    StartIdea(96000.0);
    ASSERT_EQ(controller->StartRecording(-1), kResult_Success);
    Feed(48000); // half a second
    controller->StopRecording(0);
    EXPECT_TRUE(controller->IsTrackEmpty(0)); // not placed before the conversion

    ASSERT_TRUE(PumpUntil([&] { return !controller->IsTrackEmpty(0); }));
    EXPECT_EQ(view.CallCount("ShowTranscodeWait"), 1);
    EXPECT_EQ(view.CallCount("HideTranscodeWait"), 1);
    const auto take = TakeOnTrack(0);
    ASSERT_TRUE(take.existsAsFile());
    double takeRate = 0.0;
    const auto converted = ReadAudio(take, &takeRate);
    EXPECT_EQ(takeRate, 48000.0);
    // Going from 96000 to 48000 Hz halves the sample count, so 48000 samples fed would give 24000.
    // The tolerance of 2 covers rounding at the ends.
    EXPECT_NEAR(converted.getNumSamples(), fed / 2, 2);
    EXPECT_EQ(take.getFileExtension(), ".flac");
    EXPECT_EQ(view.CallsOffMessageThread(), 0);

    // Opened again, the idea holds the converted take only: the recording left nothing to recover.
    std::int64_t end = -1;
    ASSERT_EQ(controller->GetTrackEnd(0, end), kResult_Success);
    juce::Uuid idea;
    ASSERT_EQ(controller->GetIdeaUuid(idea), kResult_Success);
    const std::string path = controller->GetDocumentPath();
    ASSERT_EQ(controller->SaveModel(path), kResult_Success);
    ASSERT_EQ(controller->CreateOrLoadModel(path, true, idea, false), kResult_Success);
    // Lets boxes posted during the reopening reach the view before the loop below searches their
    // titles.
    PumpPending();
    std::int64_t reopenedEnd = -1;
    ASSERT_EQ(controller->GetTrackEnd(0, reopenedEnd), kResult_Success);
    EXPECT_EQ(reopenedEnd, end);
    for (const auto& box : view.Boxes())
        EXPECT_NE(box.title, "Take Recovered") << box.text;
}

// The count-in stays at one measure in both halves, so the transport's state is what makes the
// difference: stopped gives Waiting with the metronome on, running records straight away.
TEST_F(RecordingTest, ACountInRunsOnlyWhenTheTransportWasStopped)
{
    StartIdea(44100.0);
    ASSERT_EQ(controller->SetCountInMeasures(1), kResult_Success);
    IProcessorParameter* metronome = nullptr;
    ASSERT_EQ(controller->GetMetronomeParameter({0, 7, 0}, metronome), kResult_Success);
    // Starts from off, so the 1.0 read below must come from the count-in and the later 0.0 shows
    // the user's setting restored.
    metronome->SetValue(0.0, false);

    ASSERT_EQ(controller->StartRecording(0), kResult_Success);
    EXPECT_EQ(Transport()->GetState(), kTransportState_Waiting);
    EXPECT_EQ(metronome->GetValue(), 1.0); // clicks during the count-in
    controller->StopRecording(0);
    controller->TransportResumed();
    EXPECT_EQ(metronome->GetValue(), 0.0);

    // Stop followed by Pause sets playback going, and the state is then forced to Running so that
    // the second StartRecording meets a moving transport.
    ASSERT_EQ(Transport()->Stop(), kResult_Success);
    ASSERT_EQ(Transport()->Pause(), kResult_Success); // playing
    Transport()->SetState(kTransportState_Running);
    ASSERT_EQ(controller->StartRecording(1), kResult_Success);
    EXPECT_EQ(Transport()->GetState(), kTransportState_Running);
    EXPECT_EQ(metronome->GetValue(), 0.0);
    controller->StopRecording(1);
}

TEST_F(RecordingTest, StoppingABadTrackOnlyEndsTheRecordingState)
{
    StartIdea(44100.0);
    EXPECT_EQ(controller->StartRecording(9), kResult_Error);
    EXPECT_FALSE(controller->IsRecording());
    EXPECT_EQ(controller->GetRecordedLength(), -1); // nothing selected
    // StartRecording refused track 9, so the recording state is set by hand to give StopRecording
    // something to end.
    TimeManager()->SetRecording(true);
    controller->StopRecording(-1);
    EXPECT_EQ(view.CallCount("RecordClicked"), 1); // still told
    EXPECT_TRUE(controller->AreAllTracksEmpty());
}

// The view's pair holds the newly selected track first and the previously selected one second,
// with -1 for none: selecting 2 gives (2, -1) and deselecting gives (-1, 2).
TEST_F(RecordingTest, SelectingMovesTheRecorderAndDeselectingKeepsTheRecordingTrack)
{
    StartIdea(44100.0);
    ASSERT_EQ(controller->SelectTrack(2), kResult_Success);
    EXPECT_EQ(view.lastSelection, std::make_pair(2, -1));
    ASSERT_EQ(controller->SelectTrack(-1), kResult_Success);
    EXPECT_EQ(controller->GetSelectedTrack(), -1);
    EXPECT_EQ(view.lastSelection, std::make_pair(-1, 2));
    EXPECT_EQ(controller->SelectTrack(7), kResult_NotFound);

    // The take still goes to the recording track (2), which the last good selection chose.
    ASSERT_EQ(controller->SelectTrack(2), kResult_Success);
    ASSERT_EQ(controller->SelectTrack(-1), kResult_Success);
    ASSERT_EQ(controller->StartRecording(-1), kResult_Success);
    Feed(4096);
    controller->StopRecording(2);
    EXPECT_FALSE(controller->IsTrackEmpty(2));
    EXPECT_TRUE(controller->IsTrackEmpty(0));
}

} // namespace
} // namespace nr::test
