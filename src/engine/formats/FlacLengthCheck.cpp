#include "engine/formats/FlacLengthCheck.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <memory>

namespace nr
{

namespace
{

/** libFLAC's decoder reading a juce::InputStream; it notes the stream info and decodes nothing else. */
class StreamDecoder
{
public:
    explicit StreamDecoder(juce::InputStream& inIn) : in(inIn), decoder(FLAC__stream_decoder_new())
    {
        if (decoder == nullptr)
            return;
        (void)FLAC__stream_decoder_set_md5_checking(decoder.get(), false);
        ready = FLAC__stream_decoder_init_stream(decoder.get(), Read, Seek, Tell, Length, Eof, Write, Metadata, Error,
                                                 this) == FLAC__STREAM_DECODER_INIT_STATUS_OK &&
                FLAC__stream_decoder_process_until_end_of_metadata(decoder.get());
    }

    bool HasStreamInfo() const { return ready && gotStreamInfo; }
    std::int64_t GetClaimedLength() const { return claimed; }
    std::uint32_t GetClaimedRate() const { return claimedRate; }
    std::uint32_t GetFrameRate() const { return frameRate; }
    /** The samples of the frames decoded so far (of a frame a seek landed in: from the sample sought on). */
    std::int64_t GetSamplesWritten() const { return written; }

    /** Decodes the frames that follow until the stream ends or stops decoding. */
    void DecodeToEnd()
    {
        for (;;)
        {
            const auto at = in.getPosition();
            if (!FLAC__stream_decoder_process_single(decoder.get()))
                return;
            const auto state = FLAC__stream_decoder_get_state(decoder.get());
            if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state >= FLAC__STREAM_DECODER_OGG_ERROR ||
                in.getPosition() == at)
                return;
        }
    }

    /** True when the frame holding sample decodes (a seek finds and decodes it). */
    bool Decodes(std::int64_t sample)
    {
        if (FLAC__stream_decoder_seek_absolute(decoder.get(), static_cast<FLAC__uint64>(sample)))
            return true;
        // A failed seek leaves the decoder in its seek error state until it is flushed.
        (void)FLAC__stream_decoder_flush(decoder.get());
        return false;
    }

private:
    static StreamDecoder& Self(void* data) { return *static_cast<StreamDecoder*>(data); }

    static FLAC__StreamDecoderReadStatus Read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                              void* data)
    {
        const int wanted = static_cast<int>(std::min<size_t>(*bytes, 1 << 20));
        const int got = wanted > 0 ? Self(data).in.read(buffer, wanted) : 0;
        *bytes = got > 0 ? static_cast<size_t>(got) : 0;
        return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    static FLAC__StreamDecoderSeekStatus Seek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data)
    {
        return Self(data).in.setPosition(static_cast<juce::int64>(offset)) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                           : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }
    static FLAC__StreamDecoderTellStatus Tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data)
    {
        *offset = static_cast<FLAC__uint64>(Self(data).in.getPosition());
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    static FLAC__StreamDecoderLengthStatus Length(const FLAC__StreamDecoder*, FLAC__uint64* length, void* data)
    {
        const auto total = Self(data).in.getTotalLength();
        if (total < 0)
            return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;
        *length = static_cast<FLAC__uint64>(total);
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }
    static FLAC__bool Eof(const FLAC__StreamDecoder*, void* data) { return Self(data).in.isExhausted(); }
    static FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const[], void* data)
    {
        if (Self(data).frameRate == 0)
            Self(data).frameRate = frame->header.sample_rate;
        Self(data).written += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    static void Metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data)
    {
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        Self(data).gotStreamInfo = true;
        Self(data).claimed = static_cast<std::int64_t>(metadata->data.stream_info.total_samples);
        Self(data).claimedRate = metadata->data.stream_info.sample_rate;
    }
    static void Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

    struct Deleter
    {
        void operator()(FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete(d); }
    };

    juce::InputStream& in;
    std::unique_ptr<FLAC__StreamDecoder, Deleter> decoder;
    bool ready = false;
    bool gotStreamInfo = false;
    std::int64_t claimed = 0;
    std::uint32_t claimedRate = 0;
    std::uint32_t frameRate = 0;
    std::int64_t written = 0;
};

} // namespace

FlacLength CheckFlacLength(juce::InputStream& in)
{
    FlacLength result;
    if (!in.setPosition(0))
        return result;
    StreamDecoder decoder(in);
    if (!decoder.HasStreamInfo())
        return result;
    result.read = true;
    result.claimed = decoder.GetClaimedLength();
    result.claimedRate = decoder.GetClaimedRate();
    if (result.claimed <= 0)
        return result;
    if (decoder.Decodes(result.claimed - 1))
    {
        // The seek gave the last claimed sample and the rest of its frame (nothing more in a file whose claim
        // is true); frames that follow belong to the stream as much, and are counted as they decode.
        decoder.DecodeToEnd();
        result.decodable = std::max(result.claimed, result.claimed - 1 + decoder.GetSamplesWritten());
        result.frameRate = decoder.GetFrameRate();
        return result;
    }
    const bool decodes = decoder.Decodes(0);
    result.frameRate = decoder.GetFrameRate();
    if (!decodes)
        return result; // not one frame decodes
    // The frames that decode come first: lo always decodes, hi never does.
    std::int64_t lo = 0, hi = result.claimed - 1;
    while (hi - lo > 1)
    {
        const std::int64_t mid = lo + (hi - lo) / 2;
        (decoder.Decodes(mid) ? lo : hi) = mid;
    }
    result.decodable = lo + 1;
    return result;
}

} // namespace nr
