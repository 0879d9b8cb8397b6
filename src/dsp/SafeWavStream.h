#pragma once

#include "dsp/RebuiltHeaderStream.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace nr
{

/** What a WAV file's chunks say, checked against the bytes the file really holds. */
struct WavCheck
{
    bool ok = false;   // a "fmt " chunk of a format we read and the start of a "data" chunk
    int formatTag = 0; // 1 PCM, 3 IEEE float, 0xFFFE extensible
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;
    std::int64_t dataBytes = 0; // of whole frames the file holds
    bool truncated = false;     // the file ends before the length its "data" chunk gives
    bool unsized = false;       // the "data" chunk gives no length (streamed, or never written): read to the end
};

/** A checked view of a RIFF/RF64 WAVE stream for JUCE's WAV reader. Open walks the source's chunks without
    parsing their metadata: every chunk size is checked against the source's length, and only the "fmt "
    and "data" chunks are read. The view then holds nothing but a plain "fmt " chunk (any speaker mask
    cleared) and the "data" chunk cut to the whole frames the source holds: no metadata chunk (loop points,
    cues, lists, XML ...) reaches a parser, so none can hang or crash it, and a file cut short reads as what
    it holds. The source must be seekable with a known length. */
class SafeWavStream : public RebuiltHeaderStream
{
public:
    /** The view of source (which it refers to, not owns), or null when source is not such a WAV file;
        check (when given) says what was found. */
    static std::unique_ptr<SafeWavStream> Open(juce::InputStream& source, WavCheck* check = nullptr);

private:
    using RebuiltHeaderStream::RebuiltHeaderStream;

    /** Whether the bytes at `at` read as a chunk's header: four printable characters and a length the file
        holds (or the file ends there). Audio rarely does, and silence never: it tells an empty "data" chunk
        from one whose length was never written. */
    static bool ChunkFollows(juce::InputStream& source, std::int64_t at, std::int64_t size);
};

/** The safe view of a file; null when it cannot be opened or is not a WAV file we read. */
std::unique_ptr<SafeWavStream> OpenSafeWavFile(const juce::File& file, WavCheck* check = nullptr);

} // namespace nr
