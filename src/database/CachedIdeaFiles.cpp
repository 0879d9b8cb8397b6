#include "database/CachedIdeaFiles.h"

#include "database/IdeaDatabase.h"
#include "foundation/basics/Debug.h"
#include "foundation/json/JsonReader.h"
#include "interfaces/ResultCodes.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace nr
{

namespace
{

constexpr const char* kIndexHeader = "NorvaneIdeasCacheIndex 1";
/** The index line of the last reconciliation (fewer fields than a file's line, which older readers skip). */
constexpr const char* kReconciledLine = "#reconciled";
/** A file modified this recently before a scan may be rewritten within the same clock tick: not remembered. */
constexpr std::int64_t kSettleNs = 2'000'000'000;
/** An idea's metadata is an object with one array inside; nothing deeper is an idea. */
constexpr int kDeepestIdeaJson = 32;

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

bool EndsWithJson(const char* name)
{
    const std::size_t length = std::strlen(name);
    return length >= 5 && std::memcmp(name + length - 5, ".json", 5) == 0;
}

/** A text the index file can hold on its line. */
bool Storable(const std::string& text)
{
    return text.find_first_of("\t\n\r") == std::string::npos;
}

/** The fields of one index line, split at tabs (views into the line). */
void SplitLine(std::string_view line, std::vector<std::string_view>& fields)
{
    fields.clear();
    for (;;)
    {
        const auto tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos)
            return;
        line.remove_prefix(tab + 1);
    }
}

std::uint64_t ToUnsigned(std::string_view text, int base)
{
    std::uint64_t value = 0;
    (void)std::from_chars(text.data(), text.data() + text.size(), value, base);
    return value;
}

std::int64_t ToSigned(std::string_view text)
{
    std::int64_t value = 0;
    (void)std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

int ToInt(std::string_view text)
{
    int value = 0;
    (void)std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

void Mix(std::uint64_t& hash, const void* data, std::size_t size)
{
    // FNV-1a over the bytes, with the length mixed in so that fields cannot run into one another.
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    const std::uint64_t length = size;
    for (int i = 0; i < 8; ++i)
        hash = (hash ^ ((length >> (8 * i)) & 0xff)) * 0x100000001b3ull;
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
    entries.clear();
    readRecords.clear();
    scannedFolders.clear();
    reconciled = Reconciled();
    savedMark.clear();
    changed = false;
    Load();
}

void CachedIdeaFiles::Load()
{
    juce::MemoryBlock bytes;
    const juce::File index = IndexFileFor(folder);
    if (!index.existsAsFile() || !index.loadFileAsData(bytes))
        return;
    const std::string_view text(static_cast<const char*>(bytes.getData()), bytes.getSize());
    entries.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    std::vector<std::string_view> f;
    std::size_t start = 0;
    bool first = true;
    while (start < text.size())
    {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos)
            break; // a line without its end was not written whole
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (first)
        {
            first = false;
            if (line != kIndexHeader)
                return; // another kind of file: nothing known, every file is read
            continue;
        }
        SplitLine(line, f);
        if (f.size() == 3 && f[0] == kReconciledLine)
        {
            reconciled.known = true;
            reconciled.libraryStamp = std::string(f[1]);
            reconciled.pathsHash = ToUnsigned(f[2], 16);
            reconciled.scanChanges = scanChanges;
            savedMark = ReconciledLine();
            continue;
        }
        if (f.size() != 12)
            continue;
        Entry entry;
        entry.stamp.inode = ToUnsigned(f[1], 10);
        entry.stamp.size = ToSigned(f[2]);
        entry.stamp.modifiedNs = ToSigned(f[3]);
        const int flags = ToInt(f[4]);
        entry.facts.modified = (flags & 1) != 0;
        entry.idea = (flags & 2) != 0;
        entry.rowFields = (flags & 4) != 0;
        entry.facts.state = ToInt(f[5]);
        entry.facts.revision = ToInt(f[6]);
        entry.fingerprint = ToUnsigned(f[7], 16);
        entry.facts.uuid = std::string(f[8]);
        entry.facts.userId = std::string(f[9]);
        entry.facts.userName = std::string(f[10]);
        entry.recordUuid = std::string(f[11]);
        entries.insert_or_assign(std::string(f[0]), std::move(entry));
    }
}

void CachedIdeaFiles::Save()
{
    const std::lock_guard<std::mutex> lock(mutex);
    readRecords.clear();
    const std::string mark = ReconciledLine();
    if ((!changed && mark == savedMark) || folderPrefix.empty())
        return;
    std::string text = std::string(kIndexHeader) + "\n";
    text.reserve(entries.size() * 160);
    text.append(mark);
    for (const auto& [name, e] : entries)
    {
        if (!e.remember)
            continue;
        const int flags = (e.facts.modified ? 1 : 0) | (e.idea ? 2 : 0) | (e.rowFields ? 4 : 0);
        char numbers[160];
        std::snprintf(numbers, sizeof numbers, "\t%llu\t%lld\t%lld\t%d\t%d\t%d\t%llx\t",
                      static_cast<unsigned long long>(e.stamp.inode), static_cast<long long>(e.stamp.size),
                      static_cast<long long>(e.stamp.modifiedNs), flags, e.facts.state, e.facts.revision,
                      static_cast<unsigned long long>(e.fingerprint));
        text.append(name).append(numbers).append(e.facts.uuid).append("\t").append(e.facts.userId);
        text.append("\t").append(e.facts.userName).append("\t").append(e.recordUuid).append("\n");
    }
    // Written whole or not at all: a reader sees the old index or the new one.
    const juce::File index = IndexFileFor(folder);
    juce::TemporaryFile temporary(index);
    bool written = false;
    {
        juce::FileOutputStream out(temporary.getFile());
        if (out.openedOk())
        {
            written = out.write(text.data(), text.size());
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
        dbg_message("ERROR: CachedIdeaFiles::Save -- cannot write " + index.getFullPathName().toStdString());
}

bool CachedIdeaFiles::ReadEntry(const std::string& path, const Stamp& stamp, Entry& entry, IdeaInfo* record,
                                FactsReader factsOf)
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
    fresh.stamp = stamp;
    fresh.remember = stamp.inode != 0 && stamp.modifiedNs < scanStartNs - kSettleNs;
    if (factsOf != nullptr)
        fresh.facts = factsOf(json);
    else
        fresh.remember = false; // what the cloud client would choose by is not known
    fresh.remember =
        fresh.remember && Storable(fresh.facts.uuid) && Storable(fresh.facts.userId) && Storable(fresh.facts.userName);
    IdeaInfo info;
    fresh.idea = IdeaDatabase::RecordFromJson(json, IdeaDatabase::JsonDefaults::Reconcile, info);
    if (fresh.idea)
    {
        fresh.rowFields = IdeaDatabase::HasRowFields(json);
        fresh.fingerprint = Fingerprint(info);
        fresh.recordUuid = info.uuid;
        fresh.remember = fresh.remember && Storable(info.uuid);
        if (record != nullptr)
            *record = std::move(info);
    }
    entry = std::move(fresh);
    return true;
}

std::vector<CachedIdeaFiles::File> CachedIdeaFiles::Scan(const juce::File& scanned, FactsReader factsOf)
{
    const std::lock_guard<std::mutex> lock(mutex);
    UseFolder(scanned);
    readRecords.clear();
    lastFactsOf = factsOf;
    scanStartNs = NowNs();

    // The names below the folder, with their identities, one folder open at a time.
    std::vector<std::pair<std::string, Stamp>> found;
    found.reserve(entries.size() + 64);
    scannedFolders.clear();
    std::vector<std::string> folders{""};
    while (!folders.empty())
    {
        const std::string relative = std::move(folders.back());
        folders.pop_back();
        const std::string path = folderPrefix + relative;
        DIR* dir = ::opendir(path.c_str());
        if (dir == nullptr)
            continue;
        const int fd = ::dirfd(dir);
        // Taken before the listing: a file added, replaced or removed while or after it is listed shows later.
        struct stat folderStat
        {
        };
        if (::fstat(fd, &folderStat) == 0)
            scannedFolders.push_back({path, static_cast<std::uint64_t>(folderStat.st_ino), NsOf(folderStat.st_mtim),
                                      NsOf(folderStat.st_ctim)});
        else
            scannedFolders.push_back({path, 0, -1, -1}); // never matches: a later check finds it changed
        while (const dirent* item = ::readdir(dir))
        {
            if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0)
                continue;
            struct stat st
            {
            };
            if (::fstatat(fd, item->d_name, &st, 0) != 0)
                continue;
            if (S_ISDIR(st.st_mode))
            {
                if (item->d_name[0] != '.') // JUCE's listing leaves hidden folders out too
                    folders.push_back(relative + item->d_name + "/");
                continue;
            }
            if (!S_ISREG(st.st_mode) || !EndsWithJson(item->d_name))
                continue;
            Stamp stamp;
            stamp.inode = static_cast<std::uint64_t>(st.st_ino);
            stamp.size = static_cast<std::int64_t>(st.st_size);
            stamp.modifiedNs = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
            found.emplace_back(relative + item->d_name, stamp);
        }
        ::closedir(dir);
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    // What is known is updated in place: an unchanged file (nearly all of a large library) costs a look-up.
    for (auto& known : entries)
        known.second.seen = false;
    std::vector<File> files;
    files.reserve(found.size());
    std::size_t read = 0;
    bool forgotten = false;
    for (auto& [name, stamp] : found)
    {
        const std::string path = folderPrefix + name;
        File file;
        file.file = juce::File(juce::String::fromUTF8(path.c_str()));
        auto known = entries.find(name);
        if (known != entries.end() && known->second.stamp == stamp && known->second.remember)
        {
            file.facts = known->second.facts;
            known->second.seen = true;
        }
        else
        {
            ++read;
            Entry entry;
            IdeaInfo record;
            if (ReadEntry(path, stamp, entry, &record, factsOf))
            {
                file.facts = entry.facts;
                if (entry.idea)
                    readRecords.emplace(path, std::move(record));
                entry.seen = true;
                if (known != entries.end())
                    known->second = std::move(entry);
                else
                    entries.emplace(std::move(name), std::move(entry));
                changed = true;
            }
            else
            {
                file.damaged = true;
                if (known != entries.end())
                {
                    entries.erase(known);
                    forgotten = true;
                }
            }
        }
        files.push_back(std::move(file));
    }
    // Files that are gone are forgotten.
    for (auto at = entries.begin(); at != entries.end();)
    {
        if (at->second.seen)
            ++at;
        else
        {
            at = entries.erase(at);
            forgotten = true;
        }
    }
    if (forgotten)
        changed = true;
    if (read > 0 || forgotten)
        ++scanChanges;
    if (read > 0)
        dbg_message("CachedIdeaFiles::Scan -- " + std::to_string(files.size()) + " cache files, " +
                    std::to_string(read) + " read (new or changed)");
    return files;
}

std::string CachedIdeaFiles::ReconciledLine() const
{
    // Kept only while no scan has found a change since it was noted.
    if (!reconciled.known || reconciled.scanChanges != scanChanges || !Storable(reconciled.libraryStamp))
        return {};
    char hash[24];
    std::snprintf(hash, sizeof hash, "%llx", static_cast<unsigned long long>(reconciled.pathsHash));
    return std::string(kReconciledLine) + "\t" + reconciled.libraryStamp + "\t" + hash + "\n";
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

std::uint64_t CachedIdeaFiles::HashPaths(const std::set<std::string>& paths)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const auto& path : paths)
        MixText(hash, path);
    return hash;
}

bool CachedIdeaFiles::FindRecord(const std::string& path, Record& out, bool read)
{
    const std::lock_guard<std::mutex> lock(mutex);
    out = Record();
    Stamp stamp;
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    stamp.size = static_cast<std::int64_t>(st.st_size);
    stamp.modifiedNs = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;

    const bool inFolder = !folderPrefix.empty() && path.compare(0, folderPrefix.size(), folderPrefix) == 0;
    const std::string name = inFolder ? path.substr(folderPrefix.size()) : std::string();
    const auto known = inFolder ? entries.find(name) : entries.end();
    const auto kept = readRecords.find(path);
    // A record the last scan read is the file as it is now; an entry from earlier only when its stamp may be
    // trusted (not modified within a clock tick of its reading).
    const bool readByScan = kept != readRecords.end();
    if (known != entries.end() && known->second.stamp == stamp && (readByScan || (known->second.remember && !read)))
    {
        const Entry& e = known->second;
        out.idea = e.idea;
        out.rowFields = e.rowFields;
        out.fingerprint = e.fingerprint;
        out.uuid = e.recordUuid;
        if (readByScan)
        {
            out.read = true;
            out.info = std::move(kept->second);
            readRecords.erase(kept);
        }
        return true;
    }
    Entry entry;
    if (!ReadEntry(path, stamp, entry, &out.info, lastFactsOf))
        return false;
    out.idea = entry.idea;
    out.rowFields = entry.rowFields;
    out.fingerprint = entry.fingerprint;
    out.read = true;
    out.uuid = out.info.uuid;
    if (inFolder)
    {
        if (lastFactsOf != nullptr)
            entries[name] = std::move(entry);
        else
            entries.erase(name); // facts unknown: the next scan reads it
        changed = true;
    }
    return true;
}

} // namespace nr
