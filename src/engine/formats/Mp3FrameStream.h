#pragma once

#include "engine/formats/Mp3Frames.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace nr
{

/** A stream that reads as the audio frames of an MP3 stream put back to back, and nothing else: what JUCE's
    decoder is given, so that bytes between frames (junk, zeros, damaged headers, tags) never reach it and a
    frame whose data lay in lost bytes reads as silence (its side information cleared). */
class Mp3FrameStream : public juce::InputStream
{
public:
    /** The frames of source (which it refers to, not owns) that walk found. */
    Mp3FrameStream(juce::InputStream& source, Mp3Frames walk);

    /** The view owns its source from now on. */
    void AdoptSource(std::unique_ptr<juce::InputStream> adopted) { ownedSource = std::move(adopted); }

    juce::int64 getTotalLength() override { return total; }
    bool isExhausted() override { return position >= total; }
    juce::int64 getPosition() override { return position; }
    bool setPosition(juce::int64 newPosition) override;
    int read(void* destination, int maxBytes) override;

private:
    juce::InputStream& source;
    std::unique_ptr<juce::InputStream> ownedSource;
    const Mp3Frames walk;
    std::vector<std::int64_t> runStarts; // where each run starts in the view
    std::int64_t total = 0;
    std::int64_t position = 0;
};

} // namespace nr
