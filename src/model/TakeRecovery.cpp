#include "model/TakeRecovery.h"

#include "engine/AudioRecorderSource.h"
#include "engine/TakeJournal.h"
#include "engine/clips/ClipFile.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "model/Idea.h"
#include "model/Track.h"

namespace nr
{

namespace
{

bool IsPlaced(Idea& idea, const juce::File& take)
{
    for (int t = 0; t < idea.GetNumTracks(); ++t)
    {
        auto* track = idea.GetTrack(t);
        if (track == nullptr)
            continue;
        auto& clips = track->GetClips();
        for (int c = 0; c < clips.GetNumAudioClips(); ++c)
            if (const auto* clip = clips.GetAudioClip(c); clip != nullptr && clip->GetFile() == take)
                return true;
    }
    return false;
}

} // namespace

std::vector<juce::String> RecoverOrphanedTakes(Idea& idea, const std::set<juce::String>& busy,
                                               std::vector<juce::String>* converted, std::vector<juce::String>* stopped,
                                               std::vector<juce::String>* unreadable)
{
    std::vector<juce::String> recovered;
    const auto folderPath = ToJuceString(idea.GetAudioFolder());
    if (!juce::File::isAbsolutePath(folderPath) || !juce::File(folderPath).isDirectory())
        return recovered;
    const juce::File folder(folderPath);

    auto* recorder = idea.GetRecordingSource();
    const auto journals =
        folder.findChildFiles(juce::File::findFiles, false, juce::String("*") + TakeJournal::kExtension);
    for (const auto& journalFile : journals)
    {
        TakeJournal journal;
        if (!TakeJournal::Read(journalFile, journal))
        {
            if (journalFile.getSize() == 0)
            {
                (void)journalFile.deleteFile(); // what a full disk left of a journal: it names no take
                continue;
            }
            dbg_message("RecoverOrphanedTakes: " + journalFile.getFullPathName().toStdString() + " is not a journal");
            continue; // left as it is: it may be someone else's
        }
        const auto take = folder.getChildFile(journal.take);
        if (recorder != nullptr && recorder->IsRecording() && juce::File(recorder->GetFileName()) == take)
            continue;
        if (busy.count(take.getFullPathName()) != 0)
            continue; // its conversion places it

        if (!take.existsAsFile() || IsPlaced(idea, take))
        {
            (void)journalFile.deleteFile();
            continue;
        }
        if (journal.imported)
            continue; // an import its idea was not saved with: removed, not placed
        Track* track =
            journal.track >= 0 && journal.track < idea.GetNumTracks() ? idea.GetTrack(journal.track) : nullptr;
        for (int t = 0; track == nullptr && t < idea.GetNumTracks(); ++t)
            track = idea.GetTrack(t);
        if (track == nullptr)
            continue; // nowhere to put it yet; the journal stays
        int placed = track->RecoverTake(take, journal.start);
        if (placed < 0 && take.existsAsFile() && ClipFile::ReadsToItsEnd(take))
        {
            // It reads whole now: a disk that answered its opens with an error a moment ago gets one more try.
            placed = track->RecoverTake(take, journal.start);
        }
        if (placed >= 0)
        {
            if (journal.converted)
            {
                if (converted != nullptr)
                    converted->push_back(take.getFileName());
            }
            else if (journal.stopped)
            {
                if (stopped != nullptr)
                    stopped->push_back(take.getFileName());
            }
            else
                recovered.push_back(take.getFileName());
            continue;
        }
        if (take.existsAsFile())
        {
            // Out of reach for now (no right to read it, a disk answering with an error): it stays with its
            // journal, and is recovered at an opening that can read it. A take that reads whole and holds no
            // frame the placing deleted already.
            dbg_message("ERROR: RecoverOrphanedTakes: cannot read the take " + take.getFullPathName().toStdString() +
                        "; it is kept with its journal");
            if (unreadable != nullptr)
                unreadable->push_back(take.getFileName());
            continue;
        }
        // Read, and nothing of it decoded (it was cut off before its first frame): its journal goes too.
        (void)journalFile.deleteFile();
    }
    return recovered;
}

} // namespace nr
