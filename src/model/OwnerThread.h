#pragma once

#include <juce_events/juce_events.h>

/** Debug builds: JUCE's assertion that a part of the open idea is used on the message thread, which owns it,
    or on a thread that holds the message manager's lock while the message thread waits for it (the window's
    OpenGL renderer paints the components on its own thread that way, and then has the idea to itself just as
    the message thread would). owned is true from the moment the controller made the idea its open one until it
    let go of it; an idea a job loads or reads before handing it over, or a private copy, belongs to the thread
    that made it and asserts nothing. */
#define NR_ASSERT_OWNER_THREAD(owned) jassert(!(owned) || juce::MessageManager::existsAndIsLockedByCurrentThread())
