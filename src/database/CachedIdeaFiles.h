#pragma once

#include "interfaces/IdeaInfo.h"
#include "interfaces/PathList.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nr
{

/** The idea metadata files of the ideas cache folder ("*.json") as they were last read, so that a start over a
    large library reads only the files that changed since.

    A file is known by its identity: inode, size and modification time (ns). Every writer of the cache replaces
    a file through a new temporary file, so a rewrite gives a new inode even within the file system's clock
    tick. What was found in each file is kept beside the cache folder ("IdeasCache.index", a versioned binary
    file: one another version wrote, or a damaged one, is no index and every file is read) and in memory, in
    one array sorted by name with the texts in one block, so that a library of 100,000 ideas costs a few
    allocations rather than several per file. The index file is read once into one block of the process's own
    (advised for large pages) and its entries and texts are used where they lie in it, not copied again. A file
    modified in the last seconds before a scan is not remembered, since a write may still follow
    within the same tick. One object for the process (the cloud client chooses among the files, the library
    mirrors the chosen ones); any thread but the audio thread, one call at a time. */
class CachedIdeaFiles
{
public:
    /** What the cloud client needs of a file to choose among the files of one idea. */
    struct Facts
    {
        std::string uuid;
        int state = 0;
        bool modified = false;
        int revision = 0;
        std::string userId;
        std::string userName;
    };
    /** Reads the facts of a file's JSON object; a plain function, as it is kept for later reads. */
    using FactsReader = Facts (*)(const juce::var& json);
    /** A text of a block (Files::texts, or the object's own), by place. */
    struct Span
    {
        std::uint32_t at = 0;
        std::uint32_t length = 0;
    };
    /** One file of a scan; its texts are spans of the scan's block. damaged: the file is not a JSON object (the
        facts are empty). */
    struct File
    {
        Span name; // below the folder
        Span uuid;
        Span userId;
        Span userName;
        std::int32_t state = 0;
        std::int32_t revision = 0;
        bool modified = false;
        bool damaged = false;
    };
    /** What a scan found, in order of path. Its texts lie in one block: a scan of 100,000 files makes a few
        allocations, not several per file. */
    struct Files
    {
        std::string folder; // the scanned folder's path with a trailing separator
        std::vector<File> list;
        std::string texts;
        /** False when the scan ended early, its job asked to stop: list holds only some of the files. */
        bool complete = true;

        std::string_view Text(const Span& span) const { return std::string_view(texts.data() + span.at, span.length); }
        std::string Path(const File& file) const;
        /** Sets the facts of a file (the texts of a file named by its uuid, or of the same user as the file
            before, are kept once). */
        void SetFacts(File& file, const Facts& facts);
        void SetFacts(File& file, std::string_view uuid, std::string_view userId, std::string_view userName);
        /** Adds a text to the block. */
        Span Add(std::string_view text);
    };
    /** What the library needs of a file: the record it gives, or only its fingerprint when it was not read. */
    struct Record
    {
        bool idea = false;             // the file names an idea (an object with a "UUID")
        bool rowFields = false;        // it carries "Name" and a "FileName"
        std::uint64_t fingerprint = 0; // Fingerprint of the record
        std::string uuid;
        bool read = false; // info holds the record (the file was read for it, in this call or the last scan)
        IdeaInfo info;
    };

    CachedIdeaFiles() = default;
    CachedIdeaFiles(const CachedIdeaFiles&) = delete;
    CachedIdeaFiles& operator=(const CachedIdeaFiles&) = delete;

    static CachedIdeaFiles& Shared();

    /** Every "*.json" file below folder, sorted by path; a file is read (and factsOf called on its JSON object)
        only when it changed since it was last read. Called from a job asked to stop, it ends early (the files
        read so far are remembered, and Save keeps them for the next scan) and says so in Files::complete. */
    Files Scan(const juce::File& folder, FactsReader factsOf);

    /** The library's view of the file at path (a file of the scanned folder, or any other): from what was kept
        when the file is unchanged, else read now; with read, the record itself, read now unless the last scan
        read it. False when the file cannot be read or is not a JSON object. */
    bool FindRecord(const std::string& path, Record& out, bool read);

    /** How many folders the last scan listed: a folder unchanged since a scan listed it, long enough ago that no
        change can hide in its clock tick, is not listed again (its files are still looked at one by one: a file
        rewritten in place leaves its folder as it was). */
    std::size_t ListedFolders();

    /** Writes what is known to the index file when it changed since it was read or written. */
    void Save();

    /** How many scans found a file new, changed or gone (in this process): a reconciliation notes it before it
        begins, so that SetReconciled can tell whether a scan came between. */
    std::uint64_t ScanChanges();
    /** Whether the library was last reconciled, as it stands by libraryStamp (IIdeaDatabase::GetChangeStamp),
        with the chosen files of pathsHash exactly as the last scan found them: no scan has found a file new,
        changed or gone since, and no folder the last scan listed has had a file added, replaced or removed
        since. Then every row already holds what the files give. */
    bool ReconciledAsBefore(const std::string& libraryStamp, std::uint64_t pathsHash);
    /** Notes a reconciliation that ended with every row as the files give, the library then at libraryStamp;
        kept (and saved with the index) only when no scan found a change since scanChanges was taken. */
    void SetReconciled(const std::string& libraryStamp, std::uint64_t pathsHash, std::uint64_t scanChanges);
    /** Forgets the last reconciliation: one is under way or failed. */
    void ForgetReconciled();
    /** A hash of a list of paths, for ReconciledAsBefore: the same for the same full paths however the list
        splits them, and the same as earlier builds noted in the index. */
    static std::uint64_t HashPaths(const PathList& paths);

    /** Compares every field that IdeaInfo's == compares: equal records have equal fingerprints. */
    static std::uint64_t Fingerprint(const IdeaInfo& info);

    /** The index file kept for a cache folder. */
    static juce::File IndexFileFor(const juce::File& folder);

private:
    struct Stamp
    {
        std::uint64_t inode = 0;
        std::int64_t size = -1;
        std::int64_t modifiedNs = 0;
    };
    /** A file as it was last read. Plain data of fixed layout: the index holds the array as it is in memory. */
    struct Entry
    {
        std::uint64_t inode = 0;
        std::int64_t size = -1;
        std::int64_t modifiedNs = 0;
        std::uint64_t fingerprint = 0;
        Span name; // the path below the folder
        Span uuid; // the facts' texts
        Span userId;
        Span userName;
        Span recordUuid; // the uuid the library keys the record's row by
        std::int32_t state = 0;
        std::int32_t revision = 0;
        std::uint32_t flags = 0; // kFlag*
        std::uint32_t unused = 0;

        bool Is(const Stamp& s) const { return inode == s.inode && size == s.size && modifiedNs == s.modifiedNs; }
    };

    /** The index file read into one block of memory of the process's own, which nothing done to the file
        afterwards can change. */
    class MappedIndex
    {
    public:
        MappedIndex() = default;
        MappedIndex(const MappedIndex&) = delete;
        MappedIndex& operator=(const MappedIndex&) = delete;
        ~MappedIndex() { Release(); }
        /** Reads size bytes of the open file into the block; false (no block) on an error or a shorter file. */
        bool Map(int fd, std::size_t size);
        /** Whether the block may be written (always, once read). */
        bool MakeWritable();
        void Release();
        unsigned char* Data() const { return data; }
        std::size_t Size() const { return size; }

    private:
        unsigned char* data = nullptr;
        std::size_t size = 0;
        bool writable = false;
    };

    /** The entries, sorted by name, each name once: in place in the index's block until the list itself
        changes (an entry is rewritten there in place), else owned. An entry is read by
        value, as the index places them without regard to alignment. */
    class EntryList
    {
    public:
        std::size_t Size() const { return mapped != nullptr ? mappedCount : owned.size(); }
        Entry operator[](std::size_t i) const;
        /** Rewrites the entry at i in place. */
        void Set(std::size_t i, const Entry& entry);
        /** The entries as a list of their own, copied from the index when they lie in it. */
        std::vector<Entry>& Own();
        /** Uses count entries at data, in place in the index's block. */
        void Use(MappedIndex& index, unsigned char* data, std::size_t count);
        void Assign(std::vector<Entry> list);
        void Clear();
        /** The entries' bytes, as the index file holds them. */
        const void* Bytes() const { return mapped != nullptr ? static_cast<const void*>(mapped) : owned.data(); }
        bool InPlace() const { return mapped != nullptr; }

    private:
        MappedIndex* index = nullptr;
        unsigned char* mapped = nullptr;
        std::size_t mappedCount = 0;
        std::vector<Entry> owned;
    };

    /** A folder as the last scan listed it: a file added, replaced (our writers rename a new file over the old)
        or removed since changes its modification or status-change time. */
    struct FolderStamp
    {
        std::string path;
        std::uint64_t inode = 0;
        std::int64_t modifiedNs = 0;
        std::int64_t changedNs = 0;
        bool operator==(const FolderStamp& o) const
        {
            return path == o.path && inode == o.inode && modifiedNs == o.modifiedNs && changedNs == o.changedNs;
        }
    };
    /** A folder below the scanned one (or itself, ""), as a scan found it. trusted: its listing held nothing but
        folders and regular files, each of those ending known (remembered), and it was last changed long enough
        before the scan; then while it keeps this stamp it holds the same names. */
    struct FolderRecord
    {
        std::string relative; // with a trailing separator, "" for the scanned folder
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t modifiedNs = -1;
        std::int64_t changedNs = -1;
        bool trusted = false;
    };
    /** The reconciliation the index remembers (see ReconciledAsBefore). */
    struct Reconciled
    {
        bool known = false;
        std::string libraryStamp;
        std::uint64_t pathsHash = 0;
        std::uint64_t scanChanges = 0; // ScanChanges() when it was noted
    };

    /** Makes folder the known one, reading its index file when it is not. */
    void UseFolder(const juce::File& folder);
    /** Reads and parses the file into entry (its name kept) and facts; false (entry untouched) when it is not a
        JSON object. */
    bool ReadEntry(const std::string& path, const Stamp& stamp, Entry& entry, Facts& facts, IdeaInfo* record,
                   FactsReader factsOf);
    void Load();
    /** The reconciliation to keep in the index ("" for none). */
    std::string ReconciledMark() const;

    /** A text of the block: the index's texts in place, then those added since. */
    std::string_view Text(const Span& span) const
    {
        return span.at < mappedTexts.size()
                   ? mappedTexts.substr(span.at, span.length)
                   : std::string_view(texts.data() + (span.at - mappedTexts.size()), span.length);
    }
    std::size_t TextBytes() const { return mappedTexts.size() + texts.size(); }
    /** Adds a text to the block; false when the block would grow past what a span can place. */
    bool AddText(std::string_view text, Span& span);
    /** The place of the entry of a name below the folder, or entries.Size(). */
    std::size_t Find(std::string_view name) const;
    /** Lets the index's block go once nothing lies in it any more. */
    void ReleaseUnusedIndex();
    /** Rewrites the block with only the texts the entries use (each shared text once). */
    void CompactTexts();
    /** The folder of a name below the folder is no longer to be trusted at the next scan. */
    void Untrust(std::string_view name);

    std::mutex mutex;
    juce::File folder;
    std::string folderPrefix;                              // folder's path with a trailing separator
    MappedIndex index;                                     // the index file, while entries or texts lie in it
    EntryList entries;                                     // sorted by name, each name once
    std::string_view mappedTexts;                          // the index's texts, in place
    std::string texts;                                     // the texts added since: their spans follow those
    std::unordered_map<std::string, IdeaInfo> readRecords; // by full path: records read by the last scan
    std::vector<FolderStamp> scannedFolders;               // as the last scan listed them
    std::vector<FolderRecord> folderRecords;               // every folder the last scan walked
    std::size_t listedFolders = 0;
    Reconciled reconciled;
    std::string savedMark; // the reconciliation the index file holds
    std::uint64_t scanChanges = 0;
    FactsReader lastFactsOf = nullptr;
    std::int64_t scanStartNs = 0;
    bool changed = false;
};

} // namespace nr
