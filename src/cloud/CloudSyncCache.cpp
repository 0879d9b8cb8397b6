// Cache files of the cloud client: the client idea JSON ("<base>.json"), the cloud state file
// ("<base>_cloud.json") and the pending-sync list ("PendingCloudSync.json" in the data folder).

#include "cloud/CloudSync.h"

#include "cloud/CloudJson.h"
#include "cloud/CloudSyncFiles.h"
#include "database/CachedIdeaFiles.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "foundation/json/JsonReader.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ResultCodes.h"
#include "model/IdeaUuid.h"
#include "model/IdeasCache.h"
#include "model/NRDocument.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace nr
{

namespace
{

juce::File PendingListFile()
{
    return juce::File(ToJuceString(Config().GetDataFolder(true))).getChildFile("PendingCloudSync.json");
}

/** The pending-sync list is shared by every client of this process and by the other programs of the same
    user (standalone and plug-ins). A process-wide recursive mutex orders this process's threads; the
    inter-process lock orders the processes. One lock object for the whole process, because a file lock
    is held per process, not per object. */
class PendingListLock
{
public:
    static PendingListLock& Get()
    {
        static PendingListLock lock;
        return lock;
    }

    /** Both locks, the in-process one first; false when the other process held the list too long. */
    bool Enter()
    {
        mutex.lock();
        if (depth++ == 0 && !interProcess.enter(kTimeoutMs))
        {
            --depth;
            mutex.unlock();
            dbg_message(std::string("ERROR: CloudSync -- the pending-sync list is locked by another program"));
            return false;
        }
        return true;
    }
    void Exit()
    {
        if (--depth == 0)
            interProcess.exit();
        mutex.unlock();
    }

private:
    static constexpr int kTimeoutMs = 10000;
    std::recursive_mutex mutex;
    int depth = 0; // guarded by mutex
    // The lock file lies beside the list it guards, in the user's data folder: an absolute name keeps the
    // framework from putting it in the machine-wide temporary folder, where one file per list would pile up.
    juce::InterProcessLock interProcess{PendingListFile().getFullPathName() + ".lock"};
};

class ScopedPendingListLock
{
public:
    ScopedPendingListLock() : entered(PendingListLock::Get().Enter()) {}
    ~ScopedPendingListLock()
    {
        if (entered)
            PendingListLock::Get().Exit();
    }
    bool Entered() const { return entered; }

private:
    bool entered;
};

/** The cache files below the cache folder matching the pattern, sorted by path so that every run visits
    them in the same order. */
std::vector<juce::File> CacheFiles(const char* pattern)
{
    std::vector<juce::File> files;
    for (const auto& entry : juce::RangedDirectoryIterator(CacheFolder(), true, pattern, juce::File::findFiles))
        files.push_back(entry.getFile());
    std::sort(files.begin(), files.end(),
              [](const juce::File& a, const juce::File& b) { return a.getFullPathName() < b.getFullPathName(); });
    return files;
}

bool SameText(const juce::String& a, const juce::String& b)
{
    return a.equalsIgnoreCase(b);
}

/** What the choice among an idea's cache files goes by. */
CachedIdeaFiles::Facts CacheFacts(const juce::var& json)
{
    CachedIdeaFiles::Facts facts;
    facts.uuid = TextMember(json, "UUID").toStdString();
    facts.state = IntMember(json, "WebApiIdeaState", 0);
    facts.modified = BoolMember(json, "Modified", false);
    facts.revision = IntMember(json, "Revision", 0);
    facts.userId = TextMember(json, "UserId").toStdString();
    facts.userName = TextMember(json, "UserName").toStdString();
    return facts;
}

bool OwnedByCurrentUser(const CachedIdeaFiles::Facts& facts, const juce::String& userId, const juce::String& userName)
{
    if (!facts.userId.empty())
        return SameText(ToJuceString(facts.userId), userId);
    return facts.userName.empty() || SameText(ToJuceString(facts.userName), userName);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------

juce::File CacheFolder()
{
    return juce::File(ToJuceString(Config().GetIdeasCacheFolder()));
}

juce::File IdeasRoot()
{
    return juce::File(ToJuceString(Config().GetIdeasRoot()));
}

std::string FromJuce(const juce::String& text)
{
    return text.toStdString();
}

juce::String FileBase(const juce::String& path)
{
    return ToJuceString(IdeaFileBaseName(path.toStdString()));
}

juce::var ReadJsonFile(const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (!file.existsAsFile() || !file.loadFileAsData(bytes))
        return {};
    // The text ends at the zero byte our writer appends.
    auto size = bytes.getSize();
    const auto* data = static_cast<const char*>(bytes.getData());
    for (std::size_t i = 0; i < size; ++i)
        if (data[i] == '\0')
        {
            size = i;
            break;
        }
    juce::var value;
    juce::String error;
    if (json::Parse(data, size, value, error) != kResult_Success)
        return {};
    return value;
}

juce::String UuidText(const juce::var& object)
{
    const auto text = TextMember(object, "UUID");
    return text.isEmpty() ? juce::String::repeatedString("0", 32) : text;
}

bool OwnedByCurrentUser(const juce::var& json, const juce::String& userId, const juce::String& userName)
{
    const auto fileUserId = TextMember(json, "UserId");
    if (fileUserId.isNotEmpty())
        return SameText(fileUserId, userId);
    const auto fileUserName = TextMember(json, "UserName");
    return fileUserName.isEmpty() || SameText(fileUserName, userName);
}

void CurrentUser(juce::String& userId, juce::String& userName)
{
    userId = {};
    userName = {};
    if (Config().GetApiSessionKey().empty())
        return;
    userId = ToJuceString(Config().GetUserId());
    userName = ToJuceString(Config().GetUsername());
}

bool WriteBytesReplacing(const juce::File& target, const void* data, std::size_t size, bool zeroByte)
{
    if (!target.getParentDirectory().createDirectory().wasOk())
        return false;
    juce::TemporaryFile temporary(target);
    bool written = false;
    {
        juce::FileOutputStream out(temporary.getFile());
        if (out.openedOk())
        {
            written = out.write(data, size) && (!zeroByte || out.writeByte(0));
            out.flush();
            written = written && out.getStatus().wasOk();
        }
    }
    return written && temporary.overwriteTargetFileWithTemporary();
}

// ---------------------------------------------------------------------------------------------------------

Result CloudSync::writeJsonFile(const std::string& fileName, const std::string& jsonText)
{
    if (jsonText.empty())
        return kResult_Success;
    if (!juce::File::isAbsolutePath(ToJuceString(fileName)))
        return WriteIdeasCacheJsonFile(fileName, jsonText);
    const juce::File target(ToJuceString(fileName));
    if (!WriteBytesReplacing(target, jsonText.data(), jsonText.size(), true))
    {
        dbg_message("ERROR: CloudSync::writeJsonFile -- cannot write " + fileName);
        return kResult_NotWriteable;
    }
    return kResult_Success;
}

Result CloudSync::SetCloudIdeaRevision(const std::string& path, bool cloudState, int revision, bool modified)
{
    if (path.empty())
        return kResult_NotFound;
    const auto file = CacheFolder().getChildFile(FileBase(ToJuceString(path)) + (cloudState ? "_cloud" : "") + ".json");
    if (!file.existsAsFile())
        return kResult_NotFound;
    auto json = ReadJsonFile(file);
    auto* object = json.getDynamicObject();
    if (object == nullptr)
        return kResult_NotWriteable;
    object->setProperty("Revision", revision);
    object->setProperty("Modified", modified);
    return writeJsonFile(FromJuce(file.getFullPathName()), FromJuce(juce::JSON::toString(json)));
}

bool CloudSync::regenerateClientIdeaJson(const juce::File& path)
{
    if (path != juce::File() && path.existsAsFile())
        return false;
    const auto base = FileBase(path.getFullPathName());
    if (base.isEmpty())
        return false;
    const auto document = IdeasRoot().getChildFile(base).getChildFile(base + ".nr");
    if (!document.existsAsFile())
        return false;
    // Read into a document of the sync's own that knows no controller: its loading must not reach the live
    // engine or mark the open idea modified from a sync job.
    std::string text;
    if (NRDocument::ReadIdeaJson(nullptr, FromJuce(document.getFullPathName()), text) != kResult_Success)
        return false;
    return writeJsonFile(FromJuce(path.getFullPathName()), text) == kResult_Success && path.existsAsFile();
}

Result CloudSync::loadClientIdeaJson(const juce::File& path, juce::var& json)
{
    json = juce::var();
    if (path == juce::File() || !path.existsAsFile())
    {
        if (!regenerateClientIdeaJson(path))
        {
            dbg_message("ERROR: loadClientIdeaJson: Client JSON '" + FromJuce(path.getFileName()) +
                        "' could not be regenerated, idea will not be uploaded!");
            const auto base = FileBase(path.getFullPathName());
            copyCachedIdeaJson(FromJuce(base + "_cloud"), FromJuce(base));
            return kResult_NotFound;
        }
    }
    json = ReadJsonFile(path);
    return kResult_Success;
}

Result CloudSync::saveCloudIdeasJson(const juce::var& response)
{
    const int result = ReadResult(response);
    if (result != 0)
        return Result(result);
    const auto* ideas = response["Ideas"].getArray();
    if (ideas == nullptr)
        return kResult_Success;
    for (const auto& entry : *ideas)
    {
        const int state = IntMember(entry, "State", 2);
        juce::String text = TextMember(entry, "IdeaJson");
        auto parsed = ParseServiceAnswer(text);
        if (state != 0 && state != 1 && state != 4 && state != 6)
        {
            dbg_message("saveCloudIdeasJson: Skipping idea -- " + FromJuce(TextMember(parsed, "Name")) + " -- " +
                        FromJuce(TextMember(parsed, "FileName")) + " IdeaState: " + std::to_string(state));
            continue;
        }
        // The file is named by the idea: only "<uuid>.nr" of the idea's own UUID names a cache file.
        const auto fileName = TextMember(parsed, "FileName");
        if (!IsIdeaDocumentName(fileName, TextMember(parsed, "UUID")))
        {
            dbg_message("ERROR: saveCloudIdeasJson: Skipping idea with an unsafe file name -- " +
                        FromJuce(fileName.substring(0, 80)));
            continue;
        }
        if (state != 0 && parsed.getDynamicObject() != nullptr)
        {
            parsed.getDynamicObject()->setProperty("WebApiIdeaState", state);
            text = juce::JSON::toString(parsed);
        }
        (void)writeJsonFile(FromJuce(FileBase(fileName) + "_cloud.json"), FromJuce(text));
    }
    return kResult_Success;
}

std::optional<PathList> CloudSync::GetCachedCloudIdeas()
{
    juce::String userId, userName;
    CurrentUser(userId, userName);

    // Only the files changed since they were last read are read.
    auto files = CachedIdeaFiles::Shared().Scan(CacheFolder(), CacheFacts);
    if (!files.complete)
    {
        // The job was asked to stop: what was read is kept for the next start, which then reads only the rest.
        CachedIdeaFiles::Shared().Save();
        return std::nullopt;
    }
    // The files that may stand for an idea. Nearly every file has the user of the file before it: the answer
    // for that user is kept.
    std::vector<std::uint32_t> candidates;
    candidates.reserve(files.list.size());
    std::string_view ownerId, ownerName;
    bool owned = false, ownerKnown = false;
    for (std::size_t i = 0; i < files.list.size(); ++i)
    {
        auto& file = files.list[i];
        if (file.damaged)
        {
            const auto json = setAsideDamagedCacheFile(ToJuceFile(files.Path(file)));
            if (!json.isObject())
                continue;
            files.SetFacts(file, CacheFacts(json));
            ownerKnown = false; // the block may have moved
        }
        if (file.state != 0 && file.state != 4 && file.state != 6)
            continue;
        const std::string_view id = files.Text(file.userId), name = files.Text(file.userName);
        if (!ownerKnown || id != ownerId || name != ownerName)
        {
            CachedIdeaFiles::Facts facts;
            facts.userId = std::string(id);
            facts.userName = std::string(name);
            owned = OwnedByCurrentUser(facts, userId, userName);
            ownerId = id;
            ownerName = name;
            ownerKnown = true;
        }
        if (owned)
            candidates.push_back(static_cast<std::uint32_t>(i));
    }

    // The files of one idea, in order of path: the first marked modified, else the first of the highest
    // revision.
    static const std::string noUuid(32, '0');
    const auto uuidOf = [&files](std::uint32_t i)
    {
        const auto uuid = files.Text(files.list[i].uuid);
        return uuid.empty() ? std::string_view(noUuid) : uuid;
    };
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&uuidOf](std::uint32_t a, std::uint32_t b) { return uuidOf(a) < uuidOf(b); });
    std::vector<std::uint32_t> chosen;
    chosen.reserve(candidates.size());
    for (std::size_t at = 0; at < candidates.size();)
    {
        const std::string_view uuid = uuidOf(candidates[at]);
        std::uint32_t choice = candidates[at];
        int highest = 0;
        for (; at < candidates.size() && uuidOf(candidates[at]) == uuid; ++at)
        {
            const auto& file = files.list[candidates[at]];
            if (choice == std::numeric_limits<std::uint32_t>::max())
                continue; // one marked modified was chosen
            if (file.modified)
            {
                chosen.push_back(candidates[at]);
                choice = std::numeric_limits<std::uint32_t>::max();
            }
            else if (file.revision > highest)
            {
                highest = file.revision;
                choice = candidates[at];
            }
        }
        if (choice != std::numeric_limits<std::uint32_t>::max())
            chosen.push_back(choice);
    }

    // In order of path. The names already lie in the scan's text block: the list takes it over and places each
    // path in it rather than copying 100,000 of them.
    std::sort(chosen.begin(), chosen.end());
    PathList result(std::move(files.folder), std::move(files.texts));
    result.Reserve(chosen.size());
    std::size_t unlisted = 0; // a scan lists each name once, in order: none
    for (const std::uint32_t i : chosen)
        unlisted += result.Add(files.list[i].name.at, files.list[i].name.length) ? 0 : 1;
    if (unlisted > 0)
        dbg_message("ERROR: CloudSync::GetCachedCloudIdeas -- " + std::to_string(unlisted) +
                    " cache files out of order left out");
    return result;
}

std::vector<std::string> CloudSync::TakeSetAsideCacheFiles()
{
    const std::lock_guard<std::mutex> lock(setAsideMutex);
    return std::exchange(setAsideCacheFiles, {});
}

juce::var CloudSync::setAsideDamagedCacheFile(const juce::File& file)
{
    // Kept beside the cache under a name no listing of cache files matches, for whoever looks into it.
    const auto aside = file.getSiblingFile(file.getFileName() + ".damaged").getNonexistentSibling(false);
    if (!file.moveFileTo(aside))
    {
        dbg_message("ERROR: CloudSync -- the cache file " + FromJuce(file.getFullPathName()) +
                    " is not an idea's JSON and cannot be set aside");
        return {};
    }
    dbg_message("ERROR: CloudSync -- the cache file " + FromJuce(file.getFileName()) +
                " is not an idea's JSON; set aside as " + FromJuce(aside.getFileName()));
    {
        const std::lock_guard<std::mutex> lock(setAsideMutex);
        setAsideCacheFiles.push_back(FromJuce(aside.getFullPathName()));
    }
    // The idea's own document wins: its entry is written anew from it. A cloud state comes back with the next
    // sync.
    if (file.getFileName().endsWith("_cloud.json") || !regenerateClientIdeaJson(file))
        return {};
    dbg_message("CloudSync -- " + FromJuce(file.getFileName()) + " was rebuilt from the idea's document");
    return ReadJsonFile(file);
}

void CloudSync::removeStaleCacheFiles()
{
    std::vector<juce::File> stale;
    for (const auto& file : CacheFiles("*.json"))
    {
        if (file.getFileName().contains("_cloud.json"))
            continue;
        const auto base = FileBase(file.getFullPathName());
        if (!IdeasRoot().getChildFile(base).getChildFile(base + ".nr").existsAsFile())
            stale.push_back(file);
    }
    for (const auto& file : stale)
        file.deleteFile();
}

void CloudSync::ClearCloudStateFiles()
{
    for (const auto& file : CacheFiles("*_cloud.json"))
        file.deleteFile();
}

void CloudSync::copyCachedIdeaJson(const std::string& fromBase, const std::string& toBase)
{
    if (fromBase.empty())
        return;
    const auto from = CacheFolder().getChildFile(ToJuceString(fromBase) + ".json");
    const auto to = CacheFolder().getChildFile(ToJuceString(toBase) + ".json");
    if (from.getFullPathName().equalsIgnoreCase(to.getFullPathName()) || !from.existsAsFile())
        return;
    // Copied through a temporary file: the old destination stays until the copy is complete.
    juce::MemoryBlock bytes;
    if (!from.loadFileAsData(bytes) || !WriteBytesReplacing(to, bytes.getData(), bytes.getSize(), false))
        dbg_message("ERROR: CloudSync::copyCachedIdeaJson -- cannot write " + FromJuce(to.getFileName()));
}

bool CloudSync::isIdeaPending(const juce::Uuid& idea, juce::var* list, int* index)
{
    if (index != nullptr)
        *index = -1;
    if (idea.isNull())
        return false;
    const ScopedPendingListLock lock;
    const auto file = PendingListFile();
    if (!file.existsAsFile())
        return false;
    const auto value = ReadJsonFile(file);
    if (list != nullptr)
        *list = value;
    const auto id = ToJuceString(UuidToHex(idea));
    if (const auto* array = value.getArray())
    {
        for (int i = 0; i < array->size(); ++i)
            if (array->getReference(i).isString() && array->getReference(i).toString() == id)
            {
                if (index != nullptr)
                    *index = i;
                return true;
            }
        return false;
    }
    return value.isString() && value.toString() == id;
}

Result CloudSync::setIdeaPending(const juce::Uuid& idea, bool add)
{
    if (idea.isNull())
        return kResult_Param;
    const ScopedPendingListLock lock;
    if (!lock.Entered())
        return kResult_NotWriteable;
    juce::var list;
    int index = -1;
    const bool pending = isIdeaPending(idea, &list, &index);
    if (pending == add)
        return kResult_Success;
    if (add)
    {
        if (!list.isArray())
            list = juce::var(juce::Array<juce::var>());
        list.append(ToJuceString(UuidToHex(idea)));
    }
    else if (list.isArray())
        list.remove(index);
    else
        list = juce::var(juce::Array<juce::var>());
    const auto text = juce::JSON::toString(list).toStdString();
    if (!WriteBytesReplacing(PendingListFile(), text.data(), text.size(), true))
    {
        dbg_message(std::string("ERROR: CloudSync::setIdeaPending -- cannot write PendingCloudSync.json"));
        return kResult_NotWriteable;
    }
    return kResult_Success;
}

} // namespace nr
