#include "foundation/persist/VLXFileStreamTOC.h"

#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "foundation/basics/LittleEndian.h"
#include "foundation/persist/VLXPersistDDX.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace nr
{

namespace
{

/** The prefix of the temporary files of a document's saves (".<name>.saving"). */
juce::String TemporaryPrefix(const juce::File& file)
{
    return "." + file.getFileName() + ".saving";
}

/** Deletes the temporary files of the document's saves: ".<name>.saving.tmp" and the numbered ones
    (".<name>.saving2.tmp") that earlier builds picked afresh for every save. */
void DeleteTemporarySiblings(const juce::File& file)
{
    const juce::String prefix = TemporaryPrefix(file);
    for (const auto& entry :
         juce::RangedDirectoryIterator(file.getParentDirectory(), false, "*.tmp", juce::File::findFiles))
    {
        const juce::String name = entry.getFile().getFileName();
        if (name.startsWith(prefix) && name.endsWith(".tmp") &&
            name.substring(prefix.length(), name.length() - 4).containsOnly("0123456789"))
            (void)entry.getFile().deleteFile();
    }
}

/** The one temporary file of a document's saves, beside it so that the rename over the target stays on one
    file system. A save that was killed before its rename leaves it behind; the next save removes it. */
std::string PrepareTemporarySibling(const std::string& target)
{
    const juce::File file(nr::ToJuceString(target));
    DeleteTemporarySiblings(file);
    return file.getSiblingFile(TemporaryPrefix(file) + ".tmp").getFullPathName().toStdString();
}

/** Makes a rename in the folder durable: without it a crash soon after a save can bring back the old
    document, or no document at all on some file systems. */
bool SyncFolder(const std::string& path)
{
    const auto folder = nr::ToJuceFile(path).getParentDirectory();
    const int fd = ::open(folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    return (::close(fd) == 0) && synced;
}

} // namespace

VLXFileStreamTOC::VLXFileStreamTOC(const std::string& path, bool isStoring, std::uint32_t firstChunkID, Result* result,
                                   bool viaTemporaryFile)
    : targetPath(path), storing(isStoring)
{
    if (storing)
    {
        if (viaTemporaryFile)
        {
            temporaryPath = PrepareTemporarySibling(path);
            (void)Open(temporaryPath, kModeWrite);
        }
        else
        {
            (void)Open(path, kModeReadWrite);
        }
        return;
    }

    (void)Open(path, kModeRead);
    std::uint64_t start = 0;
    Result code = Tell(&start);
    if (code == kResult_Success)
    {
        if (LocateTOC(firstChunkID) != kResult_Success)
        {
            (void)Seek(0);
            code = kResult_Error;
        }
        else
        {
            VLXPersistDDX ddx(this, false, true);
            code = ddx.PersistObject(&toc);
            (void)Seek(start);
        }
    }
    if (result != nullptr)
        *result = code;
}

VLXFileStreamTOC::~VLXFileStreamTOC()
{
    if (!storing || finished)
        return;
    if (!temporaryPath.empty())
    {
        // An abandoned save: the target keeps its last good content.
        (void)Close();
        std::remove(temporaryPath.c_str());
        return;
    }
    (void)WriteTable();
}

Result VLXFileStreamTOC::WriteTable()
{
    if (written)
        return kResult_Success;
    VLXPersistDDX ddx(this, true, true);
    const Result result = ddx.PersistObject(&toc); // prints the persistence error line on failure
    if (result == kResult_Success)
        written = true;
    return result;
}

Result VLXFileStreamTOC::Finish()
{
    if (!storing || finished)
        return kResult_State;
    finished = true;

    Result result = WriteTable();
    if (result == kResult_Success)
        result = Flush();
    // The new content must be on disk before the rename makes it the document, or a crash could leave
    // an empty file where the last good document was.
    if (result == kResult_Success && !temporaryPath.empty() && Sync() != kResult_Success)
        result = kResult_NotWriteable;
    const Result closed = Close();
    if (result == kResult_Success)
        result = closed;

    if (temporaryPath.empty())
        return result;
    if (result == kResult_Success && std::rename(temporaryPath.c_str(), targetPath.c_str()) != 0)
        result = kResult_NotWriteable;
    if (result != kResult_Success)
    {
        std::remove(temporaryPath.c_str());
        return result;
    }
    // The document is in place either way; a folder that cannot be synced only weakens the guarantee.
    if (!SyncFolder(targetPath))
        dbg_message("VLXFileStreamTOC::Finish -- could not sync the folder of " + targetPath);
    return result;
}

Result VLXFileStreamTOC::WriteWholeFile(const std::string& path, const void* data, std::size_t size)
{
    if (data == nullptr && size > 0)
        return kResult_Param;
    const std::string temporary = PrepareTemporarySibling(path);
    Result result = kResult_Success;
    {
        VLXFileStream stream;
        result = stream.Open(temporary, kModeWrite);
        if (result == kResult_Success && size > 0)
            result = stream.Write(data, size);
        // On disk before the rename makes it the document, as Finish does.
        if (result == kResult_Success)
            result = stream.Sync();
        const Result closed = stream.Close();
        if (result == kResult_Success)
            result = closed;
    }
    if (result == kResult_Success && std::rename(temporary.c_str(), path.c_str()) != 0)
        result = kResult_NotWriteable;
    if (result != kResult_Success)
    {
        std::remove(temporary.c_str());
        return kResult_NotWriteable;
    }
    if (!SyncFolder(path))
        dbg_message("VLXFileStreamTOC::WriteWholeFile -- could not sync the folder of " + path);
    return kResult_Success;
}

void VLXFileStreamTOC::RemoveStaleTemporaryFiles(const std::string& path)
{
    const juce::File file(nr::ToJuceString(path));
    if (file.getParentDirectory().isDirectory())
        DeleteTemporarySiblings(file);
}

Result VLXFileStreamTOC::LocateTOC(std::uint32_t firstChunkID)
{
    std::uint64_t chunkStart = 0;
    Result result = Tell(&chunkStart);
    if (result != kResult_Success)
        return result;
    std::uint64_t length = 0;
    if ((result = GetLength(&length)) != kResult_Success)
        return result;

    for (bool first = true;; first = false)
    {
        std::uint8_t sizeBytes[8];
        if ((result = Read(sizeBytes, sizeof(sizeBytes))) != kResult_Success)
        {
            // The end of the file: no table. The failed read leaves the stream failed, which the caller sees.
            (void)Seek(chunkStart);
            return result;
        }
        const auto size = FromLittleEndian<std::uint64_t>(sizeBytes);
        std::uint8_t idBytes[4];
        if ((result = Read(idBytes, sizeof(idBytes))) != kResult_Success)
            return result;
        const auto chunkID = FromLittleEndian<std::uint32_t>(idBytes);

        if (first && chunkID != firstChunkID)
        {
            (void)Seek(chunkStart);
            return kResult_Error;
        }
        // Every step moves forward by at least a header and stays inside the file, so the walk ends.
        if (size < kChunkHeaderSize || size > length - chunkStart)
            return kResult_Error;
        if (chunkID == VLXPersistTOC::kChunkID)
            return Seek(chunkStart);

        chunkStart += size;
        if ((result = Seek(chunkStart)) != kResult_Success)
            return result;
    }
}

} // namespace nr
