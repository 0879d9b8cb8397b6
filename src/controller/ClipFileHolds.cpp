/*
 * Keeps clip files on disk while exports read them and deletes the rest once they are free. Hold
 * and LetGo count the holders of each path, while Delete puts files on a waiting list. Delete,
 * LetGo and LetGoOfAll all end in DeleteUnheld, which makes the one decision about what goes.
 */
#include "controller/ClipFileHolds.h"

#include "controller/ControllerFiles.h"
#include "foundation/basics/Debug.h"

#include <juce_events/juce_events.h>

namespace nr
{

ClipFileHolds::ClipFileHolds(std::function<std::set<std::string>()> played) : playedFiles(std::move(played)) {}

void ClipFileHolds::Hold(const std::set<std::string>& files)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    for (const auto& path : files)
        ++held[path];
}

void ClipFileHolds::LetGo(const std::set<std::string>& files)
{
    jassert(juce::MessageManager::existsAndIsLockedByCurrentThread());
    // A path that was never held is skipped; one held twice needs two calls before its entry goes.
    for (const auto& path : files)
        if (auto it = held.find(path); it != held.end() && --it->second <= 0)
            held.erase(it);
    DeleteUnheld();
}

void ClipFileHolds::Delete(const std::set<std::string>& files, const juce::File& audioFolder)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    // Giving a path again replaces its entry, so the later state of the file is the one compared.
    for (const auto& path : files)
        waiting[path] = Waiting{ClipFile(ToFile(path)), audioFolder};
    DeleteUnheld();
}

void ClipFileHolds::LetGoOfAll()
{
    held.clear();
    DeleteUnheld();
}

void ClipFileHolds::DeleteUnheld()
{
    if (waiting.empty())
        return;
    // A file the open idea plays again (it was opened anew from an older document) stays.
    const std::set<std::string> played = playedFiles();
    // A held file keeps its entry for a later pass. Any other entry is dropped after this one
    // look, even if the file is played, replaced or could not be deleted, so nothing is retried.
    for (auto it = waiting.begin(); it != waiting.end();)
    {
        const auto& [path, entry] = *it;
        if (held.count(path) != 0)
        {
            ++it;
            continue;
        }
        if (played.count(path) == 0)
        {
            if (!entry.file.IsUnchanged())
                dbg_message("NRController -- the unused clip file " + path +
                            " was replaced since it was given up; the new file stays");
            else if (!entry.file.Delete(entry.folder))
                dbg_message("NRController -- did not delete the unused clip file " + path +
                            " (outside the idea's audio folder, or not deletable)");
        }
        it = waiting.erase(it);
    }
}

} // namespace nr
