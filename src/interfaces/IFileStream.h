#pragma once

#include "interfaces/IBasicStream.h"

#include <string>

namespace nr
{

/** A byte stream over one binary file. Modes: 1 read, 2 write (created or emptied),
    3 read and write (an existing file keeps its content, a missing one is created). */
class IFileStream : public IBasicStream
{
public:
    static constexpr int kModeRead = 1;
    static constexpr int kModeWrite = 2;
    static constexpr int kModeReadWrite = 3;

    /** The path is a UTF-8 byte string. kResult_Param for an unknown mode, kResult_Error when the file could
        not be opened. */
    [[nodiscard]] virtual Result Open(const std::string& path, int mode) = 0;
    /** 1 when the stream is (or becomes, by a failing close) in a failed state. */
    virtual Result Close() = 0;
};

} // namespace nr
