#include "engine/formats/FlacFileReader.h"

#include "engine/formats/PatchedStream.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace nr
{

namespace
{

constexpr int kMaxFlacChannels = 8; // what a FLAC frame can hold
/** How far past the last frame a read may start and still be reached by decoding on rather than by a seek. */
constexpr std::int64_t kDecodeOnSpan = 1 << 16;
/** Calls of libFLAC that give no frame before the decoder counts as stuck. */
constexpr int kFramelessCalls = 64;

/** The byte offset of "fLaC": 0, or the end of an ID3v2 tag before it; -1 when the stream does not start so. */
std::int64_t FlacStart(juce::InputStream& in)
{
    std::uint8_t head[10];
    if (!in.setPosition(0) || in.read(head, 10) != 10)
        return -1;
    std::int64_t start = 0;
    if (std::memcmp(head, "ID3", 3) == 0 && (head[6] | head[7] | head[8] | head[9]) < 0x80)
    {
        start = 10 + ((std::int64_t(head[6]) << 21) | (std::int64_t(head[7]) << 14) | (std::int64_t(head[8]) << 7) |
                      std::int64_t(head[9]));
        if ((head[5] & 0x10) != 0)
            start += 10; // a footer
        if (!in.setPosition(start) || in.read(head, 4) != 4)
            return -1;
    }
    return std::memcmp(head, "fLaC", 4) == 0 ? start : -1;
}

} // namespace

/** libFLAC's decoder on a juce::InputStream, keeping the last frame it wrote. */
class FlacFileReader::Decoder
{
public:
    struct Frame
    {
        std::int64_t start = 0; // its first sample
        int length = 0;
        int channels = 0;
        int bits = 0;
        std::uint32_t rate = 0;
        std::int64_t End() const { return start + length; }
    };

    explicit Decoder(juce::InputStream& inIn) : in(inIn), decoder(FLAC__stream_decoder_new())
    {
        if (decoder == nullptr)
            return;
        (void)FLAC__stream_decoder_set_md5_checking(decoder, false);
        ready = FLAC__stream_decoder_init_stream(decoder, Read, Seek, Tell, Length, Eof, Write, Metadata, Error,
                                                 this) == FLAC__STREAM_DECODER_INIT_STATUS_OK &&
                FLAC__stream_decoder_process_until_end_of_metadata(decoder);
    }

    ~Decoder()
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete(decoder); // finishes it first
    }

    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    bool HasStreamInfo() const { return ready && gotInfo; }

    /** Decodes on until a frame is written; false when the stream ends or stops decoding first. */
    bool Next()
    {
        const std::int64_t previousEnd = hasFrame ? frame.End() : -1;
        for (int frameless = 0; frameless < kFramelessCalls; ++frameless)
        {
            written = false;
            crcFailing = false;
            const auto before = Position();
            if (!FLAC__stream_decoder_process_single(decoder))
                return Drop();
            // After lost frames libFLAC writes frames of silence of its own in their place, and those may
            // overwrite the first whole frame after them: that one is decoded again on its own by a seek.
            if (written && stale)
            {
                stale = false;
                const auto after = Position();
                if (!SeekTo(frame.start))
                {
                    // It does not decode on its own either: lost too, and decoding goes on after it.
                    if (!FLAC__stream_decoder_flush(decoder) || !in.setPosition(after))
                        return Drop();
                    continue;
                }
            }
            if (written)
            {
                gapFrom = previousEnd >= 0 && previousEnd < frame.start ? previousEnd : -1;
                return true;
            }
            const auto state = FLAC__stream_decoder_get_state(decoder);
            if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state > FLAC__STREAM_DECODER_END_OF_STREAM)
                return Drop();
            if (Position() != before)
                frameless = 0; // still reading its way through what is no frame
        }
        return Drop();
    }

    /** How far decoding got: the decoder's position in the stream, else the stream's. */
    std::int64_t Position() const
    {
        FLAC__uint64 at = 0;
        return FLAC__stream_decoder_get_decode_position(decoder, &at) ? static_cast<std::int64_t>(at)
                                                                      : in.getPosition();
    }

    /** Seeks so that the last frame starts at sample (libFLAC writes the frame it lands in from there on). */
    bool SeekTo(std::int64_t sample)
    {
        written = false;
        gapFrom = -1;
        crcFailing = false;
        errorSeen = false;
        if (FLAC__stream_decoder_seek_absolute(decoder, static_cast<FLAC__uint64>(sample)) && written)
            return true;
        // A failed seek leaves the decoder in its seek error state until it is flushed.
        (void)FLAC__stream_decoder_flush(decoder);
        return Drop();
    }

    /** Goes back to the first frame, after the metadata. */
    bool Rewind()
    {
        hasFrame = false;
        crcFailed = false;
        return firstFrame >= 0 && FLAC__stream_decoder_flush(decoder) && in.setPosition(firstFrame);
    }

    /** True when sample is in the last frame, or in the stretch between it and the frame decoded before it. */
    bool Holds(std::int64_t sample) const
    {
        return hasFrame && sample < frame.End() && (sample >= frame.start || (gapFrom >= 0 && sample >= gapFrom));
    }

    /** Where the frames start; call once the metadata is read. */
    void NoteFirstFrame()
    {
        FLAC__uint64 at = 0;
        firstFrame = FLAC__stream_decoder_get_decode_position(decoder, &at) ? static_cast<std::int64_t>(at) : -1;
    }

    juce::InputStream& in;
    FLAC__StreamDecoder* decoder;
    bool ready = false;
    bool gotInfo = false;
    std::int64_t claimed = 0;
    std::uint32_t claimedRate = 0;
    std::int64_t firstFrame = -1;
    bool hasFrame = false;     // frame and samples hold a frame
    std::int64_t gapFrom = -1; // where the frame decoded before it ended, when lost frames lie between them
    bool written = false;      // a frame was written by the last call
    bool crcFailing = false;   // the frame libFLAC writes next failed its checksum
    bool crcFailed = false;    // a frame failed its checksum, or frames were lost
    bool errorSeen = false;    // libFLAC met what it could not decode since the last whole frame
    bool stale = false;        // the last frame came after frames libFLAC made up, and may hold their silence
    Frame frame;
    std::vector<FLAC__int32> samples[kMaxFlacChannels];

private:
    bool Drop()
    {
        hasFrame = false;
        return false;
    }

    static Decoder& Self(void* data) { return *static_cast<Decoder*>(data); }

    /** True for a frame of nothing but zeros in constant subframes: what libFLAC writes for frames it lost. */
    static bool MadeUp(const FLAC__Frame& f)
    {
        for (unsigned c = 0; c < f.header.channels && c < FLAC__MAX_CHANNELS; ++c)
            if (f.subframes[c].type != FLAC__SUBFRAME_TYPE_CONSTANT || f.subframes[c].data.constant.value != 0)
                return false;
        return true;
    }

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

    static FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder*, const FLAC__Frame* f,
                                                const FLAC__int32* const buffer[], void* data)
    {
        auto& self = Self(data);
        if (self.crcFailing)
        {
            // libFLAC writes a frame that fails its checksum as silence, under a header that may be bytes of
            // another frame taken for one: it takes no one's place, and its samples count as lost.
            self.crcFailing = false;
            self.crcFailed = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }
        if (self.errorSeen && MadeUp(*f))
        {
            // Silence libFLAC puts in place of frames it could not find: the reader keeps their place empty.
            self.crcFailed = self.stale = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }
        self.written = true;
        self.errorSeen = false;
        if (self.stale)
        {
            // Its samples may be the made-up frames' silence: only its place is kept, and Next decodes it again.
            self.hasFrame = false;
            self.frame.start = static_cast<std::int64_t>(f->header.number.sample_number);
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }
        const auto& h = f->header;
        // libFLAC gives every frame its first sample's number (a frame numbered by count is converted).
        self.frame.start = static_cast<std::int64_t>(h.number.sample_number);
        self.frame.length = static_cast<int>(h.blocksize);
        self.frame.channels = std::min(static_cast<int>(h.channels), kMaxFlacChannels);
        self.frame.bits = static_cast<int>(h.bits_per_sample);
        self.frame.rate = h.sample_rate;
        for (int c = 0; c < self.frame.channels; ++c)
        {
            auto& channel = self.samples[c];
            channel.resize(std::max(channel.size(), static_cast<size_t>(h.blocksize)));
            if (buffer[c] != nullptr)
                std::copy(buffer[c], buffer[c] + h.blocksize, channel.begin());
            else
                std::fill(channel.begin(), channel.begin() + h.blocksize, 0);
        }
        self.hasFrame = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void Metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data)
    {
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        auto& self = Self(data);
        self.gotInfo = true;
        self.claimed = static_cast<std::int64_t>(metadata->data.stream_info.total_samples);
        self.claimedRate = metadata->data.stream_info.sample_rate;
    }

    static void Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data)
    {
        // Lost sync also comes from bytes after the last frame (a tag); a frame that fails its checksum is
        // audio lost (libFLAC writes it next, as silence).
        auto& self = Self(data);
        self.errorSeen = true;
        if (status == FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH)
            self.crcFailing = true;
    }
};

FlacFileReader::FlacFileReader(juce::InputStream* stream) : juce::AudioFormatReader(stream, "FLAC file") {}

FlacFileReader::~FlacFileReader()
{
    decoder.reset(); // reads through the view, which reads the stream the base class deletes
    view.reset();
}

std::unique_ptr<FlacFileReader> FlacFileReader::Open(juce::InputStream* stream, double lowestRate, double highestRate)
{
    if (stream == nullptr)
        return nullptr;
    const std::int64_t start = FlacStart(*stream);
    if (start < 0 || !stream->setPosition(0))
        return nullptr;
    std::unique_ptr<FlacFileReader> reader(new FlacFileReader(stream));
    auto released = [&reader]
    {
        reader->decoder.reset();
        reader->view.reset();
        reader->input = nullptr; // the caller keeps the stream
        return nullptr;
    };
    reader->decoder = std::make_unique<Decoder>(*stream);
    auto* d = reader->decoder.get();
    if (!d->HasStreamInfo())
        return released();
    d->NoteFirstFrame();
    // The first frame says what the stream is: its rate (a stream info may give another), channels and size.
    if (!d->Next())
        return released();
    const auto first = d->frame;
    if (first.rate < lowestRate || first.rate > highestRate || first.rate == 0 || first.channels < 1 ||
        first.bits < 4 || first.bits > 32)
        return released();
    auto& found = reader->findings;
    found.claimed = d->claimed;
    found.claimedRate = d->claimedRate;

    // The real length: a claim whose last sample decodes holds, and the frames that follow it are counted;
    // otherwise the frames that decode come first and a binary search over seeks finds where they end.
    std::int64_t length = 0;
    if (found.claimed > 0 && d->SeekTo(found.claimed - 1))
    {
        length = d->frame.End();
        while (d->Next())
            length = std::max(length, d->frame.End());
    }
    else if (found.claimed > 0)
    {
        std::int64_t lo = first.start, hi = found.claimed - 1; // lo decodes, hi does not
        while (hi - lo > 1)
        {
            const std::int64_t mid = lo + (hi - lo) / 2;
            (d->SeekTo(mid) ? lo : hi) = mid;
        }
        length = lo + 1;
        found.cutShort = true;
    }
    else
    {
        length = first.End(); // no claim: every frame is decoded to count them
        while (d->Next())
            length = std::max(length, d->frame.End());
    }

    reader->sampleRate = first.rate;
    reader->numChannels = static_cast<unsigned int>(first.channels);
    reader->bitsPerSample = static_cast<unsigned int>(first.bits);
    reader->usesFloatingPointData = false;
    reader->lengthInSamples = length;

    // libFLAC seeks no further than its stream info's length: a view of the stream gives it the real one.
    if (length != found.claimed)
    {
        std::uint8_t info[8];      // stream info bytes 18 to 25: rate, channels, bits and the 36-bit length
        std::uint8_t block = 0xFF; // the first metadata block's type: stream info (0) in every FLAC stream
        if (!stream->setPosition(start + 4) || stream->read(&block, 1) != 1 || (block & 0x7F) != 0 ||
            !stream->setPosition(start + 18) || stream->read(info, 8) != 8)
            return released();
        const auto total = static_cast<std::uint64_t>(length);
        info[3] = std::uint8_t((info[3] & 0xF0) | ((total >> 32) & 0x0F));
        for (int b = 0; b < 4; ++b)
            info[4 + b] = std::uint8_t(total >> (8 * (3 - b)));
        reader->decoder.reset();
        reader->view = std::make_unique<PatchedStream>(*stream, start + 18, juce::MemoryBlock(info, 8));
        if (!reader->view->setPosition(0))
            return released();
        reader->decoder = std::make_unique<Decoder>(*reader->view);
        if (!reader->decoder->HasStreamInfo())
            return released();
        reader->decoder->NoteFirstFrame();
    }
    else if (!d->Rewind())
    {
        return released();
    }
    return reader;
}

bool FlacFileReader::Seek(std::int64_t target)
{
    auto& d = *decoder;
    if (d.SeekTo(target))
        return true;
    // The sample lies in a stretch whose frames are lost: decoding goes on from a point before it that a seek
    // reaches, found further back each time, or from the first frame.
    for (std::int64_t back = 4096; back < target; back *= 4)
        if (d.SeekTo(target - back))
            return true;
    return d.Rewind() && d.Next();
}

bool FlacFileReader::Reach(std::int64_t target)
{
    auto& d = *decoder;
    const bool onward = d.hasFrame && target >= d.frame.End() && target - d.frame.End() < kDecodeOnSpan;
    if (!onward && !Seek(target))
        return false;
    while (d.frame.End() <= target)
        if (!d.Next())
            return false;
    return true;
}

bool FlacFileReader::readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                 juce::int64 startSampleInFile, int numSamples)
{
    auto& d = *decoder;
    const auto silence = [&](int count)
    {
        for (int c = 0; c < numDestChannels; ++c)
            if (destSamples[c] != nullptr)
                std::fill_n(destSamples[c] + startOffsetInDestBuffer, count, 0);
        startOffsetInDestBuffer += count;
        startSampleInFile += count;
        numSamples -= count;
    };
    while (numSamples > 0)
    {
        if (startSampleInFile < 0)
        {
            silence(static_cast<int>(std::min<juce::int64>(numSamples, -startSampleInFile)));
            continue;
        }
        if (startSampleInFile >= lengthInSamples)
            break;
        if (!d.Holds(startSampleInFile) && !Reach(startSampleInFile))
        {
            damaged = true; // the claim or the count said samples were here
            break;
        }
        if (d.crcFailed)
            damaged = true;
        if (d.frame.start > startSampleInFile)
        {
            // Lost frames: silence where they belonged.
            damaged = true;
            silence(static_cast<int>(std::min<juce::int64>(numSamples, d.frame.start - startSampleInFile)));
            continue;
        }
        const int from = static_cast<int>(startSampleInFile - d.frame.start);
        const int count = static_cast<int>(std::min<juce::int64>(numSamples, d.frame.length - from));
        const int shift = std::clamp(32 - d.frame.bits, 0, 28);
        for (int c = 0; c < numDestChannels; ++c)
        {
            auto* out = destSamples[c];
            if (out == nullptr)
                continue;
            out += startOffsetInDestBuffer;
            // A frame of fewer channels than the stream's first gives its last channel to the rest.
            const int source = std::min(c, d.frame.channels - 1);
            const auto* in = d.samples[source].data() + from;
            for (int i = 0; i < count; ++i)
                out[i] = static_cast<int>(static_cast<std::uint32_t>(in[i]) << shift);
        }
        startOffsetInDestBuffer += count;
        startSampleInFile += count;
        numSamples -= count;
    }
    if (numSamples > 0)
        silence(numSamples);
    return true;
}

} // namespace nr
