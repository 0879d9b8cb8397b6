#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace nr
{

/** What the start of an MP3 file says about its audio. */
struct Mp3Info
{
    bool audio = false; // consecutive MPEG audio frames were found where the audio starts
    int sampleRate = 0;
    int samplesPerFrame = 0;
    bool hasTag = false;          // a Xing/Info frame with a LAME tag gives delay and padding
    int encoderDelay = 0;         // samples the encoder put before the first sample of the audio
    int encoderPadding = 0;       // samples it put after the last one
    std::int64_t frames = -1;     // audio frames after the Xing/Info frame, -1 when not given
    std::int64_t firstFrame = -1; // byte offset of the first frame (the Xing/Info frame when there is one)
    bool infoFrame = false;       // the first frame is a Xing/Info frame, which holds no audio
};

/** Looks for the first MPEG audio frame after an ID3v2 tag (within the first 64 kB) and accepts the stream
    as audio only when that frame is followed by further frames of the same kind, back to back (or by the
    end of the stream): bytes that are not MP3 pass that test only by a vanishing chance, while every real
    MP3 file does. Reads the LAME tag of a Xing/Info frame when there is one. */
Mp3Info InspectMp3(juce::InputStream& in);

/** The audio frames of the stream that info describes, counted by walking their headers from the first one
    (after the Xing/Info frame) for as long as whole frames of the same kind follow each other; reads the
    whole stream. */
std::int64_t CountMp3Frames(juce::InputStream& in, const Mp3Info& info);

} // namespace nr
