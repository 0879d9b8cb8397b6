#include "Lv2CancelShield.h"

#include "HostThreadCancel.h"

// JUCE's LV2 client is compiled with its entry point renamed to this (see this folder's CMakeLists.txt). Declared
// hidden here, the linker keeps it out of the library's exports: hosts see only the entry point below.
extern "C" __attribute__((visibility("hidden"))) const LV2_Descriptor* juce_lv2_client_descriptor(uint32_t index);

namespace
{
/** JUCE's run, set once when the descriptor is first asked for (before any host can call a run). */
void (*juceRun)(LV2_Handle, uint32_t) = nullptr;
} // namespace

const LV2_Descriptor* Lv2CancelShield::Descriptor(std::uint32_t index)
{
    if (index != 0)
        return nullptr;
    static const LV2_Descriptor shielded = []
    {
        const LV2_Descriptor* juce = juce_lv2_client_descriptor(0);
        LV2_Descriptor descriptor = *juce;
        juceRun = juce->run;
        descriptor.run = &Lv2CancelShield::Run;
        return descriptor;
    }();
    return &shielded;
}

// Without the address sanitizer's guard bytes around the locals: a cancel may unwind this frame, and guard bytes
// left set in an unwound frame would be met by the code that next uses that part of the stack.
__attribute__((no_sanitize("address"))) void Lv2CancelShield::Run(LV2_Handle instance, std::uint32_t sampleCount)
{
    // JUCE's run with the thread's cancellation held off (HostThreadCancel says why and how); a cancel that acts
    // before the run or after it ends the thread in this frame.
    HostThreadCancel host;
    host.HoldOff();
    juceRun(instance, sampleCount);
    host.PutBack();
}

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return Lv2CancelShield::Descriptor(index);
}
