/*
 * The test installs a counting handler for both signals, lets a QuitSignals object take them over,
 * and raises signals before, between and after runs of the message loop. Two counters show who
 * received them: the object's callback while it lives, the earlier handler once it is gone.
 */
#include "app/QuitSignals.h"
#include "TestSupport.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

namespace
{

// Atomic because a signal handler changes it.
std::atomic<int> gEarlierHandlerCalls{0};
void EarlierHandler(int)
{
    ++gEarlierHandlerCalls;
}

TEST(QuitSignals, SigintAndSigtermBecomeOneCallOnTheMessageThreadAndTheEarlierHandlersComeBack)
{
    struct sigaction earlier
    {
    };
    earlier.sa_handler = EarlierHandler;
    sigemptyset(&earlier.sa_mask);
    struct sigaction savedInt
    {
    }, savedTerm{};
    ASSERT_EQ(sigaction(SIGINT, &earlier, &savedInt), 0);
    ASSERT_EQ(sigaction(SIGTERM, &earlier, &savedTerm), 0);

    int calls = 0;
    bool onMessageThread = false;
    {
        QuitSignals signals(
            [&]
            {
                ++calls;
                onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            });
        ASSERT_TRUE(signals.IsActive());
        // Both arrive before the message loop runs: the program is asked to quit once, not twice.
        ASSERT_EQ(raise(SIGTERM), 0);
        ASSERT_EQ(raise(SIGINT), 0);
        EXPECT_EQ(calls, 0); // nothing runs inside the signal handler
        EXPECT_TRUE(nr::test::WaitUntil(
            [&]
            {
                juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
                return calls > 0;
            }));
        // The extra 50 ms give a wrong second call time to arrive; the wait above stops at the
        // first.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(onMessageThread);

        // A signal raised after the first delivery must count anew, so merging ends once the call
        // is made.
        ASSERT_EQ(raise(SIGTERM), 0);
        EXPECT_TRUE(nr::test::WaitUntil(
            [&]
            {
                juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
                return calls > 1;
            }));
        EXPECT_EQ(gEarlierHandlerCalls.load(), 0);
    }

    // No wait is needed here: raise returns only after the handler has run.
    ASSERT_EQ(raise(SIGTERM), 0);
    ASSERT_EQ(raise(SIGINT), 0);
    EXPECT_EQ(gEarlierHandlerCalls.load(), 2);
    EXPECT_EQ(calls, 2);
    sigaction(SIGINT, &savedInt, nullptr);
    sigaction(SIGTERM, &savedTerm, nullptr);
}

} // namespace
