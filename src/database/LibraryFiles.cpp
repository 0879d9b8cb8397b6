// Where the library's files lie: the database file and the files behind the two flags of a record.
#include "database/CIdeaDatabase.h"
#include "database/FillIdeaFileFlags.h"

#include "foundation/settings/AppConfig.h"

#include <juce_core/juce_core.h>

#include <filesystem>

namespace NRDatabase
{

std::string CIdeaDatabase::DefaultPath()
{
    // The same folder as the settings file; the full path is handed to SQLite as UTF-8.
    const std::string folder = nr::Singleton<nr::AppConfig>::instance()->GetDataFolder(true);
    if (folder.empty())
        return {};
    return juce::File(juce::String::fromUTF8(folder.c_str()))
        .getChildFile("norvane.db")
        .getFullPathName()
        .toStdString();
}

} // namespace NRDatabase

namespace nr
{

namespace
{

bool IsFile(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

std::filesystem::path Utf8Path(const std::string& text)
{
    return std::filesystem::u8path(text);
}

/** One look-up of the two folders, then plain file checks per record (lists hold thousands of records). */
void Fill(IdeaInfo& info, const std::filesystem::path& ideasRoot, const std::filesystem::path& cacheFolder)
{
    const std::string& fileName = info.filename;
    const auto dot = fileName.rfind('.');
    const std::filesystem::path folder =
        dot != std::string::npos ? ideasRoot / Utf8Path(fileName.substr(0, dot)) : ideasRoot;
    info.is_local = !fileName.empty() && IsFile(folder / Utf8Path(fileName));
    info.has_cloud_state = IsFile(cacheFolder / Utf8Path(info.uuid + "_cloud.json"));
}

} // namespace

void FillIdeaFileFlags(IdeaInfo& info)
{
    auto* config = Singleton<AppConfig>::instance();
    Fill(info, Utf8Path(config->GetIdeasRoot()), Utf8Path(config->GetIdeasCacheFolder()));
}

void FillIdeaFileFlags(std::vector<IdeaInfo>& infos)
{
    if (infos.empty())
        return;
    auto* config = Singleton<AppConfig>::instance();
    const auto root = Utf8Path(config->GetIdeasRoot());
    const auto cache = Utf8Path(config->GetIdeasCacheFolder());
    for (auto& info : infos)
        Fill(info, root, cache);
}

} // namespace nr
