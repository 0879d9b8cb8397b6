// The per-idea sync decision and the plan of a pass's files, the idea and idea-id queries, and the name checks
// for what the service sends.

#include "cloud/CloudSyncDecide.h"

#include "cloud/CloudSync.h"

#include "cloud/CloudJson.h"
#include "cloud/CloudSyncFiles.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ResultCodes.h"
#include "interfaces/ViewKinds.h"
#include "model/IdeaUuid.h"

namespace nr
{

namespace
{

/** How long a caller without a message manager waits for an idea query: the request's own time-out and more. */
constexpr int kQueryWaitLimitMs = 40000;

bool IsLoopback(const juce::String& host)
{
    return host == "localhost" || host == "::1" || host == "[::1]" ||
           (host.startsWith("127.") && host.containsOnly("0123456789."));
}

// Cuts at both separators whatever the platform, as the listed path may come from another system:
// "a/b\c.wav" becomes "b\c.wav", then "c.wav". Text without a separator comes back whole, and text
// ending in one gives an empty name, which IsPlainFileComponent rejects.
juce::String FileNameOf(const juce::String& text)
{
    return text.fromLastOccurrenceOf("/", false, false).fromLastOccurrenceOf("\\", false, false);
}

} // namespace

bool IsSupportedAudioName(const juce::String& name)
{
    const auto extensions = juce::StringArray::fromTokens(ToJuceString(Config().GetSupportedAudioFormats()), ";", {});
    // The dot is required because fromLastOccurrenceOf returns the whole text when it finds none:
    // a file named just "wav" would otherwise count as audio. The extension is compared without
    // regard to case.
    return name.containsChar('.') && extensions.contains(name.fromLastOccurrenceOf(".", false, false), true);
}

// Expects a name that has passed IsPlainFileComponent, since it is joined to the folder as it
// stands.
juce::File IdeaFileTarget(const juce::File& document, const juce::String& fileName)
{
    juce::File folder = document.getParentDirectory();
    // The document stays in the idea's folder even if its own extension were among the configured
    // audio formats.
    if (fileName != document.getFileName() && IsSupportedAudioName(fileName))
        folder = folder.getChildFile("Audio");
    return folder.getChildFile(fileName);
}

// Goes by names alone and ignores folders: for "<uuid>.nr", a "<uuid>.wav" in any folder is the
// preview as long as wav is a configured format. The base names must agree in case.
bool IsIdeaPreview(const juce::File& file, const juce::File& document)
{
    return file.getFileNameWithoutExtension() == document.getFileNameWithoutExtension() &&
           IsSupportedAudioName(file.getFileName());
}

// A failed answer and one without an "Ideas" array both give an empty index, so a caller who must
// tell failure from an empty cloud has to check the answer itself.
CloudIdeaIndex CloudIdeaIndex::Read(const juce::var& answer, const juce::String& onlyId)
{
    CloudIdeaIndex index;
    const juce::Array<juce::var>* records = CloudSync::ReadResult(answer) == 0 ? answer["Ideas"].getArray() : nullptr;
    if (records == nullptr)
        return index;
    for (const auto& record : *records)
    {
        // A record without a state reads as 2 and is therefore skipped.
        const int state = IntMember(record, "State", 2);
        if (state != 0 && state != 1 && state != 4 && state != 6)
            continue;
        const auto json = ParseServiceAnswer(TextMember(record, "IdeaJson"));
        const auto uuid = UuidText(json);
        // Entered before the onlyId test, so ideaJson covers every accepted idea while fileTimes
        // is limited to the one asked for. A later record with the same UUID replaces the earlier
        // one, and records without a UUID share the placeholder key from UuidText.
        index.ideaJson[uuid] = json;
        if (onlyId.isNotEmpty() && uuid != onlyId)
            continue;
        if (const auto* files = record["Files"].getArray())
            for (const auto& file : *files)
            {
                const auto name = TextMember(file, "Name");
                // A missing modification time is stored as 0, which makes a local file with a
                // later time count as newer in UploadFilePlan::Sends.
                if (name.isNotEmpty())
                    index.fileTimes[uuid][name] = Int64Member(file, "ModificationTime", 0);
            }
    }
    return index;
}

UploadFilePlan UploadFilePlan::Make(const juce::String& listed, const juce::File& document,
                                    const juce::String& renderName)
{
    UploadFilePlan plan;
    if (listed.isEmpty())
        return plan;
    const auto fileName = FileNameOf(listed);
    // Set ahead of the checks so that each early return below means refusal; only the last step
    // turns it into Send. An empty listing has already left with the plan's default step.
    plan.step = Step::Refuse;
    // Still needed after the path was cut off: the remainder can be empty, "..", or hold a colon
    // or control character.
    if (!IsPlainFileComponent(fileName))
        return plan;
    const auto ideaFolder = document.getParentDirectory();
    plan.target = IsSupportedAudioName(fileName) ? ideaFolder.getChildFile("Audio").getChildFile(fileName)
                                                 : ideaFolder.getChildFile(fileName);
    plan.preview = IsIdeaPreview(plan.target, document);
    if (plan.preview)
    {
        // A preview has an audio name, so its target lies in "Audio" and the render is looked for
        // there too. Without the render the preview is refused, even if an older preview file
        // exists.
        const auto render = plan.target.getParentDirectory().getChildFile(renderName);
        if (!render.existsAsFile())
            return plan;
        // The listed preview is made from the render; when both are the same file the render is sent as it
        // is (deleting it first would lose it).
        if (plan.target != render)
            plan.transcodeFrom = render;
    }
    plan.step = Step::Send;
    return plan;
}

bool UploadFilePlan::Sends(const juce::File& document, std::int64_t modifiedMs,
                           const std::map<juce::String, std::int64_t>* cloudTimes, bool failedBefore) const
{
    // Only recordings in "Audio" are compared by time; the preview is excluded and goes with the
    // files that are sent regardless of time.
    const bool take =
        !preview && IsSupportedAudioName(target.getFileName()) && target.getParentDirectory().getFileName() == "Audio";
    if (take)
    {
        if (cloudTimes == nullptr)
            return true;
        // A take goes up when the cloud does not list it or lists an older time. With a cloud time
        // of 1000, a local 1000 stays and 1001 is sent.
        const auto time = cloudTimes->find(target.getFileName());
        return time == cloudTimes->end() || time->second < modifiedMs;
    }
    // An earlier failure holds back the document alone; the preview and other files are still
    // sent.
    return !(target.getFileName().equalsIgnoreCase(document.getFileName()) && failedBefore);
}

// Either refusal or document is filled, never both. The name, UUID and revision are read first, so
// a refused plan carries them too.
DownloadIdeaPlan DownloadIdeaPlan::Make(const juce::var& entry, const juce::File& ideasRoot)
{
    DownloadIdeaPlan plan;
    plan.ideaJson = ParseServiceAnswer(TextMember(entry, "IdeaJson"));
    plan.uuidText = TextMember(plan.ideaJson, "UUID");
    plan.name = TextMember(plan.ideaJson, "Name");
    plan.cloudRevision = IntMember(plan.ideaJson, "Revision", 0);
    const int state = IntMember(entry, "State", 2);
    // Only "<uuid>.nr" of the idea's own UUID names a document: nothing the service sends may point outside
    // the idea's folder.
    const auto fileName = TextMember(plan.ideaJson, "FileName");
    // Narrower than CloudIdeaIndex::Read, which also accepts 1 and 6. The state is tested before
    // the name, so an idea in another state is reported by its state whatever its file name.
    if (state != 0 && state != 4)
        plan.refusal = "Skipping idea -- " + plan.name + " IdeaState: " + juce::String(state);
    else if (!IsIdeaDocumentName(fileName, plan.uuidText))
        plan.refusal = "ERROR: Skipping idea with an unsafe file name -- " + fileName.substring(0, 80);
    else
        plan.document = ideasRoot.getChildFile(plan.uuidText).getChildFile(fileName);
    return plan;
}

// Three outcomes: Refuse with a reason for a bad name or address, Fetch when all tests pass, and
// the default step for a file that simply needs no download. Time and revision are filled in every
// case.
DownloadFilePlan DownloadFilePlan::Make(const juce::var& file, const juce::File& document, int localRevision,
                                        bool singleIdea, bool documentPresent)
{
    DownloadFilePlan plan;
    const auto fileName = TextMember(file, "Name");
    const auto address = TextMember(file, "DownloadUrl");
    plan.modificationMs = Int64Member(file, "ModificationTime", 0);
    plan.revision = IntMember(file, "Revision", 0);
    if (fileName.isEmpty() || address.isEmpty())
        return plan;
    if (!IsPlainFileComponent(fileName))
    {
        plan.step = Step::Refuse;
        plan.refusal = "unsafe file name skipped -- " + fileName.substring(0, 80);
        return plan;
    }
    plan.url = juce::URL(address);
    if (!IsAllowedDownloadUrl(plan.url))
    {
        plan.step = Step::Refuse;
        plan.refusal = "download address refused -- " + plan.url.toString(false).substring(0, 120);
        return plan;
    }
    // Tells a file that passed the name and address checks but needs no download from an entry
    // left earlier; both keep the default step.
    plan.checked = true;
    plan.target = IdeaFileTarget(document, fileName);
    const auto ideaFolder = document.getParentDirectory();
    if (!plan.target.isAChildOf(ideaFolder))
        return plan;
    const bool preview = IsIdeaPreview(plan.target, document);
    // A local wav preview stands in for a listed one of another format: with "<uuid>.wav" on disk,
    // a listed "<uuid>.mp3" of no newer revision is not fetched.
    const auto localPreview = IdeaFileTarget(document, document.getFileNameWithoutExtension() + ".wav");
    // A file missing locally is fetched whatever its revision. One that is present is fetched only
    // when newer: with local revision 3, a file of revision 3 stays and one of revision 4 goes on.
    if (plan.revision <= localRevision && (plan.target.existsAsFile() || (preview && localPreview.existsAsFile())))
        return plan;
    // In a pass over many ideas, one whose document is not on this machine gets only its preview;
    // its other files wait until it is asked for singly.
    if (!singleIdea && !documentPresent && !preview)
        return plan;
    plan.step = Step::Fetch;
    return plan;
}

// Upper case and hyphens are rejected, because ids serve as case-sensitive keys and as file names.
bool IsIdeaIdText(const juce::String& text)
{
    return text.length() == 32 && text.containsOnly("0123456789abcdef");
}

// As the UUID is pure hex, a name that passes holds no separator or "..", so callers may use both
// the name and the UUID as path parts without IsPlainFileComponent.
bool IsIdeaDocumentName(const juce::String& fileName, const juce::String& uuid)
{
    return IsIdeaIdText(uuid) && fileName == uuid + ".nr";
}

bool IsPlainFileComponent(const juce::String& name)
{
    if (name.isEmpty() || name == "." || name == ".." || name.length() > 255)
        return false;
    for (auto p = name.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        // The colon is barred because on Windows it can introduce a drive or a named stream.
        // Characters beyond ASCII pass.
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':')
            return false;
    }
    return true;
}

// Plain http is accepted for this machine only. Over https the host must equal the API's exactly;
// a subdomain of it does not count.
bool IsAllowedDownloadUrl(const juce::URL& url)
{
    const auto scheme = url.getScheme().toLowerCase();
    const auto host = url.getDomain().toLowerCase();
    if (host.isEmpty())
        return false;
    if (scheme == "http")
        return IsLoopback(host);
    return scheme == "https" && host == CloudSync::ApiUrl({}).getDomain().toLowerCase();
}

// ---------------------------------------------------------------------------------------------------------

int CloudSync::getSyncAction(const std::string& documentPath, int clientRevision, int cloudRevision, bool modified,
                             bool showAlert)
{
    // JUCE's File expects an absolute path. A relative one becomes an empty File, which does not
    // exist and so leads to Download.
    const juce::File document =
        juce::File::isAbsolutePath(ToJuceString(documentPath)) ? juce::File(ToJuceString(documentPath)) : juce::File();
    if (documentPath.empty() || !document.existsAsFile())
        return kSyncAction_Download;
    const auto base = FileBase(document.getFullPathName());
    if (clientRevision == cloudRevision)
    {
        if (modified)
            return kSyncAction_Upload;
        const auto cloudFile = CacheFolder().getChildFile(base + "_cloud.json");
        if (!cloudFile.existsAsFile())
            return kSyncAction_Upload;
        const int state = IntMember(ReadJsonFile(cloudFile), "WebApiIdeaState", 0);
        // Masks out the 4 before comparing: 0 and 4 give 0 and need no action, while 1 stays 1 and
        // 6 becomes 2, so both upload. A file without the member reads as 0, since
        // saveCloudIdeasJson writes it only for other states.
        return (state & ~4) == 0 ? kSyncAction_None : kSyncAction_Upload;
    }
    // With client 3 and cloud 5, an unmodified idea is downloaded and a modified one is a
    // conflict.
    if (clientRevision < cloudRevision)
    {
        if (!modified)
            return kSyncAction_Download;
        // Loaded once, so the pointer tested is the pointer used. The message is optional:
        // Conflict is returned with or without it.
        INRController* const owner = controller.load();
        if (showAlert && owner != nullptr)
        {
            auto name = TextMember(ReadJsonFile(CacheFolder().getChildFile(base + ".json")), "Name");
            if (name.isEmpty())
                name = base;
            owner->ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Idea Sync Conflict",
                                  "A sync conflict was detected between '" + FromJuce(name) +
                                      "' and the same idea stored in the cloud.\nSaving a copy of your local "
                                      "idea to avoid overwriting it.",
                                  nullptr);
        }
        return kSyncAction_Conflict;
    }
    dbg_message("getSyncAction: Server revision is out of date  Idea '" + FromJuce(base) + "'  -- nClientRevision = " +
                std::to_string(clientRevision) + " nCloudRevision = " + std::to_string(cloudRevision));
    // A client ahead of the cloud uploads even when not marked modified.
    return kSyncAction_Upload;
}

// Gathers the revisions and the modified flag for getSyncAction. A given ideaJson takes the place
// of the cached client file, which is then not read; without either there is nothing to compare
// and the answer is None.
int CloudSync::GetSyncActionForIdea(const std::string& documentPath, const juce::var* ideaJson, bool showAlert,
                                    bool forceModified)
{
    const juce::File document =
        juce::File::isAbsolutePath(ToJuceString(documentPath)) ? juce::File(ToJuceString(documentPath)) : juce::File();
    if (documentPath.empty() || !document.existsAsFile())
        return kSyncAction_Download;
    juce::var json;
    if (ideaJson != nullptr)
        json = *ideaJson;
    else
    {
        const auto clientFile = CacheFolder().getChildFile(FileBase(document.getFullPathName()) + ".json");
        if (!clientFile.existsAsFile())
            return kSyncAction_None;
        json = ReadJsonFile(clientFile);
    }
    int cloudRevision = 0;
    if (GetCloudIdeaRevision(documentPath, true, cloudRevision, nullptr) == kResult_NotFound)
        return kSyncAction_Upload;
    const int clientRevision = IntMember(json, "Revision", 0);
    // forceModified affects this decision only and is not written back. It turns a Download into a
    // Conflict and, at equal revisions, a None into an Upload.
    const bool modified = forceModified || BoolMember(json, "Modified", false);
    return getSyncAction(documentPath, clientRevision, cloudRevision, modified, showAlert);
}

Result CloudSync::GetCloudIdeaUuids(std::int64_t sinceMs, std::set<std::string>& ids)
{
    return queryCloudIdeaUuids(sinceMs, ids, nullptr);
}

// Adds to ids without clearing it. Success alone does not prove that a list came: listed becomes
// true only when the answer held the array, which separates an empty list from an absent one.
Result CloudSync::queryCloudIdeaUuids(std::int64_t sinceMs, std::set<std::string>& ids, bool* listed)
{
    if (listed != nullptr)
        *listed = false;
    const auto key = getApiSessionKey({}, {});
    if (key.empty())
        return kResult_State;
    // Shared with the job by value, so the string outlives this call if the wait ends first and
    // the request finishes later.
    auto answer = std::make_shared<juce::String>();
    const int answered = runWaited(
        "CloudIdeaUuidsResponse",
        [this, answer, key, sinceMs]
        {
            *answer = getCloudIdeaUuidsResponse(key, sinceMs, 0);
            return int(kResult_Success);
        },
        kQueryWaitLimitMs);
    // Read only when it came in time: a request given up on may still be writing it.
    const auto parsed = ParseServiceAnswer(answered == kResult_Success ? *answer : juce::String());
    switch (ReadResult(parsed))
    {
    case 0:
        if (const auto* list = parsed["IdeaIdCollection"].getArray())
        {
            if (listed != nullptr)
                *listed = true;
            for (const auto& id : *list)
                if (id.isString())
                    ids.insert(FromJuce(id.toString()));
        }
        return kResult_Success;
    case 1:
        return kResult_NotReadable;
    case 2:
        return kResult_Configuration;
    case 4:
        return kResult_NotFound;
    default:
        return kResult_Error;
    }
}

// Only the first record counts, and one without a state reads as 2, giving false.
bool CloudSync::GetCloudIdeaState(const juce::Uuid& idea, bool* notListed)
{
    if (idea.isNull())
        return false;
    auto answer = std::make_shared<juce::String>();
    const int answered = runWaited(
        "CloudIdeaResponse",
        [this, answer, idea]
        {
            *answer = getCloudIdeaResponse(getApiSessionKey({}, {}), idea);
            return int(kResult_Success);
        },
        kQueryWaitLimitMs);
    // Read only when it came in time: a request given up on may still be writing it.
    const auto parsed = ParseServiceAnswer(answered == kResult_Success ? *answer : juce::String());
    const juce::Array<juce::var>* ideas = ReadResult(parsed) == 0 ? parsed["Ideas"].getArray() : nullptr;
    if (ideas == nullptr || ideas->isEmpty())
    {
        // Also set when the request failed or timed out, so it does not prove the idea is absent.
        // It is never set to false here, and a null id returns without touching it: the caller
        // must initialise it.
        if (notListed != nullptr)
            *notListed = true;
        return false;
    }
    const int state = IntMember(ideas->getReference(0), "State", 2);
    return state == 0 || state == 4 || state == 6;
}

juce::String CloudSync::getCloudIdeasResponse(const std::string& sessionKey, std::int64_t sinceMs)
{
    // A named local, so it lasts until getFromCloud has returned.
    const RequestTimer timer(*this);
    auto url = ApiUrl({"Norvane", "Ideas"}).withParameter("sessionKey", ToJuceString(sessionKey));
    // Without a positive time the parameter is left out and the request names no starting point.
    if (sinceMs > 0)
        url = url.withParameter("lastSyncTime", juce::String(sinceMs));
    // Logged without the query, which holds the session key.
    dbg_message("CloudSync::getCloudIdeasResponse -- " + FromJuce(url.toString(false)));
    return getFromCloud(url, 0);
}

juce::String CloudSync::getCloudIdeaResponse(const std::string& sessionKey, const juce::Uuid& idea)
{
    const RequestTimer timer(*this);
    auto url = ApiUrl({"Norvane", "Idea"}).withParameter("sessionKey", ToJuceString(sessionKey));
    // A null id is left out of the request; GetCloudIdeaState turns such an id away beforehand.
    if (!idea.isNull())
        url = url.withParameter("ideaId", ToJuceString(UuidToHex(idea)));
    dbg_message("CloudSync::getCloudIdeaResponse -- " + FromJuce(url.toString(false)));
    return getFromCloud(url, 0);
}

} // namespace nr
