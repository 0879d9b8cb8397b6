/*
 * Carries out idea commands by checking preconditions first and then calling the controller. Both
 * opening methods look the idea up through the caller's function, while Duplicate reads the record
 * from the controller's database. Each of the three checks the record's document name before
 * building a path from it, and a refused name is only logged. No state is kept between calls:
 * which idea is open is asked of the controller each time.
 */
#include "gui/workspace/IdeaActions.h"

#include "foundation/basics/Debug.h"
#include "foundation/settings/AppConfig.h"
#include "gui/workspace/IdeaDocumentPaths.h"
#include "interfaces/ICloudSyncController.h"
#include "interfaces/IDatabaseController.h"
#include "interfaces/INRController.h"
#include "interfaces/ViewKinds.h"

namespace
{

std::string DocumentPathOf(const nr::IdeaInfo& info)
{
    return IdeaDocumentPaths::DocumentPathOf(info, nr::Config().GetIdeasRoot());
}

} // namespace

bool IdeaActions::OpenDocumentIsInItsFolder() const
{
    if (controller == nullptr)
        return false;
    // The folder rule is passed in as a function, so the path check itself needs no access to the
    // configuration.
    return IdeaDocumentPaths::LiesInItsFolder(controller->GetDocumentPath(),
                                              [](const std::string& name) { return nr::Config().GetIdeaFolder(name); });
}

void IdeaActions::OpenForScreen(const juce::Uuid& selected, const Lookup& listed)
{
    if (selected.isNull() || controller == nullptr)
        return;
    // Starts as null, which the selected idea cannot be here. If the controller leaves it
    // untouched, the idea therefore counts as not open and is loaded.
    juce::Uuid open = juce::Uuid::null();
    controller->GetIdeaUuid(open);
    if (selected != open)
    {
        nr::IdeaInfo info;
        if (listed(selected, info) != nr::kResult_Success)
            return;
        // A local idea skips this check, so a running sync does not hold up its opening.
        if (!info.is_local)
            if (nr::ICloudSyncController* cloud = controller->GetCloudSync();
                cloud != nullptr && cloud->IsIdeaSyncing(juce::Uuid::null()))
                return;
        if (!IdeaDocumentPaths::IsPlainDocumentName(info))
        {
            nr::dbg_message("IdeaActions::OpenForScreen -- refused document name of idea " + info.uuid);
            return;
        }
        const nr::Result loaded = controller->CreateOrLoadModel(DocumentPathOf(info), true, selected, true);
        // Only a duplicate result brings a message box; other failures return silently, and both
        // leave the display mode as it was.
        if (loaded == nr::kResult_Duplicate)
        {
            controller->ShowMessageBox(nr::kBoxButtons_Ok, nr::kBoxIcon_Warning, kIdeaInUseTitle,
                                       "Cannot open idea '" + info.name +
                                           "' because it is already in use by another Norvane instance.",
                                       nullptr);
            return;
        }
        if (loaded != nr::kResult_Success)
            return;
    }
    // Reached after a successful load and also when the selected idea was open already. The path
    // is asked afresh, so it is the document open now that decides.
    if (OpenDocumentIsInItsFolder())
        controller->SetDisplayMode(nr::kDisplayMode_Idea);
}

bool IdeaActions::OpenForProperties(const juce::Uuid& idea, const Lookup& listed)
{
    bool needsOpening = true;
    if (controller != nullptr)
    {
        juce::Uuid open = juce::Uuid::null();
        // All three must hold to skip the opening: a known open idea, the same UUID and a document
        // in its own folder.
        needsOpening =
            !(controller->GetIdeaUuid(open) == nr::kResult_Success && open == idea && OpenDocumentIsInItsFolder());
    }
    if (!needsOpening)
        return true;
    nr::IdeaInfo info;
    if (listed(idea, info) != nr::kResult_Success)
        return false;
    if (info.is_local && controller != nullptr)
    {
        if (IdeaDocumentPaths::IsPlainDocumentName(info))
            controller->CreateOrLoadModel(DocumentPathOf(info), true, idea, true);
        else
            nr::dbg_message("IdeaActions::OpenForProperties -- refused document name of idea " + info.uuid);
    }
    // True means that the idea was listed, not that it is open now: the load's result is not
    // looked at, and an idea only in the cloud is not loaded at all.
    return true;
}

void IdeaActions::Duplicate(const juce::Uuid& idea, bool ideaScreenShows)
{
    nr::IDatabaseController* database = controller != nullptr ? controller->GetIdeaDatabase() : nullptr;
    nr::IdeaInfo info;
    // Without a controller the database is null too, so passing this line also proves that the
    // controller used below exists.
    if (database == nullptr || database->GetIdeaByUuid(idea.toString().toStdString(), info) != nr::kResult_Success)
        return;
    if (!IdeaDocumentPaths::IsPlainDocumentName(info))
    {
        nr::dbg_message("IdeaActions::Duplicate -- refused document name of idea " + info.uuid);
        return;
    }
    std::string copyPath;
    if (controller->DuplicateIdea(DocumentPathOf(info), copyPath) == nr::kResult_Success && ideaScreenShows)
        controller->SetDisplayMode(nr::kDisplayMode_IdeaSpace);
}

nr::Result IdeaActions::NewIdea()
{
    if (controller == nullptr)
        return nr::kResult_Success;
    const nr::Result created = controller->NewIdea(true);
    if (created != nr::kResult_Success)
        return created;
    // Adds only what is missing: a new idea that already has 1 track gets 3 more. A failed
    // AddTrack ends the loop, but the idea screen is still asked for and success returned.
    for (int count = controller->GetTrackCount(); count < kTracksOfANewIdea; ++count)
        if (controller->AddTrack(nullptr) != nr::kResult_Success)
            break;
    controller->SetDisplayMode(nr::kDisplayMode_Idea);
    return nr::kResult_Success;
}
