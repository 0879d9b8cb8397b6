// Long imports run as jobs: the window keeps turning while a two-hour file is copied and its peaks made.
#include "CloudControllerTest.h"
#include "MessageThreadWatchdog.h"

#include <iostream>

namespace nr::test
{
namespace
{

using ImportTest = CloudControllerTest;

/** Writes a two-hour 16-bit mono WAV file at 8 kHz (115 MB: the length counts, not the rate): a 100 Hz tone. */
juce::File WriteTwoHourWav(const juce::File& file)
{
    constexpr double kRate = 8000.0;
    constexpr int kMinute = 8000 * 60;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::FileOutputStream> stream(file.createOutputStream());
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), kRate, 1, 16, {}, 0));
    if (writer == nullptr)
        return {};
    (void)stream.release();
    juce::AudioBuffer<float> minute(1, kMinute); // a whole number of periods: every minute is the same
    for (int i = 0; i < kMinute; ++i)
        minute.setSample(0, i, float(0.25 * std::sin(2.0 * juce::MathConstants<double>::pi * 100.0 * i / kRate)));
    for (int m = 0; m < 120; ++m)
        if (!writer->writeFromAudioSampleBuffer(minute, 0, kMinute))
            return {};
    return file;
}

TEST_F(ImportTest, ATwoHourImportKeepsTheMessageLoopTurningAndReportsItsProgress)
{
    NewIdeaWithAudio(0.0);
    Config().SetRecordingExtension(".wav"); // the import copies the file into the idea's folder
    const auto source = WriteTwoHourWav(temp / "two hours.wav");
    ASSERT_TRUE(source.existsAsFile());

    MessageThreadWatchdog watchdog;
    ASSERT_EQ(controller->ImportAudioFile(1, source.getFullPathName().toStdString(), true, 0), kResult_Success);
    double seen = -1.0;
    bool between = false; // a progress strictly between none and all was reported
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            for (const auto& job : controller->GetJobs().List())
                if (job.name == "ImportAudioFile")
                {
                    EXPECT_GE(job.progress, seen);
                    seen = job.progress;
                    between = between || (seen > 0.0 && seen < 1.0);
                }
            return !controller->IsTrackEmpty(1);
        },
        240000));
    const double gap = watchdog.LongestGapMs();
    std::cout << "[ measured ] longest message-thread gap during the import: " << gap << " ms\n";
    EXPECT_LE(gap, 200.0);
    EXPECT_TRUE(between);

    EXPECT_NEAR(controller->GetIdeaDuration().float64(), 7200.0, 0.01);
    EXPECT_TRUE(IdeaFolder(OpenUuid()).getChildFile("Audio").getChildFile("two hours.wav").existsAsFile());
    Config().SetRecordingExtension(".flac");
}

} // namespace
} // namespace nr::test
