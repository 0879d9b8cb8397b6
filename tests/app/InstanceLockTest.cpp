#include "app/InstanceLock.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

TEST(InstanceLock, OneHolderPerFileUntilItGoes)
{
    nr::test::TempFolder dir;
    const auto file = dir / "Norvane/Norvane.lock"; // the folder does not exist yet
    auto first = std::make_unique<InstanceLock>(file);
    ASSERT_EQ(first->Acquire(), InstanceLock::State::Held);
    EXPECT_EQ(first->Acquire(), InstanceLock::State::Held); // asking again keeps it

    InstanceLock second(file);
    EXPECT_EQ(second.Acquire(), InstanceLock::State::HeldElsewhere);
    // Another user's (another data folder's) lock is independent.
    InstanceLock elsewhere(dir / "Other/Norvane.lock");
    EXPECT_EQ(elsewhere.Acquire(), InstanceLock::State::Held);

    // Another process sees it held too (the child makes only system calls: it is a fork of a threaded process).
    const std::string path = file.getFullPathName().toStdString();
    const pid_t child = fork();
    if (child == 0)
    {
        const int fd = open(path.c_str(), O_RDWR);
        _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // A holder that goes releases it.
    first.reset();
    EXPECT_EQ(second.Acquire(), InstanceLock::State::Held);
}

TEST(InstanceLock, AFileThatCannotBeMadeIsReportedNotTakenForAHolder)
{
    nr::test::TempFolder dir;
    const auto blocker = dir / "blocker";
    ASSERT_TRUE(blocker.replaceWithText("a file where the folder should be"));
    InstanceLock lock(blocker.getChildFile("Norvane.lock"));
    EXPECT_EQ(lock.Acquire(), InstanceLock::State::Unavailable);
}

} // namespace
