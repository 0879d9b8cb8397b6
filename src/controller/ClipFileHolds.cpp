#include "controller/ClipFileHolds.h"

#include "controller/ControllerFiles.h"
#include "engine/clips/PeakFile.h"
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
    for (const auto& path : files)
        if (auto it = held.find(path); it != held.end() && --it->second <= 0)
            held.erase(it);
    DeleteUnheld();
}

void ClipFileHolds::Delete(const std::set<std::string>& files)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    waiting.insert(files.begin(), files.end());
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
    for (auto it = waiting.begin(); it != waiting.end();)
    {
        if (held.count(*it) != 0)
        {
            ++it;
            continue;
        }
        if (played.count(*it) == 0)
        {
            const juce::File file = ToFile(*it);
            if (!file.deleteFile())
                dbg_message("NRController -- could not delete the unused clip file " + *it);
            (void)GetPeakFile(file).deleteFile();
        }
        it = waiting.erase(it);
    }
}

} // namespace nr
