/*
 * Opens an audio file and turns the outcome into one plain report. When a reader opens, its
 * length, rate, channels and the findings in its metadata are copied. A refused file is tried
 * again on fresh streams, first without rate bounds and then as an Ogg chain, to learn the reason.
 * FLAC can also be decoded block by block before the report is returned.
 */
#include "engine/formats/AudioFileReport.h"

#include "engine/formats/AudioContent.h"
#include "engine/formats/CheckedAudioFormat.h"
#include "engine/formats/FlacFileReader.h"
#include "engine/formats/OggChainReader.h"
#include "engine/formats/RegularFileStream.h"

#include <memory>

namespace nr
{

AudioFileReport ExamineAudioFile(juce::AudioFormatManager& formats, const juce::File& file, bool decodeAll,
                                 const std::function<bool()>& shouldStop)
{
    AudioFileReport report;
    AudioContent content;
    std::unique_ptr<juce::AudioFormatReader> reader(CreateReaderByContent(formats, file, &content));
    if (reader == nullptr)
    {
        report.unsupported = content.unsupported.toStdString();
        // Refused: for the rate alone when its format reads it at any rate.
        if (auto stream = RegularFileStream::Open(file))
            if (auto* checked = dynamic_cast<CheckedAudioFormat*>(FindFormatByContent(formats, *stream, file, content));
                checked != nullptr && stream->setPosition(0))
                if (std::unique_ptr<juce::AudioFormatReader> any(checked->createReaderForAnyRate(stream.release()));
                    any != nullptr)
                {
                    // Getting here means that lifting the rate bounds was enough to open the file.
                    // The stream was rewound because the format search reads its start.
                    report.refusedRate = any->sampleRate;
                    // A missing key reads as an empty string, which gives 0: no link is named.
                    report.refusedLink = any->metadataValues[CheckedAudioFormat::kRefusedLinkKey].getIntValue();
                }
        // An Ogg chain refused for what its streams hold says what that is.
        if (report.refusedRate <= 0.0 && report.unsupported.empty() && content.extension == ".ogg")
            if (auto stream = RegularFileStream::Open(file))
            {
                bool chained = false;
                std::string refusal;
                const auto chain = OggChainReader::Open(stream.get(), CheckedAudioFormat::kLowestSampleRate,
                                                        CheckedAudioFormat::kHighestSampleRate, chained, &refusal);
                if (chain != nullptr)
                    (void)stream.release(); // the reader owns it now
                report.unsupported = refusal;
            }
        return report;
    }
    report.readable = true;
    report.length = reader->lengthInSamples;
    report.rate = reader->sampleRate;
    report.channels = static_cast<int>(reader->numChannels);
    const auto& meta = reader->metadataValues;
    report.shortFile = meta.containsKey(CheckedAudioFormat::kShortFileKey);
    report.damaged = meta.containsKey(CheckedAudioFormat::kDamagedKey);
    report.unsized = meta.containsKey(CheckedAudioFormat::kUnsizedKey);
    // Without the key claimedLength stays -1, as 0 can be a real claim. A claim of 1000 for a file
    // that reads as 1500 makes ReadsBeyondClaim true.
    if (meta.containsKey(CheckedAudioFormat::kClaimedLengthKey))
        report.claimedLength = meta[CheckedAudioFormat::kClaimedLengthKey].getLargeIntValue();
    if (meta.containsKey(CheckedAudioFormat::kClaimedRateKey))
        report.claimedRate = meta[CheckedAudioFormat::kClaimedRateKey].getDoubleValue();

    // OpenFlac hands out the FlacFileReader itself, unwrapped, so this cast finds it; other
    // readers give null.
    auto* flac = dynamic_cast<FlacFileReader*>(reader.get());
    if (decodeAll && flac != nullptr)
    {
        // Lost frames show only where they are decoded.
        constexpr int kBlock = 1 << 16;
        juce::AudioBuffer<float> block(static_cast<int>(reader->numChannels), kBlock);
        // 100000 samples take two reads, at 0 and 65536; the decoded samples are discarded.
        for (std::int64_t at = 0; at < reader->lengthInSamples && !(shouldStop && shouldStop()); at += kBlock)
            reader->read(&block, 0, kBlock, at, true, true);
        // After a stop this covers only the blocks read so far; damage noted at opening is kept.
        report.damaged = report.damaged || flac->MetDamage();
    }
    return report;
}

} // namespace nr
