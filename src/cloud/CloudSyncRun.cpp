// The sync run: accepting requests, the sync threads, cancelling, and waiting for the runs to end.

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

const char* const kAllIdeas = "00000000000000000000000000000000";

} // namespace

Result CloudSync::CancelIdeaSync(const juce::Uuid& idea)
{
    const std::lock_guard<std::recursive_mutex> lock(transferLock);
    dbg_message(idea.isNull() ? std::string("CloudSync::CancelIdeaSync -- All ideas")
                              : "CloudSync::CancelIdeaSync -- " + UuidToHex(idea));
    cancelRequests[UuidToHex(idea)] = true;
    return kResult_Success;
}

bool CloudSync::IsSyncCancelled(const juce::Uuid& idea)
{
    const std::lock_guard<std::recursive_mutex> lock(transferLock);
    return cancelRequests.count(kAllIdeas) != 0 || cancelRequests.count(UuidToHex(idea)) != 0;
}

} // namespace nr
