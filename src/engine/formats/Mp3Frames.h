#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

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
    bool vbriFrame = false;       // the first frame is a VBRI frame (its count in frames), which holds no audio
};

/** Looks for the first MPEG audio frame after an ID3v2 tag (within the first 64 kB) and accepts the stream
    as audio only when that frame is followed by further frames of the same kind, back to back (or by the
    end of the stream): bytes that are not MP3 pass that test only by a vanishing chance, while every real
    MP3 file does. Reads the LAME tag of a Xing/Info frame when there is one, and the frame count of a Xing/Info
    or VBRI frame. */
Mp3Info InspectMp3(juce::InputStream& in);

/** The audio frames of an MP3 stream, as a walk over their headers finds them. */
struct Mp3Frames
{
    /** Frames that follow each other back to back: a byte range of the stream. */
    struct Run
    {
        std::int64_t start = 0;
        std::int64_t bytes = 0;
    };
    /** Bytes of the stream that read as zeros: the side information of a frame whose data lay in lost bytes. */
    struct Patch
    {
        std::int64_t at = 0;
        int bytes = 0;
    };

    std::vector<Run> runs;         // in the order of the stream; the first starts at the first frame
    std::vector<Patch> patches;    // in the order of the stream
    std::int64_t frames = 0;       // audio frames (a Xing/Info frame not counted)
    std::int64_t skippedBytes = 0; // bytes after the first frame that are neither frames of its kind nor tags
    bool cutOff = false;           // the stream ends inside a frame
};

/** Walks the frames of the stream that info describes from the first one to the end of the stream (before an
    ID3v1 or APEv2 tag there). Frames of the first one's kind (version, layer, rate, channels) that follow each
    other make a run; where the bytes break (junk, zeros, a damaged header), the walk goes on at the next frame
    that further frames follow, as decoders resync, and counts the bytes it passed over; an ID3v2 tag between
    frames is passed over without being counted. A VBRI frame is left out (JUCE's decoder would play it as
    audio, where a Xing/Info frame it passes over itself). Reads the whole stream. */
Mp3Frames WalkMp3Frames(juce::InputStream& in, const Mp3Info& info);

} // namespace nr
