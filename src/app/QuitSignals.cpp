#include "app/QuitSignals.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{

constexpr int kSignals[] = {SIGINT, SIGTERM};

// The pipe's write end as the handler sees it; -1 while no object is active.
std::atomic<int> gWriteFd{-1};
struct sigaction gPrevious[2];

void OnQuitSignal(int)
{
    const int saved = errno;
    const int fd = gWriteFd.load();
    if (fd >= 0)
    {
        const char byte = 1;
        // Non-blocking: a full pipe already holds a request, so a lost byte loses nothing.
        (void)!::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(std::function<void()> callback) : onSignal(std::move(callback))
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readFd = fds[0];
    writeFd = fds[1];
    gWriteFd.store(writeFd);
    juce::LinuxEventLoop::registerFdCallback(readFd, [this](int) { Drain(); });

    struct sigaction action
    {
    };
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &gPrevious[i]);
}

QuitSignals::~QuitSignals()
{
    if (readFd < 0)
        return;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &gPrevious[i], nullptr);
    gWriteFd.store(-1);
    juce::LinuxEventLoop::unregisterFdCallback(readFd);
    ::close(writeFd);
    ::close(readFd);
}

void QuitSignals::Drain()
{
    // Any number of signals since the last call make one request.
    char buffer[64];
    bool received = false;
    for (;;)
    {
        const ssize_t n = ::read(readFd, buffer, sizeof(buffer));
        if (n > 0)
        {
            received = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    if (received && onSignal)
        onSignal();
}
