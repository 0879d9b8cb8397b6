#include "foundation/json/JsonReader.h"

#include "interfaces/ResultCodes.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

namespace nr::json
{

namespace
{

/** Builds the juce::var while nlohmann's parser walks the text without recursion. Each open array or
    object sits on a stack; a handler that returns false stops the walk at once. */
class VarBuilder
{
public:
    using number_integer_t = std::int64_t;
    using number_unsigned_t = std::uint64_t;
    using number_float_t = double;
    using string_t = std::string;
    using binary_t = std::vector<std::uint8_t>;

    explicit VarBuilder(int maxDepth) : maxDepth(maxDepth) {}

    bool null() { return Add(juce::var()); }
    bool boolean(bool v) { return Add(juce::var(v)); }

    bool number_integer(std::int64_t v)
    {
        if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
            return Add(juce::var(static_cast<int>(v)));
        return Add(juce::var(static_cast<juce::int64>(v)));
    }

    bool number_unsigned(std::uint64_t v)
    {
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return number_integer(static_cast<std::int64_t>(v));
        return Add(juce::var(static_cast<double>(v)));
    }

    bool number_float(double v, const std::string&)
    {
        // The reader turns a number past a double's range into an infinity, which is no JSON value.
        if (!std::isfinite(v))
            return Fail(kResult_OutOfRange, "number out of range");
        return Add(juce::var(v));
    }

    bool string(std::string& v)
    {
        if (v.find('\0') != std::string::npos)
            return Fail(kResult_Error, "string holds a NUL character");
        return Add(juce::var(juce::String::fromUTF8(v.data(), static_cast<int>(v.size()))));
    }

    bool binary(binary_t&) { return Fail(kResult_Error, "binary value"); }

    bool start_object(std::size_t) { return Open(juce::var(new juce::DynamicObject())); }
    bool start_array(std::size_t) { return Open(juce::var(juce::Array<juce::var>())); }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }

    bool key(std::string& k)
    {
        if (k.empty())
            return Fail(kResult_Error, "empty key");
        if (k.find('\0') != std::string::npos)
            return Fail(kResult_Error, "key holds a NUL character");
        pendingKey = juce::Identifier(juce::String::fromUTF8(k.data(), static_cast<int>(k.size())));
        if (open.back().container.getDynamicObject()->hasProperty(pendingKey))
            return Fail(kResult_Error, "duplicate key \"" + pendingKey.toString() + "\"");
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e)
    {
        // A number past a double's range (nlohmann's out_of_range.406) is JSON, just not one we can hold.
        if (e.id == 406)
            return Fail(kResult_OutOfRange,
                        "number out of range at byte " + juce::String(static_cast<juce::int64>(position)));
        // nlohmann's message starts with its exception name, line and column, and ends with the bytes it read
        // last. Those bytes are outside input (long, perhaps not UTF-8) and stay out; the byte offset and
        // the reason are what help a reader of the log.
        std::string what(e.what());
        const auto quoted = what.find("; last read");
        if (quoted != std::string::npos)
            what.erase(quoted);
        const auto colon = what.find(": ");
        if (what.rfind("[json.exception", 0) == 0 && colon != std::string::npos)
            what.erase(0, colon + 2);
        return Fail(kResult_Error, "not JSON at byte " + juce::String(static_cast<juce::int64>(position)) + ": " +
                                       juce::String::fromUTF8(what.data(), static_cast<int>(what.size())));
    }

    Result result = kResult_Success;
    juce::String error;
    juce::var root;

private:
    bool Fail(Result code, const juce::String& why)
    {
        // Only the first failure counts: nlohmann reports its own after a handler has stopped the walk.
        if (result == kResult_Success)
        {
            result = code;
            error = why;
        }
        return false;
    }

    bool Add(juce::var v)
    {
        if (open.empty())
        {
            root = std::move(v);
            return true;
        }
        auto& parent = open.back().container;
        if (auto* array = parent.getArray())
            array->add(std::move(v));
        else
            parent.getDynamicObject()->setProperty(pendingKey, std::move(v));
        return true;
    }

    bool Open(juce::var container)
    {
        if (static_cast<int>(open.size()) >= maxDepth)
            return Fail(kResult_OutOfRange, "nested deeper than " + juce::String(maxDepth) + " levels");
        // Filled while it is on top of the stack, added to its parent when it closes, under the key read
        // before it opened (the keys read inside it replace pendingKey meanwhile).
        open.push_back({std::move(container), pendingKey});
        return true;
    }

    bool Close()
    {
        auto done = std::move(open.back());
        open.pop_back();
        pendingKey = done.keyInParent;
        return Add(std::move(done.container));
    }

    struct OpenContainer
    {
        juce::var container;
        juce::Identifier keyInParent; // unused when the parent is an array or there is none
    };

    const int maxDepth;
    std::vector<OpenContainer> open;
    juce::Identifier pendingKey;
};

} // namespace

Result Parse(const char* data, std::size_t size, juce::var& out, juce::String& error, const Limits& limits)
{
    out = juce::var();
    error.clear();
    if (size > limits.maxBytes || size > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    {
        error = "text of " + juce::String(static_cast<juce::int64>(size)) + " bytes is longer than " +
                juce::String(static_cast<juce::int64>(limits.maxBytes));
        return kResult_OutOfRange;
    }
    try
    {
        VarBuilder builder(limits.maxDepth);
        const char* begin = data != nullptr ? data : "";
        const bool ok = nlohmann::json::sax_parse(begin, begin + (data != nullptr ? size : 0), &builder,
                                                  nlohmann::json::input_format_t::json, true, false);
        if (!ok || builder.result != kResult_Success)
        {
            error = builder.error.isNotEmpty() ? builder.error : juce::String("not JSON");
            return builder.result != kResult_Success ? builder.result : kResult_Error;
        }
        out = std::move(builder.root);
        return kResult_Success;
    }
    catch (const std::bad_alloc&)
    {
        error = "out of memory";
        return kResult_Memory;
    }
    catch (...)
    {
        error = "not JSON";
        return kResult_Error;
    }
}

Result Parse(const std::string& text, juce::var& out, juce::String& error, const Limits& limits)
{
    return Parse(text.data(), text.size(), out, error, limits);
}

juce::var ParseOrVoid(const std::string& text)
{
    juce::var out;
    juce::String error;
    (void)Parse(text, out, error);
    return out;
}

Result Parse(const juce::String& text, juce::var& out, juce::String& error, const Limits& limits)
{
    return Parse(text.toRawUTF8(), text.getNumBytesAsUTF8(), out, error, limits);
}

Result Parse(const juce::MemoryBlock& bytes, juce::var& out, juce::String& error, const Limits& limits)
{
    return Parse(static_cast<const char*>(bytes.getData()), bytes.getSize(), out, error, limits);
}

} // namespace nr::json
