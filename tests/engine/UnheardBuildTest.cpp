/*
 * Checks that LockEngine gives a lock that owns the engine's mutex, except when there is no engine
 * or the calling thread is inside an UnheardBuild scope.
 */
#include "engine/UnheardBuild.h"

#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <future>

namespace nr
{
namespace
{

TEST(UnheardBuild, EditsSkipTheEngineMutexOnlyInsideTheScopeOnItsThread)
{
    Engine engine;
    EXPECT_FALSE(UnheardBuild::LockEngine(nullptr).owns_lock());
    // The lock is a temporary that ends with its statement, so later checks find the mutex free.
    EXPECT_TRUE(UnheardBuild::LockEngine(&engine).owns_lock());
    {
        const UnheardBuild outer;
        {
            const UnheardBuild inner;
            EXPECT_FALSE(UnheardBuild::LockEngine(&engine).owns_lock());
        }
        // A plain flag cleared by inner's destructor would fail here, while outer is still alive.
        EXPECT_TRUE(UnheardBuild::IsActive()) << "scopes nest";
        EXPECT_FALSE(UnheardBuild::LockEngine(&engine).owns_lock());
        // Another thread edits what the blocks walk: it still takes the mutex.
        const bool otherLocks =
            std::async(std::launch::async, [&] { return UnheardBuild::LockEngine(&engine).owns_lock(); }).get();
        EXPECT_TRUE(otherLocks);
    }
    EXPECT_FALSE(UnheardBuild::IsActive());
    EXPECT_TRUE(UnheardBuild::LockEngine(&engine).owns_lock());
}

} // namespace
} // namespace nr
