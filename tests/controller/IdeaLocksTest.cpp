// The ideas one controller holds: open in this process (shared between its controllers) and locked against
// other processes.
#include "controller/IdeaLocks.h"
#include "TestSupport.h"
#include "foundation/basics/IdeaLock.h"
#include "foundation/basics/JuceText.h"
#include "foundation/settings/AppConfig.h"

#include <gtest/gtest.h>

namespace nr::test
{
namespace
{

/** What another process holding the idea looks like: the idea's lock file, locked by a holder of its own. */
IdeaLock OtherProcessLock(const juce::Uuid& idea)
{
    return IdeaLock(ToJuceFile(Config().GetDataFolder(true)).getChildFile("Locks"), idea);
}

TEST(IdeaLocks, ControllersOfOneProcessShareAnIdeaAndTheLastToCloseItFreesItForOtherProcesses)
{
    const juce::Uuid idea;
    {
        IdeaLocks first;
        IdeaLocks second;
        ASSERT_TRUE(first.Claim(idea));
        first.Track(idea, true); // the claim becomes the open idea's lock
        first.LetGoOfClaim();    // the opening's end: nothing unused is left to let go of
        EXPECT_TRUE(IdeaLocks::IsTracked(idea));
        EXPECT_FALSE(first.IsOpenElsewhere(idea));
        EXPECT_TRUE(second.IsOpenElsewhere(idea));

        ASSERT_TRUE(second.Claim(idea)); // this process holds it already
        second.Track(idea, true);
        EXPECT_TRUE(first.IsOpenElsewhere(idea));

        IdeaLock other = OtherProcessLock(idea);
        EXPECT_EQ(other.Acquire(), IdeaLock::State::HeldElsewhere);

        first.Track(idea, false);
        EXPECT_TRUE(IdeaLocks::IsTracked(idea)); // the second still has it open
        EXPECT_EQ(other.Acquire(), IdeaLock::State::HeldElsewhere);
        second.Track(idea, false);
        EXPECT_FALSE(IdeaLocks::IsTracked(idea));
        EXPECT_EQ(other.Acquire(), IdeaLock::State::Held);
        other.Release();
    }
    EXPECT_FALSE(IdeaLocks::IsTracked(idea));
}

TEST(IdeaLocks, AnIdeaAnotherProcessHoldsCannotBeClaimedAndAnUnusedClaimIsLetGo)
{
    const juce::Uuid held;
    IdeaLock other = OtherProcessLock(held);
    ASSERT_EQ(other.Acquire(), IdeaLock::State::Held);

    IdeaLocks locks;
    EXPECT_FALSE(locks.Claim(held));
    other.Release();

    // A claimed idea that is never opened is free again once the claim is let go of, and with the holder.
    const juce::Uuid claimed;
    ASSERT_TRUE(locks.Claim(claimed));
    EXPECT_EQ(OtherProcessLock(claimed).Acquire(), IdeaLock::State::HeldElsewhere);
    locks.LetGoOfClaim();
    {
        IdeaLock after = OtherProcessLock(claimed);
        EXPECT_EQ(after.Acquire(), IdeaLock::State::Held);
    }
    {
        IdeaLocks going;
        ASSERT_TRUE(going.Claim(claimed));
        const juce::Uuid opened;
        going.Track(opened, true); // another idea opens: the claim stays until let go of
        EXPECT_EQ(OtherProcessLock(claimed).Acquire(), IdeaLock::State::HeldElsewhere);
        going.Track(opened, false);
    }
    IdeaLock afterEnd = OtherProcessLock(claimed);
    EXPECT_EQ(afterEnd.Acquire(), IdeaLock::State::Held);
}

TEST(IdeaLocks, AnIdeaStillBeingWrittenStaysLockedAndUnclaimableAfterItsControllerLetGoOfIt)
{
    const juce::Uuid idea;
    IdeaLocks first;
    ASSERT_TRUE(first.Claim(idea));
    first.Track(idea, true);
    first.LetGoOfClaim();
    auto save = IdeaLocks::HoldWhileWriting(idea);
    auto import = IdeaLocks::HoldWhileWriting(idea);
    first.Track(idea, false); // closed while its save and an import still write it

    IdeaLocks second;
    IdeaLock other = OtherProcessLock(idea);
    for (int left = 2; left > 0; --left)
    {
        EXPECT_TRUE(IdeaLocks::IsBeingWritten(idea));
        EXPECT_FALSE(second.Claim(idea)) << left;
        EXPECT_EQ(other.Acquire(), IdeaLock::State::HeldElsewhere) << left;
        (left == 2 ? save : import).reset(); // on whichever thread the write ends
    }
    EXPECT_FALSE(IdeaLocks::IsBeingWritten(idea));
    ASSERT_TRUE(second.Claim(idea));
    second.LetGoOfClaim();
    EXPECT_EQ(other.Acquire(), IdeaLock::State::Held);
    other.Release();
}

} // namespace
} // namespace nr::test
