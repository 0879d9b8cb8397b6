// One idea's whole road without a window or a sound card: a new idea, a one-second take recorded through
// host-style blocks, save, reload, playback through the engine and bounces to WAV and MP3. The engine,
// document, idea and tracks are driven in the order the controller drives them.
#include "TestSupport.h"

#include "StubController.h"
#include "engine/AudioRecorderSource.h"
#include "engine/Engine.h"
#include "engine/clips/AudioClip.h"
#include "foundation/basics/ProgramKind.h"
#include "foundation/settings/AppConfig.h"
#include "foundation/time/Time.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ITransport.h"
#include "model/NRDocument.h"
#include "model/Track.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

namespace nr
{
namespace
{

constexpr double kEndToEndRate = 44100.0;
constexpr int kHostBlock = 512;
constexpr int kTakeLength = 44100; // one second

/** The recorded signal: 440 Hz at half scale, sample i of the host's input since the take began. */
float Sine(std::int64_t i)
{
    return static_cast<float>(0.5 *
                              std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * double(i) / kEndToEndRate));
}

juce::AudioBuffer<float> ReadAudio(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> data(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    reader->read(&data, 0, data.getNumSamples(), 0, true, true);
    return data;
}

/** The largest difference between a[aStart + i] and b[bStart + i] over count frames of every channel. */
float MaxDifference(const juce::AudioBuffer<float>& a, int aStart, const juce::AudioBuffer<float>& b, int bStart,
                    int count)
{
    float worst = 0.0f;
    for (int c = 0; c < std::min(a.getNumChannels(), b.getNumChannels()); ++c)
        for (int i = 0; i < count; ++i)
            worst = std::max(worst, std::abs(a.getSample(c, aStart + i) - b.getSample(c, bStart + i)));
    return worst;
}

class EndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The host's entry: no device manager, no latency of the engine's own.
        SetProgramKind(ProgramKind::Plugin);
        Config().SetRecordingExtension(".flac");
        engine.SetController(&controller);
    }
    void TearDown() override
    {
        engine.Stop();
        {
            std::lock_guard<std::recursive_mutex> lock(engine.GetMutex());
            (void)engine.Finalize();
            document.reset();
        }
        SetProgramKind(ProgramKind::Standalone);
    }

    /** The controller's SetModel: the old document's graph leaves the engine, the new one's enters it. */
    void SetModel(std::unique_ptr<NRDocument> next)
    {
        std::lock_guard<std::recursive_mutex> lock(engine.GetMutex());
        if (document != nullptr)
            (void)engine.Finalize();
        document = std::move(next);
        ASSERT_EQ(engine.Initialize(document->GetProcessorGraph()), kResult_Success);
        (void)engine.GetTransport()->Seek(Time::Samples(0), false, true);
    }

    std::unique_ptr<NRDocument> MakeDocument()
    {
        auto made = std::make_unique<NRDocument>(".nr", "*.nr", "Open Idea", "Save Idea");
        made->SetController(&controller);
        return made;
    }

    /** The plug-in's prepareToPlay: the host's format, then the engine started. */
    void PrepareToPlay()
    {
        AudioFormat format;
        format.sampleRate = kEndToEndRate;
        format.blockSize = kHostBlock;
        format.inputChannels.setRange(0, 2, true);
        format.outputChannels.setRange(0, 2, true);
        ASSERT_EQ(engine.SetAudioFormat(format), kResult_Success);
        ASSERT_EQ(engine.Start(), kResult_Success);
    }

    /** One host block: the sine continued from fed (both channels) or silence; appends the output. */
    void HostBlock(bool withSine, juce::AudioBuffer<float>* collected = nullptr, int* collectedFrames = nullptr)
    {
        juce::AudioBuffer<float> input(2, kHostBlock), output(2, kHostBlock);
        input.clear();
        output.clear();
        if (withSine)
            for (int i = 0; i < kHostBlock; ++i)
                for (int c = 0; c < 2; ++c)
                    input.setSample(c, i, Sine(fed + i));
        fed += withSine ? kHostBlock : 0;
        ASSERT_EQ(engine.ProcessBlock(input, output), kResult_Success);
        if (collected != nullptr && *collectedFrames + kHostBlock <= collected->getNumSamples())
        {
            for (int c = 0; c < 2; ++c)
                collected->copyFrom(c, *collectedFrames, output, c, 0, kHostBlock);
            *collectedFrames += kHostBlock;
        }
    }

    bool Save()
    {
        return document->saveAs(document->getFile(), false, false, false, false) == juce::FileBasedDocument::savedOk;
    }

    Engine engine;
    test::StubController controller{&engine};
    std::unique_ptr<NRDocument> document;
    std::int64_t fed = 0;
};

TEST_F(EndToEnd, RecordSaveReloadPlayAndBounce)
{
    // New idea with four tracks, saved in its own folder; the recorder feeds track 1.
    {
        auto created = MakeDocument();
        std::lock_guard<std::recursive_mutex> lock(engine.GetMutex());
        created->CreateIdea("");
        SetModel(std::move(created));
    }
    for (int t = 0; t < 4; ++t)
    {
        int index = -1;
        ASSERT_EQ(document->GetIdea()->AddTrack(index), kResult_Success);
    }
    // The limiter off, as for an idea made from audio: the master output is then the mix times "Master Gain".
    ASSERT_EQ(document->GetIdea()->SetMasterPreset(5, "Off"), kResult_Success);
    ASSERT_TRUE(Save());
    const auto file = document->getFile();
    Track* track = document->GetIdea()->GetTrack(0);
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(track->ConnectRecorder(), kResult_Success);
    PrepareToPlay();

    // Record: under the engine's lock the take opens, the time manager records and the transport starts.
    auto* transport = engine.GetTransport();
    auto* timeManager = engine.GetTimeManager();
    {
        std::lock_guard<std::recursive_mutex> lock(engine.GetMutex());
        ASSERT_EQ(track->StartRecording(), kResult_Success);
        timeManager->SetRecording(true);
        ASSERT_EQ(transport->Pause(), kResult_Success);
    }
    auto* recorder = document->GetIdea()->GetRecordingSource();
    // Faster than real time, so each block waits until the writer thread has kept up (a real host's pace
    // leaves it ample time); the take must then have lost nothing to an overrun.
    for (int blocks = 0; blocks * kHostBlock < kTakeLength; ++blocks)
    {
        ASSERT_TRUE(test::WaitUntil(
            [&] {
                return recorder->GetRecordedSamples() - recorder->GetWrittenSamples() <=
                       AudioRecorderSource::kFifoSamples / 2;
            }));
        HostBlock(true);
    }
    ASSERT_GE(recorder->GetRecordedSamples(), kTakeLength);
    EXPECT_EQ(recorder->GetOverrunSamples(), 0);

    // Stop: the take is placed on the track where it began.
    std::string take;
    {
        std::lock_guard<std::recursive_mutex> lock(engine.GetMutex());
        timeManager->SetRecording(false);
        timeManager->SetClickEnabled(true);
        take = track->StopRecording();
        const auto start = recorder->GetRecordStart();
        ASSERT_EQ(start, 0);
        ASSERT_GE(track->AddAudioClip(take, false, start), 0);
        ASSERT_EQ(transport->Stop(), kResult_Success);
    }
    const auto recorded = ReadAudio(juce::File(take));
    ASSERT_EQ(recorded.getNumChannels(), 2);
    ASSERT_GE(recorded.getNumSamples(), kTakeLength);
    // 16-bit FLAC: every sample within half a step of the input.
    {
        juce::AudioBuffer<float> sine(2, kTakeLength);
        for (int i = 0; i < kTakeLength; ++i)
            for (int c = 0; c < 2; ++c)
                sine.setSample(c, i, Sine(i));
        EXPECT_LE(MaxDifference(recorded, 0, sine, 0, kTakeLength), 1.0f / 32768.0f);
    }

    // Save the modified idea, then open it again as a new document.
    document->changed();
    ASSERT_TRUE(Save());
    {
        auto reloaded = MakeDocument();
        std::lock_guard<std::recursive_mutex> lock(engine.GetMutex());
        reloaded->CreateIdea(file.getFullPathName().toStdString());
        ASSERT_TRUE(reloaded->loadFrom(file, false, false).wasOk());
        SetModel(std::move(reloaded));
    }
    ASSERT_EQ(document->GetIdea()->GetNumTracks(), 4);
    track = document->GetIdea()->GetTrack(0);
    EXPECT_EQ(track->GetClipFileNames(), (std::vector<std::string>{juce::File(take).getFileName().toStdString()}));
    EXPECT_EQ(track->GetClips().GetEndSamples(), recorded.getNumSamples());
    ASSERT_EQ(timeManager->ToSamples(transport->GetAudioEnd()).int64(), recorded.getNumSamples());

    // Play it back from the start with silent input: the take comes out of the master output. The host's blocks
    // play what the take reader holds in memory, as silence where it holds nothing yet; this host runs faster
    // than real time, so it starts once the take (small enough to be held whole) is read.
    ASSERT_EQ(track->GetClips().GetNumAudioClips(), 1);
    const auto readAhead = track->GetClips().GetAudioClip(0)->GetReadAhead();
    ASSERT_NE(readAhead, nullptr);
    ASSERT_TRUE(readAhead->IsWhole());
    ASSERT_TRUE(test::WaitUntil([&] { return readAhead->Holds(0, readAhead->GetLength()); }));
    const int playFrames = (recorded.getNumSamples() / kHostBlock + 2) * kHostBlock;
    juce::AudioBuffer<float> played(2, playFrames);
    played.clear();
    int playedFrames = 0;
    ASSERT_EQ(transport->Start(0), kResult_Success);
    while (playedFrames < playFrames)
        HostBlock(false, &played, &playedFrames);
    ASSERT_EQ(transport->Stop(), kResult_Success);
    // The take sounds with a fade of 3 ms (132 samples) at each edge, times "Master Gain" at its default of
    // 0.75; nothing else lies on the way. After the take the output is silent.
    constexpr int kFade = 132;
    const int length = recorded.getNumSamples();
    juce::AudioBuffer<float> expected(recorded);
    for (int i = 0; i < length; ++i)
    {
        float gain = 0.75f;
        if (i < kFade)
            gain *= float(i) / kFade;
        if (i >= length - kFade)
            gain *= float(length - i) / kFade;
        for (int c = 0; c < 2; ++c)
            expected.setSample(c, i, recorded.getSample(c, i) * gain);
    }
    EXPECT_LE(MaxDifference(played, 0, expected, 0, length), 1.0e-6f);
    EXPECT_EQ(played.getMagnitude(expected.getNumSamples(), playFrames - expected.getNumSamples()), 0.0f);

    // Bounce to WAV: the same samples as the playback, in 16 bits.
    test::TempFolder renders;
    const auto wavFile = renders / "mix.wav";
    ASSERT_EQ(engine.Bounce(wavFile), kResult_Success);
    const auto wav = ReadAudio(wavFile);
    ASSERT_EQ(wav.getNumChannels(), 2);
    ASSERT_EQ(wav.getNumSamples(), recorded.getNumSamples());
    EXPECT_LE(MaxDifference(wav, 0, played, 0, wav.getNumSamples()), 1.0f / 32768.0f);

    // Bounce to MP3: after the encoder's delay the decoded audio follows the WAV within the codec's error.
    const auto mp3File = renders / "mix.mp3";
    ASSERT_EQ(engine.Bounce(mp3File), kResult_Success);
    const auto mp3 = ReadAudio(mp3File);
    constexpr int kEncoderDelay = 1105;
    ASSERT_EQ(mp3.getNumChannels(), 2);
    ASSERT_GE(mp3.getNumSamples(), kEncoderDelay + wav.getNumSamples());
    double signal = 0.0, noise = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < wav.getNumSamples(); ++i)
        {
            const double reference = wav.getSample(c, i);
            const double error = mp3.getSample(c, kEncoderDelay + i) - reference;
            signal += reference * reference;
            noise += error * error;
        }
    const double snr = 10.0 * std::log10(signal / std::max(noise, 1.0e-30));
    EXPECT_GT(snr, 25.0); // about 34 dB measured for this sine at VBR quality 6
}

} // namespace
} // namespace nr
