#include "engine/AudioFormatSnapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace nr
{
namespace
{

AudioFormat Format(double rate, int block, int inputs, int outputs)
{
    AudioFormat format;
    format.sampleRate = rate;
    format.blockSize = block;
    if (inputs > 0)
        format.inputChannels.setRange(0, inputs, true);
    if (outputs > 0)
        format.outputChannels.setRange(0, outputs, true);
    return format;
}

TEST(AudioFormatSnapshot, ReadsWhatWasPublishedUpToChannel63)
{
    AudioFormatSnapshot snapshot;
    AudioFormat out = Format(1.0, 1, 0, 0);
    EXPECT_FALSE(snapshot.Read(out)) << "nothing published yet";
    EXPECT_EQ(out.sampleRate, 1.0);

    const struct
    {
        AudioFormat format;
        bool kept;
    } cases[] = {
        {Format(48000.0, 512, 2, 2), true},
        {Format(96000.0, 64, 0, 1), true},
        {Format(44100.0, 441, 64, 33), true}, // channels 0..63: the widest kept
        {Format(44100.0, 441, 65, 2), false},
    };
    for (const auto& c : cases)
    {
        snapshot.Publish(c.format);
        AudioFormat read;
        ASSERT_EQ(snapshot.Read(read), c.kept) << c.format.inputChannels.countNumberOfSetBits() << " inputs";
        if (!c.kept)
            continue;
        EXPECT_EQ(read.sampleRate, c.format.sampleRate);
        EXPECT_EQ(read.blockSize, c.format.blockSize);
        EXPECT_EQ(read.inputChannels, c.format.inputChannels);
        EXPECT_EQ(read.outputChannels, c.format.outputChannels);
    }
}

TEST(AudioFormatSnapshot, ReaderNeverSeesHalfOfAChange)
{
    // The writer alternates two formats whose every field differs; a reader that mixed fields of both would
    // see a rate with the other format's block size or channels.
    const AudioFormat a = Format(44100.0, 441, 1, 2);
    const AudioFormat b = Format(96000.0, 1024, 8, 6);
    AudioFormatSnapshot snapshot;
    snapshot.Publish(a);
    std::atomic<bool> done{false};
    std::thread writer(
        [&]
        {
            for (int i = 0; !done; ++i)
                snapshot.Publish(i % 2 == 0 ? b : a);
        });
    int reads = 0, mixed = 0;
    for (int i = 0; i < 20000; ++i)
    {
        AudioFormat read;
        if (!snapshot.Read(read))
            continue; // a writer kept busy past the tries: the engine then asks under its mutex
        ++reads;
        const AudioFormat& expected = read.sampleRate == a.sampleRate ? a : b;
        if (read.blockSize != expected.blockSize || read.inputChannels != expected.inputChannels ||
            read.outputChannels != expected.outputChannels)
            ++mixed;
    }
    done = true;
    writer.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(mixed, 0);
}

} // namespace
} // namespace nr
