#pragma once

#include <juce_core/juce_core.h>

namespace nr
{

/** An idea held open by this process, against every other process of the user: an exclusive advisory lock
    (flock) on "<uuid>.lock" in a folder of the user's own (not the machine-wide temporary folder, and not the
    idea's folder, which the sync uploads). The operating system drops the lock when the holder exits, however
    it ends, so a crash leaves no stale lock, only a file the next holder takes over. The holder removes the
    file when it lets go.

    Removing the file while another process may be about to lock it is safe: a lock counts only when the
    locked file is still the one under the name (checked after locking, retried otherwise), and the holder
    removes the name before it unlocks. flock locks are per open file, so two holders in one process also
    exclude each other; the controller keeps one holder per idea and process. */
class IdeaLock
{
public:
    enum class State
    {
        Held,          // this object holds the lock
        HeldElsewhere, // another holder has it
        Unavailable    // the folder or file could not be made or locked (read-only folder, no locking)
    };

    IdeaLock(const juce::File& folder, const juce::Uuid& idea);
    /** The same lock on a file named by the caller: the library's, held while a damaged library is set aside. */
    explicit IdeaLock(juce::File lockFile);
    ~IdeaLock();
    IdeaLock(const IdeaLock&) = delete;
    IdeaLock& operator=(const IdeaLock&) = delete;

    /** Takes the lock without waiting. */
    State Acquire();
    /** Removes the file and lets go of the lock; nothing when not held. */
    void Release();
    bool IsHeld() const { return fd >= 0; }
    const juce::File& GetFile() const { return file; }

private:
    juce::File file;
    int fd = -1;
};

} // namespace nr
