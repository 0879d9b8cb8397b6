// A save killed at any point leaves the document as it was before that save or as that save wrote it,
// never something in between: a child process saves two versions in turn and is killed at random points.
#include "SaveLoopVersions.h"
#include "TestSupport.h"

#include "engine/Engine.h"
#include "model/NRDocument.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

extern char** environ;

namespace nr
{
namespace
{

/** The save loop as a child process (it shares the test's HOME), its standard output on a pipe. */
class SaveLoopProcess
{
public:
    explicit SaveLoopProcess(const juce::File& document)
    {
        int fds[2] = {-1, -1};
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        std::string program = NR_SAVE_LOOP_PATH;
        std::string path = document.getFullPathName().toStdString();
        char* args[] = {program.data(), path.data(), nullptr};
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, args, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        output = fds[0];
    }
    ~SaveLoopProcess()
    {
        if (pid > 0)
            (void)Kill();
        if (output >= 0)
            close(output);
    }
    SaveLoopProcess(const SaveLoopProcess&) = delete;
    SaveLoopProcess& operator=(const SaveLoopProcess&) = delete;

    /** True once the child reports that its save loop has begun; false when it ends or stays silent
        for 30 s. */
    bool WaitUntilSaving()
    {
        std::string line;
        while (pid > 0 && line.find('\n') == std::string::npos)
        {
            pollfd ready{output, POLLIN, 0};
            if (poll(&ready, 1, 30000) <= 0)
                return false;
            char c = 0;
            if (read(output, &c, 1) != 1)
                return false;
            line += c;
        }
        return line == "saving\n";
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

/** The notes of the document at file, or a message starting with "load failed" when it does not load. */
std::string LoadNotes(Engine& engine, const juce::File& file)
{
    NRDocument document(".nr", "*.nr", "Open Idea", "Save Idea");
    document.GetProcessorGraph()->SetEngine(&engine);
    document.CreateIdea(file.getFullPathName().toStdString());
    const auto result = document.loadDocument(file);
    if (result.failed())
        return "load failed: " + result.getErrorMessage().toStdString();
    return document.GetIdea()->GetAttributes().GetNotes();
}

TEST(KillDuringSave, TheDocumentAlwaysReloadsAsOneOfTheTwoVersions)
{
    test::TempFolder folder;
    const auto file = folder / "0123456789abcdef0123456789abcdef.nr";
    Engine engine;
    {
        NRDocument document(".nr", "*.nr", "Open Idea", "Save Idea");
        document.GetProcessorGraph()->SetEngine(&engine);
        document.CreateIdea(file.getFullPathName().toStdString());
        int index = -1;
        ASSERT_EQ(document.GetIdea()->AddTrack(index), kResult_Success);
        document.GetIdea()->GetAttributes().SetNotes(test::SaveLoopNotes(0));
        document.changed();
        ASSERT_TRUE(document.saveDocument(file).wasOk());
    }

    const auto seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "random seed " << seed);
    std::mt19937 random(seed);
    // Up to 40 ms after the loop began: several saves of these sizes, so kills land at every stage of one.
    std::uniform_int_distribution<int> delayUs(0, 40000);
    int versions[2] = {0, 0};
    for (int kill = 0; kill < 30; ++kill)
    {
        SaveLoopProcess loop(file);
        ASSERT_TRUE(loop.WaitUntilSaving()) << "kill " << kill;
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ASSERT_TRUE(loop.Kill()) << "the save loop ended by itself before kill " << kill;

        const auto notes = LoadNotes(engine, file);
        const bool first = notes == test::SaveLoopNotes(0);
        const bool second = notes == test::SaveLoopNotes(1);
        ASSERT_TRUE(first || second) << "kill " << kill << ": " << notes.substr(0, 80) << " (" << notes.size()
                                     << " characters)";
        ++versions[second ? 1 : 0];
    }
    RecordProperty("first_version_loads", versions[0]);
    RecordProperty("second_version_loads", versions[1]);
}

} // namespace
} // namespace nr
