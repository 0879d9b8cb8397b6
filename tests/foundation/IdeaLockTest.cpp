#include "foundation/basics/IdeaLock.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace nr
{
namespace
{

TEST(IdeaLock, ExcludesOtherHoldersAndReleasingRemovesTheFileBeforeUnlocking)
{
    const test::TempFolder temp;
    const juce::File folder = temp / "Locks"; // made by the first holder
    const juce::Uuid idea;
    IdeaLock first(folder, idea);
    IdeaLock second(folder, idea);
    IdeaLock otherIdea(folder, juce::Uuid());

    ASSERT_EQ(first.Acquire(), IdeaLock::State::Held);
    EXPECT_TRUE(first.GetFile().existsAsFile());
    EXPECT_EQ(first.GetFile().getParentDirectory(), folder);
    EXPECT_EQ(second.Acquire(), IdeaLock::State::HeldElsewhere);
    EXPECT_EQ(otherIdea.Acquire(), IdeaLock::State::Held);

    // Someone opened the file just before the holder let go: the lock it then gets is on a file without a
    // name, and does not keep the next holder from the idea.
    const int late = ::open(first.GetFile().getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(late, 0);
    first.Release();
    EXPECT_FALSE(first.GetFile().exists());
    EXPECT_EQ(::flock(late, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(second.Acquire(), IdeaLock::State::Held);
    EXPECT_EQ(first.Acquire(), IdeaLock::State::HeldElsewhere);
    ::close(late);

    second.Release();
    otherIdea.Release();
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
}

TEST(IdeaLock, AFolderThatCannotBeMadeIsUnavailableNotHeldElsewhere)
{
    const test::TempFolder temp;
    const juce::File notAFolder = temp / "file";
    ASSERT_TRUE(notAFolder.replaceWithText("x"));
    IdeaLock lock(notAFolder.getChildFile("Locks"), juce::Uuid());
    EXPECT_EQ(lock.Acquire(), IdeaLock::State::Unavailable);
    EXPECT_FALSE(lock.IsHeld());
}

} // namespace
} // namespace nr
