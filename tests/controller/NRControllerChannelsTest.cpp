// Files of more than two channels: every channel is heard. An import mixes them down to the stereo a track
// plays (5.1 and 7.1 by the usual surround down-mix, other counts spread from left to right at equal power) and
// says so; a file of more channels that a document names plays mixed down the same way.
#include "CloudControllerTest.h"
#include "DamagedAudioFiles.h"

#include <cmath>
#include <cstring>
#include <vector>

// libvorbisenc leaks one block each time it sets up a six-channel encoder (vorbis_encode_setup_init); only the
// tests write such files.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:vorbis_encode_setup_init\n";
}

namespace nr::test
{
namespace mixdown
{

constexpr double kRate = 44100.0;
constexpr int kLength = 44100;       // 1 s of each tone
constexpr float kAmplitude = 0.05f;  // each channel's tone: seven or eight of them stay far below full scale
constexpr int kWindowStart = 11025;  // the half second measured, away from the clip's fades
constexpr int kWindowLength = 22050; // 2 Hz per bin: every tone below falls on a bin
const float kMinus3dB = std::sqrt(0.5f);

/** Channel c's tone of an n-channel file, Hz: 100, 150, ... 450 (all multiples of 2 Hz), but 60 Hz in the
    low-frequency channel of 5.1 and 7.1 (fourth in WAV and FLAC, last in Vorbis, whose encoder keeps only the
    lowest frequencies of that channel). */
double ToneOf(int c, int n = 2, bool vorbis = false)
{
    const bool lfe = (n == 6 || n == 8) && c == (vorbis ? n - 1 : 3);
    return lfe ? 60.0 : 100.0 + 50.0 * c;
}

juce::AudioBuffer<float> Tones(int channels, bool vorbis)
{
    juce::AudioBuffer<float> data(channels, kLength);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < kLength; ++i)
            data.setSample(c, i, kAmplitude * float(std::sin(2.0 * M_PI * ToneOf(c, channels, vorbis) * i / kRate)));
    return data;
}

/** A plain 16-bit PCM WAV (format tag 1, no channel mask), written by hand: JUCE writes more than two channels
    as WAVE_FORMAT_EXTENSIBLE. */
juce::MemoryBlock PlainWav(const juce::AudioBuffer<float>& data)
{
    const auto channels = std::uint16_t(data.getNumChannels());
    const auto bytes = std::uint32_t(data.getNumSamples()) * channels * 2u;
    juce::MemoryOutputStream out;
    (void)out.write("RIFF", 4);
    (void)out.writeInt(int(36 + bytes));
    (void)out.write("WAVEfmt ", 8);
    (void)out.writeInt(16);
    (void)out.writeShort(1);
    (void)out.writeShort(short(channels));
    (void)out.writeInt(int(kRate));
    (void)out.writeInt(int(kRate) * channels * 2);
    (void)out.writeShort(short(channels * 2));
    (void)out.writeShort(16);
    (void)out.write("data", 4);
    (void)out.writeInt(int(bytes));
    for (int i = 0; i < data.getNumSamples(); ++i)
        for (int c = 0; c < channels; ++c)
            (void)out.writeShort(short(std::lround(data.getSample(c, i) * 32767.0f)));
    return out.getMemoryBlock();
}

juce::MemoryBlock Written(juce::AudioFormat& format, const juce::AudioBuffer<float>& data, int quality)
{
    juce::MemoryBlock bytes;
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
        new juce::MemoryOutputStream(bytes, false), kRate, unsigned(data.getNumChannels()), 16, {}, quality));
    if (writer == nullptr || !writer->writeFromAudioSampleBuffer(data, 0, data.getNumSamples()))
        return {};
    writer.reset();
    return bytes;
}

/** The amplitude of a tone of frequency Hz in channel of data over the measured window. */
double Level(const juce::AudioBuffer<float>& data, int channel, double frequency)
{
    double re = 0.0, im = 0.0;
    for (int i = kWindowStart; i < kWindowStart + kWindowLength; ++i)
    {
        const double phase = 2.0 * M_PI * frequency * i / kRate;
        re += data.getSample(channel, i) * std::cos(phase);
        im += data.getSample(channel, i) * std::sin(phase);
    }
    return 2.0 * std::hypot(re, im) / kWindowLength;
}

/** Where a channel is heard: left, right, both at -3 dB, one side at -3 dB. */
enum Role
{
    L,
    R,
    Both,
    LHalf,
    RHalf
};

/** The gains (left, right) channel c of n channels is heard with: 5.1 and 7.1 in the container's order (WAV and
    FLAC: L R C LFE surrounds; Vorbis: L C R surrounds, LFE last), any other count spread from left to right
    by a constant-power pan, c / (n - 1) of a quarter turn. */
std::pair<float, float> Expected(int n, int c, bool vorbis)
{
    static const Role wave51[] = {L, R, Both, Both, LHalf, RHalf};
    static const Role vorbis51[] = {L, Both, R, LHalf, RHalf, Both};
    static const Role wave71[] = {L, R, Both, Both, LHalf, RHalf, LHalf, RHalf};
    static const Role vorbis71[] = {L, Both, R, LHalf, RHalf, LHalf, RHalf, Both};
    const Role* roles = n == 6 ? (vorbis ? vorbis51 : wave51) : n == 8 ? (vorbis ? vorbis71 : wave71) : nullptr;
    if (roles == nullptr)
    {
        const double angle = M_PI / 2.0 * c / (n - 1);
        return {float(std::cos(angle)), float(std::sin(angle))};
    }
    switch (roles[c])
    {
    case L:
        return {1.0f, 0.0f};
    case R:
        return {0.0f, 1.0f};
    case Both:
        return {kMinus3dB, kMinus3dB};
    case LHalf:
        return {kMinus3dB, 0.0f};
    case RHalf:
        return {0.0f, kMinus3dB};
    }
    return {};
}

class ChannelsTest : public CloudControllerTest
{
protected:
    /** The samples of the idea's export of track alone (empty when it failed). */
    juce::AudioBuffer<float> ExportOf(int track)
    {
        Result result = kResult_Error;
        std::vector<std::string> files;
        bool ended = false;
        if (controller->ExportTracks(
                {track},
                [&](Result r, const std::vector<std::string>& f)
                {
                    result = r;
                    files = f;
                    ended = true;
                },
                nullptr) != kResult_Success)
            return {};
        EXPECT_TRUE(PumpUntil([&] { return ended; }, 120000));
        if (result != kResult_Success || files.size() != 1)
            return {};
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(juce::File(files[0])));
        if (reader == nullptr)
            return {};
        juce::AudioBuffer<float> data(int(reader->numChannels), int(reader->lengthInSamples));
        reader->read(&data, 0, data.getNumSamples(), 0, true, true);
        return data;
    }

    /** The gain of a track's export at its default settings: a stereo file's left tone, imported as a drop is,
        comes back this much louder. */
    void MeasureTrackGain()
    {
        juce::AudioBuffer<float> stereo(2, kLength);
        stereo.clear();
        for (int i = 0; i < kLength; ++i)
            stereo.setSample(0, i, kAmplitude * float(std::sin(2.0 * M_PI * ToneOf(0) * i / kRate)));
        const auto file = temp / "stereo.wav";
        const auto bytes = PlainWav(stereo);
        ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
        ASSERT_EQ(controller->ImportAudioFile(3, file.getFullPathName().toStdString(), true, 0), kResult_Success);
        ASSERT_TRUE(controller->WaitForImports(20000));
        PumpPending();
        const auto mix = ExportOf(3);
        ASSERT_EQ(mix.getNumChannels(), 2);
        ASSERT_GE(mix.getNumSamples(), kWindowStart + kWindowLength);
        trackGain = Level(mix, 0, ToneOf(0)) / kAmplitude;
        ASSERT_GT(trackGain, 0.1);
        ASSERT_LT(Level(mix, 1, ToneOf(0)), 0.001);
        ASSERT_EQ(controller->ClearTrack(3), kResult_Success);
    }

    /** Every tone of an n-channel file is heard in the export of track at the level its place gives (times the
        track's gain), within tolerance (relative) of the tone's amplitude. The tones of a Vorbis file are taken
        at the level its decoder gives them (bytes): the encoder is lossy, most of all in the low-frequency
        channel. */
    void ExpectEveryChannelHeard(int track, int n, bool vorbis, double tolerance, const juce::MemoryBlock& bytes)
    {
        std::vector<double> input(size_t(n), kAmplitude);
        if (vorbis)
        {
            juce::OggVorbisAudioFormat ogg;
            std::unique_ptr<juce::AudioFormatReader> reader(
                ogg.createReaderFor(new juce::MemoryInputStream(bytes, false), true));
            ASSERT_NE(reader, nullptr);
            juce::AudioBuffer<float> decoded(n, kLength);
            reader->read(&decoded, 0, kLength, 0, true, true);
            for (int c = 0; c < n; ++c)
                input[size_t(c)] = Level(decoded, c, ToneOf(c, n, vorbis));
        }
        const auto mix = ExportOf(track);
        ASSERT_EQ(mix.getNumChannels(), 2);
        ASSERT_GE(mix.getNumSamples(), kWindowStart + kWindowLength);
        for (int c = 0; c < n; ++c)
        {
            const auto [left, right] = Expected(n, c, vorbis);
            EXPECT_NEAR(Level(mix, 0, ToneOf(c, n, vorbis)) / trackGain, input[size_t(c)] * left,
                        kAmplitude * tolerance)
                << "channel " << c << " of " << n << " on the left";
            EXPECT_NEAR(Level(mix, 1, ToneOf(c, n, vorbis)) / trackGain, input[size_t(c)] * right,
                        kAmplitude * tolerance)
                << "channel " << c << " of " << n << " on the right";
        }
    }

    double trackGain = 1.0;
};

TEST_F(ChannelsTest, AnImportOfThreeToEightChannelsMixesEveryChannelDownToStereoAndSaysSo)
{
    NewIdeaWithAudio(0.0);
    controller->SetMainComponent(&view);
    ASSERT_NO_FATAL_FAILURE(MeasureTrackGain());
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    const struct
    {
        const char* kind;
        bool vorbis;
        double tolerance; // of the tone's amplitude
    } kinds[] = {
        {"plain.wav", false, 0.01}, {"extensible.wav", false, 0.01}, {"flac", false, 0.01}, {"ogg", true, 0.02}};
    int track = 0; // track 3 measured the gain; the files take tracks 0 to 2 in turn
    for (int n = 3; n <= 8; ++n)
        for (const auto& kind : kinds)
        {
            const auto tones = Tones(n, kind.vorbis);
            const std::string name = std::to_string(n) + " channels." + kind.kind;
            SCOPED_TRACE(name);
            juce::MemoryBlock bytes;
            if (name.find("plain.wav") != std::string::npos)
                bytes = PlainWav(tones);
            else if (name.find("extensible.wav") != std::string::npos)
            {
                bytes = Written(wav, tones, 0);
                const auto* d = static_cast<const char*>(bytes.getData());
                size_t fmt = 12;
                while (fmt + 10 < bytes.getSize() && std::memcmp(d + fmt, "fmt ", 4) != 0)
                    ++fmt;
                ASSERT_LT(fmt + 10, bytes.getSize());
                ASSERT_EQ(std::uint8_t(d[fmt + 8]), 0xFE); // WAVE_FORMAT_EXTENSIBLE
                ASSERT_EQ(std::uint8_t(d[fmt + 9]), 0xFF);
            }
            else
                bytes = Written(kind.vorbis ? static_cast<juce::AudioFormat&>(ogg) : flac, tones, kind.vorbis ? 8 : 5);
            ASSERT_GT(bytes.getSize(), 0u);
            const juce::File file = temp / juce::String(name).replace(".plain", "").replace(".extensible", "");
            std::size_t boxes = 0;
            ASSERT_EQ(controller->ClearTrack(track), kResult_Success);
            boxes = view.Boxes().size();
            ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
            ASSERT_EQ(controller->ImportAudioFile(track, file.getFullPathName().toStdString(), true, 0),
                      kResult_Success);
            ASSERT_TRUE(controller->WaitForImports(20000));
            PumpPending();

            std::int64_t end = -1;
            ASSERT_EQ(controller->GetTrackEnd(track, end), kResult_Success);
            EXPECT_GE(end, kLength); // whole (Vorbis may add a little of its last block)
            EXPECT_LE(end, kLength + 2048);
            ASSERT_NO_FATAL_FAILURE(ExpectEveryChannelHeard(track, n, kind.vorbis, kind.tolerance, bytes));
            ASSERT_EQ(view.Boxes().size(), boxes + 1);
            EXPECT_EQ(view.Boxes().back().title, "Import Notice");
            EXPECT_NE(view.Boxes().back().text.find(std::to_string(n) + " channels"), std::string::npos)
                << view.Boxes().back().text;
            track = (track + 1) % 3;
        }
}

TEST_F(ChannelsTest, ASixChannelFileThatADocumentNamesPlaysMixedDown)
{
    const auto idea = NewIdeaWithAudio(0.0);
    const juce::File document(controller->GetDocumentPath());
    const juce::File audio = IdeaFolder(idea).getChildFile("Audio");
    ASSERT_NO_FATAL_FAILURE(MeasureTrackGain());
    // Put in the idea's folder by hand (or by an older version), not converted: the clip reads all six.
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        bool vorbis;
        double tolerance;
    } files[] = {{"surround.flac", Written(flac, Tones(6, false), 5), false, 0.01},
                 {"surround.ogg", Written(ogg, Tones(6, true), 8), true, 0.02},
                 {"four.wav", PlainWav(Tones(4, false)), false, 0.01}};
    int track = 0;
    for (const auto& f : files)
    {
        const auto file = audio.getChildFile(f.name);
        ASSERT_TRUE(file.replaceWithData(f.bytes.getData(), f.bytes.getSize()));
        ASSERT_EQ(controller->ImportAudioFile(track++, file.getFullPathName().toStdString(), false, 0),
                  kResult_Success);
    }
    ASSERT_EQ(controller->SaveModel(), kResult_Success);
    ASSERT_TRUE(controller->WaitForSaves(10000));
    controller->SetModel(nullptr);
    ASSERT_EQ(controller->CreateOrLoadModel(document.getFullPathName().toStdString(), true, idea, false),
              kResult_Success);
    PumpPending();
    for (int t = 0; t < 3; ++t)
    {
        SCOPED_TRACE(files[t].name);
        ASSERT_NO_FATAL_FAILURE(
            ExpectEveryChannelHeard(t, t == 2 ? 4 : 6, files[t].vorbis, files[t].tolerance, files[t].bytes));
    }
}

TEST_F(ChannelsTest, AnOggChainOfManyChannelsIsHeardMixedDownOrRefusedWithWhatItsStreamsHold)
{
    NewIdeaWithAudio(0.0);
    controller->SetMainComponent(&view);
    ASSERT_NO_FATAL_FAILURE(MeasureTrackGain());
    juce::OggVorbisAudioFormat ogg;
    const auto encoded = [&ogg](int channels, double rate, std::uint32_t serial)
    {
        juce::MemoryBlock bytes;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            ogg.createWriterFor(new juce::MemoryOutputStream(bytes, false), rate, unsigned(channels), 16, {}, 8));
        const auto tones = Tones(channels, true);
        if (writer == nullptr || !writer->writeFromAudioSampleBuffer(tones, 0, tones.getNumSamples()))
            return juce::MemoryBlock();
        writer.reset();
        return WithOggSerial(bytes, serial);
    };
    const auto twelve = encoded(12, kRate, 1);
    const auto stereo = encoded(2, kRate, 2);
    const auto seventy = encoded(70, kRate, 3);
    const auto surroundAt48k = encoded(6, 48000.0, 4);
    ASSERT_GT(twelve.getSize() * stereo.getSize() * seventy.getSize() * surroundAt48k.getSize(), 0u);
    const struct
    {
        const char* name;
        std::vector<const juce::MemoryBlock*> links;
        const char* told; // in the box's text; "" for a chain that is heard
    } cases[] = {
        {"12 channels then stereo.ogg", {&twelve, &stereo}, ""},
        {"stereo then 70 channels.ogg", {&stereo, &seventy}, "stream 2 holds 70 channels (more than 64)"},
        {"5.1 at 48 kHz then stereo at 44.1 kHz.ogg",
         {&surroundAt48k, &stereo},
         "streams differ in sample rate and hold more than two channels"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::MemoryBlock bytes;
        for (const auto* link : c.links)
            bytes.append(link->getData(), link->getSize());
        const auto file = temp / c.name;
        ASSERT_EQ(controller->ClearTrack(0), kResult_Success);
        const auto boxes = view.Boxes().size();
        ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
        ASSERT_EQ(controller->ImportAudioFile(0, file.getFullPathName().toStdString(), true, 0), kResult_Success);
        ASSERT_TRUE(controller->WaitForImports(60000));
        PumpPending();
        ASSERT_EQ(view.Boxes().size(), boxes + 1);
        const auto box = view.Boxes().back(); // Boxes gives a copy
        if (std::strlen(c.told) == 0)
        {
            // The first second is the twelve-channel stream, every channel of it heard.
            EXPECT_EQ(box.title, "Import Notice");
            EXPECT_NE(box.text.find("12 channels"), std::string::npos) << box.text;
            std::int64_t end = -1;
            ASSERT_EQ(controller->GetTrackEnd(0, end), kResult_Success);
            EXPECT_GE(end, 2 * kLength);
            ASSERT_NO_FATAL_FAILURE(ExpectEveryChannelHeard(0, 12, true, 0.02, encoded(12, kRate, 1)));
        }
        else
        {
            EXPECT_EQ(box.title, "Import Failed");
            EXPECT_NE(box.text.find(c.told), std::string::npos) << box.text;
            EXPECT_NE(box.text.find(c.name), std::string::npos) << box.text;
            EXPECT_TRUE(controller->IsTrackEmpty(0));
        }
    }
}

TEST_F(ChannelsTest, ANarrowerLinkOfAWideOggChainKeepsItsChannelsWhereTheyAreHeard)
{
    NewIdeaWithAudio(0.0);
    controller->SetMainComponent(&view);
    ASSERT_NO_FATAL_FAILURE(MeasureTrackGain());
    juce::OggVorbisAudioFormat ogg;
    // The second link's channels: tones of their own (none of the first link's), each at kNarrow.
    constexpr float kNarrow = 0.1f;
    const double narrowTones[] = {1000.0, 1500.0, 2000.0};
    const auto narrow = [&](int channels)
    {
        juce::AudioBuffer<float> data(channels, kLength);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < kLength; ++i)
                data.setSample(c, i, kNarrow * float(std::sin(2.0 * M_PI * narrowTones[c] * i / kRate)));
        return WithOggSerial(Written(ogg, data, 8), 2);
    };
    const struct
    {
        int wide, narrow;
        std::vector<std::pair<float, float>> heard; // each narrow channel's (left, right), as a file of its own
    } cases[] = {
        {3, 2, {{1.0f, 0.0f}, {0.0f, 1.0f}}},
        {6, 2, {{1.0f, 0.0f}, {0.0f, 1.0f}}},
        {8, 2, {{1.0f, 0.0f}, {0.0f, 1.0f}}},
        {10, 2, {{1.0f, 0.0f}, {0.0f, 1.0f}}},
        {6, 1, {{1.0f, 1.0f}}},
        {6, 3, {{1.0f, 0.0f}, {kMinus3dB, kMinus3dB}, {0.0f, 1.0f}}}, // spread left to right, as three channels are
    };
    for (const auto& c : cases)
    {
        const std::string name = std::to_string(c.wide) + " channels then " + std::to_string(c.narrow) + ".ogg";
        SCOPED_TRACE(name);
        const auto bytes = Joined(WithOggSerial(Written(ogg, Tones(c.wide, true), 8), 1), narrow(c.narrow));
        const auto file = temp / name;
        ASSERT_EQ(controller->ClearTrack(0), kResult_Success);
        ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
        ASSERT_EQ(controller->ImportAudioFile(0, file.getFullPathName().toStdString(), true, 0), kResult_Success);
        ASSERT_TRUE(controller->WaitForImports(60000));
        PumpPending();
        std::int64_t end = -1;
        ASSERT_EQ(controller->GetTrackEnd(0, end), kResult_Success);
        EXPECT_GE(end, 2 * kLength);
        auto mix = ExportOf(0);
        ASSERT_EQ(mix.getNumChannels(), 2);
        ASSERT_GE(mix.getNumSamples(), 2 * kLength);
        // The second second: the narrow link alone.
        const juce::AudioBuffer<float> second(mix.getArrayOfWritePointers(), 2, kLength, kLength);
        for (int n = 0; n < c.narrow; ++n)
            for (int side = 0; side < 2; ++side)
            {
                const float expected = side == 0 ? c.heard[size_t(n)].first : c.heard[size_t(n)].second;
                EXPECT_NEAR(Level(second, side, narrowTones[n]) / trackGain, kNarrow * expected, kNarrow * 0.05)
                    << "channel " << n << " on the " << (side == 0 ? "left" : "right");
            }
    }
}

} // namespace mixdown
} // namespace nr::test
