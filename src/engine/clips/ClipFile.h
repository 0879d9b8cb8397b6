#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace nr
{

/** An audio file of an idea's audio folder as it was when seen (the file system's id for it, its size and its
    modification time), and the one way such a file goes: every deletion of a take, a merge or an imported file,
    with its peak file, goes through Delete, which holds the folder rule. Plain values: any thread. */
class ClipFile
{
public:
    ClipFile() = default;
    /** The file as it is now; a missing file is seen as missing. */
    explicit ClipFile(const juce::File& file);

    const juce::File& GetFile() const { return file; }
    /** True while the path holds the file that was seen: the same id, size and time (both missing counts too). */
    bool IsUnchanged() const;

    /** Delete (below) of the file seen, only while it is unchanged: a file put at its path since (a new take or
        a download under a freed name) is left alone, and so are its peaks. */
    bool Delete(const juce::File& audioFolder) const;

    /** Deletes file with its peak file, only when audioFolder is an absolute path and file lies directly in it
        (the idea's own "Audio" folder): a file anywhere else, a folder, or a path that is not absolute is never
        touched. The peak file named after the whole file name goes with it; the one earlier versions named after
        the base name goes only when no other file of the folder shares that base name, since it may be theirs.
        True when the file is gone afterwards (deleted, or it was not there); false when refused or it could not
        be deleted (nothing is reported). */
    static bool Delete(const juce::File& file, const juce::File& audioFolder);

    /** True when file opens and every byte of it reads, to its end, without an error: a file of the idea's that no
        reader decodes then holds no audio. False when it cannot be opened (no right to read it) or a read fails
        (a disk answering with an error): what it holds is not known, and it must be kept. */
    static bool ReadsToItsEnd(const juce::File& file);

    /** The most a file of the idea's that reads to its end and that no reader decodes may hold to count as no
        audio (an empty file, a header cut short): a larger one may be a damaged take whose audio a repair can
        still get back, so it is kept. */
    static constexpr std::int64_t kMostBytesOfNoAudio = 4096;

private:
    juce::File file;
    std::uint64_t id = 0;
    std::int64_t size = -1;
    std::int64_t modified = 0;
    bool existed = false;
};

} // namespace nr
