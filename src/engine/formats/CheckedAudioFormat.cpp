#include "engine/formats/CheckedAudioFormat.h"

#include "dsp/SafeAiffStream.h"
#include "dsp/SafeWavStream.h"
#include "engine/formats/FlacLengthCheck.h"
#include "engine/formats/Mp3Frames.h"
#include "engine/formats/OggLengthCheck.h"
#include "engine/formats/PatchedStream.h"

#include <cstring>

namespace nr
{

namespace
{

juce::AudioFormatReader* Refuse(juce::InputStream* stream, bool deleteStream)
{
    if (deleteStream)
        delete stream;
    return nullptr;
}

/** Opens the reader on the checked view (SafeWavStream or SafeAiffStream) of the stream. */
template <typename View, typename Check>
juce::AudioFormatReader* OpenThroughView(juce::AudioFormat& inner, juce::InputStream* stream, bool deleteStream)
{
    if (stream == nullptr)
        return nullptr;
    Check check;
    auto safe = View::Open(*stream, &check);
    if (safe == nullptr)
        return Refuse(stream, deleteStream);
    auto* view = safe.get();
    auto* reader = inner.createReaderFor(safe.release(), true); // deletes the view (not the stream) on failure
    if (reader == nullptr)
        return Refuse(stream, deleteStream);
    view->AdoptSource(std::unique_ptr<juce::InputStream>(stream)); // a reader owns its stream
    if (check.truncated)
        reader->metadataValues.set(CheckedAudioFormat::kShortFileKey, "1");
    return reader;
}

/** The samples at the start of an MP3 file that JUCE's decoder puts before the first sample the encoder was
    given, besides the encoder's own delay: the decoder's delay (measured with our own LAME writer's files, with
    and without the LAME tag). */
constexpr std::int64_t kMp3DecoderDelay = 529;
/** The encoder delay of a file that does not name its own: LAME's, which most MP3 encoders share. */
constexpr std::int64_t kMp3UsualEncoderDelay = 576;

/** What a check of a compressed file found: its claimed length, the samples that decode, whether it ends as
    a whole file does, and the sample rate its frames carry when that is not the header's. */
struct Decoded
{
    bool checked = false;
    std::int64_t claimed = 0;
    std::int64_t decodable = 0;
    bool ended = true;
    double frameRate = 0.0;
};

/** True when a decode check refuses the file: not one sample decodes of a length claimed or of a file cut off. */
bool NothingDecodes(const Decoded& decoded)
{
    return decoded.checked && decoded.decodable <= 0 && (decoded.claimed > 0 || !decoded.ended);
}

/** Gives the reader of a FLAC or Ogg Vorbis file what the check found: the samples that decode and the rate
    the frames carry. Marked short when the samples fall short of the claim or the file was cut off; marked
    contradicted when it reads as its header does not say. */
juce::AudioFormatReader* AdoptDecoded(juce::AudioFormatReader* reader, const Decoded& decoded)
{
    if (reader == nullptr || !decoded.checked)
        return reader;
    auto& meta = reader->metadataValues;
    if (decoded.claimed > 0 && decoded.decodable != reader->lengthInSamples)
    {
        if (decoded.decodable > decoded.claimed)
            meta.set(CheckedAudioFormat::kContradictedKey, "1");
        reader->lengthInSamples = decoded.decodable;
    }
    if (decoded.frameRate > 0.0 && decoded.frameRate != reader->sampleRate)
    {
        reader->sampleRate = decoded.frameRate;
        meta.set(CheckedAudioFormat::kContradictedKey, "1");
    }
    if (decoded.decodable < decoded.claimed || !decoded.ended)
        meta.set(CheckedAudioFormat::kShortFileKey, "1");
    return reader;
}

juce::AudioFormatReader* OpenFlac(juce::AudioFormat& inner, juce::InputStream* stream, bool deleteStream)
{
    if (stream == nullptr)
        return nullptr;
    const auto length = CheckFlacLength(*stream);
    // A file whose metadata libFLAC cannot read to its end (cut inside it, or not FLAC) holds no frame either.
    if (!length.read || !stream->setPosition(0))
        return Refuse(stream, deleteStream);
    // Without a claimed length JUCE's reader decodes the whole file to count it.
    const Decoded decoded{length.claimed > 0, length.claimed, length.decodable, true,
                          length.frameRate != length.claimedRate ? double(length.frameRate) : 0.0};
    if (NothingDecodes(decoded))
        return Refuse(stream, deleteStream);
    return AdoptDecoded(inner.createReaderFor(stream, deleteStream), decoded);
}

/** The Ogg page (a copy of it) with its granule position moved by shift and its checksum set again. */
juce::MemoryBlock ShiftGranule(juce::MemoryBlock page, std::int64_t shift)
{
    auto* p = static_cast<std::uint8_t*>(page.getData());
    std::uint64_t granule = 0;
    for (int b = 7; b >= 0; --b)
        granule = (granule << 8) | p[6 + b];
    granule += static_cast<std::uint64_t>(shift);
    for (int b = 0; b < 8; ++b)
        p[6 + b] = std::uint8_t(granule >> (8 * b));
    std::memset(p + 22, 0, 4);
    std::uint32_t crc = 0; // CRC-32, polynomial 0x04c11db7, not reflected, starting from 0
    for (size_t i = 0; i < page.getSize(); ++i)
    {
        crc ^= std::uint32_t(p[i]) << 24;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    for (int b = 0; b < 4; ++b)
        p[22 + b] = std::uint8_t(crc >> (8 * b));
    return page;
}

juce::AudioFormatReader* OpenOgg(juce::AudioFormat& inner, juce::InputStream* stream, bool deleteStream)
{
    if (stream == nullptr)
        return nullptr;
    const auto length = CheckOggLength(*stream);
    Decoded decoded{length.read, length.claimed, length.decodable, length.ended, 0.0};
    if (!stream->setPosition(0) || NothingDecodes(decoded))
        return Refuse(stream, deleteStream);
    // JUCE's reader keeps the claim in 32 bits, and libvorbisfile seeks no further than the claim: a last page
    // claiming less than decodes, or more than 32 bits hold, reaches them with the position of what decodes.
    const bool moved = decoded.checked && decoded.decodable > 0 && length.single && length.lastPage >= 0 &&
                       (decoded.decodable > decoded.claimed || decoded.claimed > 0x7FFFFFFF);
    if (!moved)
        return AdoptDecoded(inner.createReaderFor(stream, deleteStream), decoded);
    // The page: 27 bytes of header, its segment table, then as many bytes as the table adds up to.
    std::uint8_t header[27 + 255];
    if (!stream->setPosition(length.lastPage) || stream->read(header, 27) != 27 ||
        stream->read(header + 27, header[26]) != header[26])
        return Refuse(stream, deleteStream);
    const int tableEnd = 27 + header[26];
    int size = tableEnd;
    for (int s = 27; s < tableEnd; ++s)
        size += header[s];
    juce::MemoryBlock page(header, size_t(tableEnd));
    page.setSize(size_t(size), true);
    if (stream->read(static_cast<char*>(page.getData()) + tableEnd, size - tableEnd) != size - tableEnd)
        return Refuse(stream, deleteStream);
    if (decoded.decodable > decoded.claimed)
    {
        // libvorbis cut the last packet of what decodes short to the claim; that packet ends the stream, and
        // with a position past its end (by the largest packet's samples) it decodes whole.
        constexpr std::int64_t kLargestPacket = 8192;
        PatchedStream past(*stream, length.lastPage,
                           ShiftGranule(page, decoded.decodable + kLargestPacket - decoded.claimed));
        if (const auto whole = CheckOggLength(past); whole.read && whole.decodable > decoded.decodable)
            decoded.decodable = std::min(whole.decodable, decoded.decodable + kLargestPacket);
    }
    if (!stream->setPosition(0))
        return Refuse(stream, deleteStream);
    auto view = std::make_unique<PatchedStream>(*stream, length.lastPage,
                                                ShiftGranule(page, decoded.decodable - decoded.claimed));
    auto* patched = view.get();
    auto* reader = inner.createReaderFor(view.release(), true); // deletes the view (not the stream) on failure
    if (reader == nullptr)
        return Refuse(stream, deleteStream);
    patched->AdoptSource(std::unique_ptr<juce::InputStream>(stream)); // a reader owns its stream
    reader->metadataValues.set(CheckedAudioFormat::kContradictedKey, "1");
    return AdoptDecoded(reader, decoded);
}

juce::AudioFormatReader* OpenMp3(juce::AudioFormat& inner, juce::InputStream* stream, bool deleteStream)
{
    if (stream == nullptr)
        return nullptr;
    const auto info = InspectMp3(*stream);
    // The frames are counted in every file (before JUCE's decoder reads the stream): a Xing/Info frame's count
    // may claim anything, and JUCE's decoder gives silence past the last frame for as long as it is asked;
    // without a count JUCE guesses the length from the first frame's size, far off for a variable bit rate.
    const std::int64_t frames = info.audio ? CountMp3Frames(*stream, info) : 0;
    if (frames <= 0 || !stream->setPosition(0))
        return Refuse(stream, deleteStream);
    auto* reader = inner.createReaderFor(stream, deleteStream);
    if (reader == nullptr)
        return nullptr;
    if (reader->lengthInSamples <= 0 || reader->sampleRate <= 0.0)
    {
        delete reader; // owns the stream now
        return nullptr;
    }
    reader->lengthInSamples = frames * info.samplesPerFrame;
    if (info.frames > frames)
        reader->metadataValues.set(CheckedAudioFormat::kShortFileKey, "1");
    if (info.hasTag)
    {
        reader->metadataValues.set(CheckedAudioFormat::kEncoderDelayKey, juce::String(info.encoderDelay));
        reader->metadataValues.set(CheckedAudioFormat::kEncoderPaddingKey, juce::String(info.encoderPadding));
        // The padding ends the last frame the tag counted: it is known to be there only when all of them are.
        if (info.frames == frames)
        {
            reader->metadataValues.set(CheckedAudioFormat::kFramesKey, juce::String(info.frames));
            reader->metadataValues.set(CheckedAudioFormat::kFrameSamplesKey, juce::String(info.samplesPerFrame));
        }
    }
    return reader;
}

} // namespace

CheckedAudioFormat::CheckedAudioFormat(std::unique_ptr<juce::AudioFormat> innerIn, const juce::StringArray& extensions,
                                       Opener openerIn)
    : juce::AudioFormat(innerIn->getFormatName(), extensions), inner(std::move(innerIn)), opener(std::move(openerIn))
{
}

juce::AudioFormatReader* CheckedAudioFormat::createReaderFor(juce::InputStream* stream, bool deleteStreamIfOpeningFails)
{
    return opener(*inner, stream, deleteStreamIfOpeningFails);
}

juce::Range<std::int64_t> CheckedAudioFormat::AudioRange(const juce::AudioFormatReader& reader)
{
    const std::int64_t length = std::max<std::int64_t>(0, reader.lengthInSamples);
    const juce::Range<std::int64_t> whole(0, length);
    if (reader.getFormatName() != juce::MP3AudioFormat().getFormatName())
        return whole;
    const auto& meta = reader.metadataValues;
    const bool tagged = meta.containsKey(kEncoderDelayKey);
    const std::int64_t encoderDelay = tagged ? meta[kEncoderDelayKey].getLargeIntValue() : kMp3UsualEncoderDelay;
    const std::int64_t start = std::min(length, kMp3DecoderDelay + encoderDelay);
    if (!tagged || !meta.containsKey(kFramesKey))
        return {start, length};
    const std::int64_t audio = meta[kFramesKey].getLargeIntValue() * meta[kFrameSamplesKey].getLargeIntValue() -
                               encoderDelay - meta[kEncoderPaddingKey].getLargeIntValue();
    if (audio <= 0 || start + audio > length)
        return {start, length};
    return {start, start + audio};
}

void CheckedAudioFormat::RegisterReadableFormats(juce::AudioFormatManager& manager)
{
    manager.registerFormat(new CheckedAudioFormat(std::make_unique<juce::WavAudioFormat>(), {".wav", ".bwf"},
                                                  OpenThroughView<SafeWavStream, WavCheck>),
                           true);
    manager.registerFormat(new CheckedAudioFormat(std::make_unique<juce::AiffAudioFormat>(), {".aiff", ".aif"},
                                                  OpenThroughView<SafeAiffStream, AiffCheck>),
                           false);
    manager.registerFormat(new CheckedAudioFormat(std::make_unique<juce::FlacAudioFormat>(), {".flac"}, OpenFlac),
                           false);
    manager.registerFormat(
        new CheckedAudioFormat(std::make_unique<juce::OggVorbisAudioFormat>(), {".ogg", ".oga"}, OpenOgg), false);
    manager.registerFormat(new CheckedAudioFormat(std::make_unique<juce::MP3AudioFormat>(), {".mp3"}, OpenMp3), false);
}

} // namespace nr
