/*
 * Parses a JSON answer and reads typed members from it without ever failing towards the caller.
 * Unusable text becomes a void var, and the readers treat a non-object like an object without the
 * member, so a parse result can be passed on unchecked. A member of an unaccepted type yields the
 * fallback.
 */
#include "cloud/CloudJson.h"

#include "foundation/basics/Debug.h"
#include "foundation/json/JsonReader.h"
#include "interfaces/ResultCodes.h"

#include <limits>

namespace nr
{

juce::var ParseServiceAnswer(const juce::String& text)
{
    // Empty text gives the same void result as a parse error, but without a log entry.
    if (text.isEmpty())
        return {};
    juce::var value;
    juce::String error;
    if (json::Parse(text, value, error) != kResult_Success)
    {
        dbg_message("ERROR: CloudSync -- unreadable answer: " + error.toStdString());
        return {};
    }
    return value;
}

namespace
{

// The pointer refers into the object's own property set, so it is valid only while that object
// lives unchanged.
const juce::var* Member(const juce::var& object, const char* name)
{
    auto* dynamic = object.getDynamicObject();
    if (dynamic == nullptr)
        return nullptr;
    const auto& properties = dynamic->getProperties();
    return properties.getVarPointer(juce::Identifier(name));
}

} // namespace

int IntMember(const juce::var& object, const char* name, int fallback)
{
    const auto* value = Member(object, name);
    if (value == nullptr)
        return fallback;
    if (value->isInt())
        return int(*value);
    if (value->isInt64())
    {
        // Range-checked before narrowing: 5000000000 gives the fallback, not a wrapped number.
        const auto wide = juce::int64(*value);
        if (wide >= std::numeric_limits<int>::min() && wide <= std::numeric_limits<int>::max())
            return int(wide);
    }
    return fallback;
}

juce::int64 Int64Member(const juce::var& object, const char* name, juce::int64 fallback)
{
    const auto* value = Member(object, name);
    // Doubles and numeric strings are not converted; 3.0 or "3" gives the fallback.
    if (value != nullptr && (value->isInt() || value->isInt64()))
        return juce::int64(*value);
    return fallback;
}

bool BoolMember(const juce::var& object, const char* name, bool fallback)
{
    const auto* value = Member(object, name);
    if (value == nullptr)
        return fallback;
    if (value->isBool())
        return bool(*value);
    if (value->isInt() || value->isInt64())
        return juce::int64(*value) != 0; // the cache writes "Modified" as 0 or 1 after an upload
    return fallback;
}

juce::String TextMember(const juce::var& object, const char* name)
{
    const auto* value = Member(object, name);
    // A missing member, a non-string and an empty string all look the same to the caller.
    return value != nullptr && value->isString() ? value->toString() : juce::String();
}

} // namespace nr
