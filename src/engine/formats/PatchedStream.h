#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace nr
{

/** A stream that reads as another one with one range of its bytes replaced: how a checked format hands
    JUCE's reader a file whose header says what its audio really holds, without copying the audio. */
class PatchedStream : public juce::InputStream
{
public:
    /** Reads as source (which it refers to, not owns), with bytes in place of source's bytes from `at` on. */
    PatchedStream(juce::InputStream& source, std::int64_t at, juce::MemoryBlock bytes);

    /** The view owns its source from now on. */
    void AdoptSource(std::unique_ptr<juce::InputStream> adopted) { ownedSource = std::move(adopted); }

    juce::int64 getTotalLength() override { return source.getTotalLength(); }
    bool isExhausted() override { return source.isExhausted(); }
    juce::int64 getPosition() override { return source.getPosition(); }
    bool setPosition(juce::int64 newPosition) override { return source.setPosition(newPosition); }
    int read(void* destination, int maxBytes) override;

private:
    juce::InputStream& source;
    std::unique_ptr<juce::InputStream> ownedSource;
    const std::int64_t at;
    const juce::MemoryBlock bytes;
};

} // namespace nr
