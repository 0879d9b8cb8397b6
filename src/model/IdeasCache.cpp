/*
 * Reads and writes the small JSON files that describe ideas in the cache folder. Each access takes
 * a bare file name, checks it with IsPlainFileName and resolves it against the configured folder,
 * so the path cannot lead out of that folder through separators or "..". The writer ends its text
 * with a zero byte, which ParseJson strips before parsing. IdeaFileBaseName links a document to
 * its cache files.
 */
#include "model/IdeasCache.h"

#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "foundation/json/JsonReader.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ResultCodes.h"

#include <sstream>

namespace nr
{
namespace
{

juce::File CacheFolder()
{
    return nr::ToJuceFile(Config().GetIdeasCacheFolder());
}

/** One plain name: no separator, not "." or "..", no control character. */
bool IsPlainFileName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
            return false;
    return true;
}

// Strips every trailing zero byte, not just one, so a text without any parses the same way.
Result ParseJson(const char* data, std::size_t size, juce::var& out)
{
    // Our own writer ends the text with a zero byte.
    while (size > 0 && data[size - 1] == '\0')
        --size;
    juce::String error;
    if (json::Parse(data, size, out, error) != kResult_Success)
    {
        dbg_message("ReadIdeasCacheJson: " + error.toStdString());
        return kResult_NotReadable;
    }
    return kResult_Success;
}

} // namespace

// The period is looked for only after the last separator: "a.b/song.v2.nr" gives "song.v2" and
// "a.b/song" gives "song".
std::string IdeaFileBaseName(const std::string& fileName)
{
    const auto separator = fileName.find_last_of("\\/");
    const std::string last = separator == std::string::npos ? fileName : fileName.substr(separator + 1);
    const auto period = last.rfind('.');
    return period == std::string::npos ? last : last.substr(0, period);
}

Result WriteIdeasCacheJsonFile(const std::string& fileName, const std::string& jsonText)
{
    if (jsonText.empty())
        return kResult_Success;
    if (!IsPlainFileName(fileName))
    {
        dbg_message("ERROR: WriteIdeasCacheJsonFile: not a plain file name: " + fileName);
        return kResult_Param;
    }
    const auto target = CacheFolder().getChildFile(nr::ToJuceString(fileName));
    juce::TemporaryFile temporary(target);
    bool written = false;
    {
        // The inner block closes the stream before the temporary file replaces the target; Windows
        // does not rename a file that is still open this way.
        juce::FileOutputStream out(temporary.getFile());
        if (out.openedOk())
        {
            written = out.write(jsonText.data(), jsonText.size()) && out.writeByte(0);
            // The stream buffers its output, so a full disk may show up only at the flush. The
            // status is therefore read after it.
            out.flush();
            written = written && out.getStatus().wasOk();
        }
    }
    if (!written || !temporary.overwriteTargetFileWithTemporary())
    {
        dbg_message("ERROR: WriteIdeasCacheJsonFile: cannot write " + target.getFullPathName().toStdString());
        return kResult_NotWriteable;
    }
    return kResult_Success;
}

Result ReadIdeasCacheJson(const std::string& fileName, juce::var& out)
{
    // Cleared first, so no result of an earlier call survives a failure.
    out = juce::var();
    const auto file = CacheFolder().getChildFile(nr::ToJuceString(fileName));
    if (!IsPlainFileName(fileName) || !file.existsAsFile())
        return kResult_NotFound;
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes))
        return kResult_NotReadable;
    return ParseJson(static_cast<const char*>(bytes.getData()), bytes.getSize(), out);
}

// A missing file returns early and leaves revision and *modified as the caller set them. An
// unreadable one goes on with a void json, which yields revision 0 and modified false.
Result ReadCloudIdeaRevision(const std::string& documentFile, bool cloudState, int& revision, bool* modified)
{
    const auto name = IdeaFileBaseName(documentFile) + (cloudState ? "_cloud" : "") + ".json";
    juce::var json;
    const Result result = ReadIdeasCacheJson(name, json);
    if (result == kResult_NotFound)
        return result;
    auto* object = json.getDynamicObject();
    revision = object != nullptr ? static_cast<int>(object->getProperty("Revision")) : 0;
    if (modified != nullptr)
        *modified = object != nullptr && static_cast<bool>(object->getProperty("Modified"));
    return object != nullptr ? kResult_Success : kResult_NotReadable;
}

} // namespace nr
