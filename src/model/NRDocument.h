#pragma once

#include "engine/ProcessorGraph.h"
#include "foundation/persist/VLXDocCompatibility.h"
#include "foundation/persist/VLXPersistObject.h"
#include "model/Idea.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nr
{

class INRController;

/** One idea document: the idea, the processor graph its processors live in, the document header and the
    ".nr" file. On disk an idea is a folder named by its UUID (32 lower-case hex digits) in the ideas root,
    holding "<uuid>.nr", the "Audio" folder and an empty file named after the idea. The idea's metadata
    JSON goes to the data folder's "IdeasCache" after every save in the idea's own folder.
    Saves write a temporary file that replaces the document only when complete. No lock of its own: once the
    controller made it the open idea (Idea::SetOwnedByMessageThread), only the message thread uses it; a
    document being loaded or read elsewhere belongs to the thread that made it. */
class NRDocument : public juce::FileBasedDocument, public VLXPersistObject, public Idea::Listener
{
public:
    static constexpr const char* kStandaloneName = "Norvane";
    static constexpr const char* kStandaloneVersion = "1.0.1";
    static constexpr const char* kPluginName = "NorvanePlugin";
    static constexpr const char* kPluginVersion = "1.0.0";

    /** Makes the graph (44100 Hz, block 441, no engine), seeds rand() with the time and fills the header. */
    NRDocument(const juce::String& fileExtension, const juce::String& fileWildcard, const juce::String& openTitle,
               const juce::String& saveTitle, const std::string& applicationName,
               const std::string& applicationVersion);
    /** As above with a graph of the caller's making (one that makes processors the plain graph cannot make
        yet, or a test's). */
    NRDocument(const juce::String& fileExtension, const juce::String& fileWildcard, const juce::String& openTitle,
               const juce::String& saveTitle, const std::string& applicationName, const std::string& applicationVersion,
               std::unique_ptr<ProcessorGraph> graph);
    /** With the application name and version of the running program kind. */
    NRDocument(const juce::String& fileExtension, const juce::String& fileWildcard, const juce::String& openTitle,
               const juce::String& saveTitle);
    ~NRDocument() override;

    NRDocument(const NRDocument&) = delete;
    NRDocument& operator=(const NRDocument&) = delete;

    /** Keeps controller (not owned) and hands its engine to the graph. */
    void SetController(INRController* controller);
    /** A new idea. An empty path makes a new idea with its folder, name file, random name, icon and colour;
        a path only names the document file (a load follows). */
    void CreateIdea(const std::string& path);

    ProcessorGraph* GetProcessorGraph() { return graph.get(); }
    Idea* GetIdea() { return idea.get(); }
    const VLXDocCompatibility& GetHeader() const { return header; }

    /** What a copy replaced in the open document, so that it can return to it. */
    struct CopyOrigin
    {
        juce::File file;
        juce::Uuid uuid;
        std::string name;
        std::string fileName;
        int timesSaved = 0;
        std::int64_t modificationTime = 0;
        std::int64_t creationTime = 0;
    };

    /** Makes the open document a new idea (new UUID, dated name, new folder with a copy of the "Audio"
        folder) and saves it there; file becomes the new document file. 12 when the save fails. */
    Result SaveAsCopy(juce::File& file);
    /** As SaveAsCopy without the "Audio" folder: the idea keeps using the original's audio folder until the
        caller has copied it (CopyAudioFolder) and set the new one. origin receives what was replaced. */
    Result SaveAsCopyLeavingAudio(juce::File& file, CopyOrigin& origin);
    /** As SaveAsCopyLeavingAudio without writing the copy: the caller saves it (a document marked changed). */
    Result BecomeCopyLeavingAudio(juce::File& file, CopyOrigin& origin);
    /** Gives the open document back the file and identity of origin, marked changed (the edits saved into the
        copy are still in memory and belong to the original again). */
    void RevertCopy(const CopyOrigin& origin);
    /** Copies the folder from, with its files and subfolders, to the folder to through a temporary sibling
        "<to name>.partial" that is renamed into place when complete: to is either a whole copy or absent (an
        empty folder at to is replaced). shouldStop (optional) is asked before every file; false with error
        set, and nothing left at to or beside it, when anything fails or it says stop. Any thread. */
    static bool CopyAudioFolder(const juce::File& from, const juce::File& to, const std::function<bool()>& shouldStop,
                                juce::String& error);
    /** Copies the idea at sourcePath into a new idea; file becomes the copy's document. 9 without a source
        file, 11 when it does not load, else SaveAsCopy's result. */
    static Result DuplicateIdeaFile(INRController* controller, const std::string& sourcePath, juce::File& file);
    /** The idea metadata JSON with its file list of the document at path. 1 when it does not load (text
        untouched). */
    static Result ReadIdeaJson(INRController* controller, const std::string& path, std::string& text);

    /** True for "<32 lower-case hex digits>.nr": the only document file names used as paths. */
    static bool IsIdeaDocumentFileName(const std::string& fileName);

    // juce::FileBasedDocument
    juce::String getDocumentTitle() override;
    juce::Result loadDocument(const juce::File& file) override;
    /** Gathers the document (Snapshot) and writes it (WriteSnapshot) on the calling thread, then takes the
        written file's time as the idea's modification time. Nothing is written for an unchanged document. */
    juce::Result saveDocument(const juce::File& file) override;

    /** What a save writes, gathered from the document: plain bytes and texts that any thread may write. */
    struct Snapshot
    {
        juce::File file;
        std::vector<unsigned char> bytes; // the whole document, its table of contents included
        // The ideas cache entry the save refreshes ("<uuid>.json"; empty when none) and its JSON text, whose
        // "ModificationTimeMs" becomes the written file's time.
        std::string cacheName;
        std::string cacheJson;
        std::string ideaName; // for the name file beside the document
        // The files (full paths) of the clips marked deleted that the document no longer names: they may go, and
        // their clips leave their lists (AudioClipVector::DropDeletedClips), once the document is on the disk.
        std::vector<std::string> unnamedClipFiles;
    };
    /** Gathers the document as a save to file writes it (the idea's file name becomes file's name first); the
        idea is left as it is. Where the idea is the open one, on the message thread only. 0; 1 without an idea
        or when it cannot be gathered. */
    [[nodiscard]] Result TakeSnapshot(const juce::File& file, Snapshot& out);
    /** Writes the snapshot: the document whole or not at all (a temporary sibling synced and renamed over it),
        then, in its own idea folder, the ideas cache entry and the name file. modificationTime receives the
        written document's time (ms since 1970). Any thread. */
    static juce::Result WriteSnapshot(const Snapshot& snapshot, std::int64_t& modificationTime);
    /** Removes the temporary files that saves of the document at file left when they were killed before they
        completed. Call only when no save of that file is under way. */
    static void RemoveStaleSaveFiles(const juce::File& file);
    juce::File getLastDocumentOpened() override { return {}; }
    void setLastDocumentOpened(const juce::File&) override {}

    // VLXPersistObject
    std::uint32_t GetChunkID() const override { return MakeChunkID("docu"); }
    int NeedTOCEntry() const override { return 0; }
    Result Persist(std::uint16_t version, VLXPersistDDX& ddx) override;

    // Idea::Listener
    void IdeaChanged() override;

private:
    /** The empty file named after the idea in the document's folder, made when missing. Names that are not
        one plain file name (separators, "..", characters a file name cannot hold) get none, so a name from a
        document or the web service never reaches outside the idea's folder. */
    void MakeNameFile();
    static void MakeNameFile(const juce::File& document, const std::string& name);
    /** Saved in its own idea folder: the ideas root joined with the file's base name. */
    static bool IsInOwnIdeaFolder(const juce::File& file);
    Result MakeCopy(juce::File& file, CopyOrigin& origin, bool copyAudio, bool write);

    INRController* controller = nullptr;
    std::unique_ptr<ProcessorGraph> graph;
    std::unique_ptr<Idea> idea;
    VLXDocCompatibility header;
};

} // namespace nr
