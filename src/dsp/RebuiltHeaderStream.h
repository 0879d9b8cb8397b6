#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace nr
{

/** A stream made of a header built in memory followed by one range of another stream's bytes: what the checked
    views of audio files hand to JUCE's readers, so that a reader parses only a header we wrote ourselves and
    reads the audio where the file really holds it. */
class RebuiltHeaderStream : public juce::InputStream
{
public:
    /** The view owns its source from now on. */
    void AdoptSource(std::unique_ptr<juce::InputStream> source);

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    juce::int64 getPosition() override;
    bool setPosition(juce::int64 newPosition) override;
    int read(void* destination, int maxBytes) override;

protected:
    /** What the checked views accept at most: more channels or a higher rate is no audio we read. */
    static constexpr int kMaxChannels = 64;
    static constexpr int kMaxSampleRate = 1536000;

    /** True when all bytes were read. */
    static bool ReadExactly(juce::InputStream& in, void* destination, int bytes);

    /** header, then dataBytes of source from dataStart (the source must hold them). */
    RebuiltHeaderStream(juce::MemoryBlock header, juce::InputStream& source, std::int64_t dataStart,
                        std::int64_t dataBytes);

private:
    juce::MemoryBlock header;
    juce::InputStream& source;
    std::unique_ptr<juce::InputStream> ownedSource;
    const std::int64_t dataStart;
    const std::int64_t dataBytes;
    juce::int64 position = 0;
};

} // namespace nr
