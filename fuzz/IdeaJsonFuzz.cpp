// The idea metadata JSON where it comes from outside: the cloud-state file of the cache folder (its
// revision read alone and folded into the idea's own JSON) and a JSON object as the library imports it.
#include "FuzzSupport.h"

#include "database/IdeaDatabase.h"
#include "foundation/json/JsonReader.h"
#include "model/Idea.h"
#include "model/IdeasCache.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)nr::fuzz::PrivateHome();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string document = "0123456789abcdef0123456789abcdef.nr";

    if (nr::WriteIdeasCacheJsonFile("0123456789abcdef0123456789abcdef_cloud.json", text) == nr::kResult_Success)
    {
        int revision = 0;
        bool modified = false;
        (void)nr::ReadCloudIdeaRevision(document, true, revision, &modified);
        nr::Idea idea(nullptr);
        idea.GetAttributes().SetFileName(document);
        std::string json;
        (void)idea.GetAttributes().ToJson(json, true);
    }

    juce::var parsed;
    juce::String error;
    if (nr::json::Parse(text, parsed, error) == nr::kResult_Success)
    {
        nr::IdeaInfo record;
        (void)nr::IdeaDatabase::RecordFromJson(parsed, nr::IdeaDatabase::JsonDefaults::Update, record);
        (void)nr::IdeaDatabase::RecordFromJson(parsed, nr::IdeaDatabase::JsonDefaults::Reconcile, record);
    }
    return 0;
}
