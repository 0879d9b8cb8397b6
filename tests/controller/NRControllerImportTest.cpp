// Long imports run as jobs: the window keeps turning while a two-hour file is copied and its peaks made.
#include "CloudControllerTest.h"
#include "MessageThreadWatchdog.h"

#include <cmath>
#include <filesystem>
#include <iostream>

namespace nr::test
{
namespace
{

using ImportTest = CloudControllerTest;

/** Writes a two-hour 16-bit mono WAV file at 8 kHz whose first minute holds a 100 Hz tone and the rest
    silence. The silence is a hole in the file (never written), so the 115 MB the header promises take almost
    no disk: the length counts, not what is stored. */
juce::File WriteTwoHourWav(const juce::File& file)
{
    constexpr std::uint32_t kRate = 8000;
    constexpr std::uint32_t kMinute = kRate * 60;
    constexpr std::uint32_t kDataBytes = kMinute * 120 * 2;
    juce::MemoryOutputStream header;
    const auto word = [&](std::uint32_t v) { (void)header.writeInt(int(v)); }; // little-endian
    const auto half = [&](std::uint16_t v) { (void)header.writeShort(short(v)); };
    (void)header.write("RIFF", 4);
    word(36 + kDataBytes);
    (void)header.write("WAVEfmt ", 8);
    word(16);
    half(1); // PCM
    half(1); // mono
    word(kRate);
    word(kRate * 2);
    half(2);
    half(16);
    (void)header.write("data", 4);
    word(kDataBytes);
    {
        (void)file.deleteFile();
        juce::FileOutputStream out(file);
        if (!out.openedOk() || !out.write(header.getData(), header.getDataSize()))
            return {};
        for (std::uint32_t i = 0; i < kMinute; ++i)
            (void)out.writeShort(short(8000.0 * std::sin(2.0 * juce::MathConstants<double>::pi * 100.0 * i / kRate)));
        out.flush();
        if (out.getStatus().failed())
            return {};
    }
    std::error_code error;
    std::filesystem::resize_file(file.getFullPathName().toStdString(), 44 + std::uintmax_t(kDataBytes), error);
    return error ? juce::File() : file;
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
    std::cout << "[ measured ] longest message-thread gap during the import: " << gap << " ms ("
              << watchdog.LongestWallGapMs() << " ms with the waits for a CPU)\n";
    EXPECT_LE(gap, 200.0);
    EXPECT_TRUE(between);

    EXPECT_NEAR(controller->GetIdeaDuration().float64(), 7200.0, 0.01);
    EXPECT_TRUE(IdeaFolder(OpenUuid()).getChildFile("Audio").getChildFile("two hours.wav").existsAsFile());
    Config().SetRecordingExtension(".flac");
}

} // namespace
} // namespace nr::test
