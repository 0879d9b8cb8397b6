#pragma once

#include "dsp/RebuiltHeaderStream.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace nr
{

/** What an AIFF file's chunks say, checked against the bytes the file really holds. */
struct AiffCheck
{
    bool ok = false; // a "COMM" chunk of a format we read and the start of an "SSND" chunk
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;
    std::int64_t frames = 0;     // whole frames the "SSND" chunk holds
    std::int64_t commFrames = 0; // the frames the "COMM" chunk gives
    bool truncated = false;      // the file ends before the audio its "SSND" or "COMM" chunk gives
};

/** A checked view of an AIFF or AIFC stream for JUCE's AIFF reader. Open walks the source's chunks without
    parsing their metadata: every chunk size is checked against the source's length, and only "COMM" and the
    start of "SSND" are read. The view then holds nothing but a plain "COMM" chunk giving the frames the "SSND"
    chunk holds (whatever count the file's "COMM" chunk gives), followed by an "SSND" chunk cut to those whole
    frames: no marker, comment, instrument or application chunk reaches
    the parser, so no count or size in one can make it loop, over-allocate or read past what it has, and a
    file cut short reads as what it holds. The source must be seekable with a known length. */
class SafeAiffStream : public RebuiltHeaderStream
{
public:
    /** The view of source (which it refers to, not owns), or null when source is not such an AIFF file;
        check (when given) says what was found. */
    static std::unique_ptr<SafeAiffStream> Open(juce::InputStream& source, AiffCheck* check = nullptr);

private:
    using RebuiltHeaderStream::RebuiltHeaderStream;
};

} // namespace nr
