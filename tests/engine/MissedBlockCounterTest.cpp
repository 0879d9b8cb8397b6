#include "TestSupport.h"

#include "engine/MissedBlockCounter.h"
#include "foundation/basics/Debug.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace nr
{
namespace
{

/** Runs the message loop until done holds, at most limit. */
template <class Predicate> bool DispatchUntil(Predicate done, std::chrono::milliseconds limit)
{
    return test::WaitUntil(
        [&]
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
            return done();
        },
        limit);
}

TEST(MissedBlockCounterTest, NothingWakesAtRestAndABlockMissedOnAnotherThreadWakesTheReport)
{
    test::TempFolder folder;
    const auto log = folder / "engine.log";
    SetLogFile(log.getFullPathName().toStdString(), "counter test");
    const auto lines = [&]
    {
        juce::StringArray found;
        found.addLines(log.loadFileAsString());
        found.removeEmptyStrings();
        return found.joinIntoString("\n");
    };

    MissedBlockCounter counter;
    counter.StartLogging();
    ASSERT_TRUE(counter.IsLookPending()); // the look after the start reports what came before it
    ASSERT_TRUE(DispatchUntil([&] { return !counter.IsLookPending(); }, std::chrono::seconds(10)));

    // At rest: over more than two of the old report periods no look is due, and none is logged.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(2500);
    EXPECT_FALSE(counter.IsLookPending());
    EXPECT_FALSE(lines().contains("missed"));

    // A block missed on another thread (as on the audio thread) wakes the message thread, which logs it.
    std::thread([&] { counter.NoteBusy(); }).join();
    ASSERT_TRUE(DispatchUntil([&] { return lines().contains("missed"); }, std::chrono::seconds(10))) << lines();
    EXPECT_TRUE(lines().contains("Engine: 1 audio block(s) missed since the last report (1 with the engine busy, "
                                 "0 over their time); 1 since the count was reset"))
        << lines();

    // Blocks missed during the second after a line wait for one more look, then it rests again.
    std::thread([&] { counter.NoteBlockTime(1.0, 480, 48000.0); }).join();
    ASSERT_TRUE(DispatchUntil([&] { return lines().contains("(0 with the engine busy, 1 over their time)"); },
                              std::chrono::seconds(10)))
        << lines();
    ASSERT_TRUE(DispatchUntil([&] { return !counter.IsLookPending(); }, std::chrono::seconds(10)));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(1500);
    EXPECT_FALSE(counter.IsLookPending());

    // Stopped, a missed block wakes nothing.
    counter.StopLogging();
    std::thread([&] { counter.NoteUnread(); }).join();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(300);
    EXPECT_FALSE(counter.IsLookPending());
    EXPECT_FALSE(lines().contains("not read into memory")) << lines();
    SetLogFile("", "");
}

} // namespace
} // namespace nr
