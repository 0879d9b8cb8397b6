/*
 * Holds an exclusive flock on a file by keeping its descriptor open from a successful Acquire
 * until destruction.
 */
#include "app/InstanceLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

InstanceLock::InstanceLock(const juce::File& lockFile) : file(lockFile) {}

InstanceLock::~InstanceLock()
{
    if (fd >= 0)
        ::close(fd); // closing the last descriptor of the open file releases the lock
}

InstanceLock::State InstanceLock::Acquire()
{
    // A second open would conflict with this object's own lock and report HeldElsewhere.
    if (fd >= 0)
        return State::Held;
    (void)file.getParentDirectory().createDirectory();
    // Close-on-exec, since a launched program inheriting the descriptor would keep the lock alive.
    const int opened = ::open(file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (opened < 0)
        return State::Unavailable;
    int result;
    do
        result = ::flock(opened, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result == 0)
    {
        fd = opened;
        return State::Held;
    }
    // Read before close, which may overwrite errno.
    const bool busy = errno == EWOULDBLOCK;
    ::close(opened);
    return busy ? State::HeldElsewhere : State::Unavailable;
}
