#include "foundation/basics/IdeaLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace nr
{

namespace
{
/** How often a lock taken on a file another holder had just removed is tried again on the new file. */
constexpr int kRenamedFileAttempts = 5;
} // namespace

IdeaLock::IdeaLock(const juce::File& folder, const juce::Uuid& idea)
    : file(folder.getChildFile(idea.toDashedString() + ".lock"))
{
}

IdeaLock::IdeaLock(juce::File lockFile) : file(std::move(lockFile)) {}

IdeaLock::~IdeaLock()
{
    Release();
}

IdeaLock::State IdeaLock::Acquire()
{
    if (fd >= 0)
        return State::Held;
    if (!file.getParentDirectory().createDirectory())
        return State::Unavailable;
    const std::string path = file.getFullPathName().toStdString();
    for (int attempt = 0; attempt < kRenamedFileAttempts; ++attempt)
    {
        const int opened = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (opened < 0)
            return State::Unavailable;
        int result;
        do
            result = ::flock(opened, LOCK_EX | LOCK_NB);
        while (result != 0 && errno == EINTR);
        if (result != 0)
        {
            const bool busy = errno == EWOULDBLOCK;
            ::close(opened);
            return busy ? State::HeldElsewhere : State::Unavailable;
        }
        // The holder before may have removed the name between this open and this lock: then the lock is on a
        // file nobody else will find, and the name is tried again.
        struct stat locked = {};
        struct stat named = {};
        if (::fstat(opened, &locked) == 0 && ::stat(path.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
            locked.st_ino == named.st_ino)
        {
            fd = opened;
            return State::Held;
        }
        ::close(opened);
    }
    return State::Unavailable;
}

void IdeaLock::Release()
{
    if (fd < 0)
        return;
    // The name goes first, while the lock is still held: whoever opens it later makes a new file.
    (void)::unlink(file.getFullPathName().toRawUTF8());
    ::close(fd); // closing the only descriptor of the open file releases the lock
    fd = -1;
}

} // namespace nr
