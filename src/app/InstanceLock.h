#pragma once

#include <juce_core/juce_core.h>

/** One running program per data folder, and so per user: an exclusive advisory lock (flock) on a file in
    the user's data folder. The framework's own single-instance lock is one file in /var/tmp for the whole
    machine, which would let only one user of a machine run the program at a time.
    The operating system drops the lock when the holder exits, however it ends, so a crash leaves no stale
    lock behind. */
class InstanceLock
{
public:
    explicit InstanceLock(const juce::File& lockFile);
    ~InstanceLock();

    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    enum class State
    {
        Held,          // this object holds the lock
        HeldElsewhere, // another holder (another process, or another open of the file) has it
        Unavailable    // the file could not be created or locked (read-only folder, no locking)
    };

    /** Takes the lock without waiting. */
    State Acquire();

private:
    juce::File file;
    int fd = -1;
};
