// Where the library's files lie: the database file and the files behind the two flags of a record.
#include "database/CIdeaDatabase.h"
#include "database/FillIdeaFileFlags.h"

#include "foundation/basics/JuceText.h"
#include "foundation/settings/AppConfig.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace NRDatabase
{

std::string CIdeaDatabase::DefaultPath()
{
    // The same folder as the settings file; the full path is handed to SQLite as UTF-8.
    const std::string folder = nr::Config().GetDataFolder(true);
    if (folder.empty())
        return {};
    return nr::ToJuceFile(folder).getChildFile("norvane.db").getFullPathName().toStdString();
}

} // namespace NRDatabase

namespace nr
{

namespace
{

/** A folder held open for the checks of one call, so each check walks only the names below it instead of the
    whole path from the root (a list of 10,000 ideas makes 20,000 checks). An empty path means the working
    folder, as a relative path would. */
class OpenFolder
{
public:
    explicit OpenFolder(const std::string& path)
        : fd(path.empty() ? AT_FDCWD : ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
    }
    ~OpenFolder()
    {
        if (fd >= 0)
            ::close(fd);
    }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    /** True when name (relative to the folder, or absolute) is a regular file, following links. */
    bool HasFile(const std::string& name) const
    {
        if (fd == -1 || name.empty() || name.find('\0') != std::string::npos)
            return false;
        struct stat info;
        return ::fstatat(fd, name.c_str(), &info, 0) == 0 && S_ISREG(info.st_mode);
    }

    /** A new descriptor of the folder (for reading its listing), -1 when there is none. */
    int Duplicate() const { return fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1; }

private:
    int fd;
};

/** The names in one folder, read from its listing once: the regular files, and the folders (both following
    links). A list of many records then costs a few directory reads and set look-ups instead of a path check
    per record. An entry whose kind the listing does not give (a link, or a file system that leaves the kind
    out) is checked on its own. */
class FolderListing
{
public:
    FolderListing() = default;
    FolderListing(const FolderListing&) = delete; // the sets view the names of this object
    FolderListing& operator=(const FolderListing&) = delete;

    /** Reads the listing of the folder held by folder; false (and an empty listing) when it cannot be read. */
    bool Read(const OpenFolder& folder)
    {
        names.clear();
        files.clear();
        folders.clear();
        const int copy = folder.Duplicate();
        if (copy < 0)
            return false;
        DIR* dir = ::fdopendir(copy);
        if (dir == nullptr)
        {
            ::close(copy);
            return false;
        }
        // The names go into one text and the sets hold views of it: a folder of 100,000 ideas costs no
        // allocation per name.
        std::vector<std::pair<std::size_t, std::size_t>> fileSpans, folderSpans;
        while (const dirent* entry = ::readdir(dir))
        {
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            unsigned char type = entry->d_type;
            if (type == DT_LNK || type == DT_UNKNOWN)
            {
                struct stat info;
                if (::fstatat(::dirfd(dir), name, &info, 0) != 0)
                    continue;
                type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_UNKNOWN;
            }
            if (type != DT_REG && type != DT_DIR)
                continue;
            const std::size_t length = std::strlen(name);
            (type == DT_REG ? fileSpans : folderSpans).emplace_back(names.size(), length);
            names.append(name, length);
        }
        ::closedir(dir);
        files.reserve(fileSpans.size());
        for (const auto& [at, length] : fileSpans)
            files.emplace(names.data() + at, length);
        folders.reserve(folderSpans.size());
        for (const auto& [at, length] : folderSpans)
            folders.emplace(names.data() + at, length);
        return true;
    }

    bool HasFile(const std::string& name) const { return files.count(name) != 0; }
    bool HasFolder(const std::string& name) const { return folders.count(name) != 0; }

private:
    std::string names; // every name listed, one after the other
    std::unordered_set<std::string_view> files;
    std::unordered_set<std::string_view> folders;
};

/** True when name is one entry of a folder (not empty, no slash, not "." or ".."), so a listing can answer. */
bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

/** Fills the two flags of one record; scratch is reused between records so the checks allocate nothing. */
void Fill(IdeaInfo& info, const OpenFolder& ideasRoot, const OpenFolder& cacheFolder, std::string& scratch)
{
    const std::string& fileName = info.filename;
    const auto dot = fileName.rfind('.');
    scratch.clear();
    if (dot != std::string::npos)
        scratch.append(fileName, 0, dot).append(1, '/');
    scratch += fileName;
    info.is_local = !fileName.empty() && ideasRoot.HasFile(scratch);
    scratch.assign(info.uuid).append("_cloud.json");
    info.has_cloud_state = cacheFolder.HasFile(scratch);
}

/** The same flags from the two folders' listings: a document in its idea folder still takes one check (the
    root's listing shows only that the folder is there), a document in the root and a cloud-state file none.
    Names a listing cannot answer (with a slash, say) are checked as Fill does. */
void FillFromListings(IdeaInfo& info, const OpenFolder& ideasRoot, const FolderListing& rootListing,
                      const OpenFolder& cacheFolder, const FolderListing& cacheListing, std::string& scratch)
{
    const std::string& fileName = info.filename;
    const auto dot = fileName.rfind('.');
    if (dot == std::string::npos)
    {
        info.is_local = IsPlainName(fileName) ? rootListing.HasFile(fileName) : ideasRoot.HasFile(fileName);
    }
    else
    {
        scratch.assign(fileName, 0, dot);
        if (!IsPlainName(scratch) || !IsPlainName(fileName))
        {
            scratch.append(1, '/').append(fileName);
            info.is_local = ideasRoot.HasFile(scratch);
        }
        else if (!rootListing.HasFolder(scratch))
        {
            info.is_local = false;
        }
        else
        {
            scratch.append(1, '/').append(fileName);
            info.is_local = ideasRoot.HasFile(scratch);
        }
    }
    scratch.assign(info.uuid).append("_cloud.json");
    info.has_cloud_state = IsPlainName(scratch) ? cacheListing.HasFile(scratch) : cacheFolder.HasFile(scratch);
}

/** From this many records on, a list reads the two folders' listings instead of checking two paths per
    record: a short list (a narrow search, one changed row) then costs at most a few hundred path checks, and a
    long one never a pair per record, whatever the folders hold. */
constexpr std::size_t kListingFrom = 256;

} // namespace

void FillIdeaFileFlags(IdeaInfo& info)
{
    auto* config = &Config();
    const OpenFolder root(config->GetIdeasRoot());
    const OpenFolder cache(config->GetIdeasCacheFolder());
    std::string scratch;
    Fill(info, root, cache, scratch);
}

void FillIdeaFileFlags(std::vector<IdeaInfo>& infos)
{
    if (infos.empty())
        return;
    auto* config = &Config();
    const OpenFolder root(config->GetIdeasRoot());
    const OpenFolder cache(config->GetIdeasCacheFolder());
    std::string scratch;
    FolderListing rootListing, cacheListing;
    if (infos.size() >= kListingFrom && rootListing.Read(root) && cacheListing.Read(cache))
    {
        for (auto& info : infos)
            FillFromListings(info, root, rootListing, cache, cacheListing, scratch);
        return;
    }
    for (auto& info : infos)
        Fill(info, root, cache, scratch);
}

} // namespace nr
