#pragma once

#include "foundation/persist/VLXFileStream.h"
#include "foundation/persist/VLXStreamTOC.h"

#include <cstddef>
#include <string>

namespace nr
{

/** The stream of an idea document: a file stream that carries a table of contents, written after the
    document's top-level chunk as a 'toc1' chunk and read back when the stream is opened for loading.
    A stream is used for one save or one load, never both.

    Storing: Finish writes the table, flushes, closes and returns a code. With viaTemporaryFile the
    document is written to a fresh file beside the target and Finish renames it over the target only
    when everything succeeded, so a failed or abandoned save leaves the previous document intact;
    without it the target is opened for reading and writing in place (a longer old file keeps its
    tail after the new table). A storing stream destroyed without Finish writes its table in place,
    or, via a temporary file, deletes the temporary file. */
class VLXFileStreamTOC : public VLXFileStream, public VLXStreamTOC
{
public:
    /** Storing: result is left as the caller set it (a failed open shows as failing writes).
        Loading: result is 0 when the first chunk is firstChunkID and the table was found and loaded,
        else non-zero; the stream then stands at the start of the file. */
    VLXFileStreamTOC(const std::string& path, bool storing, std::uint32_t firstChunkID, Result* result,
                     bool viaTemporaryFile = false);
    ~VLXFileStreamTOC() override;

    /** Storing: writes the table (once), flushes, closes and, via a temporary file, renames it over the
        target. 0 on success; on failure the target is untouched when a temporary file was used.
        Not storing, or already finished: 10 (kResult_State). */
    [[nodiscard]] Result Finish();

    /** Replaces the file at path with size bytes from data, whole or not at all: they go to the temporary
        sibling every save of that file uses, are synced, renamed over it, and the folder is synced. 0; 12
        (kResult_NotWriteable) when anything fails, leaving the file as it was and no temporary file. Any
        thread. */
    [[nodiscard]] static Result WriteWholeFile(const std::string& path, const void* data, std::size_t size);
    /** Removes the temporary siblings of the file at path that saves killed before their rename left. */
    static void RemoveStaleTemporaryFiles(const std::string& path);

    /** Walks the top-level chunks from the current position (the start of the file) to the 'toc1'
        chunk and leaves the stream at its start. 1 when the first chunk is not firstChunkID, when a
        chunk's size is invalid or runs past the end of the file, or when there is no table. */
    [[nodiscard]] Result LocateTOC(std::uint32_t firstChunkID);

    VLXPersistTOC& GetTOC() { return toc; }
    bool IsStoring() const { return storing; }

private:
    Result WriteTable();

    std::string targetPath;
    std::string temporaryPath; // empty unless writing via a temporary file
    bool storing = false;
    bool written = false;
    bool finished = false;
};

} // namespace nr
