#include "model/UnnamedIdeaFiles.h"

#include "engine/TakeJournal.h"
#include "foundation/basics/JuceText.h"
#include "model/Idea.h"
#include "model/Track.h"

#include <sys/stat.h>

namespace nr
{

namespace
{

/** True for a regular file itself: not a link, a folder, a pipe or a device. */
bool IsOwnPlainFile(const juce::File& file)
{
    struct stat info = {};
    return ::lstat(file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG(info.st_mode);
}

/** text without a trailing number in brackets opened by open ("(" or " ("); text itself when it has none. */
juce::String WithoutNumber(const juce::String& text, const char* open)
{
    if (!text.endsWithChar(')'))
        return text;
    const int at = text.lastIndexOf(open);
    if (at < 0)
        return text;
    const auto number = text.substring(at + juce::String(open).length(), text.length() - 1);
    return number.isNotEmpty() && number.containsOnly("0123456789") ? text.substring(0, at) : text;
}

/** Whether a file base (the name up to its extension) is one the idea gives: a take's stem, or a merge's
    prefix followed by "Bounce" or track digits; each with the numbers a take's name and a conversion's add. */
bool IsOwnBase(const juce::String& base, const std::set<juce::String>& stems, const juce::String& mergePrefix)
{
    const auto matches = [&](const juce::String& text)
    {
        if (stems.count(text) != 0)
            return true;
        if (!text.startsWith(mergePrefix))
            return false;
        const auto selector = text.substring(mergePrefix.length());
        return selector == "Bounce" || (selector.isNotEmpty() && selector.containsOnly("0123456789"));
    };
    const auto converted = WithoutNumber(base, " (");
    return matches(base) || matches(converted) || matches(WithoutNumber(converted, "("));
}

} // namespace

std::vector<juce::File> FindUnnamedIdeaFiles(Idea& idea, const juce::File& document, const std::set<juce::String>& busy)
{
    std::vector<juce::File> unnamed;
    const juce::File folder = document.getSiblingFile("Audio");
    const auto ideaFolder = ToJuceString(idea.GetAudioFolder());
    if (document == juce::File() || !juce::File::isAbsolutePath(ideaFolder) || juce::File(ideaFolder) != folder ||
        !folder.isDirectory() || !document.existsAsFile())
        return unnamed;

    std::set<juce::String> named;
    std::set<juce::String> stems;
    for (int n = 1; n <= Idea::kMaxTracks; ++n)
        stems.insert("Track " + juce::String(n));
    for (int t = 0; t < idea.GetNumTracks(); ++t)
    {
        Track* track = idea.GetTrack(t);
        if (track == nullptr)
            continue;
        stems.insert(ToJuceString(SafeFileNameComponent(track->GetName(), "Track")));
        auto& clips = track->GetClips();
        for (int c = 0; c < clips.GetNumAudioClips(); ++c)
            if (const auto* clip = clips.GetAudioClip(c))
                named.insert(clip->GetFile().getFullPathName());
    }
    const juce::String mergePrefix = document.getFileNameWithoutExtension() + "Tracks ";
    const juce::Time saved = document.getLastModificationTime();

    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFiles))
    {
        const juce::File file = entry.getFile();
        const auto path = file.getFullPathName();
        if (named.count(path) != 0 || busy.count(path) != 0 || !IsOwnPlainFile(file))
            continue;
        const juce::File journalFile = TakeJournal::For(file);
        if (journalFile.exists())
        {
            TakeJournal journal;
            // An import whose job may still write it is not the opening's to remove.
            if (TakeJournal::Read(journalFile, journal) && journal.imported && journal.importEnded &&
                journal.take == file.getFileName())
                unnamed.push_back(file);
            continue; // a take's journal: the recovery's, or someone else's file
        }
        if (file.getFileExtension() != ".flac" && file.getFileExtension() != ".wav")
            continue;
        if (IsOwnBase(file.getFileNameWithoutExtension(), stems, mergePrefix) && file.getLastModificationTime() < saved)
            unnamed.push_back(file);
    }
    return unnamed;
}

} // namespace nr
