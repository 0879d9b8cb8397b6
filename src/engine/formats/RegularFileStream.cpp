/*
 * Opens a path once, keeps the descriptor only when fstat reports a regular file, and serves reads
 * from it at a position held in the object. Open hands the descriptor and the size to the private
 * constructor, and the destructor closes it. Both setPosition and read keep position between 0 and
 * length, so the bytes left never come out negative.
 */
#include "engine/formats/RegularFileStream.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nr
{

std::unique_ptr<RegularFileStream> RegularFileStream::Open(const juce::File& file, bool* notRegular)
{
    if (notRegular != nullptr)
        *notRegular = false;
    if (file == juce::File())
        return nullptr;
    // Without O_NONBLOCK, opening a pipe waits for a writer, for good when none comes.
    const int descriptor = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    struct stat info = {};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))
    {
        // Also set when fstat itself fails; a failed open or fcntl leaves it false.
        if (notRegular != nullptr)
            *notRegular = true;
        ::close(descriptor);
        return nullptr;
    }
    // A regular file's reads do not wait on O_NONBLOCK anyway; cleared so that they are plain reads.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0)
    {
        ::close(descriptor);
        return nullptr;
    }
    return std::unique_ptr<RegularFileStream>(new RegularFileStream(descriptor, info.st_size));
}

RegularFileStream::RegularFileStream(int descriptorIn, juce::int64 lengthIn)
    : descriptor(descriptorIn), length(lengthIn)
{
}

RegularFileStream::~RegularFileStream()
{
    ::close(descriptor);
}

juce::File RegularFileStream::GetPinnedPath() const
{
    return juce::File("/proc/self/fd/" + juce::String(descriptor));
}

bool RegularFileStream::setPosition(juce::int64 newPosition)
{
    // With length 100, a seek to 150 lands on 100 and still succeeds; the next read returns 0.
    position = std::clamp<juce::int64>(newPosition, 0, length);
    return true;
}

int RegularFileStream::read(void* destination, int maxBytes)
{
    auto* out = static_cast<char*>(destination);
    int done = 0;
    while (done < maxBytes && position < length)
    {
        // With length 100, position 90 and maxBytes 64, this asks for 10.
        const auto wanted = static_cast<size_t>(std::min<juce::int64>(maxBytes - done, length - position));
        const ssize_t got = ::pread(descriptor, out + done, wanted, static_cast<off_t>(position));
        if (got < 0 && errno == EINTR)
            continue;
        // An error or an early end returns the bytes gathered so far.
        if (got <= 0)
            break;
        done += static_cast<int>(got);
        position += got;
    }
    return done;
}

} // namespace nr
