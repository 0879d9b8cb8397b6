#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace nr
{

/** The bytes of a file read through the one descriptor that was checked to be a regular file. The open does
    not wait (a pipe with no writer, a device that never answers) and the check is made on the descriptor after
    it (fstat), so what is read is what was checked, whatever the path names by then. Reads at its own position
    (pread), so that several streams may share a file. Any thread. */
class RegularFileStream : public juce::InputStream
{
public:
    /** The stream of file; null when it cannot be opened or is no regular file (notRegular then says which). */
    static std::unique_ptr<RegularFileStream> Open(const juce::File& file, bool* notRegular = nullptr);
    ~RegularFileStream() override;

    RegularFileStream(const RegularFileStream&) = delete;
    RegularFileStream& operator=(const RegularFileStream&) = delete;

    /** A path that names this open file, and no other, for as long as the stream lives (the process's link to
        its descriptor): what is opened through it is this file, whatever its own path names by then. */
    juce::File GetPinnedPath() const;

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    juce::int64 getPosition() override { return position; }
    bool setPosition(juce::int64 newPosition) override;
    int read(void* destination, int maxBytes) override;

private:
    RegularFileStream(int descriptor, juce::int64 length);

    const int descriptor;
    const juce::int64 length; // at the open: a file that grows is read as it was then
    juce::int64 position = 0;
};

} // namespace nr
