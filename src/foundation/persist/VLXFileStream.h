#pragma once

#include "interfaces/IFileStream.h"
#include "interfaces/ResultCodes.h"

#include <string>
#include <vector>

namespace nr
{

/** A byte stream over one binary file. Reading and writing share one position. Once a read or write
    fails (a short read at the end of the file counts), the stream stays failed until it is opened
    again: every later operation gives 1.

    The file's content lives in memory while the stream is open: opening reads it in (mode 1 and 3), reads,
    writes and seeks work on the copy, and Flush or Close writes what changed back with one call instead of
    a system call (and a seek) per field. A document is a few kilobytes, so the copy is small. */
class VLXFileStream : public IFileStream
{
public:
    VLXFileStream() = default;
    /** Opens as Open does; with an unknown mode the stream stays closed. */
    VLXFileStream(const std::string& path, int mode);
    /** Writes what is not yet in the file, as Close does. */
    ~VLXFileStream() override;

    VLXFileStream(const VLXFileStream&) = delete;
    VLXFileStream& operator=(const VLXFileStream&) = delete;

    Result Open(const std::string& path, int mode) override;
    Result Close() override;

    Result Read(void* destination, std::uint64_t count) override;
    Result Write(const void* source, std::uint64_t count) override;
    Result Seek(std::uint64_t offset) override;
    Result Tell(std::uint64_t* offset) override;
    /** Leaves the position where it was. */
    Result GetLength(std::uint64_t* length) override;

    /** Writes the changed bytes to the file; 1 when the stream is failed. */
    Result Flush();
    /** Flushes and waits until the file's content is on the disk (fsync); 1 when either fails. */
    Result Sync();
    bool IsOpen() const { return fd >= 0; }

private:
    bool Failed() const { return failed || fd < 0; }
    Result Fail();

    int fd = -1;
    bool writable = false;
    bool failed = true;
    std::vector<unsigned char> content;
    std::uint64_t position = 0;
    std::uint64_t dirtyFrom = 0; // the first byte not yet written to the file; dirtyFrom >= dirtyTo: none
    std::uint64_t dirtyTo = 0;
};

} // namespace nr
