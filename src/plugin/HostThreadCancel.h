#pragma once

#include <pthread.h>

/** A host's audio thread's cancellation, held off while our code runs a block and put back after it. JACK's
    client library makes a host's process thread asynchronously cancellable and cancels it when the host closes
    its client, so a cancel may land at any instruction; unwound from inside a block, it meets functions that
    may not throw and the host aborts.

    Off alone is not enough: the C library's cancel signal, sent while cancellation was still on, may arrive
    after it was turned off and then acts on the asynchronous type alone. The type is therefore made deferred
    as well, so that such a late signal only marks the thread, and both are put back after the block: the type
    first (still off, nothing acts), then the state, which acts on a cancel that came meanwhile, in the caller's
    frame. The host gets its own type back: JACK's client library waits for its next cycle outside any
    cancellation point, so a thread left deferred would never end. Every call here is safe at any instruction
    under asynchronous cancellation, and none allocates or waits. Audio thread. */
struct HostThreadCancel
{
    int state = PTHREAD_CANCEL_ENABLE;
    int type = PTHREAD_CANCEL_ASYNCHRONOUS;

    /** Cancellation off and deferred; the thread's own state and type kept here. */
    void HoldOff()
    {
        (void)pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
        (void)pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &type);
    }
    /** The thread's own type, then its own state: a cancel that came meanwhile acts in the second call. */
    void PutBack() const
    {
        (void)pthread_setcanceltype(type, nullptr);
        (void)pthread_setcancelstate(state, nullptr);
    }
};
