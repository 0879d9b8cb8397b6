// The idea metadata JSON where it comes from outside: the cloud-state file of the cache folder (its
// revision read alone and folded into the idea's own JSON) and a JSON object as the library imports it.
#include "FuzzSupport.h"

#include "database/IdeaDatabase.h"
#include "foundation/basics/JuceText.h"
#include "foundation/json/JsonReader.h"
#include "foundation/settings/AppConfig.h"
#include "model/Idea.h"
#include "model/IdeasCache.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)nr::fuzz::PrivateHome();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string document = "0123456789abcdef0123456789abcdef.nr";

    // The cloud-state file as the cache writer leaves it (the text and a zero byte), written straight to its
    // place: the writer's temporary file and rename cost more than the rest of the input, and every input
    // replaces the file, an empty one too, so none reads what the one before it left.
    static const auto cloudFile =
        nr::ToJuceFile(nr::Config().GetIdeasCacheFolder()).getChildFile("0123456789abcdef0123456789abcdef_cloud.json");
    const std::string stored = text + '\0';
    if (nr::fuzz::WriteWhole(cloudFile, stored.data(), stored.size()))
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
