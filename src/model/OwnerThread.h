#pragma once

#include <juce_events/juce_events.h>

/** Debug builds: JUCE's assertion that a part of the open idea is used on the message thread, which owns it.
    owned is true from the moment the controller made the idea its open one until it let go of it; an idea a
    job loads or reads before handing it over, or a private copy, belongs to the thread that made it and
    asserts nothing. */
#define NR_ASSERT_OWNER_THREAD(owned) jassert(!(owned) || juce::MessageManager::existsAndIsCurrentThread())
