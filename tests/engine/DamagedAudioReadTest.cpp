// Files that join streams of different layouts, claim less than they hold, or are damaged in the middle read as
// what their frames hold, at the rate and channels the frames carry, each sample where it belongs; rates no
// interface uses are refused.
#include "DamagedAudioFiles.h"
#include "TestSupport.h"

#include "engine/Engine.h"
#include "engine/LinkedLameEncoderFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace nr
{
namespace
{

using namespace test; // the files made in memory

std::unique_ptr<juce::AudioFormatReader> Open(Engine& engine, const juce::MemoryBlock& bytes)
{
    return std::unique_ptr<juce::AudioFormatReader>(
        engine.GetAudioFormatManager()->createReaderFor(std::make_unique<juce::MemoryInputStream>(bytes, true)));
}

/** The whole of what reader gives, read in blocks of 4096 from the start as a conversion reads. */
juce::AudioBuffer<float> ReadWhole(juce::AudioFormatReader& reader, int channels = 2)
{
    juce::AudioBuffer<float> data(channels, int(reader.lengthInSamples));
    for (int at = 0; at < data.getNumSamples(); at += 4096)
        reader.read(&data, at, std::min(4096, data.getNumSamples() - at), at, true, true);
    return data;
}

/** Samples of channel c in [from, to) where a and b differ by more than tolerance. */
int Differing(const juce::AudioBuffer<float>& a, int aFrom, const juce::AudioBuffer<float>& b, int bFrom, int count,
              int channel, float tolerance = 0.0f)
{
    int differing = 0;
    for (int i = 0; i < count; ++i)
        differing += std::abs(a.getSample(channel, aFrom + i) - b.getSample(channel, bFrom + i)) > tolerance;
    return differing;
}

TEST(DamagedAudioRead, AnOggChainReadsLinkByLinkAtItsHighestRateWithItsMostChannels)
{
    Engine engine;
    juce::OggVorbisAudioFormat ogg;
    constexpr int kHalf = 44100 * 5 / 2; // 2.5 s at 44.1 kHz
    const auto stereo = Sine(2, kHalf, 44100.0, 441.0);
    const auto mono = Sine(1, kHalf, 44100.0, 441.0);
    const auto stereoOgg = EncodeAt(ogg, stereo, 44100.0);
    const auto monoOgg = EncodeAt(ogg, mono, 44100.0);
    const auto lowOgg = EncodeAt(ogg, Sine(2, kHalf / 2, 22050.0, 441.0), 22050.0);
    // What each link decodes to alone.
    const auto alone = [&](const juce::MemoryBlock& bytes, int channels)
    {
        auto reader = Open(engine, bytes);
        return reader != nullptr ? ReadWhole(*reader, channels) : juce::AudioBuffer<float>();
    };
    const auto stereoDecoded = alone(stereoOgg, 2);
    const auto monoDecoded = alone(monoOgg, 1);
    ASSERT_EQ(stereoDecoded.getNumSamples(), kHalf);
    ASSERT_EQ(monoDecoded.getNumSamples(), kHalf);

    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        const juce::AudioBuffer<float>* first;  // what the first half reads as, its mono link on both sides
        const juce::AudioBuffer<float>* second; // the same of the second half; null: resampled
    } cases[] = {
        {"stereo then mono", Joined(stereoOgg, monoOgg), &stereoDecoded, &monoDecoded},
        {"mono then stereo", Joined(monoOgg, stereoOgg), &monoDecoded, &stereoDecoded},
        {"44.1 kHz then 22.05 kHz", Joined(stereoOgg, lowOgg), &stereoDecoded, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto reader = Open(engine, c.bytes);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->numChannels, 2u);
        EXPECT_EQ(reader->sampleRate, 44100.0);
        ASSERT_EQ(reader->lengthInSamples, 2 * kHalf);
        const auto read = ReadWhole(*reader);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& first = *c.first;
            EXPECT_EQ(Differing(read, 0, first, 0, kHalf, ch < first.getNumChannels() ? ch : 0), 0) << ch;
            if (c.second != nullptr)
            {
                const auto& second = *c.second;
                EXPECT_EQ(Differing(read, kHalf, second, 0, kHalf, ch < second.getNumChannels() ? ch : 0), 0) << ch;
            }
            else
            {
                // The 22.05 kHz link's 441 Hz (661.5 Hz on the right) sounds at its own pitch, not an octave up.
                EXPECT_NEAR(Frequency(read, ch, kHalf + 4096, kHalf - 8192, 44100.0), 441.0 * (1.0 + 0.5 * ch), 10.0);
            }
        }
        // A read from the middle of the second link gives what reading there from the start gave (a resampled
        // link once the converter, started afresh there, has taken in its first frames).
        juce::AudioBuffer<float> part(2, 1000);
        reader->read(&part, 0, 1000, kHalf + 20000, true, true);
        const int settled = c.second != nullptr ? 0 : 200;
        EXPECT_EQ(Differing(part, settled, read, kHalf + 20000 + settled, 1000 - settled, 1,
                            c.second != nullptr ? 0.0f : 0.02f),
                  0);
    }
}

TEST(DamagedAudioRead, FlacClaimingLessThanItsFramesHoldReadsThemAll)
{
    Engine engine;
    juce::FlacAudioFormat flac;
    for (const int length : {22050, 88200, 220500}) // 0.5 s, 2 s and 5 s: 5 to 48 frames of 4608 samples
    {
        SCOPED_TRACE(length);
        const auto data = Sine(2, length, 44100.0, 1000.0);
        const auto bytes = EncodeAt(flac, data, 44100.0);
        const auto whole = Open(engine, bytes);
        ASSERT_NE(whole, nullptr);
        ASSERT_EQ(whole->lengthInSamples, length);
        const auto expected = ReadWhole(*whole);
        for (const std::uint64_t claim : {std::uint64_t(1000), std::uint64_t(length / 2)})
        {
            auto reader = Open(engine, WithFlacClaim(bytes, claim));
            ASSERT_NE(reader, nullptr);
            ASSERT_EQ(reader->lengthInSamples, length) << claim;
            const auto read = ReadWhole(*reader);
            EXPECT_EQ(Differing(read, 0, expected, 0, length, 0), 0) << claim;
            // And read from near the end on its own, as a seek does.
            juce::AudioBuffer<float> tail(2, 500);
            reader->read(&tail, 0, 500, length - 500, true, true);
            EXPECT_EQ(Differing(tail, 0, expected, length - 500, 500, 1), 0) << claim;
        }
    }
}

TEST(DamagedAudioRead, FlacWithAStretchZeroedReadsSilenceThereAndEveryWholeFrameInItsPlace)
{
    Engine engine;
    juce::FlacAudioFormat flac;
    const auto data = FiveSeconds();
    const auto bytes = EncodeAt(flac, data, 44100.0);
    const auto clean = Open(engine, bytes);
    ASSERT_NE(clean, nullptr);
    const auto expected = ReadWhole(*clean);
    constexpr int kFrame = 4096; // samples per frame of JUCE's FLAC writer

    for (const double at : {0.3, 0.5})
    {
        SCOPED_TRACE(at);
        juce::MemoryBlock damaged(bytes);
        const auto from = size_t(double(bytes.getSize()) * at);
        std::memset(static_cast<char*>(damaged.getData()) + from, 0, bytes.getSize() / 20);
        auto reader = Open(engine, damaged);
        ASSERT_NE(reader, nullptr);
        ASSERT_EQ(reader->lengthInSamples, 5 * 44100);
        const auto read = ReadWhole(*reader);
        // The samples before the damage as written, silence where frames were lost (a twentieth of the bytes is
        // a twentieth of the samples, give or take the frames the stretch cuts into), and the rest as written.
        const int lostFrom = int(at * 5 * 44100) / kFrame * kFrame - 2 * kFrame;
        const int lostTo = int((at + 0.05) * 5 * 44100) / kFrame * kFrame + 3 * kFrame;
        EXPECT_EQ(Differing(read, 0, expected, 0, lostFrom, 0), 0);
        EXPECT_EQ(Differing(read, lostTo, expected, lostTo, 5 * 44100 - lostTo, 1), 0);
        int silent = 0;
        for (int i = lostFrom; i < lostTo; ++i)
            silent += read.getSample(0, i) == 0.0f;
        EXPECT_GE(silent, 5 * 44100 / 20 - kFrame);
        // A read that starts inside the lost stretch, and one just after it, as seeks do.
        juce::AudioBuffer<float> part(2, 3 * kFrame);
        reader->read(&part, 0, 3 * kFrame, lostTo - 3 * kFrame, true, true);
        EXPECT_EQ(Differing(part, 0, read, lostTo - 3 * kFrame, 3 * kFrame, 0), 0);
    }
}

TEST(DamagedAudioRead, AnMp3WithBytesThatAreNoFrameInItsMiddleReadsOnFromTheNextFrame)
{
    Engine engine;
    LinkedLameEncoderFormat lame;
    const auto tagged = EncodeAt(lame, FiveSeconds(), 44100.0);
    auto starts = Mp3FrameStarts(tagged);
    ASSERT_GT(starts.size(), 150u);
    // Without its Xing/Info frame: nothing tells the frame count.
    const juce::MemoryBlock mp3(static_cast<const char*>(tagged.getData()) + starts[1], tagged.getSize() - starts[1]);
    starts = Mp3FrameStarts(mp3);
    const auto clean = Open(engine, mp3);
    ASSERT_NE(clean, nullptr);
    const auto expected = ReadWhole(*clean);
    const int frames = int(starts.size());
    ASSERT_EQ(clean->lengthInSamples, frames * 1152);

    const size_t middle = starts[size_t(frames / 2)];
    juce::MemoryBlock junk(4096), zeros(8192);
    juce::Random random(3);
    for (size_t i = 0; i < junk.getSize(); ++i)
        junk[i] = char(random.nextInt(256));
    juce::MemoryBlock syncZeroed(mp3);
    syncZeroed[middle] = 0;
    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        int lostFrames;
    } cases[] = {
        {"4 kB of junk", WithInserted(mp3, middle, junk), 0},
        {"8 kB of zeros", WithInserted(mp3, middle, zeros), 0},
        {"a frame's sync byte zeroed", syncZeroed, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto reader = Open(engine, c.bytes);
        ASSERT_NE(reader, nullptr);
        ASSERT_EQ(reader->lengthInSamples, (frames - c.lostFrames) * 1152);
        const auto read = ReadWhole(*reader);
        // Up to the break as the whole file; a few frames after it as the whole file's frames after the lost
        // ones (the first frames after a break may need data of the frames before it, and sound silent; the
        // decoder's filters carry a frame's sound into the next).
        const int breakAt = frames / 2 * 1152;
        const int resumed = breakAt + 3 * 1152;
        EXPECT_EQ(Differing(read, 0, expected, 0, breakAt, 0), 0);
        const int after = int(read.getNumSamples()) - resumed;
        EXPECT_EQ(Differing(read, resumed, expected, resumed + c.lostFrames * 1152, after, 0, 1.0e-6f), 0);
        EXPECT_EQ(Differing(read, resumed, expected, resumed + c.lostFrames * 1152, after, 1, 1.0e-6f), 0);
    }
}

TEST(DamagedAudioRead, AiffReadsTheFramesItsSoundChunkHoldsWhateverItsFrameCountClaims)
{
    Engine engine;
    juce::AiffAudioFormat aiff;
    constexpr int kLength = 5 * 44100;
    const auto bytes = EncodeAt(aiff, Sine(2, kLength, 44100.0, 1000.0), 44100.0);
    const auto* d = static_cast<const char*>(bytes.getData());
    size_t comm = 12;
    while (comm + 4 < bytes.getSize() && std::memcmp(d + comm, "COMM", 4) != 0)
        ++comm;
    ASSERT_LT(comm + 14, bytes.getSize());
    const auto clean = Open(engine, bytes);
    ASSERT_NE(clean, nullptr);
    const auto expected = ReadWhole(*clean);
    for (const std::uint32_t claim : {44100u, 0u})
    {
        SCOPED_TRACE(claim);
        juce::MemoryBlock lying(bytes);
        auto* count = static_cast<std::uint8_t*>(lying.getData()) + comm + 10;
        for (int b = 0; b < 4; ++b)
            count[b] = std::uint8_t(claim >> (8 * (3 - b)));
        auto reader = Open(engine, lying);
        ASSERT_NE(reader, nullptr);
        ASSERT_EQ(reader->lengthInSamples, kLength);
        EXPECT_EQ(Differing(ReadWhole(*reader), 0, expected, 0, kLength, 1), 0);
    }
}

TEST(DamagedAudioRead, RatesNoInterfaceOrEncoderUsesAreRefused)
{
    Engine engine;
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    const struct
    {
        juce::AudioFormat* format;
        double rate;
        bool read;
    } cases[] = {
        {&wav, 1.0, false},      {&wav, 7999.0, false}, {&wav, 8000.0, true},  {&wav, 768000.0, true},
        {&wav, 768001.0, false}, {&flac, 1.0, false},   {&flac, 8000.0, true}, {&ogg, 1000.0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.format->getFormatName() + " at " + juce::String(c.rate));
        const auto bytes = EncodeAt(*c.format, Sine(1, 20000, c.rate, c.rate / 100.0), c.rate);
        ASSERT_GT(bytes.getSize(), 0u);
        const auto reader = Open(engine, bytes);
        EXPECT_EQ(reader != nullptr, c.read);
    }
}

} // namespace
} // namespace nr
