// Deleting ideas on the service, and removing local copies of ideas the service no longer holds.

#include "cloud/CloudSync.h"

#include "cloud/CloudJson.h"
#include "cloud/CloudSyncFiles.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ResultCodes.h"
#include "model/IdeaUuid.h"

#include <vector>

namespace nr
{

namespace
{

/** How long a caller without a message manager waits for a deletion: the request's own time-out and more. */
constexpr int kDeleteWaitLimitMs = 40000;
/** How long a sync waits for the controller to tell the open idea's state. */
constexpr int kOpenStateLimitMs = 10000;

} // namespace

Result CloudSync::DeleteIdeaOnCloud(const juce::Uuid& idea, bool async)
{
    dbg_message("CloudSync::DeleteIdeaOnCloud " + UuidToHex(idea));
    const int result = runWaited(
        "DeleteIdeaOnCloud", [this, idea, async] { return int(deleteIdeaFromCloud(idea, async)); }, kDeleteWaitLimitMs);
    return result == kResult_Incomplete ? kResult_NotReadable : Result(result);
}

Result CloudSync::deleteIdeaFromCloud(const juce::Uuid& idea, bool async)
{
    const auto key = getApiSessionKey({}, {});
    if (key.empty())
        return kResult_State;
    auto url = ApiUrl({"Norvane", idea.isNull() ? "Ideas" : "Idea"}).withParameter("sessionKey", ToJuceString(key));
    if (!idea.isNull())
        url =
            url.withParameter("ideaId", ToJuceString(UuidToHex(idea))).withParameter("async", async ? "true" : "false");
    // The query holds the session key: the log gets the address alone.
    dbg_message("CloudSync::deleteIdeaFromCloud -- " + FromJuce(url.toString(false)));

    Request request(url);
    request.command = "DELETE";
    request.openRequests = &openRequests;
    juce::String answer;
    if (!sendToService(request, answer))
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
    releaseQuotaHold(); // the account may have room now
    if (!idea.isNull())
        (void)setIdeaPending(idea, false);
    else
    {
        const auto list = juce::File(ToJuceString(Config().GetDataFolder(true))).getChildFile("PendingCloudSync.json");
        if (list.existsAsFile())
            list.deleteFile();
    }
    return kResult_Success;
}

Result CloudSync::reconcileCloudDeletions()
{
    // Only a complete answer names what the cloud still holds: a failure, "not found" or an answer without
    // its id list deletes nothing.
    std::set<std::string> ids;
    bool listed = false;
    const Result result = queryCloudIdeaUuids(0, ids, &listed);
    if (result != kResult_Success)
        return result;
    if (!listed)
        return kResult_NotReadable;

    // The open idea's identity and unsaved-changes flag, read where the open idea lives; without an answer
    // nothing is removed.
    juce::String openIdea = juce::String::repeatedString("0", 32);
    bool openModified = false;
    if (controller.load() != nullptr)
    {
        struct OpenState
        {
            juce::Uuid uuid;
            bool open = false, modified = false;
        };
        auto state = std::make_shared<OpenState>();
        if (!askController(
                [state](INRController& c)
                {
                    state->open = c.GetIdeaUuid(state->uuid) == kResult_Success;
                    state->modified = c.IsModified();
                },
                kOpenStateLimitMs))
            return kResult_Incomplete;
        if (state->open)
            openIdea = ToJuceString(UuidToHex(state->uuid));
        openModified = state->modified;
    }
    juce::String userId, userName;
    CurrentUser(userId, userName);

    const auto root = IdeasRoot();
    std::vector<juce::File> files;
    for (const auto& entry : juce::RangedDirectoryIterator(CacheFolder(), true, "*.json", juce::File::findFiles))
        files.push_back(entry.getFile());
    std::sort(files.begin(), files.end());
    // Only an idea the cloud once confirmed (it has a cloud state file) can have been deleted there; an idea
    // never uploaded is not touched.
    std::set<juce::String> confirmed;
    for (const auto& file : files)
        if (file.getFileName().endsWith("_cloud.json"))
            confirmed.insert(UuidText(ReadJsonFile(file)));

    for (const auto& file : files)
    {
        const auto json = ReadJsonFile(file);
        if (json.getDynamicObject() == nullptr)
            continue;
        const auto uuid = TextMember(json, "UUID");
        if (!IsIdeaIdText(uuid))
            continue;
        if (uuid == openIdea && openModified)
            continue;
        if (isIdeaPending(UuidFromHex(FromJuce(uuid))))
            continue;
        if (!OwnedByCurrentUser(json, userId, userName))
            continue;
        if (ids.count(FromJuce(uuid)) != 0 || confirmed.count(uuid) == 0)
            continue;
        file.deleteFile();
        // The idea's folder: named by the idea's own UUID, directly under the ideas root, nothing else.
        const auto name = file.getFileNameWithoutExtension().replace("_cloud", "");
        const auto folder = root.getChildFile(name);
        if (name == uuid && folder.isDirectory() && folder.getParentDirectory() == root)
        {
            dbg_message("CloudSync::reconcileCloudDeletions -- removing idea deleted in the cloud: " + FromJuce(uuid));
            folder.deleteRecursively();
        }
    }
    return kResult_Success;
}

} // namespace nr
