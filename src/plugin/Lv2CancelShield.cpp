#include "Lv2CancelShield.h"

#include <pthread.h>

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
    // Off alone is not enough: the C library's cancel signal, sent while cancellation was still on, may arrive
    // after it was turned off and then acts on the asynchronous type alone. The type is therefore made deferred
    // as well for JUCE's run, so that such a late signal only marks the thread, and both are put back after it:
    // the type first (still off, nothing acts), then the state, which acts on a cancel that came meanwhile.
    // Every call here is safe at any instruction under asynchronous cancellation, and none allocates or waits.
    // A cancel that acts before the run or after it ends the thread in this frame. The host gets its own type
    // back: JACK's client library waits for its next cycle outside any cancellation point, so a thread left
    // deferred would never end.
    int hostState = PTHREAD_CANCEL_ENABLE;
    int hostType = PTHREAD_CANCEL_ASYNCHRONOUS;
    (void)pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &hostState);
    (void)pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &hostType);
    juceRun(instance, sampleCount);
    (void)pthread_setcanceltype(hostType, nullptr);
    (void)pthread_setcancelstate(hostState, nullptr);
}

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return Lv2CancelShield::Descriptor(index);
}
