/*
 * Exercises the double, int and bool parameters, which keep one value for the setting side and
 * another for the audio side. SetValue changes the first and leaves the second pending until
 * UpdateAudioThread takes it; UI listeners hear of a change through UpdateUI, and only if it was
 * set with notification. The tests follow values along both paths, once with a real second thread,
 * and then through saving and loading, where the normalised value is what gets stored.
 */
#include "DspTestSupport.h"

#include "dsp/ProcessorParameter.h"
#include "foundation/persist/VLXPersistDDX.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace nr;
using nr::test::MemoryStream;

namespace
{

// Keeps IDs and values in call order, so a test can check how often it was called as well as with
// what.
struct RecordingUIListener : IProcessorParameter::UIListener
{
    void ParameterChanged(const ParameterID& id, double value) override
    {
        ids.push_back(id);
        values.push_back(value);
    }
    std::vector<ParameterID> ids;
    std::vector<double> values;
};

struct RecordingAudioListener : IProcessorParameter::AudioThreadListener
{
    void ParameterChangedOnAudioThread(const ParameterID&, double value) override { values.push_back(value); }
    std::vector<double> values;
};

const ParameterInfo kTrackGain{"Track Gain", 0.0, 2.0, 1.0, 0.0};

} // namespace

TEST(ProcessorParameter, NewParameterHoldsItsDefaultOnBothSides)
{
    ProcessorParameterDouble gain({0, 0, 0}, kTrackGain);
    EXPECT_EQ(gain.GetValue(), 1.0);
    EXPECT_EQ(gain.GetAudioThreadValue(), 1.0);

    ProcessorParameterInt countIn({0, 13, 0}, {"Count In", 0, 4, 2.9, 1});
    EXPECT_EQ(countIn.GetAudioThreadValue(), 2); // truncated toward zero
    // A default of 0.2 counts as true because it is not zero; setting a normalised value works
    // differently and needs more than 0.5.
    ProcessorParameterBool mute({0, 2, 0}, {"Track Mute", 0, 1, 0.2, 1});
    EXPECT_TRUE(mute.GetAudioThreadValue()); // default != 0

    const ParameterInfo info = gain.GetInfo();
    EXPECT_EQ(info.name, "Track Gain");
    EXPECT_EQ(info.max, 2.0);
    EXPECT_EQ(gain.GetID(), (ParameterID{0, 0, 0}));
    EXPECT_NE(gain.GetID(), (ParameterID{0, 0, 1}));
}

TEST(ProcessorParameter, ValuesAreClampedRoundedAndMapped)
{
    ProcessorParameterDouble gain({0, 0, 0}, kTrackGain);
    gain.SetValue(5.0, false);
    EXPECT_EQ(gain.GetValue(), 2.0);
    gain.SetNormalizedValue(-0.3, false);
    EXPECT_EQ(gain.GetValue(), 0.0);
    // Normalised values are scaled to the range: 0 + 0.25 * (2 - 0) = 0.5.
    gain.SetNormalizedValue(0.25, false);
    EXPECT_EQ(gain.GetValue(), 0.5);
    EXPECT_EQ(gain.GetNormalizedValue(), 0.25);

    struct IntCase
    {
        bool normalized;
        double in;
        double expected;
    };
    // The range is 1..2, so a normalised 0.5 means 1 + 0.5 * 1 = 1.5 before rounding. Rounding
    // gives whole numbers, and values outside the range end on its nearer limit.
    const IntCase intCases[] = {
        {true, 0.5, 2.0},                      // 1.5 rounds to even
        {true, 0.25, 1.0},                     // 1.25
        {false, 2.5, 2.0},                     // halves to even
        {false, 1.5, 2.0},  {false, 7.0, 2.0}, // clamped
        {false, -3.0, 1.0}, {true, 1.7, 2.0},  // p clamped to 1
    };
    for (const auto& c : intCases)
    {
        // A new parameter for each case starts at 1, so a set that did nothing cannot pass on the
        // value left by the case before.
        ProcessorParameterInt p({0, 0, 0}, {"Clip", 1, 2, 1, 1});
        if (c.normalized)
            p.SetNormalizedValue(c.in, false);
        else
            p.SetValue(c.in, false);
        EXPECT_EQ(p.GetValue(), c.expected) << c.in;
    }
    ProcessorParameterInt clip({0, 0, 0}, {"Clip", 1, 2, 1, 1});
    clip.SetIntValue(2, false);
    EXPECT_EQ(clip.GetNormalizedValue(), 1.0);

    ProcessorParameterBool mute({0, 2, 0}, {"Track Mute", 0, 1, 0, 1});
    // The switch point itself still counts as off: 0.5 gives 0, and 0.51 gives 1.
    mute.SetNormalizedValue(0.5, false);
    EXPECT_EQ(mute.GetValue(), 0.0);
    mute.SetNormalizedValue(0.51, false);
    EXPECT_EQ(mute.GetValue(), 1.0);
    EXPECT_EQ(mute.GetNormalizedValue(), 1.0);

    // A value that is not a number leaves the parameter as it was.
    gain.SetValue(std::nan(""), false);
    clip.SetNormalizedValue(std::nan(""), false);
    EXPECT_EQ(gain.GetValue(), 0.5);
    EXPECT_EQ(clip.GetValue(), 2.0);
}

TEST(ProcessorParameter, AudioSideTakesOnlyTheNewestValueOncePerUpdate)
{
    ProcessorParameterDouble gain({0, 0, 0}, kTrackGain);
    RecordingAudioListener audio;
    RecordingUIListener ui;
    gain.AddAudioThreadListener(&audio);
    gain.AddUIListener(&ui);

    gain.UpdateAudioThread(); // nothing pending
    EXPECT_TRUE(audio.values.empty());

    gain.SetValue(0.3, false);
    // The second set replaces the first before the audio side has looked, so 0.3 is dropped and
    // listeners hear 0.7 once.
    gain.SetValue(0.7, false);
    EXPECT_EQ(gain.GetAudioThreadValue(), 1.0); // not taken yet
    gain.UpdateAudioThread();
    EXPECT_EQ(gain.GetAudioThreadValue(), 0.7);
    EXPECT_EQ(audio.values, std::vector<double>{0.7});
    gain.UpdateAudioThread();
    EXPECT_EQ(audio.values.size(), 1u);

    EXPECT_FALSE(gain.UpdateUI()); // set without notify
    gain.SetValue(0.2, true);
    EXPECT_TRUE(gain.UpdateUI());
    // The first UpdateUI used up the notification, so a repeated call finds nothing to report.
    EXPECT_FALSE(gain.UpdateUI());
    ASSERT_EQ(ui.values, std::vector<double>{0.2});
    EXPECT_EQ(ui.ids[0], (ParameterID{0, 0, 0}));

    // The 0.2 is still pending, as no UpdateAudioThread has run since it was set. This call
    // repeats the audio side's current value to its listeners without taking the new one.
    EXPECT_TRUE(gain.NotifyAudioThread());
    EXPECT_EQ(audio.values.back(), 0.7); // the audio side's value, not the UI side's
}

// A value set while the audio thread takes the previous one must still reach the audio side: the
// flag that announces it may not be raised (and cleared) before the value is there to read.
TEST(ProcessorParameter, EveryValueReachesTheAudioThreadWhileItRuns)
{
    ProcessorParameterInt value({0, 7, 0}, {"Counter", 0, 1e9, 0, 1});
    struct Seen : IProcessorParameter::AudioThreadListener
    {
        void ParameterChangedOnAudioThread(const ParameterID&, double v) override { last.store(int(v)); }
        // Atomic because the audio thread writes it while the test thread polls it.
        std::atomic<int> last{0};
    } seen;
    // Added before the thread starts, so the listener list does not change while the thread may be
    // walking it.
    value.AddAudioThreadListener(&seen);

    std::atomic<bool> stop{false};
    std::thread audio(
        [&]
        {
            while (!stop.load())
                value.UpdateAudioThread();
        });

    bool lost = false;
    // Each value must be seen before the next is set, so none can be missed merely because a newer
    // one replaced it. The many rounds give the two threads many chances to meet at the critical
    // moment.
    for (int i = 1; i <= 3000 && !lost; ++i)
    {
        value.SetIntValue(i, false);
        // Generous: only a lost value waits it out.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (seen.last.load() != i)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                // The break leaves just the inner loop; the flag ends the outer one, so a failure
                // still reaches the stop and join below.
                lost = true;
                break;
            }
            std::this_thread::yield();
        }
    }
    stop.store(true);
    // Joining comes before the check and before the locals go away: destroying a std::thread that
    // is still joinable ends the program, and the thread uses both value and stop.
    audio.join();
    EXPECT_FALSE(lost) << "a published value never reached the audio side";
}

TEST(ProcessorParameter, ListenerRemovingItselfDoesNotSkipOrRepeatOthers)
{
    ProcessorParameterDouble gain({0, 0, 0}, kTrackGain);
    struct SelfRemoving : IProcessorParameter::UIListener
    {
        ProcessorParameterDouble* owner = nullptr;
        int calls = 0;
        void ParameterChanged(const ParameterID&, double) override
        {
            ++calls;
            // Removes itself from inside its own call, while UpdateUI is still going through the
            // list; the listener after it must still get its turn.
            owner->RemoveUIListener(this);
        }
    };
    RecordingUIListener first, last;
    SelfRemoving middle;
    middle.owner = &gain;
    EXPECT_EQ(gain.AddUIListener(&first), kResult_Success);
    gain.AddUIListener(&middle);
    gain.AddUIListener(&last);
    gain.AddUIListener(&last);   // duplicates are ignored
    gain.AddUIListener(nullptr); // and so is null

    gain.SetValue(0.5, true);
    EXPECT_TRUE(gain.UpdateUI());
    EXPECT_EQ(first.values.size(), 1u);
    EXPECT_EQ(middle.calls, 1);
    EXPECT_EQ(last.values.size(), 1u);

    gain.SetValue(0.6, true);
    gain.UpdateUI();
    // The removal holds for later walks too, while the other listeners go on being called.
    EXPECT_EQ(middle.calls, 1);
    EXPECT_EQ(first.values.size(), 2u);
}

TEST(ProcessorParameter, PersistsTheNormalisedValue)
{
    ProcessorParameterInt countIn({0, 13, 0}, {"Count In", 0, 4, 0, 1});
    countIn.SetIntValue(1, false);
    MemoryStream stream;
    ASSERT_EQ(countIn.Save(&stream, true), kResult_Success);

    // size 22, 'pint', version 0, then the double 0.25
    ASSERT_EQ(stream.bytes.size(), 22u);
    // The size takes bytes 0 to 7, the ID 8 to 11 with its last letter first, the version 12 and
    // 13, and the double starts at 14: 8 + 4 + 2 + 8 = 22.
    EXPECT_EQ(stream.bytes[0], 22);
    EXPECT_EQ(stream.bytes[8], 't');
    EXPECT_EQ(stream.bytes[11], 'p');
    double stored = 0;
    std::memcpy(&stored, stream.bytes.data() + 14, 8);
    // The stored number is the place in the range, 1 / 4 = 0.25, and not the value 1.
    EXPECT_EQ(stored, 0.25);

    ProcessorParameterInt loaded({0, 13, 0}, {"Count In", 0, 4, 0, 1});
    RecordingUIListener ui;
    loaded.AddUIListener(&ui);
    // Saving moved the stream to its end, so it has to be rewound before loading.
    stream.position = 0;
    ASSERT_EQ(loaded.Load(&stream), kResult_Success);
    EXPECT_EQ(loaded.GetValue(), 1.0);
    EXPECT_FALSE(loaded.UpdateUI()); // loading does not notify
    // Loading leaves the value pending for the audio side like any other set, and the next update
    // takes it.
    loaded.UpdateAudioThread();
    EXPECT_EQ(loaded.GetAudioThreadValue(), 1);

    ProcessorParameterBool mute({0, 2, 0}, {"Track Mute", 0, 1, 1, 1});
    MemoryStream boolStream;
    ASSERT_EQ(mute.Save(&boolStream, true), kResult_Success);
    std::memcpy(&stored, boolStream.bytes.data() + 14, 8);
    EXPECT_EQ(stored, 1.0);
    EXPECT_EQ(MakeChunkID("pbln"), mute.GetChunkID());
}

TEST(ProcessorParameter, PersistRefusesOtherVersionsAndReportsAFailedRead)
{
    ProcessorParameterDouble gain({0, 0, 0}, kTrackGain);
    gain.SetValue(0.5, false);
    MemoryStream stream;
    VLXPersistDDX loading(&stream, false, true);
    // A version other than 0 is refused and the value stays untouched.
    EXPECT_EQ(gain.Persist(1, loading), kResult_NotImpl);
    EXPECT_EQ(gain.GetValue(), 0.5);

    // A payload cut short: the value stays and the exchange's failure is returned.
    MemoryStream shortStream(std::vector<std::uint8_t>{1, 2, 3});
    VLXPersistDDX shortLoad(&shortStream, false, true);
    EXPECT_NE(gain.Persist(0, shortLoad), kResult_Success);
    EXPECT_EQ(gain.GetValue(), 0.5);
}
