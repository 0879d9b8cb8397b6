#pragma once

#include <functional>

/** Turns SIGINT and SIGTERM (Ctrl+C in the terminal, a session logout, `kill`) into a call on the message
    thread, so they take the program's orderly quit path instead of ending it where it stands.
    The signal handler only writes one byte into a pipe (write() is async-signal-safe); the message loop
    watches the pipe's other end and calls the given function there. One object at a time may exist; while
    it lives, it replaces the signals' earlier handlers (the framework's own SIGINT handler among them), and
    its destructor puts them back. */
class QuitSignals
{
public:
    explicit QuitSignals(std::function<void()> onSignal);
    ~QuitSignals();

    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    /** False when the pipe could not be made: the signals then keep their earlier handlers. */
    bool IsActive() const { return readFd >= 0; }

private:
    void Drain();

    std::function<void()> onSignal;
    int readFd = -1;
    int writeFd = -1;
};
