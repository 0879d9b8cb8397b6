#pragma once

#include <lv2/core/lv2.h>

#include <cstdint>

/** The LV2 library's entry point, laid over JUCE's LV2 client. JACK's client library makes a host's process
    thread asynchronously cancellable and cancels it when the host closes its client, so the cancel may land at
    any instruction of a block. Inside JUCE's client code around the processor's block (its event and port
    reading, its buffer copies) the unwind it starts meets functions that may not throw, and the host aborts.

    The descriptor given to hosts is JUCE's own with one change: its run holds off the thread's cancellation
    for the whole of JUCE's run and puts the thread's own state back after it. A cancel that came meanwhile then
    acts in that small frame of ours, which unwinds cleanly into the host's. Everything else (instantiate,
    ports, activation, state, the turtle recall of JUCE's LV2 helper) is JUCE's, unchanged. */
class Lv2CancelShield
{
public:
    /** JUCE's descriptor with the shielded run, or nullptr for any index but 0 (the library holds one plug-in). */
    static const LV2_Descriptor* Descriptor(std::uint32_t index);

private:
    /** Audio thread: JUCE's run with the thread's cancellation off and deferred, the host's own put back after. */
    static void Run(LV2_Handle instance, std::uint32_t sampleCount);
};
