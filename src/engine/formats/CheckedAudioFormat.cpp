#include "engine/formats/CheckedAudioFormat.h"

#include "dsp/SafeAiffStream.h"
#include "dsp/SafeWavStream.h"
#include "engine/formats/FlacLengthCheck.h"
#include "engine/formats/Mp3Frames.h"
#include "engine/formats/OggLengthCheck.h"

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
    a whole file does. */
struct Decoded
{
    bool checked = false;
    std::int64_t claimed = 0;
    std::int64_t decodable = 0;
    bool ended = true;
};

/** Opens the reader of a FLAC or Ogg Vorbis file after check has decoded its end: cut to the samples that
    decode and marked short when they fall short of the claim or the file was cut off; refused when not one
    sample decodes of a length claimed or of a file cut off. */
template <typename Check>
juce::AudioFormatReader* OpenDecodeChecked(juce::AudioFormat& inner, juce::InputStream* stream, bool deleteStream,
                                           Check check)
{
    if (stream == nullptr)
        return nullptr;
    const Decoded decoded = check(*stream);
    if (!stream->setPosition(0))
        return Refuse(stream, deleteStream);
    if (decoded.checked && decoded.decodable <= 0 && (decoded.claimed > 0 || !decoded.ended))
        return Refuse(stream, deleteStream);
    auto* reader = inner.createReaderFor(stream, deleteStream);
    if (reader == nullptr || !decoded.checked)
        return reader;
    if (decoded.claimed > 0 && decoded.decodable < reader->lengthInSamples)
        reader->lengthInSamples = decoded.decodable;
    if (decoded.decodable < decoded.claimed || !decoded.ended)
        reader->metadataValues.set(CheckedAudioFormat::kShortFileKey, "1");
    return reader;
}

juce::AudioFormatReader* OpenFlac(juce::AudioFormat& inner, juce::InputStream* stream, bool deleteStream)
{
    return OpenDecodeChecked(
        inner, stream, deleteStream,
        [](juce::InputStream& in)
        {
            const auto length = CheckFlacLength(in);
            // Without a claimed length JUCE's reader decodes the whole file to count it.
            return Decoded{length.read && length.claimed > 0, length.claimed, length.decodable, true};
        });
}

juce::AudioFormatReader* OpenOgg(juce::AudioFormat& inner, juce::InputStream* stream, bool deleteStream)
{
    return OpenDecodeChecked(inner, stream, deleteStream,
                             [](juce::InputStream& in)
                             {
                                 const auto length = CheckOggLength(in);
                                 return Decoded{length.read, length.claimed, length.decodable, length.ended};
                             });
}

juce::AudioFormatReader* OpenMp3(juce::AudioFormat& inner, juce::InputStream* stream, bool deleteStream)
{
    if (stream == nullptr)
        return nullptr;
    const auto info = InspectMp3(*stream);
    // Without a frame count JUCE guesses the length from the first frame's size, which is far off for a file
    // of variable bit rate: the frames are counted instead (before JUCE's decoder reads the stream).
    const std::int64_t frames = info.audio && info.frames < 0 ? CountMp3Frames(*stream, info) : 0;
    if (!info.audio || !stream->setPosition(0))
        return Refuse(stream, deleteStream);
    auto* reader = inner.createReaderFor(stream, deleteStream);
    if (reader == nullptr)
        return nullptr;
    if (reader->lengthInSamples <= 0 || reader->sampleRate <= 0.0)
    {
        delete reader; // owns the stream now
        return nullptr;
    }
    if (frames > 0)
        reader->lengthInSamples = frames * info.samplesPerFrame;
    if (info.hasTag)
    {
        reader->metadataValues.set(CheckedAudioFormat::kEncoderDelayKey, juce::String(info.encoderDelay));
        reader->metadataValues.set(CheckedAudioFormat::kEncoderPaddingKey, juce::String(info.encoderPadding));
        if (info.frames >= 0)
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
