#include "engine/clips/ClipFile.h"

#include "engine/clips/PeakFile.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nr
{

ClipFile::ClipFile(const juce::File& seen) : file(seen), existed(seen.existsAsFile())
{
    if (existed)
    {
        id = seen.getFileIdentifier();
        size = seen.getSize();
        modified = seen.getLastModificationTime().toMilliseconds();
    }
}

bool ClipFile::IsUnchanged() const
{
    if (!file.existsAsFile())
        return !existed;
    return existed && file.getFileIdentifier() == id && file.getSize() == size &&
           file.getLastModificationTime().toMilliseconds() == modified;
}

bool ClipFile::Delete(const juce::File& audioFolder) const
{
    if (!IsUnchanged())
        return false;
    return Delete(file, audioFolder);
}

bool ClipFile::Delete(const juce::File& target, const juce::File& audioFolder)
{
    const juce::String folderPath = audioFolder.getFullPathName();
    const juce::String path = target.getFullPathName();
    // Only directly inside the idea's own audio folder: a name from a document, a clip of another idea's folder
    // or a file the user keeps elsewhere is never reached.
    if (folderPath.isEmpty() || path.isEmpty() || !juce::File::isAbsolutePath(folderPath) ||
        !juce::File::isAbsolutePath(path) || target.getParentDirectory() != audioFolder || target.isDirectory())
        return false;
    if (target.exists() && !target.deleteFile())
        return false;
    (void)GetPeakFile(target).deleteFile();

    const juce::File older = GetOlderPeakFile(target);
    if (older == GetPeakFile(target) || !older.existsAsFile())
        return true;
    // The older peak file's base name may be another file's too ("x.wav" beside "x.flac"): it stays for that one.
    const juce::String base = older.getFileNameWithoutExtension();
    for (const auto& entry : juce::RangedDirectoryIterator(audioFolder, false, "*", juce::File::findFiles))
    {
        const juce::File other = entry.getFile();
        if (other != older && other.getFileNameWithoutExtension() == base)
            return true;
    }
    (void)older.deleteFile();
    return true;
}

bool ClipFile::ReadsToItsEnd(const juce::File& file)
{
    // Not blocking: something that is no regular file answers at once, and is no audio of the idea's.
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info = {};
    bool whole = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    std::vector<char> block(whole ? 1 << 16 : 0);
    while (whole)
    {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got == 0)
            break;
        whole = got > 0 || errno == EINTR;
    }
    (void)::close(fd);
    return whole;
}

} // namespace nr
