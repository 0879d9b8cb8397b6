/*
 * Stores a take's journal as one small JSON object and reads it back. Write builds the object,
 * fills a temporary file and swaps it in only after the stream and the size have been checked.
 * Read rejects the whole journal at the first check that fails. Both spell out the same property
 * names, so these must change together.
 */
#include "engine/TakeJournal.h"

#include "foundation/json/JsonReader.h"
#include "interfaces/ResultCodes.h"

namespace nr
{

namespace
{
constexpr std::int64_t kMaxJournalBytes = 4096;
} // namespace

juce::File TakeJournal::For(const juce::File& take)
{
    return take.getSiblingFile(take.getFileName() + kExtension);
}

bool TakeJournal::Write(const juce::File& file) const
{
    auto* object = new juce::DynamicObject();
    const juce::var root(object);
    object->setProperty("Take", take);
    object->setProperty("Track", track);
    object->setProperty("Start", static_cast<juce::int64>(start));
    object->setProperty("SampleRate", sampleRate);
    if (converted)
        object->setProperty("Converted", true);
    if (stopped)
        object->setProperty("Stopped", true);
    if (imported)
        object->setProperty("Imported", true);
    if (importEnded)
        object->setProperty("ImportEnded", true);

    // Only a whole journal replaces the one there: on a full disk a buffered write reports success and leaves
    // an empty file behind, so the size written is checked (the temporary file goes when it is not used).
    const juce::String text = juce::JSON::toString(root, true);
    juce::TemporaryFile temporary(file);
    {
        // The inner block closes the stream before the file is measured and renamed.
        juce::FileOutputStream out(temporary.getFile());
        // UTF-8, no byte order mark, line ends left alone: the size check below counts exactly
        // these bytes.
        if (out.failedToOpen() || !out.writeText(text, false, false, nullptr))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    if (temporary.getFile().getSize() != static_cast<juce::int64>(text.getNumBytesAsUTF8()))
        return false;
    return temporary.overwriteTargetFileWithTemporary();
}

bool TakeJournal::Read(const juce::File& file, TakeJournal& out)
{
    if (!file.existsAsFile() || file.getSize() > kMaxJournalBytes)
        return false;
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes))
        return false;
    juce::var root;
    juce::String error;
    if (json::Parse(bytes, root, error) != kResult_Success || !root.isObject())
        return false;
    const auto take = root["Take"];
    const auto track = root["Track"];
    const auto start = root["Start"];
    const auto rate = root["SampleRate"];
    // A missing key reads as void and fails here, so all four are required. A rate such as 48000
    // may parse as an integer.
    if (!take.isString() || !(track.isInt() || track.isInt64()) || !(start.isInt() || start.isInt64()) ||
        !(rate.isDouble() || rate.isInt() || rate.isInt64()))
        return false;
    const auto name = take.toString();
    if (name.isEmpty() || name.containsAnyOf("/\\") || name == "." || name == "..")
        return false;
    // out is first touched here, so a false return leaves the caller's journal as it was.
    out.take = name;
    out.track = static_cast<int>(static_cast<juce::int64>(track));
    out.start = static_cast<juce::int64>(start);
    out.sampleRate = static_cast<double>(rate);
    // Write omits flags that are false, so a missing key means false, and so does a value that is
    // not a boolean.
    const auto flag = [&root](const char* key) { return root[key].isBool() && static_cast<bool>(root[key]); };
    out.converted = flag("Converted");
    out.stopped = flag("Stopped");
    out.imported = flag("Imported");
    out.importEnded = flag("ImportEnded");
    return true;
}

} // namespace nr
