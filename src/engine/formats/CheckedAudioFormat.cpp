#include "engine/formats/CheckedAudioFormat.h"

#include "dsp/SafeAiffStream.h"
#include "dsp/SafeWavStream.h"
#include "engine/formats/Mp3Frames.h"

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

juce::AudioFormatReader* OpenPlain(juce::AudioFormat& inner, juce::InputStream* stream, bool deleteStream)
{
    return inner.createReaderFor(stream, deleteStream);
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

juce::AudioFormatReader* OpenMp3(juce::AudioFormat& inner, juce::InputStream* stream, bool deleteStream)
{
    if (stream == nullptr)
        return nullptr;
    const auto info = InspectMp3(*stream);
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

void CheckedAudioFormat::RegisterReadableFormats(juce::AudioFormatManager& manager)
{
    manager.registerFormat(new CheckedAudioFormat(std::make_unique<juce::WavAudioFormat>(), {".wav", ".bwf"},
                                                  OpenThroughView<SafeWavStream, WavCheck>),
                           true);
    manager.registerFormat(new CheckedAudioFormat(std::make_unique<juce::AiffAudioFormat>(), {".aiff", ".aif"},
                                                  OpenThroughView<SafeAiffStream, AiffCheck>),
                           false);
    manager.registerFormat(new CheckedAudioFormat(std::make_unique<juce::FlacAudioFormat>(), {".flac"}, OpenPlain),
                           false);
    manager.registerFormat(
        new CheckedAudioFormat(std::make_unique<juce::OggVorbisAudioFormat>(), {".ogg", ".oga"}, OpenPlain), false);
    manager.registerFormat(new CheckedAudioFormat(std::make_unique<juce::MP3AudioFormat>(), {".mp3"}, OpenMp3), false);
}

} // namespace nr
