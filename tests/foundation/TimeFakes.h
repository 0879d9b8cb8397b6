/*
 * Lets tests drive the real time manager and transport without an audio device. A test calls Block
 * on the fake engine, which ticks its listeners under its mutex; the time manager, registered
 * there when it is initialised, passes the block on as one or more parts, and the sink records
 * them for comparison. The rig ties these objects together and undoes the wiring in its
 * destructor. Everything runs on the thread that calls Block, so a test picks the "audio thread"
 * by where it makes that call.
 */
#pragma once

#include "StubController.h"
#include "foundation/time/Time.h"
#include "foundation/time/TimeManager.h"
#include "foundation/time/Transport.h"
#include "interfaces/IEngine.h"
#include "interfaces/ResultCodes.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace nr::test
{

/** An engine reduced to what the time manager and the transport use: format, mutex, listeners, and a block
    entry that ticks the listeners (last registered first) with the mutex held, as the audio entry does. */
class FakeEngine : public IEngine
{
public:
    ITimeManager* GetTimeManager() override { return timeManager; }
    ITransport* GetTransport() override { return transport; }
    Result Initialize(IProcessorGraph*) override { return kResult_Success; }
    Result Finalize() override { return kResult_Success; }
    Result Start() override
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        started = true;
        // Counting down by index lets a listener remove itself inside the callback: those still to
        // be called keep their places. The same holds for the loops in Stop and Block.
        for (size_t i = listeners.size(); i-- > 0;)
            listeners[i]->DeviceManagerStarting();
        return kResult_Success;
    }
    Result Stop() override
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        started = false;
        for (size_t i = listeners.size(); i-- > 0;)
            listeners[i]->DeviceManagerStopped();
        return kResult_Success;
    }
    bool IsStarted() override { return started; }
    bool IsInitialized() override { return true; }
    void SetProcessorGraph(IProcessorGraph*) override {}
    juce::AudioFormatManager* GetAudioFormatManager() override { return nullptr; }
    juce::AudioFormat* GetFileFormat(const juce::String&, bool) override { return nullptr; }
    Result Bounce(const juce::File&) override { return kResult_NotImpl; }
    bool IsBouncing() override { return false; }
    Result ProcessBlock(juce::AudioBuffer<float>&, juce::AudioBuffer<float>& output) override
    {
        // Only the length of the output buffer matters; neither buffer's samples are read or
        // written.
        Block(output.getNumSamples());
        return kResult_Success;
    }
    Result GetAudioFormat(AudioFormat& out) override
    {
        out = format;
        return kResult_Success;
    }
    Result SetAudioFormat(const AudioFormat& in) override
    {
        // Storing the format tells no listener. Tests that need a new rate to count as a device
        // change put it between Stop and Start.
        format = in;
        return kResult_Success;
    }
    Result GetAudioBuffer(juce::AudioBuffer<float>&, bool) override { return kResult_NotImpl; }
    int GetInputLatency() override { return 0; }
    int GetOutputLatency() override { return 0; }
    int GetTotalLatency() override { return 0; }
    Result ConvertFile(const juce::File&, const juce::File&) override { return kResult_NotImpl; }
    std::recursive_mutex& GetMutex() override { return mutex; }
    Result AddListener(Listener* listener) override
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // A listener that joins a started engine has missed Start, so it gets the starting call
        // here, before its first tick can come. Null is ignored and still reported as success.
        if (started && listener != nullptr)
            listener->DeviceManagerStarting();
        if (listener != nullptr && std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
            listeners.push_back(listener);
        return kResult_Success;
    }
    Result RemoveListener(Listener* listener) override
    {
        listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
        return kResult_Success;
    }
    Result AddBounceProgressListener(BounceProgressListener*) override { return kResult_Success; }
    Result RemoveBounceProgressListener(BounceProgressListener*) override { return kResult_Success; }

    /** One audio block of n samples. */
    void Block(int n)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        for (size_t i = listeners.size(); i-- > 0;)
            listeners[i]->Tick(n);
    }

    ITimeManager* timeManager = nullptr;
    ITransport* transport = nullptr;
    AudioFormat format;
    // Recursive, because Start, Stop and Block hold it while calling listeners, and a listener may
    // lock it again through GetMutex on the same thread.
    std::recursive_mutex mutex;
    std::vector<Listener*> listeners;
    bool started = false;
};

/** One part of a block as a listener saw it: sample-clock time, offset and length, all in samples. */
struct Part
{
    std::int64_t time;
    std::int64_t offset;
    std::int64_t length;
    bool operator==(const Part& o) const { return time == o.time && offset == o.offset && length == o.length; }
};

// GoogleTest prints the parts through this operator when a comparison fails.
inline std::ostream& operator<<(std::ostream& os, const Part& p)
{
    return os << "{time " << p.time << ", offset " << p.offset << ", length " << p.length << "}";
}

// Keeps what the time manager reports, in order of arrival. Tests clear the parts before the block
// they look at, so that a comparison covers that block alone.
class RecordingSink : public ITimeManager::Listener
{
public:
    void TimeManagerStarting() override { ++starts; }
    void TimeManagerStopped() override { ++stops; }
    void OnTick(const Time& time, const Time& offset, const Time& length) override
    {
        parts.push_back({time.int64(), offset.int64(), length.int64()});
    }
    void TimeInfoChanged(const TimeInfo& info) override { infos.push_back(info); }

    std::vector<Part> parts;
    std::vector<TimeInfo> infos;
    int starts = 0;
    int stops = 0;
};

/** An engine with its time manager and transport wired the way the engine's initialisation wires them. */
struct TimeRig
{
    // The engine gets its format and both pointers before anything is initialised, since the time
    // manager reaches the engine through the controller. The sink joins last, once there is an
    // initialised manager to register with.
    explicit TimeRig(double sampleRate = 44100.0)
    {
        engine.format.sampleRate = sampleRate;
        engine.timeManager = &timeManager;
        engine.transport = &transport;
        (void)transport.Initialize();
        (void)timeManager.Initialize(&controller);
        (void)timeManager.AddListener(&sink);
    }
    ~TimeRig()
    {
        (void)timeManager.RemoveListener(&sink);
        (void)timeManager.Finalize();
        (void)transport.Finalize();
    }

    std::int64_t Timeline() { return timeManager.GetTimelineClockTime().int64(); }
    std::int64_t SampleClock() { return timeManager.GetSampleClockTime().int64(); }

    // The order of these members matters: the controller is built with the engine's address and
    // the transport with the time manager's, and destruction runs the other way, so the engine
    // goes last.
    FakeEngine engine;
    StubController controller{&engine};
    TimeManager timeManager;
    Transport transport{&timeManager};
    RecordingSink sink;
};

// Measures and beats count from 1 and ticks from 0, so MBT(1, 1, 0) is the start of the timeline.
inline Time MBT(std::uint32_t measure, std::uint32_t beat, std::uint32_t tick)
{
    return Time(MeasureBeatTick(measure, beat, tick));
}

} // namespace nr::test
