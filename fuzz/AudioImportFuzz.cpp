// An audio file to import (WAV, AIFF, FLAC, Ogg Vorbis or MP3 bytes), read from memory by each format the
// engine reads with, behind the checks the engine puts before them: some of it from the start, the middle and
// the end, its levels, what a refused file's rate was (as the import asks it), the MP3 frame walk alone, and what
// its bytes are taken for.
#include "FuzzSupport.h"

#include "engine/Engine.h"
#include "engine/formats/AudioContent.h"
#include "engine/formats/CheckedAudioFormat.h"
#include "engine/formats/Mp3Frames.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)nr::fuzz::PrivateHome();
    static nr::Engine engine;
    auto* formats = engine.GetAudioFormatManager();
    // Blocks of 2048 samples: four of them span seven MP3 frames or more, enough for one frame's data to
    // reach back into the ones before it. Decoding is most of the cost, so more only repeat it slower.
    constexpr int kBlock = 2048;
    juce::AudioBuffer<float> block(2, kBlock);
    for (int f = 0; f < formats->getNumKnownFormats(); ++f)
    {
        std::unique_ptr<juce::AudioFormatReader> reader(
            formats->getKnownFormat(f)->createReaderFor(new juce::MemoryInputStream(data, size, false), true));
        if (reader == nullptr)
        {
            // Refused: the import then asks for the rate the file gives, whatever it is.
            if (auto* checked = dynamic_cast<nr::CheckedAudioFormat*>(formats->getKnownFormat(f)))
                reader.reset(checked->createReaderForAnyRate(new juce::MemoryInputStream(data, size, false)));
            continue;
        }
        // At most 4 blocks from the start, one from the middle and one near the end, as seeks read them: a
        // header may claim any length.
        const auto length = reader->lengthInSamples;
        for (std::int64_t at = 0; at < std::min<std::int64_t>(length, 4 * kBlock); at += kBlock)
            (void)reader->read(&block, 0, kBlock, at, true, true);
        if (length > 8 * kBlock)
            (void)reader->read(&block, 0, kBlock, length / 2, true, true);
        if (length > kBlock)
            (void)reader->read(&block, 0, kBlock, length - kBlock, true, true);
        float low = 0, high = 0, lowRight = 0, highRight = 0;
        reader->readMaxLevels(0, std::min<std::int64_t>(length, kBlock), low, high, lowRight, highRight);
    }
    juce::MemoryInputStream stream(data, size, false);
    (void)nr::InspectMp3(stream);
    // What the bytes are taken for, whatever the file's name.
    nr::AudioContent content;
    (void)nr::FindFormatByContent(*formats, stream, juce::File(), content);
    return 0;
}
