#pragma once

// A helper program run as a child process by the kill tests: it shares the test's HOME, its standard output
// comes back on a pipe, and the test kills it at a moment of its choosing.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace nr::test
{

class ChildProcess
{
public:
    ChildProcess(std::string program, std::string argument)
    {
        int fds[2] = {-1, -1};
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        char* args[] = {program.data(), argument.data(), nullptr};
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, args, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        output = fds[0];
    }
    ~ChildProcess()
    {
        if (pid > 0)
            (void)Kill();
        if (output >= 0)
            close(output);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /** The next line the child wrote, without its end; empty when it ended or stayed silent for 30 s. */
    std::string ReadLine()
    {
        std::string line;
        for (;;)
        {
            pollfd ready{output, POLLIN, 0};
            if (output < 0 || poll(&ready, 1, 30000) <= 0)
                return {};
            char c = 0;
            if (read(output, &c, 1) != 1)
                return {};
            if (c == '\n')
                return line;
            line += c;
        }
    }

    /** Kills the child at once; true when it was still running (it died of the kill, not of a failure). */
    bool Kill()
    {
        if (pid <= 0)
            return false;
        (void)kill(pid, SIGKILL);
        int status = 0;
        const bool reaped = waitpid(pid, &status, 0) == pid;
        pid = -1;
        return reaped && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

private:
    pid_t pid = -1;
    int output = -1;
};

} // namespace nr::test
