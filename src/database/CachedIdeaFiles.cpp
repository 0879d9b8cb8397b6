#include "database/CachedIdeaFiles.h"

#include "database/IdeaDatabase.h"
#include "foundation/basics/BackgroundJobs.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/LargePages.h"
#include "foundation/json/JsonReader.h"
#include "interfaces/ResultCodes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <limits>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nr
{

namespace
{

/** The index file's first line; what follows is binary (IndexHead, the entries, the folders, their texts). A program
   that knows another version, or none, finds no index in it and reads every file. */
constexpr std::string_view kIndexHeader = "NorvaneIdeasCacheIndex 2\n";
constexpr std::uint32_t kByteOrder = 0x01020304;
/** A file modified this recently before a scan may be rewritten within the same clock tick: not remembered. */
constexpr std::int64_t kSettleNs = 2'000'000'000;
/** How many files a scan looks at between its checks for a stop: a file read costs tens of microseconds. */
constexpr std::size_t kStopCheckEvery = 64;
/** An idea's metadata is an object with one array inside; nothing deeper is an idea. */
constexpr int kDeepestIdeaJson = 32;
/** A file whose facts hold a longer text is read at every scan rather than kept: the texts stay small. */
constexpr std::size_t kLongestKeptText = 1024;

constexpr std::uint32_t kFlagModified = 1;
constexpr std::uint32_t kFlagIdea = 2;
constexpr std::uint32_t kFlagRowFields = 4;
constexpr std::uint32_t kFlagRemember = 8; // the stamp may be trusted and the facts are kept
constexpr std::uint32_t kFlagNew = 16;     // in memory: added by the scan under way
constexpr std::uint32_t kFlagGone = 32;    // in memory: to be dropped at the end of the scan
constexpr std::uint32_t kSavedFlags = kFlagModified | kFlagIdea | kFlagRowFields | kFlagRemember;
/** A listed file's length that marks it as a known entry's (no listed name is as long); a stamp place for none. */
constexpr std::uint32_t kKnown = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kNoStamp = std::numeric_limits<std::uint32_t>::max();

/** What follows the index's first line. Every field has a fixed width and no padding lies between them. */
struct IndexHead
{
    std::uint32_t byteOrder = kByteOrder;
    std::uint32_t entrySize = 0;
    std::uint64_t entryCount = 0;
    std::uint64_t textBytes = 0;
    std::uint64_t pathsHash = 0;
    std::uint32_t stampAt = 0; // the reconciliation's library stamp in the texts
    std::uint32_t stampLength = 0;
    std::uint32_t reconciledKnown = 0;
    std::uint32_t folderCount = 0;
    std::uint64_t checksum = 0; // Checksum of the head (this field zero), the entries, the folders and the texts
};
static_assert(sizeof(IndexHead) == 56, "the index head has no padding");

/** A folder record as the index holds it. */
struct StoredFolder
{
    std::uint32_t pathAt = 0; // the path below the folder in the texts
    std::uint32_t pathLength = 0;
    std::uint32_t trusted = 0;
    std::uint32_t unused = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
};
static_assert(sizeof(StoredFolder) == 48, "a stored folder has no padding");

/** The folder part of a name below the folder, with its trailing separator ("" for the folder itself). */
std::string_view FolderOf(std::string_view name)
{
    const auto slash = name.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1);
}

/** A 64-bit hash over words, to tell a damaged or cut index: not for security. */
void Checksum(std::uint64_t& hash, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8)
    {
        std::uint64_t word;
        std::memcpy(&word, bytes + at, 8);
        hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
        hash ^= hash >> 29;
    }
    for (; at < size; ++at)
        hash = (hash ^ bytes[at]) * 0x100000001b3ull;
    hash = (hash ^ size) * 0x9E3779B97F4A7C15ull;
}

std::int64_t NsOf(const timespec& t)
{
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::int64_t NowNs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

bool EndsWithJson(std::string_view name)
{
    return name.size() >= 5 && name.compare(name.size() - 5, 5, ".json") == 0;
}

void MixBytes(std::uint64_t& hash, const void* data, std::size_t size)
{
    // FNV-1a.
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 0x100000001b3ull;
}

void MixLength(std::uint64_t& hash, std::uint64_t length)
{
    for (int i = 0; i < 8; ++i)
        hash = (hash ^ ((length >> (8 * i)) & 0xff)) * 0x100000001b3ull;
}

void Mix(std::uint64_t& hash, const void* data, std::size_t size)
{
    // The bytes, then their length, so that fields cannot run into one another.
    MixBytes(hash, data, size);
    MixLength(hash, size);
}

void MixText(std::uint64_t& hash, const std::string& text)
{
    Mix(hash, text.data(), text.size());
}

template <typename T> void MixValue(std::uint64_t& hash, const T& value)
{
    Mix(hash, &value, sizeof value);
}

} // namespace

bool CachedIdeaFiles::MappedIndex::Map(int fd, std::size_t bytes)
{
    Release();
    // A block of this process's own, read from the file: what another program later does to the file (cut it,
    // write into it) cannot reach it, where pages mapped from the file itself would follow the file or fault.
    // Advised for large pages, so that its megabytes cost a few page faults rather than one per 4 KB.
    void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED)
        return false;
    AdviseLargePages(at, bytes);
    auto* into = static_cast<unsigned char*>(at);
    std::size_t done = 0;
    while (done < bytes)
    {
        const ssize_t got = ::pread(fd, into + done, bytes - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            ::munmap(at, bytes); // an error, or a file shorter than it said: no index
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    data = into;
    size = bytes;
    writable = true;
    return true;
}

bool CachedIdeaFiles::MappedIndex::MakeWritable()
{
    return writable && data != nullptr;
}

void CachedIdeaFiles::MappedIndex::Release()
{
    if (data != nullptr)
        ::munmap(data, size);
    data = nullptr;
    size = 0;
}

CachedIdeaFiles::Entry CachedIdeaFiles::EntryList::operator[](std::size_t i) const
{
    if (mapped == nullptr)
        return owned[i];
    Entry entry;
    std::memcpy(&entry, mapped + i * sizeof(Entry), sizeof(Entry));
    return entry;
}

void CachedIdeaFiles::EntryList::Set(std::size_t i, const Entry& entry)
{
    if (mapped != nullptr && !index->MakeWritable())
        (void)Own();
    if (mapped == nullptr)
        owned[i] = entry;
    else
        std::memcpy(mapped + i * sizeof(Entry), &entry, sizeof(Entry));
}

std::vector<CachedIdeaFiles::Entry>& CachedIdeaFiles::EntryList::Own()
{
    if (mapped != nullptr)
    {
        owned.resize(mappedCount);
        if (mappedCount > 0)
            std::memcpy(owned.data(), mapped, mappedCount * sizeof(Entry));
        mapped = nullptr;
        mappedCount = 0;
    }
    return owned;
}

void CachedIdeaFiles::EntryList::Use(MappedIndex& from, unsigned char* data, std::size_t count)
{
    owned = {};
    index = &from;
    mapped = data;
    mappedCount = count;
}

void CachedIdeaFiles::EntryList::Assign(std::vector<Entry> list)
{
    mapped = nullptr;
    mappedCount = 0;
    owned = std::move(list);
}

void CachedIdeaFiles::EntryList::Clear()
{
    Assign({});
}

CachedIdeaFiles& CachedIdeaFiles::Shared()
{
    static CachedIdeaFiles files;
    return files;
}

juce::File CachedIdeaFiles::IndexFileFor(const juce::File& folder)
{
    return folder.getSiblingFile(folder.getFileName() + ".index");
}

std::uint64_t CachedIdeaFiles::Fingerprint(const IdeaInfo& info)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    MixText(hash, info.uuid);
    MixText(hash, info.name);
    MixText(hash, info.filename);
    MixText(hash, info.notes);
    MixValue(hash, info.color);
    MixValue(hash, info.track_count);
    // Doubles by their bits: the library stores them exactly. A NaN, which equals nothing, gets a fingerprint
    // no stored row can match.
    if (info.duration != info.duration || info.tempo != info.tempo)
        return 0;
    const double duration = info.duration == 0.0 ? 0.0 : info.duration; // -0.0 == 0.0
    const double tempo = info.tempo == 0.0 ? 0.0 : info.tempo;
    MixValue(hash, duration);
    MixValue(hash, tempo);
    MixValue(hash, info.time_sig_top);
    MixValue(hash, info.time_sig_bottom);
    MixValue(hash, info.mod_time);
    MixValue(hash, info.creation_time);
    MixValue(hash, info.times_saved);
    MixText(hash, info.icon);
    const std::uint64_t tagCount = info.tags.size();
    MixValue(hash, tagCount);
    for (const auto& tag : info.tags)
        MixText(hash, tag);
    return hash == 0 ? 1 : hash;
}

void CachedIdeaFiles::UseFolder(const juce::File& newFolder)
{
    if (newFolder == folder && !folderPrefix.empty())
        return;
    folder = newFolder;
    folderPrefix = folder.getFullPathName().toStdString() + "/";
    entries.Clear();
    mappedTexts = {};
    texts.clear();
    index.Release();
    readRecords.clear();
    scannedFolders.clear();
    folderRecords.clear();
    reconciled = Reconciled();
    savedMark.clear();
    changed = false;
    Load();
}

bool CachedIdeaFiles::AddText(std::string_view text, Span& span)
{
    if (TextBytes() > std::numeric_limits<std::uint32_t>::max() ||
        text.size() > std::numeric_limits<std::uint32_t>::max() - TextBytes())
        return false;
    span.at = static_cast<std::uint32_t>(TextBytes());
    span.length = static_cast<std::uint32_t>(text.size());
    texts.append(text);
    return true;
}

std::size_t CachedIdeaFiles::Find(std::string_view name) const
{
    std::size_t low = 0, high = entries.Size();
    while (low < high)
    {
        const std::size_t middle = low + (high - low) / 2;
        if (Text(entries[middle].name) < name)
            low = middle + 1;
        else
            high = middle;
    }
    return low < entries.Size() && Text(entries[low].name) == name ? low : entries.Size();
}

void CachedIdeaFiles::ReleaseUnusedIndex()
{
    if (!entries.InPlace() && mappedTexts.empty())
        index.Release();
}

void CachedIdeaFiles::CompactTexts()
{
    std::string kept;
    kept.reserve(entries.Size() * 48);
    const auto add = [&kept](std::string_view text)
    {
        const Span span{static_cast<std::uint32_t>(kept.size()), static_cast<std::uint32_t>(text.size())};
        kept.append(text);
        return span;
    };
    // The uuid is mostly the start of the file's name, the record's uuid the same, and the user the same as in
    // the file before: each is kept once.
    std::string_view lastUserId, lastUserName;
    Span lastUserIdSpan, lastUserNameSpan;
    for (auto& e : entries.Own())
    {
        const std::string_view name = Text(e.name), uuid = Text(e.uuid), recordUuid = Text(e.recordUuid);
        const std::string_view userId = Text(e.userId), userName = Text(e.userName);
        e.name = add(name);
        if ((e.flags & kFlagRemember) == 0)
        {
            e.uuid = e.userId = e.userName = e.recordUuid = Span();
            continue;
        }
        e.uuid = !uuid.empty() && name.substr(0, uuid.size()) == uuid
                     ? Span{e.name.at, static_cast<std::uint32_t>(uuid.size())}
                     : add(uuid);
        e.recordUuid = recordUuid == uuid ? e.uuid : add(recordUuid);
        if (userId != lastUserId)
        {
            lastUserIdSpan = add(userId);
            lastUserId = userId;
        }
        e.userId = lastUserIdSpan;
        if (userName != lastUserName)
        {
            lastUserNameSpan = add(userName);
            lastUserName = userName;
        }
        e.userName = lastUserNameSpan;
    }
    texts = std::move(kept);
    mappedTexts = {};
    ReleaseUnusedIndex();
}

void CachedIdeaFiles::Load()
{
    const std::string path = IndexFileFor(folder).getFullPathName().toStdString();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st
    {
    };
    IndexHead head;
    const std::uint64_t fixed = kIndexHeader.size() + sizeof head;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) >= fixed &&
              static_cast<std::uint64_t>(st.st_size) <= std::numeric_limits<std::size_t>::max() &&
              index.Map(fd, static_cast<std::size_t>(st.st_size));
    ::close(fd);
    const unsigned char* at = index.Data();
    ok = ok && std::string_view(reinterpret_cast<const char*>(at), kIndexHeader.size()) == kIndexHeader;
    if (ok)
        std::memcpy(&head, at + kIndexHeader.size(), sizeof head);
    ok = ok && head.byteOrder == kByteOrder && head.entrySize == sizeof(Entry);
    // The sizes must add up to the file's before anything is placed by them.
    const std::uint64_t rest = ok ? static_cast<std::uint64_t>(st.st_size) - fixed : 0;
    ok = ok && head.entryCount <= rest / sizeof(Entry) &&
         head.folderCount <= (rest - head.entryCount * sizeof(Entry)) / sizeof(StoredFolder) &&
         head.textBytes == rest - head.entryCount * sizeof(Entry) - head.folderCount * sizeof(StoredFolder) &&
         head.textBytes <= std::numeric_limits<std::uint32_t>::max();
    std::vector<StoredFolder> stored;
    if (ok)
    {
        // The entries and texts (some 12 MB and 5 MB at 100,000 ideas) are used where they lie.
        unsigned char* placed = index.Data() + fixed;
        entries.Use(index, placed, static_cast<std::size_t>(head.entryCount));
        placed += head.entryCount * sizeof(Entry);
        stored.resize(head.folderCount);
        if (!stored.empty())
            std::memcpy(stored.data(), placed, stored.size() * sizeof(StoredFolder));
        placed += head.folderCount * sizeof(StoredFolder);
        mappedTexts = std::string_view(reinterpret_cast<const char*>(placed), static_cast<std::size_t>(head.textBytes));
        texts.clear();

        IndexHead unsummed = head;
        unsummed.checksum = 0;
        std::uint64_t sum = 0xcbf29ce484222325ull;
        Checksum(sum, &unsummed, sizeof unsummed);
        Checksum(sum, entries.Bytes(), entries.Size() * sizeof(Entry));
        Checksum(sum, stored.data(), stored.size() * sizeof(StoredFolder));
        Checksum(sum, mappedTexts.data(), mappedTexts.size());
        ok = sum == head.checksum;
    }
    // Every span inside the texts, the names in order and each once: else the index is not used at all.
    const auto inside = [this](const Span& s) { return std::uint64_t(s.at) + s.length <= TextBytes(); };
    std::string_view lastName;
    for (std::size_t i = 0; ok && i < entries.Size(); ++i)
    {
        const Entry e = entries[i];
        ok = inside(e.name) && inside(e.uuid) && inside(e.userId) && inside(e.userName) && inside(e.recordUuid) &&
             (e.flags & ~kSavedFlags) == 0 && (i == 0 || lastName < Text(e.name));
        lastName = ok ? Text(e.name) : std::string_view();
    }
    ok = ok && (head.reconciledKnown == 0 || inside(Span{head.stampAt, head.stampLength}));
    for (const auto& f : stored)
    {
        ok = ok && inside(Span{f.pathAt, f.pathLength});
        if (ok)
            folderRecords.push_back({std::string(Text(Span{f.pathAt, f.pathLength})), f.device, f.inode, f.modifiedNs,
                                     f.changedNs, f.trusted != 0});
    }
    if (!ok)
    {
        entries.Clear();
        mappedTexts = {};
        texts.clear();
        index.Release();
        folderRecords.clear();
        dbg_message("CachedIdeaFiles::Load -- " + path + " is not an index this program can read: every file is read");
        return;
    }
    if (head.reconciledKnown != 0)
    {
        reconciled.known = true;
        reconciled.libraryStamp = std::string(Text(Span{head.stampAt, head.stampLength}));
        reconciled.pathsHash = head.pathsHash;
        reconciled.scanChanges = scanChanges;
        savedMark = ReconciledMark();
    }
}

void CachedIdeaFiles::Save()
{
    const std::lock_guard<std::mutex> lock(mutex);
    readRecords.clear();
    const std::string mark = ReconciledMark();
    if ((!changed && mark == savedMark) || folderPrefix.empty())
        return;
    CompactTexts(); // the entries and texts are this object's own from here on
    const std::vector<Entry>& list = entries.Own();
    IndexHead head;
    head.entrySize = sizeof(Entry);
    if (!mark.empty())
    {
        Span stamp;
        if (AddText(reconciled.libraryStamp, stamp))
        {
            head.reconciledKnown = 1;
            head.pathsHash = reconciled.pathsHash;
            head.stampAt = stamp.at;
            head.stampLength = stamp.length;
        }
    }
    // Only what may be trusted at the next start is kept; the rest is read again there, and its folder listed.
    for (const auto& e : list)
        if ((e.flags & kFlagRemember) == 0)
            Untrust(Text(e.name));
    std::vector<StoredFolder> stored;
    for (const auto& f : folderRecords)
    {
        Span path;
        if (!AddText(f.relative, path))
            continue; // not kept: its folder is listed
        stored.push_back({path.at, path.length, f.trusted ? 1u : 0u, 0, f.device, f.inode, f.modifiedNs, f.changedNs});
    }
    head.folderCount = static_cast<std::uint32_t>(stored.size());
    std::vector<Entry> kept;
    const bool all =
        std::all_of(list.begin(), list.end(), [](const Entry& e) { return (e.flags & kFlagRemember) != 0; });
    if (!all)
        std::copy_if(list.begin(), list.end(), std::back_inserter(kept),
                     [](const Entry& e) { return (e.flags & kFlagRemember) != 0; });
    const std::vector<Entry>& saved = all ? list : kept;
    head.entryCount = saved.size();
    head.textBytes = texts.size();
    std::uint64_t sum = 0xcbf29ce484222325ull;
    Checksum(sum, &head, sizeof head);
    Checksum(sum, saved.data(), saved.size() * sizeof(Entry));
    Checksum(sum, stored.data(), stored.size() * sizeof(StoredFolder));
    Checksum(sum, texts.data(), texts.size());
    head.checksum = sum;

    // Written whole or not at all: a reader sees the old index or the new one.
    const juce::File indexFile = IndexFileFor(folder);
    juce::TemporaryFile temporary(indexFile);
    bool written = false;
    {
        juce::FileOutputStream out(temporary.getFile());
        if (out.openedOk())
        {
            // An empty part is not handed on: an empty array has no data to point at.
            const auto put = [&out](const void* data, std::size_t size) { return size == 0 || out.write(data, size); };
            written = put(kIndexHeader.data(), kIndexHeader.size()) && put(&head, sizeof head) &&
                      put(saved.data(), saved.size() * sizeof(Entry)) &&
                      put(stored.data(), stored.size() * sizeof(StoredFolder)) && put(texts.data(), texts.size());
            out.flush();
            written = written && out.getStatus().wasOk();
        }
    }
    if (written && temporary.overwriteTargetFileWithTemporary())
    {
        changed = false;
        savedMark = mark;
    }
    else
        dbg_message("ERROR: CachedIdeaFiles::Save -- cannot write " + indexFile.getFullPathName().toStdString());
}

bool CachedIdeaFiles::ReadEntry(const std::string& path, const Stamp& stamp, Entry& entry, Facts& facts,
                                IdeaInfo* record, FactsReader factsOf)
{
    juce::MemoryBlock bytes;
    if (!juce::File(juce::String::fromUTF8(path.c_str())).loadFileAsData(bytes))
        return false;
    // The text ends at the zero byte our writer appends.
    const auto* data = static_cast<const char*>(bytes.getData());
    const auto* zero = static_cast<const char*>(std::memchr(data, 0, bytes.getSize()));
    const std::size_t size = zero != nullptr ? std::size_t(zero - data) : bytes.getSize();
    json::Limits limits;
    limits.maxDepth = kDeepestIdeaJson;
    juce::var json;
    juce::String error;
    if (json::Parse(data, size, json, error, limits) != kResult_Success || !json.isObject())
        return false;
    Entry fresh;
    fresh.name = entry.name;
    fresh.inode = stamp.inode;
    fresh.size = stamp.size;
    fresh.modifiedNs = stamp.modifiedNs;
    // What the cloud client would choose by is known only from its reader.
    bool remember = stamp.inode != 0 && stamp.modifiedNs < scanStartNs - kSettleNs && factsOf != nullptr;
    Facts found;
    if (factsOf != nullptr)
        found = factsOf(json);
    IdeaInfo info;
    if (IdeaDatabase::RecordFromJson(json, IdeaDatabase::JsonDefaults::Reconcile, info))
    {
        fresh.flags |= kFlagIdea | (IdeaDatabase::HasRowFields(json) ? kFlagRowFields : 0);
        fresh.fingerprint = Fingerprint(info);
    }
    if (found.modified)
        fresh.flags |= kFlagModified;
    fresh.state = found.state;
    fresh.revision = found.revision;
    for (const std::string* text : {&found.uuid, &found.userId, &found.userName, &info.uuid})
        remember = remember && text->size() <= kLongestKeptText;
    remember = remember && AddText(found.uuid, fresh.uuid) && AddText(found.userId, fresh.userId) &&
               AddText(found.userName, fresh.userName) && AddText(info.uuid, fresh.recordUuid);
    if (remember)
        fresh.flags |= kFlagRemember;
    else
        fresh.uuid = fresh.userId = fresh.userName = fresh.recordUuid = Span();
    if (record != nullptr && (fresh.flags & kFlagIdea) != 0)
        *record = std::move(info);
    facts = std::move(found);
    entry = fresh;
    return true;
}

std::string CachedIdeaFiles::Files::Path(const File& file) const
{
    std::string path;
    path.reserve(folder.size() + file.name.length);
    return path.append(folder).append(Text(file.name));
}

CachedIdeaFiles::Span CachedIdeaFiles::Files::Add(std::string_view text)
{
    const Span span{static_cast<std::uint32_t>(texts.size()), static_cast<std::uint32_t>(text.size())};
    texts.append(text);
    return span;
}

void CachedIdeaFiles::Files::SetFacts(File& file, const Facts& facts)
{
    file.state = facts.state;
    file.revision = facts.revision;
    file.modified = facts.modified;
    SetFacts(file, facts.uuid, facts.userId, facts.userName);
}

void CachedIdeaFiles::Files::SetFacts(File& file, std::string_view uuid, std::string_view userId,
                                      std::string_view userName)
{
    // Each comparison is made before anything is added: an addition may move the block.
    if (!uuid.empty() && Text(file.name).substr(0, uuid.size()) == uuid)
        file.uuid = Span{file.name.at, static_cast<std::uint32_t>(uuid.size())};
    else
        file.uuid = Add(uuid);
    const File* before = list.empty() ? nullptr : &list.back();
    if (before != nullptr && Text(before->userId) == userId)
        file.userId = before->userId;
    else
        file.userId = Add(userId);
    if (before != nullptr && Text(before->userName) == userName)
        file.userName = before->userName;
    else
        file.userName = Add(userName);
}

CachedIdeaFiles::Files CachedIdeaFiles::Scan(const juce::File& scanned, FactsReader factsOf)
{
    const std::lock_guard<std::mutex> lock(mutex);
    UseFolder(scanned);
    readRecords.clear();
    lastFactsOf = factsOf;
    scanStartNs = NowNs();

    // The names below the folder, one folder open at a time, in one text: a listing of 100,000 files costs no
    // allocation per name. A name ends with a zero byte, so it can be handed to the system as it is. A folder
    // unchanged since it was listed holds the names known from then: they are not listed again.
    // Twelve bytes a file: the rare stamps taken while listing lie beside them.
    struct Listed
    {
        std::uint32_t at = 0; // in names, or with known the entry's place
        std::uint32_t length = 0;
        std::uint32_t stamp = kNoStamp; // in stamps: taken while listing (a link, or a file system giving no kinds)
    };
    std::string names;
    std::vector<Listed> listed;
    std::vector<Stamp> stamps;
    ReserveInLargePages(listed, entries.Size() + 64);
    scannedFolders.clear();
    std::vector<FolderRecord> before = std::move(folderRecords);
    folderRecords.clear();
    listedFolders = 0;
    std::vector<std::string> unchanged; // folders whose names are the known ones
    const int root = ::open(folderPrefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const auto stampOf = [](const struct stat& st)
    {
        Stamp stamp;
        stamp.inode = static_cast<std::uint64_t>(st.st_ino);
        stamp.size = static_cast<std::int64_t>(st.st_size);
        stamp.modifiedNs = NsOf(st.st_mtim);
        return stamp;
    };
    std::vector<std::string> folders;
    if (root >= 0)
        folders.emplace_back();
    while (!folders.empty())
    {
        const std::string relative = std::move(folders.back());
        folders.pop_back();
        FolderRecord record;
        record.relative = relative;
        const int fd = relative.empty() ? ::fcntl(root, F_DUPFD_CLOEXEC, 0)
                                        : ::openat(root, relative.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (dir == nullptr)
        {
            if (fd >= 0)
                ::close(fd);
            folderRecords.push_back(record); // looked for again at the next scan
            continue;
        }
        // Taken before the listing: a file added, replaced or removed while or after it is listed shows later.
        const std::string path = folderPrefix + relative;
        struct stat folderStat
        {
        };
        if (::fstat(fd, &folderStat) == 0)
        {
            record.device = static_cast<std::uint64_t>(folderStat.st_dev);
            record.inode = static_cast<std::uint64_t>(folderStat.st_ino);
            record.modifiedNs = NsOf(folderStat.st_mtim);
            record.changedNs = NsOf(folderStat.st_ctim);
            // Adding, removing or renaming a name sets both times to the clock's tick: a folder changed in the
            // last seconds may change again within the same tick, after this listing, and keep its stamp. The
            // status-change time counts too, since a writer may set the modification time back after a change.
            record.trusted = record.modifiedNs < scanStartNs - kSettleNs && record.changedNs < scanStartNs - kSettleNs;
            scannedFolders.push_back({path, record.inode, record.modifiedNs, record.changedNs});
        }
        else
            scannedFolders.push_back({path, 0, -1, -1}); // never matches: a later check finds it changed
        const auto was = std::find_if(before.begin(), before.end(),
                                      [&relative](const FolderRecord& r) { return r.relative == relative; });
        if (record.trusted && was != before.end() && was->trusted && was->device == record.device &&
            was->inode == record.inode && was->modifiedNs == record.modifiedNs && was->changedNs == record.changedNs)
        {
            // The same names as when it was listed; its folders are those found then.
            ::closedir(dir);
            unchanged.push_back(relative);
            for (const auto& child : before)
                if (child.relative.size() > relative.size() &&
                    child.relative.compare(0, relative.size(), relative) == 0 &&
                    FolderOf(std::string_view(child.relative).substr(0, child.relative.size() - 1)) == relative)
                    folders.push_back(child.relative);
            folderRecords.push_back(record);
            continue;
        }
        ++listedFolders;
        while (const dirent* item = ::readdir(dir))
        {
            const std::string_view name(item->d_name);
            if (name == "." || name == "..")
                continue;
            Listed file;
            unsigned char type = item->d_type;
            if (type == DT_LNK || type == DT_UNKNOWN)
            {
                // Followed, as the kind of what it names decides. What a link names may change without its
                // folder: such a folder is listed at every scan.
                record.trusted = false;
                struct stat st
                {
                };
                if (::fstatat(fd, item->d_name, &st, 0) != 0)
                    continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
                file.stamp = static_cast<std::uint32_t>(stamps.size());
                stamps.push_back(stampOf(st));
            }
            if (type == DT_DIR)
            {
                if (name[0] != '.') // JUCE's listing leaves hidden folders out too
                    folders.push_back(relative + item->d_name + "/");
                continue;
            }
            if (type != DT_REG || !EndsWithJson(name))
                continue;
            if (names.size() + relative.size() + name.size() + 1 > std::numeric_limits<std::uint32_t>::max())
            {
                record.trusted = false;
                break; // beyond any real cache: the rest of this folder is left out
            }
            file.at = static_cast<std::uint32_t>(names.size());
            file.length = static_cast<std::uint32_t>(relative.size() + name.size());
            names.append(relative).append(name).push_back('\0');
            listed.push_back(file);
        }
        ::closedir(dir);
        folderRecords.push_back(record);
    }
    for (std::size_t i = 0; !unchanged.empty() && i < entries.Size(); ++i)
    {
        const std::string_view folderOfName = FolderOf(Text(entries[i].name));
        if (std::find(unchanged.begin(), unchanged.end(), folderOfName) != unchanged.end())
        {
            Listed file;
            file.at = static_cast<std::uint32_t>(i);
            file.length = kKnown;
            listed.push_back(file);
        }
    }
    const auto nameOf = [&](const Listed& l)
    { return l.length == kKnown ? Text(entries[l.at].name) : std::string_view(names.data() + l.at, l.length); };
    if (listedFolders > 0)
        std::sort(listed.begin(), listed.end(),
                  [&](const Listed& a, const Listed& b) { return nameOf(a) < nameOf(b); });

    // The listing against what is known, both in order of name. Nearly always the names are the same and what is
    // known is used in place.
    bool forgotten = false;
    bool sameNames = listed.size() == entries.Size();
    for (std::size_t i = 0; sameNames && i < listed.size(); ++i)
        sameNames = nameOf(listed[i]) == Text(entries[i].name);
    if (!sameNames)
    {
        std::vector<Entry> merged;
        merged.reserve(listed.size());
        std::size_t known = 0;
        for (const auto& l : listed)
        {
            const std::string_view name = nameOf(l);
            while (known < entries.Size() && Text(entries[known].name) < name)
            {
                ++known; // gone
                forgotten = true;
            }
            if (known < entries.Size() && Text(entries[known].name) == name)
            {
                merged.push_back(entries[known++]);
                continue;
            }
            Entry fresh;
            fresh.flags = kFlagNew;
            if (!AddText(name, fresh.name))
                fresh.flags |= kFlagGone; // beyond any real cache: not listed
            merged.push_back(fresh);
        }
        forgotten = forgotten || known < entries.Size();
        entries.Assign(std::move(merged));
    }

    Files files;
    files.folder = folderPrefix;
    ReserveInLargePages(files.list, listed.size());
    files.texts.reserve(listed.size() * 48);
    AdviseLargePages(files.texts.data(), files.texts.capacity());
    std::size_t read = 0;
    std::string scratch;
    for (std::size_t i = 0; i < listed.size(); ++i)
    {
        // A first scan of a large cache reads every file, for seconds: a job asked to stop (the program quits)
        // ends here. The entries not looked at yet are not remembered, so the next scan reads them.
        if (i % kStopCheckEvery == 0 && BackgroundJob::CurrentShouldStop())
        {
            files.complete = false;
            break;
        }
        Entry e = entries[i];
        if ((e.flags & kFlagGone) != 0)
            continue;
        const Listed& l = listed[i];
        Stamp stamp = l.stamp != kNoStamp ? stamps[l.stamp] : Stamp();
        struct stat st
        {
        };
        if (l.stamp == kNoStamp)
        {
            const char* name = names.data() + l.at;
            if (l.length == kKnown)
            {
                scratch.assign(Text(e.name));
                name = scratch.c_str();
            }
            if (::fstatat(root, name, &st, 0) != 0 || !S_ISREG(st.st_mode))
            {
                e.flags |= kFlagGone; // gone since it was listed
                entries.Set(i, e);
                continue;
            }
            stamp = stampOf(st);
        }
        File file;
        file.name = files.Add(Text(e.name));
        if ((e.flags & kFlagRemember) != 0 && e.Is(stamp))
        {
            file.state = e.state;
            file.revision = e.revision;
            file.modified = (e.flags & kFlagModified) != 0;
            files.SetFacts(file, Text(e.uuid), Text(e.userId), Text(e.userName));
        }
        else
        {
            ++read;
            IdeaInfo record;
            Facts facts;
            const std::string path = files.Path(file);
            if (ReadEntry(path, stamp, e, facts, &record, factsOf))
            {
                files.SetFacts(file, facts);
                if ((e.flags & kFlagIdea) != 0)
                    readRecords.emplace(path, std::move(record));
                changed = true;
            }
            else
            {
                file.damaged = true;
                forgotten = forgotten || (e.flags & kFlagNew) == 0;
                e.flags |= kFlagGone;
            }
            entries.Set(i, e);
        }
        files.list.push_back(file);
    }
    if (root >= 0)
        ::close(root);
    // Files that are gone, or are no idea's JSON, are forgotten; their folders are listed at the next scan, as
    // are those of files not to be remembered.
    bool anyGone = false, anyNew = false;
    for (std::size_t i = 0; i < entries.Size(); ++i)
    {
        const Entry e = entries[i];
        anyGone = anyGone || (e.flags & kFlagGone) != 0;
        anyNew = anyNew || (e.flags & kFlagNew) != 0;
        if ((e.flags & kFlagGone) != 0 || (e.flags & kFlagRemember) == 0)
            Untrust(Text(e.name));
    }
    // Nearly always nothing is gone or new: the entries then stay where they lie, untouched.
    if (anyGone || anyNew)
    {
        auto& list = entries.Own();
        list.erase(std::remove_if(list.begin(), list.end(), [](const Entry& e) { return (e.flags & kFlagGone) != 0; }),
                   list.end());
        for (auto& e : list)
            e.flags &= ~kFlagNew;
    }
    forgotten = forgotten || anyGone;
    ReleaseUnusedIndex();
    const auto sameRecord = [](const FolderRecord& a, const FolderRecord& b)
    {
        return a.relative == b.relative && a.device == b.device && a.inode == b.inode && a.modifiedNs == b.modifiedNs &&
               a.changedNs == b.changedNs && a.trusted == b.trusted;
    };
    if (forgotten || !std::equal(before.begin(), before.end(), folderRecords.begin(), folderRecords.end(), sameRecord))
        changed = true;
    if (read > 0 || forgotten)
        ++scanChanges;
    if (!files.complete)
        dbg_message("CachedIdeaFiles::Scan -- stopped after " + std::to_string(files.list.size()) + " of " +
                    std::to_string(listed.size()) + " cache files, " + std::to_string(read) + " read");
    else if (read > 0)
        dbg_message("CachedIdeaFiles::Scan -- " + std::to_string(files.list.size()) + " cache files, " +
                    std::to_string(read) + " read (new or changed), " + std::to_string(listedFolders) + " of " +
                    std::to_string(folderRecords.size()) + " folders listed");
    return files;
}

void CachedIdeaFiles::Untrust(std::string_view name)
{
    const std::string_view folderOfName = FolderOf(name);
    for (auto& record : folderRecords)
        if (record.relative == folderOfName)
            record.trusted = false;
}

std::size_t CachedIdeaFiles::ListedFolders()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return listedFolders;
}

std::string CachedIdeaFiles::ReconciledMark() const
{
    // Kept only while no scan has found a change since it was noted.
    if (!reconciled.known || reconciled.scanChanges != scanChanges)
        return {};
    return reconciled.libraryStamp + "\t" + std::to_string(reconciled.pathsHash);
}

std::uint64_t CachedIdeaFiles::ScanChanges()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return scanChanges;
}

bool CachedIdeaFiles::ReconciledAsBefore(const std::string& libraryStamp, std::uint64_t pathsHash)
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (!reconciled.known || reconciled.scanChanges != scanChanges || reconciled.libraryStamp != libraryStamp ||
        libraryStamp.empty() || reconciled.pathsHash != pathsHash || scannedFolders.empty())
        return false;
    for (const auto& listed : scannedFolders)
    {
        struct stat st
        {
        };
        if (::stat(listed.path.c_str(), &st) != 0)
            return false;
        const FolderStamp now{listed.path, static_cast<std::uint64_t>(st.st_ino), NsOf(st.st_mtim), NsOf(st.st_ctim)};
        if (!(now == listed))
            return false;
    }
    return true;
}

void CachedIdeaFiles::SetReconciled(const std::string& libraryStamp, std::uint64_t pathsHash,
                                    std::uint64_t changesBefore)
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (changesBefore != scanChanges || libraryStamp.empty())
        return; // a scan found a change this reconciliation did not see
    reconciled.known = true;
    reconciled.libraryStamp = libraryStamp;
    reconciled.pathsHash = pathsHash;
    reconciled.scanChanges = scanChanges;
}

void CachedIdeaFiles::ForgetReconciled()
{
    const std::lock_guard<std::mutex> lock(mutex);
    reconciled = Reconciled();
}

std::uint64_t CachedIdeaFiles::HashPaths(const PathList& paths)
{
    // Each full path as one text: its prefix and tail in turn, then its length.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    const std::string& prefix = paths.Prefix();
    for (std::size_t i = 0; i < paths.Size(); ++i)
    {
        const std::string_view tail = paths.Tail(i);
        MixBytes(hash, prefix.data(), prefix.size());
        MixBytes(hash, tail.data(), tail.size());
        MixLength(hash, prefix.size() + tail.size());
    }
    return hash;
}

bool CachedIdeaFiles::FindRecord(const std::string& path, Record& out, bool read)
{
    const std::lock_guard<std::mutex> lock(mutex);
    out = Record();
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    Stamp stamp;
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    stamp.size = static_cast<std::int64_t>(st.st_size);
    stamp.modifiedNs = NsOf(st.st_mtim);

    const bool inFolder = !folderPrefix.empty() && path.compare(0, folderPrefix.size(), folderPrefix) == 0;
    const std::size_t at = inFolder ? Find(std::string_view(path).substr(folderPrefix.size())) : entries.Size();
    const bool isKnown = at < entries.Size();
    const Entry known = isKnown ? entries[at] : Entry();
    const auto kept = readRecords.find(path);
    // A record the last scan read is the file as it is now; an entry from earlier only when its stamp may be
    // trusted (not modified within a clock tick of its reading).
    const bool readByScan = kept != readRecords.end();
    if (isKnown && known.Is(stamp) && (readByScan || ((known.flags & kFlagRemember) != 0 && !read)))
    {
        out.idea = (known.flags & kFlagIdea) != 0;
        out.rowFields = (known.flags & kFlagRowFields) != 0;
        out.fingerprint = known.fingerprint;
        if (readByScan)
        {
            out.uuid = kept->second.uuid;
            out.read = true;
            out.info = std::move(kept->second);
            readRecords.erase(kept);
        }
        else
            out.uuid = std::string(Text(known.recordUuid));
        return true;
    }
    Entry entry;
    if (isKnown)
        entry.name = known.name;
    Facts facts;
    if (!ReadEntry(path, stamp, entry, facts, &out.info, lastFactsOf))
        return false;
    out.idea = (entry.flags & kFlagIdea) != 0;
    out.rowFields = (entry.flags & kFlagRowFields) != 0;
    out.fingerprint = entry.fingerprint;
    out.read = true;
    out.uuid = out.info.uuid;
    // A file the scan did not list is read again by the next one; without the facts' reader the entry is not
    // remembered either, so the next scan reads it.
    if (isKnown)
    {
        entries.Set(at, entry);
        changed = true;
    }
    return true;
}

} // namespace nr
