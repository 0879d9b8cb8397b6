// Where the library's files lie: the database file and the files behind the two flags of a record.
#include "database/CIdeaDatabase.h"
#include "database/FillIdeaFileFlags.h"

#include "foundation/settings/AppConfig.h"
#include "foundation/basics/JuceText.h"

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace NRDatabase
{

std::string CIdeaDatabase::DefaultPath()
{
    // The same folder as the settings file; the full path is handed to SQLite as UTF-8.
    const std::string folder = nr::Singleton<nr::AppConfig>::instance()->GetDataFolder(true);
    if (folder.empty())
        return {};
    return nr::ToJuceFile(folder)
        .getChildFile("norvane.db")
        .getFullPathName()
        .toStdString();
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

private:
    int fd;
};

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

} // namespace

void FillIdeaFileFlags(IdeaInfo& info)
{
    auto* config = Singleton<AppConfig>::instance();
    const OpenFolder root(config->GetIdeasRoot());
    const OpenFolder cache(config->GetIdeasCacheFolder());
    std::string scratch;
    Fill(info, root, cache, scratch);
}

void FillIdeaFileFlags(std::vector<IdeaInfo>& infos)
{
    if (infos.empty())
        return;
    auto* config = Singleton<AppConfig>::instance();
    const OpenFolder root(config->GetIdeasRoot());
    const OpenFolder cache(config->GetIdeasCacheFolder());
    std::string scratch;
    for (auto& info : infos)
        Fill(info, root, cache, scratch);
}

} // namespace nr
