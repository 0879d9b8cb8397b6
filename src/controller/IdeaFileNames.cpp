/*
 * Builds the file names for exports and merges, finds an idea's folder from its record, and picks
 * the wording of the delete prompts. The functions keep no state; only the search for a free name
 * looks at the disk. IdeaFolderOfRecord relies on IsSafeIdeaRecord before it turns a record into a
 * path.
 */
#include "controller/IdeaFileNames.h"

#include "foundation/basics/JuceText.h"
#include "model/NRDocument.h"

namespace nr
{

// Tracks count from 0 and a negative one means no track suffix: "Song", 0 and ".wav" give "Song -
// Track 1.wav". Only the idea name is made legal; the extension is appended as given.
std::string ExportFileName(const std::string& ideaName, int track, const std::string& renderExtension)
{
    auto name = juce::File::createLegalFileName(nr::ToJuceString(ideaName));
    if (track >= 0)
        name << " - Track " << (track + 1);
    return (name + nr::ToJuceString(renderExtension)).toStdString();
}

std::string MergeSelector(const std::vector<int>& tracks, bool allTracks)
{
    if (allTracks)
        return "Bounce";
    // The indices are joined as they are, from 0 and in the given order: {0, 2} gives "02", and an
    // empty list an empty string.
    std::string selector;
    for (const int index : tracks)
        selector += std::to_string(index);
    return selector;
}

juce::File FirstFreeNumberedFile(const juce::File& folder, const std::string& prefix, const std::string& extension)
{
    // Written out rather than juce::File::getNonexistentChildFile: that one puts no blank before the
    // bracketed number, and the merge files are named "<prefix> (2)<extension>".
    const auto base = nr::ToJuceString(prefix);
    const auto suffix = nr::ToJuceString(extension);
    auto file = folder.getChildFile(base + suffix);
    // The first name has no number, so the next one tried is "(2)". The file is not created here,
    // so the name stays free only until somebody takes it.
    for (int number = 2; file.exists(); ++number)
        file = folder.getChildFile(base + " (" + juce::String(number) + ")" + suffix);
    return file;
}

bool IsSafeIdeaRecord(const IdeaInfo& info)
{
    // The length check matters because a shorter uuid could equal the start of a shorter file
    // name.
    return NRDocument::IsIdeaDocumentFileName(info.filename) && info.filename.compare(0, 32, info.uuid) == 0 &&
           info.uuid.size() == 32;
}

juce::File IdeaFolderOfRecord(const IdeaInfo& info, const juce::File& ideasRoot)
{
    if (!IsSafeIdeaRecord(info) || ideasRoot == juce::File())
        return {};
    const auto folder = ideasRoot.getChildFile(juce::String(info.uuid));
    // getChildFile resolves ".." and absolute paths, so the parent is compared to make sure the
    // folder lies directly in ideasRoot; otherwise the result names no file.
    return folder.getParentDirectory() == ideasRoot ? folder : juce::File();
}

DeletePrompt DeleteAllIdeasPrompt(bool deviceOnly)
{
    if (deviceOnly)
        return {"Delete All Idea From Device",
                "Are you sure you wish to delete all Idea files on this device for this user?  Ideas will remain on "
                "the cloud and can be re-downloaded."};
    return {"Delete All Ideas", "Are you sure you wish to delete all Ideas for this user? This will remove all Ideas "
                                "from this device and the cloud, and cannot be undone."};
}

DeletePrompt DeleteIdeaPrompt(bool deviceOnly, bool safeInCloud)
{
    // safeInCloud counts only for a device-only delete.
    if (!deviceOnly)
        return {"Remove Idea", "Are you sure you wish to permanently delete this Idea from the cloud and all devices? "
                               "This operation is not reversible!"};
    if (safeInCloud)
        return {"Remove Idea", "Are you sure you wish to delete the idea from this device?"};
    return {"Remove Idea", "Updates to this idea have not yet been saved to the cloud. Are you sure you wish to "
                           "permanently delete this Idea?\nThis operation is not reversible!"};
}

} // namespace nr
