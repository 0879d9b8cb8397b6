#pragma once

#include "engine/clips/ClipFile.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <set>
#include <string>

namespace nr
{

/** The clip files the running exports read, and the files no saved document names any more that wait for them.
    An export reads the files of its copy of the idea by name while it runs: it holds them from its copy to its
    end, and a file to delete goes once the last export holding it has let go, unless the open idea plays it
    again (it was opened anew from an older document). A file goes only as it was when it was given to be
    deleted, and only from the audio folder given with it (ClipFile::Delete). Paths are full paths. Message
    thread. */
class ClipFileHolds
{
public:
    /** playedFiles gives the files the open idea plays now; it is asked only when a file waits to be deleted. */
    explicit ClipFileHolds(std::function<std::set<std::string>()> playedFiles);

    /** An export starts reading files. */
    void Hold(const std::set<std::string>& files);
    /** An export has ended: its files are let go of, and the files waiting that nobody holds any more go. */
    void LetGo(const std::set<std::string>& files);
    /** Files no saved document names, of the saved document's audio folder: each goes (with its peak file) once
        no export holds it, if it is still the file it is now and lies in audioFolder. */
    void Delete(const std::set<std::string>& files, const juce::File& audioFolder);
    /** The exports are over: every file waiting goes now. */
    void LetGoOfAll();

private:
    /** Deletes the files waiting that no export holds; forgets those the open idea plays. */
    void DeleteUnheld();

    std::function<std::set<std::string>()> playedFiles;
    std::map<std::string, int> held; // with the number of exports holding each
    struct Waiting
    {
        ClipFile file; // as it was when given
        juce::File folder;
    };
    std::map<std::string, Waiting> waiting; // to be deleted once nobody holds them
};

} // namespace nr
