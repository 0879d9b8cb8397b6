#include "engine/formats/OggChainReader.h"

#include "dsp/ChannelFold.h"
#include "engine/formats/CheckedAudioFormat.h"
#include "engine/formats/OggLengthCheck.h"
#include "engine/formats/VorbisStreamCallbacks.h"
#include "engine/resample/ResamplingReader.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nr
{

namespace
{

/** Holes (pages missing) passed over in one read before the file counts as no longer decoding. */
constexpr int kHolesPerRead = 16;

/** Where a link of a chain begins, and its logical stream's serial number. */
struct LinkStart
{
    std::int64_t at = 0;
    std::uint32_t serial = 0;
};

/** The byte count of the page at `at` of in when it is whole with its checksum right, else 0. */
std::size_t PageAt(juce::InputStream& in, std::int64_t at, std::int64_t total)
{
    std::uint8_t head[27 + 255];
    const int got = in.setPosition(at) ? in.read(head, int(std::min<std::int64_t>(sizeof head, total - at))) : 0;
    if (got < 27 || got < 27 + head[26])
        return 0;
    size_t size = 27 + size_t(head[26]);
    for (int s = 0; s < head[26]; ++s)
        size += head[27 + s];
    if (std::int64_t(size) > total - at)
        return 0;
    std::vector<std::uint8_t> page(size);
    return in.setPosition(at) && in.read(page.data(), int(size)) == int(size) ? WholeOggPage(page.data(), size) : 0;
}

/** The offset of the first whole page (its checksum right) at or after from, or -1. */
std::int64_t NextPage(juce::InputStream& in, std::int64_t from, std::int64_t total)
{
    constexpr int kChunk = 1 << 16;
    std::vector<std::uint8_t> chunk(kChunk + 3);
    for (std::int64_t at = from; at + 27 <= total; at += kChunk)
    {
        const int got =
            in.setPosition(at) ? in.read(chunk.data(), int(std::min<std::int64_t>(kChunk + 3, total - at))) : 0;
        for (int i = 0; i + 4 <= got; ++i)
            if (std::memcmp(&chunk[size_t(i)], "OggS", 4) == 0 && PageAt(in, at + i, total) > 0)
                return at + i;
        if (got < 4)
            return -1;
    }
    return -1;
}

/** Where each link of the Ogg file in begins: at the first of the pages that begin logical streams (several
    begin together when streams are multiplexed), the serial number aside. The pages are walked as libogg reads
    them: each must be whole with its checksum right, and after one that is not the walk goes on at the next
    one that is, so that no page libvorbisfile could take for a stream's beginning lies inside a link. Stops
    after most + 1 links. */
std::vector<LinkStart> FindLinks(juce::InputStream& in, size_t most)
{
    std::vector<LinkStart> starts;
    const auto total = in.getTotalLength();
    juce::BufferedInputStream buffered(&in, 1 << 16, false);
    bool previousBegins = false;
    for (std::int64_t at = 0; at + 27 <= total && starts.size() <= most;)
    {
        const auto size = PageAt(buffered, at, total);
        std::uint8_t head[27];
        if (size == 0 || !buffered.setPosition(at) || buffered.read(head, 27) != 27)
        {
            previousBegins = false;
            at = NextPage(buffered, at + 1, total);
            if (at < 0)
                break;
            continue;
        }
        const bool begins = (head[5] & 0x02) != 0;
        if (begins && !previousBegins)
            starts.push_back({at, std::uint32_t(head[14]) | (std::uint32_t(head[15]) << 8) |
                                      (std::uint32_t(head[16]) << 16) | (std::uint32_t(head[17]) << 24)});
        previousBegins = begins;
        at += std::int64_t(size);
    }
    return starts;
}

} // namespace

/** The bytes [begin, end) of a stream, read as a stream of their own: each read goes to its place in the
    source, wherever another reader left it. */
class OggChainReader::Window : public juce::InputStream
{
public:
    Window(juce::InputStream& sourceIn, std::int64_t beginIn, std::int64_t endIn)
        : source(sourceIn), begin(beginIn), length(endIn - beginIn)
    {
    }

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    juce::int64 getPosition() override { return position; }
    bool setPosition(juce::int64 newPosition) override
    {
        if (newPosition < 0 || newPosition > length)
            return false;
        position = newPosition;
        return true;
    }
    int read(void* destination, int maxBytes) override
    {
        const int wanted = static_cast<int>(std::clamp<std::int64_t>(length - position, 0, std::max(0, maxBytes)));
        if (wanted <= 0 || !source.setPosition(begin + position))
            return 0;
        const int got = source.read(destination, wanted);
        position += std::max(0, got);
        return got;
    }

private:
    juce::InputStream& source;
    const std::int64_t begin;
    const std::int64_t length;
    std::int64_t position = 0;
};

/** libvorbisfile's view of a stream. */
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
    window.reset();
}

std::unique_ptr<OggChainReader> OggChainReader::Open(juce::InputStream* stream, double lowestRate, double highestRate,
                                                     bool& chained, std::string* refusal)
{
    chained = false;
    const auto refuse = [refusal](const std::string& why)
    {
        if (refusal != nullptr)
            *refusal = why;
    };
    refuse({});
    if (stream == nullptr)
        return nullptr;
    const auto starts = FindLinks(*stream, kMaxLinks);
    if (starts.size() < 2)
        return nullptr;
    chained = true;
    const auto total = stream->getTotalLength();
    if (starts.size() > size_t(kMaxLinks))
        refuse("an Ogg chain of more than " + std::to_string(kMaxLinks) + " streams");
    if (starts.size() > size_t(kMaxLinks) || total <= 0)
        return nullptr;
    std::unique_ptr<OggChainReader> reader(new OggChainReader(stream));
    auto released = [&reader]
    {
        reader->links.clear();
        reader->input = nullptr; // the caller keeps the stream
        return nullptr;
    };
    std::vector<std::uint32_t> serials;
    std::vector<bool> cut; // of each link kept: it decodes short of its claim or its stream's end
    bool unreadable = false;
    int channels = 0;
    double rate = 0.0;
    for (size_t i = 0; i < starts.size(); ++i)
    {
        reader->repeats =
            reader->repeats || std::find(serials.begin(), serials.end(), starts[i].serial) != serials.end();
        serials.push_back(starts[i].serial);
        Link link;
        link.begin = i == 0 ? 0 : starts[i].at; // what comes before the first link's first page is its own
        link.end = i + 1 < starts.size() ? starts[i + 1].at : total;
        Window bytes(*stream, link.begin, link.end);
        const auto found = CheckOggLength(bytes);
        if (!found.read)
        {
            // No Vorbis stream, or one cut within its headers: its samples are lost, the links after it follow.
            unreadable = true;
            continue;
        }
        // Checked before anything is sized from them: a rate or channel count outside the bounds is refused.
        if (found.channels < 1 || found.channels > kMaxChannels)
        {
            refuse("an Ogg chain whose stream " + std::to_string(i + 1) +
                   (found.channels < 1 ? std::string(" holds no channels")
                                       : " holds " + std::to_string(found.channels) + " channels (more than " +
                                             std::to_string(kMaxChannels) + ")"));
            return released();
        }
        if (found.rate < lowestRate || found.rate > highestRate)
            return released();
        if (found.rate < CheckedAudioFormat::kLowestSampleRate || found.rate > CheckedAudioFormat::kHighestSampleRate)
        {
            reader->links.clear();
            reader->refusedLink = int(i) + 1;
            reader->sampleRate = found.rate;
            reader->numChannels = static_cast<unsigned int>(found.channels);
            reader->bitsPerSample = 32;
            reader->usesFloatingPointData = true;
            reader->lengthInSamples = 0;
            return reader;
        }
        // libvorbisfile seeks no further than a link's claim.
        link.length = std::min(found.claimed, found.decodable);
        link.channels = found.channels;
        link.rate = found.rate;
        if (link.length <= 0)
        {
            unreadable = unreadable || found.claimed > 0 || !found.ended;
            continue; // a link without samples reads as nothing
        }
        channels = std::max(channels, link.channels);
        rate = std::max(rate, link.rate);
        if (!reader->links.empty())
            reader->differ =
                reader->differ || link.channels != reader->links[0].channels || link.rate != reader->links[0].rate;
        // A link decoding less than it claims, or ending without its stream's last page, was cut: its other
        // samples are lost if links follow, else the file ends short.
        cut.push_back(found.decodable < found.claimed || !found.ended);
        reader->links.push_back(std::move(link));
    }
    if (reader->links.empty())
        return released();
    reader->endsShort = cut.back();
    reader->lost = unreadable || std::find(cut.begin(), cut.end() - 1, true) != cut.end() - 1;
    const bool resampling =
        std::any_of(reader->links.begin(), reader->links.end(), [rate](const Link& link) { return link.rate != rate; });
    if (resampling && channels > 2)
    {
        // The resampler converts one or two channels.
        refuse("an Ogg chain whose streams differ in sample rate and hold more than two channels");
        return released();
    }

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
    if (channels > 2)
    {
        const ChannelFold fold(channels, ChannelFold::Order::kVorbis);
        for (int c = 0; c < channels; ++c)
        {
            if (fold.GetGain(c, 0) > 0.99f && fold.GetGain(c, 1) < 0.01f && reader->leftPlace < 0)
                reader->leftPlace = c;
            if (fold.GetGain(c, 1) > 0.99f && fold.GetGain(c, 0) < 0.01f && reader->rightPlace < 0)
                reader->rightPlace = c;
        }
    }
    reader->sampleRate = rate;
    reader->numChannels = static_cast<unsigned int>(channels);
    reader->bitsPerSample = 32;
    reader->usesFloatingPointData = true;
    reader->lengthInSamples = start;
    return reader;
}

bool OggChainReader::Decode(const Link& link)
{
    if (decoding == &link)
        return true;
    vorbis.reset();
    window.reset();
    decoding = nullptr;
    window = std::make_unique<Window>(*input, link.begin, link.end);
    vorbis = std::make_unique<Vorbis>(*window);
    if (!vorbis->open)
    {
        vorbis.reset();
        window.reset();
        return false;
    }
    decoding = &link;
    return true;
}

int OggChainReader::SourceChannel(int linkChannels, int channel) const
{
    if (numChannels <= 2 || linkChannels >= static_cast<int>(numChannels) || leftPlace < 0 || rightPlace < 0)
        return std::min(channel, linkChannels - 1);
    // A chain of more than two channels plays folded to stereo: a mono or stereo link goes where the fold
    // hears the left and the right side alone, a wider one keeps its places; the channels it lacks are silent.
    if (linkChannels <= 2)
        return channel == leftPlace ? 0 : channel == rightPlace ? linkChannels - 1 : -1;
    return channel < linkChannels ? channel : -1;
}

bool OggChainReader::DecodeLink(const Link& link, std::int64_t at, float* const* out, int outChannels, int count)
{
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
    if (!Decode(link) || (ov_pcm_tell(&vorbis->file) != at && ov_pcm_seek(&vorbis->file, at) != 0))
    {
        silence(done);
        return false;
    }
    const int end = done + wanted;
    for (int holes = 0; done < end;)
    {
        float** pcm = nullptr;
        int section = -1;
        const long got = ov_read_float(&vorbis->file, &pcm, end - done, &section);
        if (got == OV_HOLE && ++holes < kHolesPerRead)
            continue;
        // Only the link's own samples: whatever follows them in its bytes is not read.
        const vorbis_info* info = got > 0 && section == 0 ? ov_info(&vorbis->file, section) : nullptr;
        if (info == nullptr || info->channels < 1)
            break;
        const int n = static_cast<int>(std::min<long>(got, end - done));
        for (int c = 0; c < outChannels; ++c)
            if (out[c] != nullptr)
            {
                const int from = SourceChannel(info->channels, c);
                if (from < 0)
                    std::fill(out[c] + done, out[c] + done + n, 0.0f);
                else
                    std::copy(pcm[from], pcm[from] + n, out[c] + done);
            }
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
