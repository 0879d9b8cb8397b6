#pragma once

#include <juce_core/juce_core.h>

namespace nr
{

/** Reads an answer of the service through the foundation's strict JSON reader; void when the text is not
    JSON (an empty text after a transport failure included). */
juce::var ParseServiceAnswer(const juce::String& text);

/** A member of an object read with its expected type; the fallback when the value is not an object, the
    member is missing or it has another type. */
int IntMember(const juce::var& object, const char* name, int fallback);
juce::int64 Int64Member(const juce::var& object, const char* name, juce::int64 fallback);
bool BoolMember(const juce::var& object, const char* name, bool fallback);
juce::String TextMember(const juce::var& object, const char* name);

} // namespace nr
