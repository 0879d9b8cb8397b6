#include "engine/formats/OggChainReader.h"

#include "engine/formats/VorbisStreamCallbacks.h"
#include "engine/resample/ResamplingReader.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>

namespace nr
{

namespace
{

/** Holes (pages missing) passed over in one read before the file counts as no longer decoding. */
constexpr int kHolesPerRead = 16;

} // namespace

/** libvorbisfile's view of the stream. */
class OggChainReader::Vorbis
{
public:
    explicit Vorbis(juce::InputStream& in)
    {
        open = ov_open_callbacks(&in, &file, nullptr, 0, VorbisStreamCallbacks()) == 0;
    }
    ~Vorbis()
    {
        if (open)
            ov_clear(&file);
    }
    Vorbis(const Vorbis&) = delete;
    Vorbis& operator=(const Vorbis&) = delete;

    OggVorbis_File file{};
    bool open = false;
};

/** One link alone, at its own rate, with the chain's channels: what a resampler reads. */
class OggChainReader::LinkReader : public juce::AudioFormatReader
{
public:
    LinkReader(OggChainReader& ownerIn, const Link& linkIn, int channels)
        : juce::AudioFormatReader(nullptr, ownerIn.getFormatName()), owner(ownerIn), link(linkIn)
    {
        sampleRate = link.rate;
        numChannels = static_cast<unsigned int>(channels);
        lengthInSamples = link.length;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    bool readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override
    {
        float* out[kMaxChannels] = {};
        const int channels = std::min(numDestChannels, kMaxChannels);
        for (int c = 0; c < channels; ++c)
            if (destSamples[c] != nullptr)
                out[c] = reinterpret_cast<float*>(destSamples[c]) + startOffsetInDestBuffer;
        return owner.DecodeLink(link, startSampleInFile, out, channels, numSamples);
    }

private:
    OggChainReader& owner;
    const Link& link;
};

OggChainReader::OggChainReader(juce::InputStream* stream) : juce::AudioFormatReader(stream, "Ogg-Vorbis file") {}

OggChainReader::~OggChainReader()
{
    for (auto& link : links)
        link.resampled.reset(); // their link readers decode through this reader
    vorbis.reset();
}

std::unique_ptr<OggChainReader> OggChainReader::Open(juce::InputStream* stream, double lowestRate, double highestRate,
                                                     std::int64_t decodable)
{
    if (stream == nullptr || !stream->setPosition(0))
        return nullptr;
    std::unique_ptr<OggChainReader> reader(new OggChainReader(stream));
    auto released = [&reader]
    {
        reader->links.clear();
        reader->vorbis.reset();
        reader->input = nullptr; // the caller keeps the stream
        return nullptr;
    };
    reader->vorbis = std::make_unique<Vorbis>(*stream);
    auto& file = reader->vorbis->file;
    if (!reader->vorbis->open)
        return released();
    const long count = ov_streams(&file);
    if (count < 2 || count > 4096)
        return released();
    int channels = 0;
    double rate = 0.0;
    std::int64_t pcm = 0;
    for (long i = 0; i < count && pcm < decodable; ++i)
    {
        const vorbis_info* info = ov_info(&file, static_cast<int>(i));
        const auto length = ov_pcm_total(&file, static_cast<int>(i));
        if (info == nullptr || length < 0 || info->channels < 1 || info->channels > kMaxChannels ||
            info->rate < lowestRate || info->rate > highestRate)
            return released();
        Link link;
        link.index = static_cast<int>(i);
        link.channels = info->channels;
        link.rate = double(info->rate);
        link.pcmStart = pcm;
        link.length = std::min<std::int64_t>(length, decodable - pcm);
        pcm += length;
        if (link.length <= 0)
            continue; // a link without samples reads as nothing
        channels = std::max(channels, link.channels);
        rate = std::max(rate, link.rate);
        if (!reader->links.empty())
            reader->differ =
                reader->differ || link.channels != reader->links[0].channels || link.rate != reader->links[0].rate;
        reader->links.push_back(std::move(link));
    }
    if (reader->links.empty())
        return released();
    const bool resampling =
        std::any_of(reader->links.begin(), reader->links.end(), [rate](const Link& link) { return link.rate != rate; });
    if (resampling && channels > 2)
        return released(); // the resampler converts one or two channels

    std::int64_t start = 0;
    for (auto& link : reader->links)
    {
        link.start = start;
        link.span = link.rate == rate ? link.length
                                      : static_cast<std::int64_t>(std::floor(double(link.length) * rate / link.rate));
        start += link.span;
        if (link.rate != rate)
        {
            link.resampled = std::make_unique<ResamplingReader>(std::make_shared<LinkReader>(*reader, link, channels));
            link.resampled->SetTarget(rate, channels);
        }
    }
    reader->sampleRate = rate;
    reader->numChannels = static_cast<unsigned int>(channels);
    reader->bitsPerSample = 32;
    reader->usesFloatingPointData = true;
    reader->lengthInSamples = start;
    return reader;
}

bool OggChainReader::DecodeLink(const Link& link, std::int64_t at, float* const* out, int outChannels, int count)
{
    auto& file = vorbis->file;
    const auto silence = [&](int from)
    {
        for (int c = 0; c < outChannels; ++c)
            if (out[c] != nullptr)
                std::fill(out[c] + from, out[c] + count, 0.0f);
    };
    int done = 0;
    if (at < 0)
    {
        done = static_cast<int>(std::min<std::int64_t>(count, -at));
        silence(0);
        at += done;
    }
    const int wanted = static_cast<int>(std::clamp<std::int64_t>(link.length - at, 0, count - done));
    if (wanted <= 0)
    {
        silence(done);
        return true;
    }
    const std::int64_t target = link.pcmStart + at;
    if (ov_pcm_tell(&file) != target && ov_pcm_seek(&file, target) != 0)
    {
        silence(done);
        return false;
    }
    const int end = done + wanted;
    for (int holes = 0; done < end;)
    {
        float** pcm = nullptr;
        int section = -1;
        const long got = ov_read_float(&file, &pcm, end - done, &section);
        if (got == OV_HOLE && ++holes < kHolesPerRead)
            continue;
        // Only the link's own samples: one that decodes short of its length is not read on into the next.
        const vorbis_info* info = got > 0 && section == link.index ? ov_info(&file, section) : nullptr;
        if (info == nullptr || info->channels < 1)
            break;
        const int n = static_cast<int>(std::min<long>(got, end - done));
        for (int c = 0; c < outChannels; ++c)
            if (out[c] != nullptr)
                std::copy(pcm[std::min(c, info->channels - 1)], pcm[std::min(c, info->channels - 1)] + n,
                          out[c] + done);
        done += n;
    }
    silence(done);
    return done == end;
}

bool OggChainReader::readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                 juce::int64 startSampleInFile, int numSamples)
{
    const int channels = std::min(numDestChannels, kMaxChannels);
    float* out[kMaxChannels] = {};
    for (int c = 0; c < channels; ++c)
        if (destSamples[c] != nullptr)
            out[c] = reinterpret_cast<float*>(destSamples[c]) + startOffsetInDestBuffer;
    const auto advance = [&](int n)
    {
        for (int c = 0; c < channels; ++c)
            if (out[c] != nullptr)
                out[c] += n;
        startSampleInFile += n;
        numSamples -= n;
    };
    bool ok = true;
    while (numSamples > 0)
    {
        if (startSampleInFile < 0 || startSampleInFile >= lengthInSamples)
        {
            // Before the first sample or after the last: silence up to where the audio starts, or to the end.
            const int n = startSampleInFile < 0
                              ? static_cast<int>(std::min<std::int64_t>(numSamples, -startSampleInFile))
                              : numSamples;
            for (int c = 0; c < channels; ++c)
                if (out[c] != nullptr)
                    std::fill(out[c], out[c] + n, 0.0f);
            advance(n);
            continue;
        }
        const auto after = std::upper_bound(links.begin(), links.end(), startSampleInFile,
                                            [](std::int64_t at, const Link& link) { return at < link.start; });
        auto& link = *(after - 1);
        const std::int64_t within = startSampleInFile - link.start;
        const int n = static_cast<int>(std::min<std::int64_t>(numSamples, link.span - within));
        if (n <= 0)
        {
            for (int c = 0; c < channels; ++c)
                if (out[c] != nullptr)
                    std::fill(out[c], out[c] + numSamples, 0.0f);
            break;
        }
        if (link.resampled == nullptr)
        {
            ok = DecodeLink(link, within, out, channels, n) && ok;
        }
        else
        {
            scratch.setSize(static_cast<int>(numChannels), n, false, false, true);
            scratch.clear();
            (void)link.resampled->Read(sampleRate, within, n, 0, scratch);
            for (int c = 0; c < channels; ++c)
                if (out[c] != nullptr)
                    std::copy(scratch.getReadPointer(std::min(c, scratch.getNumChannels() - 1)),
                              scratch.getReadPointer(std::min(c, scratch.getNumChannels() - 1)) + n, out[c]);
        }
        advance(n);
    }
    return ok;
}

} // namespace nr
