#include "foundation/basics/MessageLink.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace nr
{
namespace
{

struct Owner
{
    int calls = 0;
};

TEST(MessageLink, CutOffTheMessageThreadStopsWaitingForADeliveryThatNeverEnds)
{
    // A delivery runs on the message thread (this test's thread) and does not end until the owner's thread
    // has cut the link. The cut must not wait for it forever: it returns false after its limit, and the
    // delivery then ends; later deliveries do nothing.
    Owner owner;
    MessageLink<Owner> link(owner);
    std::atomic<bool> cutReturned{false};
    std::atomic<bool> cutResult{true};
    std::atomic<long long> cutMs{-1};
    std::thread ownerThread;

    link.Call(
        [&](Owner& o)
        {
            ++o.calls;
            ownerThread = std::thread(
                [&]
                {
                    const auto before = std::chrono::steady_clock::now();
                    cutResult = link.Cut();
                    cutMs =
                        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before)
                            .count();
                    cutReturned = true;
                });
            EXPECT_TRUE(test::WaitUntil([&] { return cutReturned.load(); }, std::chrono::seconds(20)));
        });
    ownerThread.join();

    EXPECT_FALSE(cutResult.load());
    EXPECT_GE(cutMs.load(), MessageLink<Owner>::kCutWaitLimitMs);
    EXPECT_LT(cutMs.load(), MessageLink<Owner>::kCutWaitLimitMs + 4000);
    EXPECT_FALSE(link.IsAlive());
    link.Call([](Owner& o) { ++o.calls; });
    EXPECT_EQ(owner.calls, 1);

    // No delivery running: a cut from another thread returns at once.
    Owner second;
    MessageLink<Owner> quiet(second);
    bool quietResult = false;
    std::thread([&] { quietResult = quiet.Cut(); }).join();
    EXPECT_TRUE(quietResult);
}

/** An owner that holds its own link and cuts it when it goes, as the controller and the screens do. */
struct LinkedOwner
{
    LinkedOwner() : link(*this) {}
    ~LinkedOwner() { (void)link.Cut(); }
    MessageLink<LinkedOwner> link;
};

TEST(MessageLink, ACallThatDestroysItsOwnerEndsCleanly)
{
    // Delivered at once on the message thread (this test's thread): the call deletes the owner, and with it the
    // link it was called through. The delivery must not touch that link afterwards.
    auto owner = std::make_unique<LinkedOwner>();
    const MessageLink<LinkedOwner> copy = owner->link;
    int calls = 0;
    owner->link.Call(
        [&](LinkedOwner&)
        {
            ++calls;
            owner.reset();
        });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(owner, nullptr);
    EXPECT_FALSE(copy.IsAlive());
    copy.Call([&](LinkedOwner&) { ++calls; });
    EXPECT_EQ(calls, 1) << "the owner cut the link before it went";
}

} // namespace
} // namespace nr
