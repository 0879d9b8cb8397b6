// The upload pass of a sync run, and its two requests: the idea JSON post and the file upload.

#include "cloud/CloudSync.h"

#include "cloud/CloudJson.h"
#include "cloud/CloudSyncDecide.h"
#include "cloud/CloudSyncFiles.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ResultCodes.h"
#include "interfaces/ViewKinds.h"
#include "model/IdeaUuid.h"

#include <vector>

namespace nr
{

namespace
{

/** How long uploads wait after the service refused one for the account's storage bound, unless this client
    frees room (a deletion) or logs on meanwhile. */
constexpr std::int64_t kQuotaHoldMs = 3600 * 1000;

} // namespace

// Both requests come here when the service answers with status 507. It starts the upload hold on
// every refusal, but tells the user just once until releaseQuotaHold resets quotaTold.
void CloudSync::noteQuotaRefused(const juce::var& answer, const juce::String& ideaName)
{
    // Set before the message box, so that quotaHoldsUploads already stops other uploads while the
    // box is open. A further refusal moves the end of the hold to an hour from then.
    quotaHoldUntilMs = now() + kQuotaHoldMs;
    dbg_message("CloudSync -- the account is over its storage bound (" + FromJuce(TextMember(answer, "Quota")) +
                "): nothing is uploaded for an hour");
    INRController* const owner = controller.load();
    // The controller is tested first: without one, quotaTold stays false and a later refusal can
    // still be shown. The exchange lets one caller through when two refusals arrive together.
    if (owner == nullptr || quotaTold.exchange(true))
        return;
    const auto bytes = answer["QuotaBytes"];
    // Without a numeric bound the text stays empty, and the message falls back to wording that
    // names no amount.
    const auto bound = bytes.isInt() || bytes.isInt64() || bytes.isDouble()
                           ? FromJuce(juce::File::descriptionOfSizeInBytes(juce::int64(bytes)))
                           : std::string();
    // The service separates a bound on the idea details from one on the whole storage; any value
    // other than "ideas" is told as full storage.
    const bool ideaTexts = TextMember(answer, "Quota") == "ideas";
    std::string text = "Idea '" + FromJuce(ideaName) + "' was not uploaded: ";
    if (ideaTexts)
        text += "the details of your ideas in the cloud (names, notes, tags and lists of files, recordings not "
                "included) may take " +
                (bound.empty() ? std::string("only so much room") : "at most " + bound) +
                ", and this idea would go past that.";
    else
        text += "your cloud storage is full. Your account may store " +
                (bound.empty() ? std::string("only so much") : "at most " + bound) + " of ideas and recordings.";
    text += "\nDelete ideas you no longer need to make room. Your ideas stay on this computer; syncing uploads "
            "them again once there is room.";
    (void)owner->ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Cloud Storage Full", text, nullptr);
}

bool CloudSync::quotaHoldsUploads()
{
    // Zero means no hold. A hold also ends by itself once its time has passed, but quotaTold stays
    // set then, so the next refusal renews the hold without a second box.
    const auto until = quotaHoldUntilMs.load();
    return until != 0 && now() < until;
}

// Lifts the hold at once and lets the next refusal be shown to the user again.
void CloudSync::releaseQuotaHold()
{
    quotaHoldUntilMs = 0;
    quotaTold = false;
}

// Creates the folder that the file belongs in, not the file itself, and returns the full path for
// the caller to use.
juce::File CloudSync::createIdeaFolders(const juce::File& document, const juce::String& fileName)
{
    const auto target = IdeaFileTarget(document, fileName);
    target.getParentDirectory().createDirectory();
    return target;
}

bool CloudSync::isPreviewAudioFile(const juce::File& file, const juce::File& document)
{
    return IsIdeaPreview(file, document);
}

// Looks in one direction only: cloud files a and b against local a give true, while local a, b and
// c give false, since an added file removes nothing. uploadIdea passes the answer to postIdeaJson
// as its flush argument.
bool CloudSync::filesRemovedLocally(const juce::var& clientJson, const juce::var& cloudJson)
{
    const auto* cloudFiles = cloudJson.getDynamicObject() != nullptr ? cloudJson["Files"].getArray() : nullptr;
    // An idea the service has no record of has nothing to remove there.
    if (cloudFiles == nullptr)
        return false;
    // Stays empty when the local JSON has no file list, so any named cloud file then counts as
    // removed. Names are compared with letter case.
    juce::StringArray local;
    if (const auto* clientFiles = clientJson["Files"].getArray())
        for (const auto& name : *clientFiles)
            local.add(name.toString());
    for (const auto& name : *cloudFiles)
        if (name.toString().isNotEmpty() && !local.contains(name.toString()))
            return true;
    return false;
}

// Changes clientJson in place before sending it. On success the caller keeps the raised revision
// and the cleared "Modified" flag; on failure both are put back, so the caller can drop the JSON
// or try again without a gap in the revisions. The user fields stay filled in either way.
Result CloudSync::postIdeaJson(juce::var& clientJson, const juce::File& document, bool flush)
{
    const RequestTimer timer(*this);
    const auto url = ApiUrl({"Norvane", "Idea"});
    auto* idea = clientJson.getDynamicObject();
    if (idea != nullptr)
    {
        // Must happen before the JSON is turned into text below, as the service is to store the
        // new number: local revision 4 is sent as 5.
        idea->setProperty("Revision", IntMember(clientJson, "Revision", 0) + 1);
        idea->setProperty("Modified", 0);
        const auto userId = Config().GetUserId();
        if (!userId.empty())
            idea->setProperty("UserId", ToJuceString(userId));
        const auto userName = Config().GetUsername();
        if (!userName.empty())
            idea->setProperty("UserName", ToJuceString(userName));
    }

    auto* body = new juce::DynamicObject();
    // Owns the body object through its reference count, so it is freed on return without a delete.
    const juce::var bodyVar(body);
    body->setProperty("ApiSessionKey", ToJuceString(getApiSessionKey({}, {})));
    // The idea travels as a string inside the outer JSON, so its text is encoded twice and the
    // receiver has to parse it a second time.
    body->setProperty("Idea", juce::JSON::toString(clientJson));
    if (flush)
        body->setProperty("FlushUnusedFiles", "true");

    Request request(url.withPOSTData(juce::JSON::toString(bodyVar)));
    request.command = "POST";
    request.extraHeaders = "Content-Type: application/json";
    request.hasBody = true;
    AnswerHead head;
    // The head gives the status code, which tells a storage refusal apart from other failures
    // further down.
    request.answerHead = &head;
    dbg_message("CloudSync::postIdeaJson -- " + FromJuce(url.toString(false)));

    juce::String answer;
    bool ok = false;
    if (!sendToService(request, answer))
        dbg_message(std::string("ERROR: Couldn't create input stream to POST to cloud"));
    else
    {
        const auto parsed = ParseServiceAnswer(answer);
        if (ReadResult(parsed) != 0)
        {
            dbg_message("ERROR: Failed to upload idea JSON file " + FromJuce(document.getFileName()) + " " +
                        FromJuce(answer.substring(0, 400)));
            // Status 507 is HTTP's "Insufficient Storage". Other failures are just logged here,
            // and the caller skips the idea.
            if (head.status == 507)
                noteQuotaRefused(parsed, TextMember(clientJson, "Name"));
        }
        else
        {
            ok = true;
            // The names are for the log alone; nothing local is deleted because of them.
            if (const auto* purged = parsed["PurgedFiles"].getArray(); purged != nullptr && !purged->isEmpty())
            {
                dbg_message("Purged files from idea -- " + FromJuce(TextMember(clientJson, "Name")));
                for (const auto& name : *purged)
                    dbg_message(FromJuce(name.toString()));
            }
        }
    }
    if (ok)
        return kResult_Success;
    // Takes back the step made before sending, for example 5 to 4, and marks the idea as modified
    // again, because the service did not accept this revision.
    if (idea != nullptr)
    {
        idea->setProperty("Revision", IntMember(clientJson, "Revision", 0) - 1);
        idea->setProperty("Modified", 1);
    }
    return kResult_NotWriteable;
}

// Returns true on failure, not on success. It also counts the outcome in the idea's upload record,
// which uploadIdea opens before the files are sent and reads afterwards.
bool CloudSync::uploadFileToCloud(const juce::String& ideaId, std::int64_t modificationMs, int revision,
                                  const juce::File& file)
{
    dbg_message("CloudSync::uploadFileToCloud " + FromJuce(file.getFileName()) + " --- UUID: " + FromJuce(ideaId));
    const auto base = ApiUrl({"Norvane", "File"});
    const auto withQuery = base.withParameter("sessionKey", ToJuceString(getApiSessionKey({}, {})))
                               .withParameter("ideaId", ideaId)
                               .withParameter("fileName", file.getFileName())
                               .withParameter("modificationTime", juce::String(modificationMs))
                               .withParameter("revision", juce::String(revision));
    // The parameters travel in the address; the form holds the file alone, under an empty field name.
    Request request(juce::URL::createWithoutParsing(withQuery.toString(true))
                        .withFileToUpload({}, file, "application/octet-stream"));
    request.command = "POST";
    request.hasBody = true;
    AnswerHead head;
    request.answerHead = &head;
    // Logged without the query, which holds the session key.
    dbg_message("CloudSync::uploadFileToCloud -- " + FromJuce(base.toString(false)));

    juce::String answer;
    // Starts as a failure, so that a request that could not be sent is counted like one the
    // service refused.
    int result = 1;
    if (!sendToService(request, answer))
        dbg_message(std::string("ERROR: Couldn't create input stream to POST file to cloud"));
    else
        result = ReadResult(ParseServiceAnswer(answer));

    if (result != 0 && head.status == 507)
    {
        // The idea's id stands in for its name when no upload record is open.
        juce::String name = ideaId;
        {
            // The name is copied out under a short lock of its own, which is released before the
            // user is told.
            const std::lock_guard<std::recursive_mutex> lock(transferLock);
            if (const auto record = uploadRecords.find(ideaId.toStdString()); record != uploadRecords.end())
                name = record->second.name;
        }
        noteQuotaRefused(ParseServiceAnswer(answer), name); // told outside the lock: the box may wait
    }

    // Taken after the request has ended, so that a long upload does not keep cancelling or sync
    // status queries waiting for this lock.
    const std::lock_guard<std::recursive_mutex> lock(transferLock);
    const auto record = uploadRecords.find(ideaId.toStdString());
    if (result != 0)
    {
        dbg_message("ERROR: uploadFileToCloud: Failed to upload file " + FromJuce(file.getFileName()) + " " +
                    FromJuce(answer.substring(0, 400)));
        // Without a record the counters are skipped, but the return value still reports the
        // failure.
        if (record != uploadRecords.end())
        {
            ++record->second.failures;
            record->second.lastError = result;
            record->second.lastStatus = 0;
        }
    }
    else if (record != uploadRecords.end())
        ++record->second.count;
    return result != 0;
}

// Goes through the local documents and uploads those whose sync action says so. A null idea means
// all documents. An idea that fails is passed over and the rest still get their turn, so the
// result is success even when some were skipped; uploadIdea tells the user about failed files.
Result CloudSync::uploadIdeaFilesToCloud(const juce::var& cloudIdeas, const juce::Uuid& idea)
{
    const bool single = !idea.isNull();
    // For a null idea this is 32 zeros and is not used as a filter; the tests of single guard
    // that.
    const auto runId = ToJuceString(UuidToHex(idea));
    // What the service holds: its idea records by UUID, and the times of its stored files.
    const auto cloud = CloudIdeaIndex::Read(cloudIdeas, single ? runId : juce::String());
    juce::String userId, userName;
    CurrentUser(userId, userName);

    // The documents are listed first: a duplicate made during the pass waits for the next run.
    std::vector<juce::File> documents;
    for (const auto& entry :
         juce::RangedDirectoryIterator(IdeasRoot(), true, single ? runId + ".nr" : "*.nr", juce::File::findFiles))
        documents.push_back(entry.getFile());
    // Orders the documents by path, so the pass does not depend on the order in which the file
    // system lists them.
    std::sort(documents.begin(), documents.end());

    int uploaded = 0;
    for (const auto& document : documents)
    {
        const auto documentPath = FromJuce(document.getFullPathName());
        const auto clientFile = CacheFolder().getChildFile(document.getFileNameWithoutExtension() + ".json");
        juce::var json;
        // An idea that cannot be read or that belongs to another account is left alone, so it is
        // not uploaded under the wrong user.
        if (loadClientIdeaJson(clientFile, json) != kResult_Success || !OwnedByCurrentUser(json, userId, userName))
            continue;
        // The search matched the document's file name; this makes sure that the cached JSON
        // carries the same UUID.
        if (single && UuidText(json) != runId)
            continue;
        const auto ideaUuid = UuidFromHex(FromJuce(UuidText(json)));
        // Told to come back later, or to store less first: the idea stays pending for a later run.
        if (IsSyncCancelled(ideaUuid) || serviceHoldsOff() || quotaHoldsUploads())
            break;
        const int action = GetSyncActionForIdea(documentPath, &json, true, false);
        // A conflict is settled by making a copy and then falls into the test below, which moves
        // on without uploading the source.
        if (action == kSyncAction_Conflict)
            keepConflictAsCopy(document, clientFile, TextMember(json, "Name"));
        if (action != kSyncAction_Upload)
            continue;
        const auto outcome = uploadIdea(document, clientFile, json, cloud);
        // Stopped means cancelled or held off, so the pass ends. Skipped falls through to the next
        // document and is not counted.
        if (outcome == IdeaUpload::Stopped)
            break;
        if (outcome == IdeaUpload::Done)
            ++uploaded;
    }
    dbg_message("uploadIdeaFilesToCloud: " + std::to_string(uploaded) + " ideas uploaded");
    return kResult_Success;
}

void CloudSync::keepConflictAsCopy(const juce::File& document, const juce::File& clientFile, const juce::String& name)
{
    // The local changes go to a copy; the source is not uploaded over the newer cloud version, the next
    // download replaces it. Without a copy nothing is uploaded and the local changes stay.
    const auto documentPath = FromJuce(document.getFullPathName());
    // With no controller the copy counts as failed, which takes the same path as a failed
    // duplication and leaves the source untouched.
    const Result duplicated = controller.load() != nullptr ? duplicateIdea(documentPath) : kResult_Interface;
    if (duplicated != kResult_Success)
    {
        dbg_message("ERROR: uploadIdeaFilesToCloud: DuplicateIdea failed (possibly corrupt file). Idea '" +
                    FromJuce(name) + "' keeps its local changes and is not uploaded");
        return;
    }
    int revision = 0;
    // The document's revision is set only if one could be read; otherwise the zero above is not
    // written.
    if (GetCloudIdeaRevision(FromJuce(clientFile.getFullPathName()), false, revision, nullptr) == kResult_Success)
        (void)SetCloudIdeaRevision(documentPath, false, revision, false);
    // syncIdeasWithCloud may have saved a new time earlier in this same run, before the upload
    // pass; zero replaces it. A run for one idea leaves the saved time alone.
    if (lastRunCoveredAll.load())
    {
        dbg_message(std::string("uploadIdeaFilesToCloud: Resetting LastSyncTime -- "));
        Config().SetLastSyncTimeMs(0);
    }
}

// Works in a fixed order: wait for the preview, post the JSON, send the files with the revision
// that post produced, write the JSON back, then close the upload record. An early return before
// the post leaves the service unchanged. The caller stops its pass on Stopped and goes on after
// Skipped or Done.
CloudSync::IdeaUpload CloudSync::uploadIdea(const juce::File& document, const juce::File& clientFile, juce::var& json,
                                            const CloudIdeaIndex& cloud)
{
    INRController* const owner = controller.load();
    const auto documentPath = FromJuce(document.getFullPathName());
    const auto uuidText = UuidText(json);
    const auto name = TextMember(json, "Name");
    const auto ideaUuid = UuidFromHex(FromJuce(uuidText));
    const auto renderName = document.getFileNameWithoutExtension() + ToJuceString(Config().GetRenderExtension());
    // JSON may hold the length as a whole or a fractional number. Anything else counts as zero,
    // and then no preview is asked for.
    const double duration = json["Duration"].isDouble() || json["Duration"].isInt() || json["Duration"].isInt64()
                                ? double(json["Duration"])
                                : 0.0;

    // The preview is the controller's to render (the idea may be the open one, whose render may be running):
    // asked for when it is missing or a render runs, and waited for.
    const auto render = document.getParentDirectory().getChildFile("Audio").getChildFile(renderName);
    if (duration > 0.0 && owner != nullptr && (!render.existsAsFile() || owner->IsRenderingPreview()))
    {
        const Result rendered = requestPreview(documentPath);
        if (rendered == kResult_Incomplete)
            return IdeaUpload::Skipped; // no complete preview in time: the idea stays pending for the next run
        // After a render the JSON is read again, so that the post sends what the cache file holds
        // now. Other render failures do not stop the upload here; the file pass deals with a
        // missing preview.
        if (rendered == kResult_Success && loadClientIdeaJson(clientFile, json) != kResult_Success)
            return IdeaUpload::Skipped;
    }
    const auto cloudRecord = cloud.ideaJson.find(uuidText);
    // Void when the service has no record of the idea; filesRemovedLocally then answers false and
    // no flush is requested.
    const juce::var cloudJson = cloudRecord != cloud.ideaJson.end() ? cloudRecord->second : juce::var();

    if (owner != nullptr)
        (void)owner->PostIdeaSyncMessage(ideaUuid, true);
    // The JSON goes first, and no file is sent if it is refused. The same call raises the revision
    // inside json, so the order matters for the next line.
    if (postIdeaJson(json, document, filesRemovedLocally(json, cloudJson)) != kResult_Success)
        return IdeaUpload::Skipped;
    // Read after the post, so it is the raised number: an idea that was at 4 sends its files with
    // 5.
    const int revision = IntMember(json, "Revision", 0);
    dbg_message("CloudSync::uploadIdeaFilesToCloud -- uploading idea: '" + FromJuce(name) +
                "' nClientRevision: " + std::to_string(revision));
    {
        // Opens the record that uploadFileToCloud counts into. While it exists, IsIdeaSyncing
        // reports this idea as syncing.
        const std::lock_guard<std::recursive_mutex> lock(transferLock);
        auto& record = uploadRecords[uuidText.toStdString()];
        if (record.name.isEmpty() && record.document == juce::File())
        {
            record.name = name;
            record.document = document;
        }
        // A record left from before keeps its name and document, but its counters start at zero so
        // that old failures are not reported again.
        record.count = record.failures = record.lastError = record.lastStatus = 0;
    }

    const auto uploadId = UuidText(json);
    // No entry means that no times of stored files are known for this idea; a null pointer passes
    // that on.
    const auto times = cloud.fileTimes.find(uploadId);
    bool failed =
        uploadListedFiles(document, json, times != cloud.fileTimes.end() ? &times->second : nullptr, renderName);

    // A file refused for the account's storage bound: the user was told that instead of a failure.
    const bool cancelled = IsSyncCancelled(ideaUuid) || serviceHoldsOff() || quotaHoldsUploads();
    // The post cleared this flag although the files may not all have arrived, so it is set again
    // before the JSON is saved.
    if ((failed || cancelled) && json.getDynamicObject() != nullptr)
        json.getDynamicObject()->setProperty("Modified", true);
    // Written after a failure or a cancel too: the service has already accepted the raised
    // revision, and the cache file would otherwise keep the old one, 4 against 5.
    if (writeJsonFile(FromJuce(clientFile.getFullPathName()), FromJuce(juce::JSON::toString(json))) != kResult_Success)
        failed = true;
    // The "_cloud" suffix names the idea's cached cloud state; syncIdeasWithCloud looks for files
    // ending that way to decide whether it may ask for recent changes only.
    const auto base = document.getFileNameWithoutExtension();
    copyCachedIdeaJson(FromJuce(base), FromJuce(base + "_cloud"));

    // The counters are copied out and the record is erased under one lock, so the box below opens
    // without it. This comes before the test for a cancel, so that a stopped upload does not leave
    // the idea marked as syncing.
    int failures = 0, lastError = 0, lastStatus = 0;
    {
        const std::lock_guard<std::recursive_mutex> lock(transferLock);
        if (const auto record = uploadRecords.find(uploadId.toStdString()); record != uploadRecords.end())
        {
            failures = record->second.failures;
            lastError = record->second.lastError;
            lastStatus = record->second.lastStatus;
            uploadRecords.erase(record);
        }
    }
    // Tested before the failures, so a cancel or a hold shows no failure box. The idea also stays
    // pending, since that mark is cleared further down.
    if (cancelled)
        return IdeaUpload::Stopped;
    // The counter covers failed requests; the flag also covers missing files, refused names and a
    // JSON that could not be written. In those cases the box shows an error code of 0.
    if (failures > 0 || failed)
    {
        if (owner != nullptr)
            owner->ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Idea Sync Failed",
                                  "Idea '" + FromJuce(name) +
                                      "' failed to upload successfully. You may have a bad internet connection."
                                      " err = " +
                                      std::to_string(lastError) + "," + std::to_string(lastStatus) +
                                      "\nPlease retry later.",
                                  nullptr);
        return IdeaUpload::Skipped;
    }
    // Reached only when the JSON and the listed files went through without a failure, which is why
    // the pending mark is cleared here and on no earlier path.
    if (owner != nullptr)
        (void)owner->PostIdeaSyncedMessage(ideaUuid, true);
    (void)setIdeaPending(ideaUuid, false);
    return IdeaUpload::Done;
}

// Returns true if at least one file failed; the other files are still tried. A cancel or hold ends
// the loop without counting as a failure, so the caller has to test for those itself.
bool CloudSync::uploadListedFiles(const juce::File& document, const juce::var& json,
                                  const std::map<juce::String, std::int64_t>* cloudTimes,
                                  const juce::String& renderName)
{
    INRController* const owner = controller.load();
    const auto uploadId = UuidText(json);
    const auto ideaUuid = UuidFromHex(FromJuce(uploadId));
    const int revision = IntMember(json, "Revision", 0);
    bool failed = false;
    const auto* files = json["Files"].getArray();
    // An idea without a file list has nothing to send, which is not a failure.
    if (files == nullptr)
        return false;
    for (const auto& element : *files)
    {
        const auto plan = UploadFilePlan::Make(element.toString(), document, renderName);
        if (plan.step == UploadFilePlan::Step::Skip)
            continue;
        // Tested before each file: when one upload is refused for lack of room, the hold it starts
        // keeps the remaining files from being sent.
        if (IsSyncCancelled(ideaUuid) || serviceHoldsOff() || quotaHoldsUploads())
            break;
        if (plan.step == UploadFilePlan::Step::Refuse)
        {
            dbg_message(plan.preview ? "ERROR: uploadIdeaFilesToCloud: Idea preview not found, skipping upload! " +
                                           FromJuce(renderName)
                                     : "ERROR: uploadIdeaFilesToCloud: unsafe file name skipped -- " +
                                           FromJuce(element.toString().substring(0, 80)));
            failed = true;
            continue;
        }
        if (plan.transcodeFrom != juce::File() && owner != nullptr)
        {
            // The old result is removed first, so that a failed transcode is noticed by the
            // existence test below instead of an outdated file being sent.
            plan.target.deleteFile();
            (void)owner->Transcode(FromJuce(plan.transcodeFrom.getFullPathName()),
                                   FromJuce(plan.target.getFullPathName()));
        }
        if (!plan.target.existsAsFile())
        {
            dbg_message("ERROR: uploadIdeaFilesToCloud: Idea asset not found, skipping upload! " +
                        FromJuce(plan.target.getFileName()));
            failed = true;
            continue;
        }
        // Read after the transcode, which gives the file a new time. The same value is compared
        // with the cloud times and sent along with the file.
        const std::int64_t modified = plan.target.getLastModificationTime().toMilliseconds();
        if (!plan.Sends(document, modified, cloudTimes, failed))
            continue;
        dbg_message("CloudSync::uploadFileToCloud -- revision: " + std::to_string(revision) +
                    " -- modTimeClient: " + std::to_string(modified) + " -- " + LocalTimeText(modified));
        // True means failure here; the loop goes on so that the other files still reach the
        // service.
        if (uploadFileToCloud(uploadId, modified, revision, plan.target))
            failed = true;
    }
    return failed;
}

} // namespace nr
