// Where the library's files lie: the database file and the files behind the two flags of a record.
#include "database/CIdeaDatabase.h"
#include "database/FillIdeaFileFlags.h"

#include "foundation/AppConfig.h"

#include <juce_core/juce_core.h>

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
juce::File FromUtf8(const std::string& path)
{
    return juce::File(juce::String::fromUTF8(path.c_str()));
}
} // namespace

void FillIdeaFileFlags(IdeaInfo& info, const juce::File& ideasRoot, const juce::File& cacheFolder)
{
    const juce::String fileName = juce::String::fromUTF8(info.filename.c_str());
    const int dot = fileName.lastIndexOfChar('.');
    const juce::File folder = dot >= 0 ? ideasRoot.getChildFile(fileName.substring(0, dot)) : ideasRoot;
    info.is_local = fileName.isNotEmpty() && folder.getChildFile(fileName).existsAsFile();
    info.has_cloud_state =
        cacheFolder.getChildFile(juce::String::fromUTF8(info.uuid.c_str()) + "_cloud.json").existsAsFile();
}

void FillIdeaFileFlags(IdeaInfo& info)
{
    auto* config = Singleton<AppConfig>::instance();
    FillIdeaFileFlags(info, FromUtf8(config->GetIdeasRoot()), FromUtf8(config->GetIdeasCacheFolder()));
}

void FillIdeaFileFlags(std::vector<IdeaInfo>& infos)
{
    if (infos.empty())
        return;
    auto* config = Singleton<AppConfig>::instance();
    const juce::File root = FromUtf8(config->GetIdeasRoot());
    const juce::File cache = FromUtf8(config->GetIdeasCacheFolder());
    for (auto& info : infos)
        FillIdeaFileFlags(info, root, cache);
}

} // namespace nr
