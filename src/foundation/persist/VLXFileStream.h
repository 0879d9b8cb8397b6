#pragma once

#include "interfaces/ResultCodes.h"
#include "interfaces/IFileStream.h"

#include <fstream>
#include <string>

namespace nr
{

/** A byte stream over one binary file. Reading and writing share one position. Once a read or write
    fails (a short read at the end of the file counts), the stream stays failed until it is opened
    again: every later operation gives 1. */
class VLXFileStream : public IFileStream
{
public:
    VLXFileStream() = default;
    /** Opens as Open does; with an unknown mode the stream stays closed. */
    VLXFileStream(const std::string& path, int mode);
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

    /** Pushes buffered bytes to the file; 1 when the stream is failed. */
    Result Flush();
    bool IsOpen() const { return file.is_open(); }

private:
    bool Failed() const { return failed || !file.is_open() || file.fail() || file.bad(); }

    std::fstream file;
    bool failed = true;
};

} // namespace nr
