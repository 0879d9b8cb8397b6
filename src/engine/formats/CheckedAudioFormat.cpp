#include "engine/formats/CheckedAudioFormat.h"

#include "dsp/ChannelFold.h"
#include "dsp/SafeAiffStream.h"
#include "dsp/SafeWavStream.h"
#include "engine/formats/FlacFileReader.h"
#include "engine/formats/Mp3FrameStream.h"
#include "engine/formats/Mp3Frames.h"
#include "engine/formats/OggChainReader.h"
#include "engine/formats/OggLengthCheck.h"
#include "engine/formats/PatchedStream.h"

#include <cstring>
#include <limits>
#include <type_traits>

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

bool RateWithin(double rate, double lowest, double highest)
{
    return rate >= lowest && rate <= highest;
}

/** Notes in the reader's metadata that its length is not the claimed one. */
void NoteClaimedLength(juce::AudioFormatReader& reader, std::int64_t claimed)
{
    if (claimed != reader.lengthInSamples)
        reader.metadataValues.set(CheckedAudioFormat::kClaimedLengthKey, juce::String(claimed));
}

/** Opens the reader on the checked view (SafeWavStream or SafeAiffStream) of the stream. */
template <typename View, typename Check>
juce::AudioFormatReader* OpenThroughView(juce::AudioFormat& inner, juce::InputStream* stream, bool deleteStream,
                                         double lowestRate, double highestRate)
{
    if (stream == nullptr)
        return nullptr;
    Check check;
    auto safe = View::Open(*stream, &check);
    if (safe == nullptr || !RateWithin(check.sampleRate, lowestRate, highestRate))
        return Refuse(stream, deleteStream);
    auto* view = safe.get();
    auto* reader = inner.createReaderFor(safe.release(), true); // deletes the view (not the stream) on failure
    if (reader == nullptr)
        return Refuse(stream, deleteStream);
    view->AdoptSource(std::unique_ptr<juce::InputStream>(stream)); // a reader owns its stream
    if (check.truncated)
        reader->metadataValues.set(CheckedAudioFormat::kShortFileKey, "1");
    if constexpr (std::is_same_v<Check, WavCheck>)
    {
        // A copy would keep the header that gives no length.
        if (check.unsized)
        {
            reader->metadataValues.set(CheckedAudioFormat::kUnsizedKey, "1");
            reader->metadataValues.set(CheckedAudioFormat::kContradictedKey, "1");
        }
    }
    if constexpr (std::is_same_v<Check, AiffCheck>)
    {
        // The sound chunk holds more frames than the frame count claims: a copy would keep the claim.
        if (check.commFrames < check.frames)
            reader->metadataValues.set(CheckedAudioFormat::kContradictedKey, "1");
        NoteClaimedLength(*reader, check.commFrames);
    }
    return reader;
}

/** The samples at the start of an MP3 file that JUCE's decoder puts before the first sample the encoder was
    given, besides the encoder's own delay: the decoder's delay (measured with our own LAME writer's files, with
    and without the LAME tag). */
constexpr std::int64_t kMp3DecoderDelay = 529;
/** The encoder delay of a file that does not name its own: LAME's, which most MP3 encoders share. */
constexpr std::int64_t kMp3UsualEncoderDelay = 576;

/** What a check of an Ogg Vorbis file found: its claimed length, the samples that decode, and whether it ends
    as a whole file does. */
struct Decoded
{
    bool checked = false;
    std::int64_t claimed = 0;
    std::int64_t decodable = 0;
    bool ended = true;
};

/** True when a decode check refuses the file: not one sample decodes of a length claimed or of a file cut off. */
bool NothingDecodes(const Decoded& decoded)
{
    return decoded.checked && decoded.decodable <= 0 && (decoded.claimed > 0 || !decoded.ended);
}

/** Gives the reader of an Ogg Vorbis file what the check found: the samples that decode. Marked short when the
    samples fall short of the claim or the file was cut off; marked contradicted when it reads as more than its
    last page claims. */
juce::AudioFormatReader* AdoptDecoded(juce::AudioFormatReader* reader, const Decoded& decoded)
{
    if (reader == nullptr || !decoded.checked)
        return reader;
    auto& meta = reader->metadataValues;
    if (decoded.claimed > 0 && decoded.claimed != decoded.decodable)
        meta.set(CheckedAudioFormat::kClaimedLengthKey, juce::String(decoded.claimed));
    if (decoded.claimed > 0 && decoded.decodable != reader->lengthInSamples)
    {
        if (decoded.decodable > decoded.claimed)
            meta.set(CheckedAudioFormat::kContradictedKey, "1");
        reader->lengthInSamples = decoded.decodable;
    }
    if (decoded.decodable < decoded.claimed || !decoded.ended)
        meta.set(CheckedAudioFormat::kShortFileKey, "1");
    return reader;
}

juce::AudioFormatReader* OpenFlac(juce::AudioFormat&, juce::InputStream* stream, bool deleteStream, double lowestRate,
                                  double highestRate)
{
    auto reader = FlacFileReader::Open(stream, lowestRate, highestRate);
    if (reader == nullptr)
        return Refuse(stream, deleteStream);
    const auto& found = reader->GetFindings();
    auto& meta = reader->metadataValues;
    if (found.cutShort)
        meta.set(CheckedAudioFormat::kShortFileKey, "1");
    if (found.claimed > 0)
    {
        NoteClaimedLength(*reader, found.claimed);
        if (reader->lengthInSamples > found.claimed)
            meta.set(CheckedAudioFormat::kContradictedKey, "1");
    }
    if (found.claimedRate != reader->sampleRate)
    {
        meta.set(CheckedAudioFormat::kClaimedRateKey, juce::String(found.claimedRate));
        meta.set(CheckedAudioFormat::kContradictedKey, "1");
    }
    return reader.release();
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

juce::AudioFormatReader* OpenOgg(juce::AudioFormat& inner, juce::InputStream* stream, bool deleteStream,
                                 double lowestRate, double highestRate)
{
    if (stream == nullptr)
        return nullptr;
    // JUCE's reader takes the first link's channels and rate for every link, and libvorbisfile takes links of
    // one serial number for one: a chain is read link by link.
    bool chained = false;
    if (auto chain = OggChainReader::Open(stream, lowestRate, highestRate, chained))
    {
        auto& meta = chain->metadataValues;
        if (chain->RefusedLink() > 0)
            meta.set(CheckedAudioFormat::kRefusedLinkKey, juce::String(chain->RefusedLink()));
        if (chain->LinksDiffer() || chain->RepeatsSerials())
            meta.set(CheckedAudioFormat::kContradictedKey, "1"); // no link says what it reads as
        if (chain->EndsShort())
            meta.set(CheckedAudioFormat::kShortFileKey, "1");
        if (chain->LostSamples())
            meta.set(CheckedAudioFormat::kDamagedKey, "1");
        return chain.release();
    }
    if (chained)
        return Refuse(stream, deleteStream);
    const auto length = CheckOggLength(*stream);
    Decoded decoded{length.read, length.claimed, length.decodable, length.ended};
    if (!stream->setPosition(0) || NothingDecodes(decoded))
        return Refuse(stream, deleteStream);
    if (!RateWithin(length.rate, lowestRate, highestRate))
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

juce::AudioFormatReader* OpenMp3(juce::AudioFormat& inner, juce::InputStream* stream, bool deleteStream, double, double)
{
    if (stream == nullptr)
        return nullptr;
    const auto info = InspectMp3(*stream);
    // The frames are walked in every file (before JUCE's decoder reads the stream): a Xing/Info frame's count
    // may claim anything, and JUCE's decoder gives silence past the last frame for as long as it is asked;
    // without a count JUCE guesses the length from the first frame's size, far off for a variable bit rate.
    // Its decoder is given the frames alone: what lies between them never reaches it. (Every MP3 rate is one
    // an encoder uses.)
    auto walk = info.audio ? WalkMp3Frames(*stream, info) : Mp3Frames();
    const std::int64_t frames = walk.frames;
    if (frames <= 0)
        return Refuse(stream, deleteStream);
    const bool skipped = walk.skippedBytes > 0;
    const bool cutOff = walk.cutOff;
    auto view = std::make_unique<Mp3FrameStream>(*stream, std::move(walk));
    auto* frameView = view.get();
    auto* reader = inner.createReaderFor(view.release(), true); // deletes the view (not the stream) on failure
    if (reader == nullptr)
        return Refuse(stream, deleteStream);
    frameView->AdoptSource(std::unique_ptr<juce::InputStream>(stream)); // a reader owns its stream
    if (reader->lengthInSamples <= 0 || reader->sampleRate <= 0.0 || reader->numChannels < 1 || reader->numChannels > 2)
    {
        delete reader; // owns the stream now
        return nullptr;
    }
    reader->lengthInSamples = frames * info.samplesPerFrame;
    auto& meta = reader->metadataValues;
    if (info.frames > frames || cutOff)
        meta.set(CheckedAudioFormat::kShortFileKey, "1");
    if (skipped)
        meta.set(CheckedAudioFormat::kDamagedKey, "1");
    if (info.frames >= 0 && info.frames != frames)
        meta.set(CheckedAudioFormat::kClaimedLengthKey, juce::String(info.frames * info.samplesPerFrame));
    if (info.hasTag)
    {
        meta.set(CheckedAudioFormat::kEncoderDelayKey, juce::String(info.encoderDelay));
        meta.set(CheckedAudioFormat::kEncoderPaddingKey, juce::String(info.encoderPadding));
        // The padding ends the last frame the tag counted: it is known to be there only when all of them are.
        if (info.frames == frames && !skipped)
        {
            meta.set(CheckedAudioFormat::kFramesKey, juce::String(info.frames));
            meta.set(CheckedAudioFormat::kFrameSamplesKey, juce::String(info.samplesPerFrame));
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
    return Open(stream, deleteStreamIfOpeningFails, kLowestSampleRate, kHighestSampleRate);
}

juce::AudioFormatReader* CheckedAudioFormat::createReaderForAnyRate(juce::InputStream* stream)
{
    return Open(stream, true, 0.0, std::numeric_limits<double>::max());
}

juce::AudioFormatReader* CheckedAudioFormat::Open(juce::InputStream* stream, bool deleteStream, double lowestRate,
                                                  double highestRate)
{
    if (stream == nullptr)
        return nullptr;
    // The reader gets a view of the stream, so that one whose description is no audio (no channels, a rate
    // outside the bounds, a negative length) can be deleted here while the stream stays the caller's.
    auto forward = std::make_unique<PatchedStream>(*stream, 0, juce::MemoryBlock());
    auto* view = forward.get();
    std::unique_ptr<juce::AudioFormatReader> reader(
        opener(*inner, forward.release(), true, lowestRate, highestRate)); // deletes the view on failure
    if (reader != nullptr && reader->numChannels >= 1 && reader->numChannels <= unsigned(ChannelFold::kMaxChannels) &&
        reader->lengthInSamples >= 0 && reader->sampleRate >= lowestRate && reader->sampleRate <= highestRate)
    {
        view->AdoptSource(std::unique_ptr<juce::InputStream>(stream)); // a reader owns its stream
        return reader.release();
    }
    reader.reset();
    return Refuse(stream, deleteStream);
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
