/*
 * Checks how processors pass audio, formats, flags and parameter values through their pins. The
 * sink drives the work: RunPasses calls its Process for the parameter, render and finish passes of
 * a block, and each pass travels upstream to the attached sources. Connect makes a link from both
 * sides, and what a source receives at that moment depends on whether the sink's pin is already
 * enabled. The user-interface timer tests call timerCallback by hand, so its intervals can be
 * checked step by step without a message loop.
 */
#include "ProcessorTestSupport.h"

#include "dsp/EffectParameters.h"
#include "dsp/ProcessorParameter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

namespace nr
{
namespace
{

using test::Connect;
using test::ConstantSource;
using test::MixProcessor;
using test::RunPasses;
using test::ScaleBlock;

class ProcessorTest : public ::testing::Test
{
protected:
    // Brings a sink to the running state. Start is the step that enables the input pins, so a
    // source connected before this call joins an idle pin and one connected afterwards joins a
    // running one.
    void Prepare(IProcessor& sink)
    {
        sink.SetAudioFormat(test::StereoFormat(64));
        sink.Initialize();
        sink.Start();
        buffer.setSize(2, 64);
        // setSize does not promise zeroed samples, and leftovers would add to the mix.
        buffer.clear();
    }
    juce::AudioBuffer<float> buffer;
};

TEST_F(ProcessorTest, ChainBlocksWorkOnTheirPinOrOnTheMix)
{
    MixProcessor sink(2);
    ConstantSource first(1.0f), second(1.0f);
    // The second argument picks where a block works: 0 and 1 are the input pins of those numbers,
    // -1 is the mix of all pins.
    auto a = std::make_unique<ScaleBlock>(2.0f, 0);
    auto b = std::make_unique<ScaleBlock>(3.0f, 1);
    auto c = std::make_unique<ScaleBlock>(10.0f, -1);
    // The chain takes the block over below; this pointer only serves to read its call count while
    // the sink lives.
    auto* aPtr = a.get();
    sink.AddBlock(std::move(a));
    sink.AddBlock(std::move(b));
    sink.AddBlock(std::move(c));
    Connect(first, sink, 0);
    Connect(second, sink, 1);
    Prepare(sink);

    RunPasses(sink, buffer);
    // (pin 0 x 2 + pin 1 x 3) x 10
    EXPECT_FLOAT_EQ(buffer.getSample(0, 0), 50.0f);
    EXPECT_FLOAT_EQ(buffer.getSample(1, 63), 50.0f);
    EXPECT_EQ(aPtr->calls, 3); // once per pass
    // The flags as they reached the source: 1 for the parameter pass, 66 for render and silent
    // together, 4 for finish. The source notes them before it clears the silent bit.
    EXPECT_EQ(first.passes, (std::vector<int>{1, 66, 4}));
    sink.Finalize();
}

TEST_F(ProcessorTest, FormatAndStartTravelUpstream)
{
    MixProcessor sink(1);
    ConstantSource source(0.5f);
    Connect(source, sink, 0);
    // The source is already attached, so format and time info set on the sink alone must arrive
    // there, even though nothing has been started.
    sink.SetAudioFormat(test::StereoFormat(128, 48000.0));
    AudioFormat seen;
    source.GetAudioFormat(seen);
    EXPECT_EQ(seen.sampleRate, 48000.0);
    EXPECT_EQ(seen.blockSize, 128);

    TimeInfo info;
    info.tempo = 120.0;
    sink.SetTimeInfo(info);
    TimeInfo sourceInfo;
    source.GetTimeInfo(sourceInfo);
    EXPECT_EQ(sourceInfo.tempo, 120.0);

    IProcessorPin* pin = nullptr;
    ASSERT_EQ(sink.GetPin(pin, true, 0), kResult_Success);
    auto* input = dynamic_cast<ProcessorInputPin*>(pin);
    ASSERT_NE(input, nullptr);
    // Setting a format and time info has not enabled the pin; Start does, and Stop takes it back.
    EXPECT_FALSE(input->IsEnabled());
    sink.Start();
    EXPECT_TRUE(input->IsEnabled());
    sink.Stop();
    EXPECT_FALSE(input->IsEnabled());
}

TEST_F(ProcessorTest, SourceAttachedToAnEnabledPinTakesItsFormatAndIsInitialised)
{
    MixProcessor sink(1);
    ConstantSource early(1.0f), late(1.0f);
    Connect(early, sink, 0); // the pin is not enabled yet: nothing is handed over
    // An interval of 0 means that no timer runs, so attaching did not initialise the source.
    EXPECT_EQ(early.GetUITimerInterval(), 0);

    TimeInfo info;
    info.tempo = 133.0;
    sink.SetTimeInfo(info);
    Prepare(sink);
    // The pin is running now, so the attachment itself has to bring the format, the time info and
    // the initialisation.
    Connect(late, sink, 0);
    AudioFormat seen;
    late.GetAudioFormat(seen);
    EXPECT_EQ(seen.blockSize, 64);
    // StereoFormat sets channel bits 0 and 1, hence two set bits.
    EXPECT_EQ(seen.outputChannels.countNumberOfSetBits(), 2);
    TimeInfo lateInfo;
    late.GetTimeInfo(lateInfo);
    EXPECT_EQ(lateInfo.tempo, 133.0);
    EXPECT_EQ(late.GetUITimerInterval(), 100); // initialised: its user-interface timer runs
    sink.Finalize();
    late.Finalize();
}

TEST_F(ProcessorTest, AProcessorInitialisedOffTheMessageThreadStartsNoUserInterfaceTimer)
{
    // An offline render builds, runs and deletes its processors in a job: no timer of theirs may fire on the
    // message thread meanwhile.
    ConstantSource source(1.0f);
    std::thread job([&] { source.Initialize(); });
    job.join();
    // Compare the late source in the test above, which reached an interval of 100 when it was
    // initialised on the test's own thread.
    EXPECT_EQ(source.GetUITimerInterval(), 0);
    source.Finalize();
}

TEST_F(ProcessorTest, SoloRuleMixesOnlySoloedAndAlwaysAudibleSources)
{
    struct Case
    {
        const char* name;
        bool soloFirst, soloSecond, muteFirst, muteSecond;
        // The sum of what is heard: the first source gives 1 and the second 2, so with only the
        // first soloed the 2 drops out although that source is not muted.
        float expected;
        bool soloReported, silentReported;
    };
    const Case cases[] = {
        {"neither soloed: both mixed", false, false, false, false, 3.0f, false, false},
        {"first soloed: only it", true, false, false, false, 1.0f, true, false},
        {"both soloed: both", true, true, false, false, 3.0f, true, false},
        {"one silent, one audible: not silent", false, false, true, false, 2.0f, false, false},
        {"both silent: silent survives", false, false, true, true, 0.0f, false, true},
    };
    for (const auto& c : cases)
    {
        // Sink and sources are built anew for each case, so no attachment or solo state carries
        // over.
        MixProcessor sink(2);
        ConstantSource first(1.0f), second(2.0f), metronome(4.0f);
        first.soloed = c.soloFirst;
        second.soloed = c.soloSecond;
        first.muted = c.muteFirst;
        second.muted = c.muteSecond;
        metronome.alwaysAudible = true;
        Connect(first, sink, 0);
        Connect(second, sink, 0);
        Prepare(sink);

        const int flags = RunPasses(sink, buffer);
        EXPECT_FLOAT_EQ(buffer.getSample(0, 10), c.expected) << c.name;
        EXPECT_EQ((flags & kPassFlag_Solo) != 0, c.soloReported) << c.name;
        // A muted source returns before clearing the silent bit. The bit therefore survives only
        // when both are muted; a single audible source is enough to clear it.
        EXPECT_EQ((flags & kPassFlag_Silent) != 0, c.silentReported) << c.name;
        sink.Finalize();
    }
}

TEST_F(ProcessorTest, AlwaysAudibleSourceOnAnotherPinIsHeardUnderSolo)
{
    MixProcessor sink(2);
    ConstantSource soloed(1.0f), other(2.0f), metronome(4.0f);
    soloed.soloed = true;
    metronome.alwaysAudible = true;
    Connect(soloed, sink, 0);
    Connect(other, sink, 0);
    Connect(metronome, sink, 1);
    Prepare(sink);
    RunPasses(sink, buffer);
    // The solo on pin 0 also governs pin 1: the soloed source gives 1, the always audible one 4,
    // and the other source's 2 is dropped, which makes 5.
    EXPECT_FLOAT_EQ(buffer.getSample(1, 0), 5.0f);
    sink.Finalize();
}

TEST_F(ProcessorTest, UnattachedPinsLeaveBufferAndFlagsAlone)
{
    MixProcessor sink(2);
    ConstantSource source(1.0f);
    Connect(source, sink, 0);
    Prepare(sink);
    RunPasses(sink, buffer);
    EXPECT_FLOAT_EQ(buffer.getSample(0, 0), 1.0f);

    MixProcessor empty(1);
    Prepare(empty);
    buffer.clear();
    buffer.setSample(0, 0, 0.25f);
    // Both the flags and the sample 0.25 are set by hand, so any clearing or mixing by the empty
    // pin would show.
    int flags = kPassFlag_Render | kPassFlag_Silent;
    empty.Process(Time::Samples(0), &flags, &buffer);
    EXPECT_EQ(flags, kPassFlag_Render | kPassFlag_Silent);
    EXPECT_FLOAT_EQ(buffer.getSample(0, 0), 0.25f);
    sink.Finalize();
    empty.Finalize();
}

TEST_F(ProcessorTest, PinAndLookupCodes)
{
    MixProcessor sink(1);
    ConstantSource source(1.0f);
    IProcessorPin* pin = nullptr;
    // Pins count from 0, so index 1 lies beyond the single input; the out pointer is null after
    // the failure.
    EXPECT_EQ(sink.GetPin(pin, true, 1), kResult_Error);
    EXPECT_EQ(pin, nullptr);
    EXPECT_EQ(source.Detach(&sink, 0, false, 0), kResult_State); // nothing attached
    EXPECT_EQ(sink.Attach(nullptr, 0, true, 0), kResult_Param);
    EXPECT_EQ(sink.Attach(&source, 5, true, 0), kResult_Error); // the source has no such pin
    // A rejected attach must leave no half-made link: the pin is still free afterwards.
    EXPECT_FALSE(sink.GetPin(pin, true, 0) == kResult_Success && pin->IsAttached());

    // Filled beforehand, so the check below can tell that a failed lookup leaves the string empty.
    std::string preset = "x";
    std::vector<std::string> presets;
    EXPECT_EQ(sink.GetBlockPreset(0, preset), kResult_NotImpl);
    EXPECT_EQ(sink.GetBlockPreset(3, preset), kResult_NotFound);
    EXPECT_EQ(preset, "");
    EXPECT_EQ(sink.GetBlockPresets(3, presets), kResult_NotFound);
    EXPECT_EQ(sink.SelectBlockPreset(0, "Off"), kResult_NotImpl);

    IProcessorParameter* parameter = nullptr;
    EXPECT_EQ(sink.GetParameter(parameter, {0, 6, 0}), kResult_NotFound);
    EXPECT_EQ(sink.SetParameterValue(0.5f, {0, 6, 0}), kResult_NotFound);
    // Removing a listener from an unknown parameter counts as success, unlike reading or setting
    // that parameter.
    EXPECT_EQ(sink.RemoveParameterListener({0, 6, 0}, nullptr), kResult_Success);
}

TEST_F(ProcessorTest, OwnParametersAreFoundByIndexAndReachTheAudioSide)
{
    MixProcessor sink(1);
    ProcessorParameterDouble gain({0, 6, 0}, {"Gain", 0.0, 1.0, 0.75, 0.0});
    sink.AddParameter(&gain);
    IProcessorParameter* found = nullptr;
    ASSERT_EQ(sink.GetParameter(found, {0, 6, 0}), kResult_Success);
    EXPECT_EQ(found, &gain);
    EXPECT_EQ(sink.SetParameterValue(0.5f, {0, 6, 0}), kResult_Success);
    EXPECT_EQ(gain.GetAudioThreadValue(), 0.75); // published in the next parameter pass only
    Prepare(sink);
    // The first of the three passes is the parameter pass, which carries the 0.5 over to the audio
    // side.
    RunPasses(sink, buffer);
    EXPECT_EQ(gain.GetAudioThreadValue(), 0.5);
    sink.Finalize();
}

/** An initialised one-input sink (its user interface timer running) with a gain parameter, and a listener that
    counts the sink's change notices. */
struct WatchedSink
{
    struct Counter : IProcessor::Listener
    {
        void ProcessorChanged() override { ++count; }
        int count = 0;
    };

    // The parameter and the listener are registered before Initialize starts the timer, so both
    // are in place for its first callback.
    WatchedSink()
    {
        sink.AddParameter(&gain);
        sink.AddListener(&counter);
        sink.Initialize();
    }

    // Declared before the sink and so destroyed after it: the listener address held by the sink
    // stays valid for the sink's whole life.
    Counter counter;
    MixProcessor sink{1};
    ProcessorParameterDouble gain{{0, 6, 0}, {"Gain", 0.0, 1.0, 0.75, 0.0}};
};

TEST_F(ProcessorTest, UserInterfaceTimerBacksOffAndSpeedsUp)
{
    WatchedSink watched;
    auto& counter = watched.counter;
    auto& sink = watched.sink;
    auto& gain = watched.gain;
    EXPECT_EQ(sink.GetUITimerInterval(), 100);
    // Stands for one tick of the timer. A tick that finds no change lengthens the interval, here
    // from 100 to 120.
    sink.timerCallback();
    EXPECT_EQ(sink.GetUITimerInterval(), 120);
    gain.SetValue(0.2, true);
    sink.timerCallback();
    // A tick that finds a change drops the interval to 20 and tells the listener once.
    EXPECT_EQ(sink.GetUITimerInterval(), 20);
    EXPECT_EQ(counter.count, 1);
    // Quiet ticks slow it down again: the first step from 20 goes to 50, the following ones add 20
    // each.
    for (int expected : {50, 70, 90})
    {
        sink.timerCallback();
        EXPECT_EQ(sink.GetUITimerInterval(), expected);
    }
    // Steps of 20 from 90 up to the limit of 500 take about 21 ticks; the bound of 40 ends the
    // loop if the timer never comes to rest.
    for (int i = 0; i < 40 && sink.GetUITimerInterval() != 0; ++i)
    {
        EXPECT_LE(sink.GetUITimerInterval(), 500);
        sink.timerCallback();
    }
    EXPECT_EQ(sink.GetUITimerInterval(), 0) << "after its longest interval without a change it rests";
    sink.Finalize();
    EXPECT_EQ(sink.GetUITimerInterval(), 0);
}

TEST_F(ProcessorTest, ARestingUserInterfaceTimerWakesForAValueSetWithNotificationOnTheMessageThread)
{
    WatchedSink watched;
    auto& counter = watched.counter;
    auto& sink = watched.sink;
    auto& gain = watched.gain;
    sink.CreateBlock(kBlockType_EQ, -1); // a chain block added once the processor runs
    IProcessorParameter* eqActive = nullptr;
    ASSERT_EQ(sink.GetParameter(eqActive, ParameterID{kBlockType_EQ, EQParameter::kActive, 0}), kResult_Success);
    // Ticks until the timer rests and reports whether it did; the bound of 60 keeps a timer that
    // never rests from looping forever.
    const auto rest = [&]
    {
        for (int i = 0; i < 60 && sink.GetUITimerInterval() != 0; ++i)
            sink.timerCallback();
        return sink.GetUITimerInterval() == 0;
    };
    ASSERT_TRUE(rest());

    struct Case
    {
        const char* what;
        std::function<void()> set;
    };
    // The second case sets 1 minus the current value, so a switch standing at 0 or 1 really
    // changes, whichever it was.
    const Case cases[] = {
        {"its own parameter", [&] { gain.SetValue(0.25, true); }},
        {"a parameter of its chain", [&] { eqActive->SetValue(1.0 - eqActive->GetValue(), true); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The counter keeps adding up over the cases, so each one compares against its own
        // starting count.
        const int before = counter.count;
        c.set();
        EXPECT_EQ(sink.GetUITimerInterval(), 20);
        sink.timerCallback();
        EXPECT_EQ(counter.count, before + 1);
        ASSERT_TRUE(rest());
    }

    // Without notification, or set on another thread (the audio thread starts no timer), it rests on; the
    // change set elsewhere is told once the timer runs again.
    gain.SetValue(0.5, false);
    std::thread audio([&] { gain.SetValue(0.6, true); });
    audio.join();
    EXPECT_EQ(sink.GetUITimerInterval(), 0);
    const int before = counter.count;
    gain.SetValue(0.7, true);
    EXPECT_EQ(sink.GetUITimerInterval(), 20) << "a change still untold does not keep the next from waking it";
    sink.timerCallback();
    // The 0.6 set on the other thread and the 0.7 set here share a single notice.
    EXPECT_EQ(counter.count, before + 1);
    sink.Finalize();
}

TEST_F(ProcessorTest, ProcChunkRoundTripSkipsUnknownEntries)
{
    MixProcessor saved(1);
    ProcessorParameterDouble gain({0, 6, 0}, {"Gain", 0.0, 1.0, 0.75, 0.0});
    ProcessorParameterDouble extra({0, 9, 0}, {"Extra", 0.0, 1.0, 0.0, 0.0});
    // Added before gain although its index is higher: own parameters are saved in the order they
    // were added, so this entry comes first in the chunk.
    saved.AddParameter(&extra);
    saved.AddParameter(&gain);
    saved.CreateBlock(kBlockType_EQ, 0);
    gain.SetValue(0.25, false);
    extra.SetValue(1.0, false);

    test::MemoryStream stream;
    ASSERT_EQ(saved.Save(&stream, false), kResult_Success);
    // The payload starts with the count of own parameters, then the first one's index and sub-index.
    const std::vector<std::uint8_t> head{2, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0};
    // The payload's offset in the stream is left open, so the bytes are looked for anywhere in it.
    EXPECT_NE(std::search(stream.bytes.begin(), stream.bytes.end(), head.begin(), head.end()), stream.bytes.end());

    MixProcessor loaded(1);
    // Only the gain is known to the loading side. The entry for extra, saved ahead of it, must be
    // skipped in full, or the gain would not be read back as 0.25.
    ProcessorParameterDouble loadedGain({0, 6, 0}, {"Gain", 0.0, 1.0, 0.75, 0.0});
    loaded.AddParameter(&loadedGain);
    // Loading has to begin at the first saved byte.
    stream.position = 0;
    ASSERT_EQ(loaded.Load(&stream), kResult_Success);
    EXPECT_DOUBLE_EQ(loadedGain.GetValue(), 0.25);
    DSPChain* chain = nullptr;
    loaded.GetDSPChain(chain);
    // No block was created on the loading side, so this one was built by Load from the chunk.
    ASSERT_EQ(chain->GetBlocks().size(), 1u);
    EXPECT_EQ(chain->GetBlocks()[0]->GetBlockType(), kBlockType_EQ);
}

} // namespace
} // namespace nr
