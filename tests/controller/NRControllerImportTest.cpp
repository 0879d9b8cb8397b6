// Long imports run as jobs: the window keeps turning while a two-hour file is copied and its peaks made. A file
// that lies about itself imports as what it holds, in time, and the user is told when that is less than it
// claims; what a run killed while converting left is gone when its idea opens again.
#include "CloudControllerTest.h"
#include "DamagedAudioFiles.h"
#include "MessageThreadWatchdog.h"

#include "engine/LinkedLameEncoderFormat.h"
#include "engine/formats/ConversionFile.h"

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

TEST_F(ImportTest, FilesThatLieAboutThemselvesImportAsWhatTheyHoldInTimeAndTheUserIsToldWhenItIsLess)
{
    NewIdeaWithAudio(0.0);
    controller->SetMainComponent(&view);
    const auto data = FiveSeconds();
    constexpr std::int64_t kWritten = 5 * 44100;
    juce::FlacAudioFormat flacFormat;
    juce::OggVorbisAudioFormat oggFormat;
    LinkedLameEncoderFormat lame;
    const auto flac = Encode(flacFormat, data);
    const auto ogg = Encode(oggFormat, data);
    const auto mp3 = Encode(lame, data);
    juce::MemoryBlock mp3Claim(mp3); // its Xing frame claims 2^31 - 1 frames
    std::memcpy(static_cast<char*>(mp3Claim.getData()) + XingTag(mp3) + 8, "\x7F\xFF\xFF\xFF", 4);
    juce::MemoryBlock oggClaim(ogg); // its last page claims 1 s
    SetOggGranule(oggClaim, LastOggPage(ogg), 44100);

    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        std::int64_t lowest, highest; // the track's end after the import; -1: nothing placed
        const char* box;
    } cases[] = {
        // All 193 frames of 1152 samples, less the delay (529 + 576); the padding stays, as the count lies.
        {"claims-2^31-1-frames.mp3", mp3Claim, 193 * 1152 - 1105, 193 * 1152 - 1105, "Import Incomplete"},
        // About half the frames.
        {"cut-in-half.mp3", juce::MemoryBlock(mp3.getData(), mp3.getSize() / 2), kWritten / 2 - 2304,
         kWritten / 2 + 1152, "Import Incomplete"},
        {"cut-after-its-stream-info.flac", juce::MemoryBlock(flac.getData(), 42), -1, -1, "Import Failed"},
        {"claims-1s.flac", WithFlacClaim(flac, 44100), kWritten, kWritten, nullptr},
        {"stream-info-says-8kHz.flac", WithFlacRate(flac, 8000), kWritten, kWritten, nullptr},
        {"claims-1s.ogg", oggClaim, kWritten, kWritten + 2048, nullptr}, // and what decodes of its last block
    };
    int track = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(controller->ClearTrack(track), kResult_Success);
        const auto boxes = view.Boxes().size();
        const auto file = temp / c.name;
        ASSERT_TRUE(file.replaceWithData(c.bytes.getData(), c.bytes.getSize()));
        ASSERT_EQ(controller->ImportAudioFile(track, file.getFullPathName().toStdString(), true, 0), kResult_Success);
        ASSERT_TRUE(controller->WaitForImports(20000));
        PumpPending();
        if (c.lowest < 0)
        {
            EXPECT_TRUE(controller->IsTrackEmpty(track));
        }
        else
        {
            std::int64_t end = -1;
            ASSERT_EQ(controller->GetTrackEnd(track, end), kResult_Success);
            EXPECT_GE(end, c.lowest);
            EXPECT_LE(end, c.highest);
        }
        ASSERT_EQ(view.Boxes().size(), boxes + (c.box != nullptr ? 1 : 0));
        if (c.box != nullptr)
            EXPECT_EQ(view.Boxes().back().title, c.box);
        track = (track + 1) % 4;
    }
}

TEST_F(ImportTest, WhatAConversionKilledMidwayLeftIsGoneWhenItsIdeaOpensAgainAndAFreshOneIsWhole)
{
    const auto idea = NewIdeaWithAudio(1.0);
    const auto document = juce::File(controller->GetDocumentPath());
    const auto audio = IdeaFolder(idea).getChildFile("Audio");
    ASSERT_EQ(controller->SaveModel(), kResult_Success);
    controller->SetModel(nullptr);

    // A run killed while it converted "song.wav" into the idea: the temporary file, half written.
    const auto song = WriteSineWav(temp / "song.wav", 0.5);
    const auto left = ConversionFile::TemporaryFor(audio.getChildFile("song.flac"));
    ASSERT_TRUE(left.replaceWithText("what a killed conversion had written"));
    const auto placed = audio.findChildFiles(juce::File::findFiles, false, "*");

    ASSERT_EQ(controller->CreateOrLoadModel(document.getFullPathName().toStdString(), true, idea, false),
              kResult_Success);
    EXPECT_FALSE(left.exists());
    EXPECT_EQ(audio.findChildFiles(juce::File::findFiles, false, "*").size(), placed.size() - 1);

    // A conversion to a destination whose temporary file a killed run left writes it anew, not after it.
    ASSERT_TRUE(left.replaceWithText("what a killed conversion had written"));
    ASSERT_EQ(controller->GetEngine()->ConvertFile(song, audio.getChildFile("song.flac")), kResult_Success);
    EXPECT_FALSE(left.exists());
    std::unique_ptr<juce::AudioFormatReader> reader(
        controller->GetEngine()->GetAudioFormatManager()->createReaderFor(audio.getChildFile("song.flac")));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->lengthInSamples, 22050);
}

TEST_F(ImportTest, APipeIsRefusedAtOnceWithAMessageAndALongImportStopsWhenTheUserCancelsIt)
{
    NewIdeaWithAudio(0.0);
    controller->SetMainComponent(&view);
    const auto audio = IdeaFolder(OpenUuid()).getChildFile("Audio");
    const auto before = audio.findChildFiles(juce::File::findFilesAndDirectories, false, "*").size();

    // A pipe named like audio, with no writer: opening it would wait for good.
    NamedPipe pipe(temp / "x.wav");
    ASSERT_TRUE(pipe.Made());
    EXPECT_NE(controller->ImportAudioFile(0, (temp / "x.wav").getFullPathName().toStdString(), true, 0),
              kResult_Success);
    EXPECT_TRUE(controller->WaitForImports(5000));
    PumpPending();
    ASSERT_EQ(view.Boxes().size(), 1u);
    EXPECT_EQ(view.Boxes()[0].title, "Import Failed");
    EXPECT_NE(view.Boxes()[0].text.find("\"x.wav\""), std::string::npos) << view.Boxes()[0].text;
    EXPECT_TRUE(controller->IsTrackEmpty(0));

    // A two-hour import, stopped from the wait screen: the screen goes at once, nothing is placed or left.
    const auto source = WriteTwoHourWav(temp / "two hours.wav");
    ASSERT_TRUE(source.existsAsFile());
    ASSERT_EQ(controller->ImportAudioFile(1, source.getFullPathName().toStdString(), true, 0), kResult_Success);
    ASSERT_TRUE(PumpUntil([&] { return view.CallCount("ShowTranscodeWait") == 1; }));
    controller->CancelConversions();
    EXPECT_EQ(view.CallCount("HideTranscodeWait"), 1);
    EXPECT_TRUE(controller->WaitForImports(20000));
    PumpPending();
    EXPECT_TRUE(controller->IsTrackEmpty(1));
    EXPECT_EQ(audio.findChildFiles(juce::File::findFilesAndDirectories, false, "*").size(), before);
    EXPECT_EQ(view.Boxes().size(), 1u); // stopping needs no word
}

TEST_F(ImportTest, TheProgramsQuitWaitsForAJobStuckInAReadOnlyAsLongAsItsLimit)
{
    NewIdeaWithAudio(0.0);
    // A job that does not see its cancel, as one held in a read of a file that never answers: here it gives
    // up by itself after 30 s, or once the test lets it go.
    std::atomic<bool> letGo{false};
    const auto stuck = controller->GetJobs().Start(
        "ImportAudioFile", nullptr,
        [&](BackgroundJob&) { (void)WaitUntil([&] { return letGo.load(); }, std::chrono::seconds(30)); });
    ASSERT_NE(stuck, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return stuck->IsRunning(); }));

    const auto started = juce::Time::getMillisecondCounterHiRes();
    controller->RequestQuit();
    const double seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    std::cout << "[ measured ] the quit returned after " << seconds << " s with a job stuck\n";
    EXPECT_LT(seconds, 15.0);
    EXPECT_TRUE(controller->IsWorkOverdue());
    EXPECT_TRUE(stuck->IsRunning()); // nothing it uses was taken down under it
    letGo = true;
    ASSERT_TRUE(WaitUntil([&] { return stuck->IsFinished(); }));
}

} // namespace
} // namespace nr::test
