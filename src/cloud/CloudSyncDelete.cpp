// Deleting ideas on the service, and removing local copies of ideas the service no longer holds.

#include "cloud/CloudSync.h"

#include "cloud/CloudJson.h"
#include "cloud/CloudSyncFiles.h"
#include "cloud/NRJuceThread.h"
#include "foundation/basics/Debug.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ResultCodes.h"
#include "model/IdeaUuid.h"

namespace nr
{

namespace
{

AppConfig& Config() { return *AppConfig::instance(); }

} // namespace

Result CloudSync::DeleteIdeaOnCloud(const juce::Uuid& idea, bool async)
{
    dbg_message("CloudSync::DeleteIdeaOnCloud " + UuidToHex(idea));
    return Result(MakeJuceThread("DeleteIdeaOnCloud", [this, idea, async] {
                      return int(deleteIdeaFromCloud(idea, async));
                  }).RunAndWait());
}

Result CloudSync::deleteIdeaFromCloud(const juce::Uuid& idea, bool async)
{
    const auto key = getApiSessionKey({}, {});
    if (key.empty())
        return kResult_State;
    auto url = ApiUrl({"Norvane", idea.isNull() ? "Ideas" : "Idea"}).withParameter("sessionKey", ToJuce(key));
    if (!idea.isNull())
        url = url.withParameter("ideaId", ToJuce(UuidToHex(idea))).withParameter("async", async ? "true" : "false");
    // The query holds the session key: the log gets the address alone.
    dbg_message("CloudSync::deleteIdeaFromCloud -- " + FromJuce(url.toString(false)));

    Request request(url);
    request.command = "DELETE";
    juce::String answer;
    if (!SendRequest(request, answer))
    {
        dbg_message("ERROR: Failed to delete idea from cloud -- the service could not be reached\n");
        return kResult_NotReadable;
    }
    const int result = ReadResult(ParseServiceAnswer(answer));
    if (result != 0)
    {
        // A refused deletion keeps the idea on the pending-sync list, so nothing of it is lost locally.
        dbg_message("ERROR: Failed to delete idea from cloud" + FromJuce(answer.substring(0, 200)) + "\n");
        return kResult_Error;
    }
    if (!idea.isNull())
        (void)setIdeaPending(idea, false);
    else
    {
        const auto list = juce::File(ToJuce(Config().GetDataFolder(true))).getChildFile("PendingCloudSync.json");
        if (list.existsAsFile())
            list.deleteFile();
    }
    return kResult_Success;
}

} // namespace nr
