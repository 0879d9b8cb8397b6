/*
 * Ties one idea, and the processor graph it plays on, to a file through JUCE's FileBasedDocument.
 * CreateIdea puts an idea in place and loadDocument fills it through Persist. Saving has two
 * stages: TakeSnapshot turns the live idea into bytes and JSON, and WriteSnapshot puts those on
 * disk without asking the idea again. An idea's usual home is a folder named after its UUID, and
 * only there does a save also write the cache JSON and the name file. MakeCopy gives the open idea
 * a new identity and folder; RevertCopy restores the attributes and the file.
 */
#include "model/NRDocument.h"

#include "engine/ProcessorGraph.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "foundation/basics/ProgramKind.h"
#include "foundation/basics/Singleton.h"
#include "foundation/json/JsonReader.h"
#include "foundation/persist/VLXFileStreamTOC.h"
#include "foundation/persist/VLXMemoryStreamTOC.h"
#include "foundation/persist/VLXPersistDDX.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ICloudSyncController.h"
#include "interfaces/IDatabaseController.h"
#include "interfaces/INRController.h"
#include "interfaces/ResultCodes.h"
#include "model/IdeaNames.h"
#include "model/IdeaUuid.h"
#include "model/IdeasCache.h"
#include "model/OwnerThread.h"
#include "model/Track.h"

#include "engine/clips/AudioClip.h"

#include <cstdlib>
#include <ctime>
#include <set>

namespace nr
{

namespace
{
// With 20 redraws at most 21 names are tried. The last one is kept even if it is taken too, which
// ends the loop when the database refuses every name.
constexpr int kMaxNameRedraws = 20;
// A new idea without a view to pick from gets the first entry of neither list: no icon, colour 0 (black).
constexpr int kDefaultColour = 0;

std::string Utf8(const juce::String& text)
{
    return text.toStdString();
}

/** The files of idea's clips marked deleted that no clip still listed plays: what a document of it no longer
    names. */
std::vector<std::string> UnnamedClipFiles(Idea& idea)
{
    // Two sets are needed because clips can share a file. With x.wav used by a deleted and a
    // listed clip and y.wav by a deleted one alone, the result is y.wav.
    std::set<std::string> deleted, named;
    for (int t = 0; t < idea.GetNumTracks(); ++t)
    {
        auto& clips = idea.GetTrack(t)->GetClips();
        for (int i = 0; i < clips.GetNumAudioClips(); ++i)
        {
            auto* clip = clips.GetAudioClip(i);
            (clip->IsDeleted() ? deleted : named).insert(Utf8(clip->GetFile().getFullPathName()));
        }
    }
    std::vector<std::string> unnamed;
    for (const auto& file : deleted)
        if (named.count(file) == 0)
            unnamed.push_back(file);
    return unnamed;
}

juce::File IdeasRoot()
{
    return ToJuceFile(Config().GetIdeasRoot());
}

std::int64_t NowMs()
{
    return juce::Time::currentTimeMillis();
}

/** The file's last-write time in milliseconds since 1970; 0 when it cannot be read. */
std::int64_t FileTimeMs(const juce::File& file)
{
    if (!file.existsAsFile())
        return 0;
    return file.getLastModificationTime().toMilliseconds();
}

// A failure is logged and not returned, so callers carry on without knowing of it.
void CreateFolder(const juce::File& folder)
{
    if (!folder.isDirectory() && !folder.createDirectory())
        dbg_message("NRDocument -- could not create " + Utf8(folder.getFullPathName()));
}
} // namespace

NRDocument::NRDocument(const juce::String& fileExtension, const juce::String& fileWildcard,
                       const juce::String& openTitle, const juce::String& saveTitle, const std::string& applicationName,
                       const std::string& applicationVersion)
    : NRDocument(fileExtension, fileWildcard, openTitle, saveTitle, applicationName, applicationVersion,
                 std::make_unique<ProcessorGraph>())
{
}

// Both other constructors end here. The graph gets its audio format before an idea can be created
// on it.
NRDocument::NRDocument(const juce::String& fileExtension, const juce::String& fileWildcard,
                       const juce::String& openTitle, const juce::String& saveTitle, const std::string& applicationName,
                       const std::string& applicationVersion, std::unique_ptr<ProcessorGraph> ownGraph)
    : juce::FileBasedDocument(fileExtension, fileWildcard, openTitle, saveTitle), graph(std::move(ownGraph))
{
    // A null graph is replaced, so CreateIdea can hand graph.get() to an idea without a test.
    if (graph == nullptr)
        graph = std::make_unique<ProcessorGraph>();
    AudioFormat format;
    // 441 samples at 44100 Hz make blocks of 10 ms.
    format.sampleRate = 44100.0;
    format.blockSize = 441;
    graph->SetAudioFormat(format);
    // Seeds the generator behind the random name, icon and colour in CreateIdea. Every document
    // constructed seeds it again, including the short-lived ones of DuplicateIdeaFile and
    // ReadIdeaJson.
    std::srand(static_cast<unsigned int>(std::time(nullptr)));
    (void)header.SetInfo(std::int32_t(MakeChunkID("p=nr")), applicationName, applicationVersion, "1.0", "1.0", "1.0");
}

NRDocument::NRDocument(const juce::String& fileExtension, const juce::String& fileWildcard,
                       const juce::String& openTitle, const juce::String& saveTitle)
    : NRDocument(fileExtension, fileWildcard, openTitle, saveTitle, IsPlugin() ? kPluginName : kStandaloneName,
                 IsPlugin() ? kPluginVersion : kStandaloneVersion)
{
}

// Finalize runs while the idea and its tracks still exist.
NRDocument::~NRDocument()
{
    if (graph != nullptr)
        graph->Finalize();
    if (idea != nullptr)
        idea->RemoveListener(this);
    // The idea's tracks refer to processors the graph owns: the idea goes first, then the graph.
    idea.reset();
    graph.reset();
}

// Passes the engine on to the graph, where tempo and time signature are later looked up. Call it
// before CreateIdea, which asks the controller for the name database, the icons and the colours.
// Null takes the engine away again.
void NRDocument::SetController(INRController* newController)
{
    if (newController == controller)
        return;
    controller = newController;
    if (graph != nullptr)
        graph->SetEngine(controller != nullptr ? controller->GetEngine() : nullptr);
}

// 32 digits and ".nr" make 35 characters. Upper-case digits are refused, since UuidToHex writes
// lower case and the file names come from it.
bool NRDocument::IsIdeaDocumentFileName(const std::string& fileName)
{
    if (fileName.size() != 35 || fileName.compare(32, 3, ".nr") != 0)
        return false;
    for (size_t i = 0; i < 32; ++i)
    {
        const char c = fileName[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

void NRDocument::MakeNameFile()
{
    if (idea != nullptr)
        MakeNameFile(getFile(), idea->GetAttributes().GetName());
}

// Puts an empty file, called like the idea, beside the document, so that a folder named by a UUID
// can be recognised in a file browser. An existing entry of that name is left alone, and failures
// are only logged.
void NRDocument::MakeNameFile(const juce::File& document, const std::string& raw)
{
    const auto name = ToJuceString(raw);
    if (name.isEmpty())
        return;
    // A name that is not valid UTF-8 would leave a file name that JUCE's own directory walk overruns on.
    if (name == "." || name == ".." || name.containsChar('/') || name.containsChar('\\') ||
        !juce::CharPointer_UTF8::isValidString(raw.data(), static_cast<int>(raw.size())))
    {
        dbg_message("NRDocument -- no name file for a name that is not a plain file name");
        return;
    }
    const auto folder = document.getParentDirectory();
    const auto nameFile = folder.getChildFile(name);
    // getChildFile takes an absolute path as it stands, and outside Windows JUCE counts a leading
    // "~" as one. A name that resolves outside the folder is dropped here.
    if (nameFile.getParentDirectory() != folder)
        return;
    if (!nameFile.exists() && !nameFile.create())
        dbg_message("NRDocument -- could not create the name file " + Utf8(nameFile.getFullPathName()));
}

// With an empty path this makes a new idea with its own folder, random name, icon and colour. With
// a path it only prepares an idea for that file, leaving name, icon and colour to the load that
// follows. In both cases the "Audio" folder is created beside the document if it is absent.
void NRDocument::CreateIdea(const std::string& path)
{
    if (idea != nullptr)
        idea->RemoveListener(this);
    // The new idea is constructed on the graph before the assignment destroys the old one, so for
    // a moment both exist.
    idea = std::make_unique<Idea>(graph.get());
    auto& attributes = idea->GetAttributes();

    juce::File file;
    if (path.empty())
    {
        const auto folder = IdeasRoot().getChildFile(juce::String(UuidToHex(attributes.GetUUID())));
        CreateFolder(folder);
        file = folder.getChildFile(juce::String(UuidToHex(attributes.GetUUID())) + ".nr");
    }
    else
    {
        file = ToJuceFile(path);
    }
    // Paths that differ only in case count as the same file, and the present spelling then stays.
    if (!file.getFullPathName().equalsIgnoreCase(getFile().getFullPathName()))
        setFile(file);

    if (path.empty())
    {
        auto name = MakeRandomIdeaName();
        auto* database = controller != nullptr ? controller->GetIdeaDatabase() : nullptr;
        for (int redraws = 0; database != nullptr && !database->IsNameAvailable(name) && redraws < kMaxNameRedraws;
             ++redraws)
            name = MakeRandomIdeaName();
        attributes.SetName(name);
        // Needs both the file set above and the name, so it cannot move further up.
        MakeNameFile();

        // Without a view the lists can be empty: no icon and the default colour then.
        const auto icons = controller != nullptr ? controller->GetIdeaIconNames() : std::vector<std::string>{};
        if (!icons.empty())
            attributes.SetIconFileName(icons[static_cast<size_t>(std::rand()) % icons.size()]);
        const auto colours = controller != nullptr ? controller->GetIdeaColours() : std::vector<std::uint32_t>{};
        if (!colours.empty())
        {
            const auto c = colours[static_cast<size_t>(std::rand()) % colours.size()];
            // Swaps the first and third colour bytes and drops the top one: 0xFF112233 becomes
            // 0x332211.
            attributes.SetColor(static_cast<int>(((c >> 16) & 0xffu) | (c & 0xff00u) | ((c & 0xffu) << 16)));
        }
        else
        {
            attributes.SetColor(kDefaultColour);
        }
    }

    const auto audio = getFile().getSiblingFile("Audio");
    CreateFolder(audio);
    // The full path is kept only until the first save, as TakeSnapshot replaces it with the bare
    // file name.
    attributes.SetFileName(Utf8(getFile().getFullPathName()));
    idea->SetAudioFolder(Utf8(audio.getFullPathName()));

    const auto now = NowMs();
    attributes.SetModificationTime(now);
    attributes.SetCreationTime(now);
    // Registered last, so this document is not yet a listener while the values above are set.
    idea->AddListener(this);
}

juce::String NRDocument::getDocumentTitle()
{
    return idea != nullptr ? ToJuceString(idea->GetAttributes().GetName()) : juce::String();
}

// Used for saving and loading alike, with the header first and the idea second. The idea has to
// exist beforehand even on a load, which is why loadDocument creates one when there is none.
Result NRDocument::Persist(std::uint16_t, VLXPersistDDX& ddx)
{
    NR_PERSIST(ddx.PersistObject(&header));
    if (idea == nullptr)
        return kResult_Error;
    return ddx.PersistObject(idea.get());
}

void NRDocument::IdeaChanged()
{
    // Only the open idea tells its controller: a document being loaded or read elsewhere is not what it has open.
    if (controller != nullptr && idea != nullptr && idea->IsOwnedByMessageThread())
        controller->SetModified(true);
}

// True for a file laid out as <root>/<name>/<name>.nr, compared without regard to case. A document
// saved elsewhere gets neither cache JSON nor name file.
bool NRDocument::IsInOwnIdeaFolder(const juce::File& file)
{
    const auto own = IdeasRoot().getChildFile(file.getFileNameWithoutExtension());
    return file.getParentDirectory().getFullPathName().equalsIgnoreCase(own.getFullPathName());
}

// Must run on the thread that owns the idea. It collects all that WriteSnapshot needs, so the idea
// may change again before the writing is done.
Result NRDocument::TakeSnapshot(const juce::File& file, Snapshot& out)
{
    if (idea == nullptr)
        return kResult_Error;
    NR_ASSERT_OWNER_THREAD(idea->IsOwnedByMessageThread());
    auto& attributes = idea->GetAttributes();
    // Set before serialising, so both the document and the JSON carry the bare file name and stay
    // valid when the folder moves.
    attributes.SetFileName(Utf8(file.getFileName()));

    VLXMemoryStreamTOC stream;
    Result code = kResult_Success;
    {
        // The inner block ends the ddx before Finish completes the stream, and the bytes are taken
        // only after that.
        VLXPersistDDX ddx(&stream, true, true);
        code = ddx.PersistObject(this);
    }
    if (code == kResult_Success)
        code = stream.Finish();
    if (code != kResult_Success)
        return kResult_Error;

    // Replaced after the last step that can fail, so an error leaves the caller's earlier snapshot
    // as it was.
    out = Snapshot();
    out.file = file;
    out.bytes = stream.GetBytes();
    out.ideaName = attributes.GetName();
    out.unnamedClipFiles = UnnamedClipFiles(*idea);
    // The cache JSON needs a controller, the idea's own folder and a UUID file name. Otherwise
    // cacheName stays empty and WriteSnapshot skips the cache file.
    if (!IsInOwnIdeaFolder(file) || controller == nullptr || !IsIdeaDocumentFileName(Utf8(file.getFileName())))
        return kResult_Success;
    std::string text;
    (void)attributes.ToJson(text, false);
    auto json = json::ParseOrVoid(text);
    if (auto* object = json.getDynamicObject())
    {
        // Without a cloud client there is no revision to carry: 0, as for an idea never synced.
        int revision = 0;
        if (auto* cloud = controller->GetCloudSync())
            (void)cloud->GetCloudIdeaRevision(Utf8(file.getFullPathName()), true, revision, nullptr);
        // Marks the local state as changed while carrying on the known revision, replacing the
        // value that ToJson put in.
        object->setProperty("Modified", 1);
        object->setProperty("Revision", revision);
        out.cacheName = Utf8(file.getFileNameWithoutExtension() + ".json");
        out.cacheJson = Utf8(juce::JSON::toString(json, false));
    }
    return kResult_Success;
}

// A failure to write the document is returned, with modificationTime left at 0. The cache JSON and
// the name file are extras: trouble with them is logged and the save still counts as done.
juce::Result NRDocument::WriteSnapshot(const Snapshot& snapshot, std::int64_t& modificationTime)
{
    modificationTime = 0;
    const auto path = Utf8(snapshot.file.getFullPathName());
    // The document goes first, so the cache does not come to describe a state that failed to reach
    // the disk.
    if (snapshot.file == juce::File() ||
        VLXFileStreamTOC::WriteWholeFile(path, snapshot.bytes.data(), snapshot.bytes.size()) != kResult_Success)
        return juce::Result::fail("Error: Unable to save idea!");
    modificationTime = FileTimeMs(snapshot.file);

    if (!IsInOwnIdeaFolder(snapshot.file))
        return juce::Result::ok();
    if (!snapshot.cacheName.empty())
    {
        auto json = json::ParseOrVoid(snapshot.cacheJson);
        if (auto* object = json.getDynamicObject())
        {
            // The time is known only after the document is written. It is patched in here so that
            // the cache entry agrees with the file.
            object->setProperty("ModificationTimeMs", static_cast<juce::int64>(modificationTime));
            if (WriteIdeasCacheJsonFile(snapshot.cacheName, Utf8(juce::JSON::toString(json, false))) != kResult_Success)
                dbg_message("NRDocument -- could not write " + snapshot.cacheName);
        }
    }
    MakeNameFile(snapshot.file, snapshot.ideaName);
    return juce::Result::ok();
}

// JUCE calls this for a save, and the copy functions call it directly. An unchanged document
// returns success without writing anything.
juce::Result NRDocument::saveDocument(const juce::File& file)
{
    if (!hasChangedSinceSaved())
        return juce::Result::ok();
    if (idea == nullptr)
        return juce::Result::fail("Error: Unable to save idea!");
    Snapshot snapshot;
    if (TakeSnapshot(file, snapshot) != kResult_Success)
        return juce::Result::fail("Error: Unable to save idea!");
    std::int64_t written = 0;
    const auto result = WriteSnapshot(snapshot, written);
    // The time inside the stored document is older than the write itself; this corrects the idea
    // in memory, and a load takes the time from the file.
    if (result.wasOk() && IsInOwnIdeaFolder(file))
        idea->GetAttributes().SetModificationTime(written);
    return result;
}

void NRDocument::RemoveStaleSaveFiles(const juce::File& file)
{
    VLXFileStreamTOC::RemoveStaleTemporaryFiles(Utf8(file.getFullPathName()));
}

juce::Result NRDocument::loadDocument(const juce::File& file)
{
    Result code = kResult_Error;
    {
        VLXFileStreamTOC stream(Utf8(file.getFullPathName()), false, GetChunkID(), &code);
        if (code == kResult_Success)
        {
            // An idea prepared by an earlier CreateIdea is reused and filled; a new one is made
            // only when there is none.
            if (idea == nullptr)
                CreateIdea(Utf8(file.getFullPathName()));
            VLXPersistDDX ddx(&stream, false, true);
            code = ddx.PersistObject(this);
        }
        if (idea != nullptr)
            idea->GetAttributes().SetModificationTime(FileTimeMs(file));
        (void)stream.Close();
    }
    if (code != kResult_Success)
        return juce::Result::fail("Error: Unable to load idea!");
    return juce::Result::ok();
}

// The origin is dropped, so a caller who wants to go back with RevertCopy has to use one of the
// two functions below.
Result NRDocument::SaveAsCopy(juce::File& file)
{
    CopyOrigin origin;
    return MakeCopy(file, origin, true, true);
}

// When the save fails the document already has its new identity. The caller holds origin and can
// pass it to RevertCopy.
Result NRDocument::SaveAsCopyLeavingAudio(juce::File& file, CopyOrigin& origin)
{
    const Result made = BecomeCopyLeavingAudio(file, origin);
    if (made != kResult_Success)
        return made;
    return saveDocument(file).wasOk() ? kResult_Success : kResult_NotWriteable;
}

// Gives the open idea a new identity and folder without saving. Its audio folder remains the
// earlier one, and writing the document is up to the caller.
Result NRDocument::BecomeCopyLeavingAudio(juce::File& file, CopyOrigin& origin)
{
    return MakeCopy(file, origin, false, false);
}

// Turns the open document itself into the copy, rather than making a second one. The origin is
// recorded first, then UUID, name, times and file change, then the audio is copied if asked for,
// and the save comes last so that it stores all of it.
Result NRDocument::MakeCopy(juce::File& file, CopyOrigin& origin, bool copyAudio, bool write)
{
    if (idea == nullptr)
        return kResult_Init;
    NR_ASSERT_OWNER_THREAD(idea->IsOwnedByMessageThread());
    auto& attributes = idea->GetAttributes();
    const auto previous = getFile();
    origin.file = previous;
    origin.uuid = attributes.GetUUID();
    origin.name = attributes.GetName();
    origin.fileName = attributes.GetFileName();
    origin.timesSaved = attributes.GetTimesSaved();
    origin.modificationTime = attributes.GetModificationTime();
    origin.creationTime = attributes.GetCreationTime();

    const auto uuid = MakeVersion4Uuid();
    attributes.SetUUID(uuid);

    // A name already ending in a parenthesised part (an earlier copy's date) loses that part.
    auto name = ToJuceString(attributes.GetName());
    const int open = name.indexOfChar('(');
    const int close = name.indexOfChar(')');
    // "Riff (x)" loses its ending. "(x)" stays whole because its parenthesis opens at position 0,
    // and so does "Riff (a) (b)", because its first closing parenthesis is not the last character.
    if (open > 0 && close == name.length() - 1)
        name = name.substring(0, open);
    name += " (" + juce::Time::getCurrentTime().toString(true, true, true, false) + ")";
    attributes.SetName(Utf8(name));

    const auto now = NowMs();
    attributes.SetModificationTime(now);
    attributes.SetCreationTime(now);

    const auto hex = juce::String(UuidToHex(uuid));
    const auto folder = IdeasRoot().getChildFile(hex);
    CreateFolder(folder);
    file = folder.getChildFile(hex + ".nr");
    setFile(file);
    // saveDocument does nothing for an unchanged document, so the copy has to be marked as changed
    // before it.
    changed();

    if (copyAudio)
    {
        // The copy lands whole or not at all; the new idea then has an empty "Audio" folder.
        const auto audio = file.getSiblingFile("Audio");
        const auto previousAudio = previous.getSiblingFile("Audio");
        juce::String error;
        // A document without a file or an "Audio" folder has nothing to copy. A failed copy is
        // logged, and the new idea is still saved.
        if (previous != juce::File() && previousAudio.isDirectory() &&
            !CopyAudioFolder(previousAudio, audio, nullptr, error))
            dbg_message("NRDocument::SaveAsCopy -- could not copy " + Utf8(previousAudio.getFullPathName()) + ": " +
                        Utf8(error));
        // CopyAudioFolder has already put the folder in place if it succeeded; this covers the
        // other cases.
        CreateFolder(audio);
        idea->SetAudioFolder(Utf8(audio.getFullPathName()));
    }

    if (!write)
        return kResult_Success;
    return saveDocument(file).wasOk() ? kResult_Success : kResult_NotWriteable;
}

// Fits copies made without audio, since the audio folder is not restored here. The folder created
// for the copy stays on disk.
void NRDocument::RevertCopy(const CopyOrigin& origin)
{
    if (idea == nullptr)
        return;
    auto& attributes = idea->GetAttributes();
    attributes.SetUUID(origin.uuid);
    attributes.SetName(origin.name);
    attributes.SetFileName(origin.fileName);
    attributes.SetTimesSaved(origin.timesSaved);
    attributes.SetModificationTime(origin.modificationTime);
    attributes.SetCreationTime(origin.creationTime);
    setFile(origin.file);
    // The document counts as changed afterwards, so the next save writes it instead of returning
    // early.
    setChangedFlag(true);
}

namespace
{
// Copies the content of from into the existing folder to, asking shouldStop before every file.
bool CopyTree(const juce::File& from, const juce::File& to, const std::function<bool()>& shouldStop,
              juce::String& error)
{
    // Lists one level at a time; subfolders are handled by the recursive call, which keeps the
    // tree's shape.
    for (const auto& entry : juce::RangedDirectoryIterator(from, false, "*", juce::File::findFilesAndDirectories))
    {
        if (shouldStop && shouldStop())
        {
            error = "the copy was stopped";
            return false;
        }
        const juce::File source = entry.getFile();
        const juce::File target = to.getChildFile(source.getFileName());
        if (entry.isDirectory())
        {
            if (!target.createDirectory() || !CopyTree(source, target, shouldStop, error))
            {
                // The recursive call may have set a more exact message or reported a stop, and
                // that one is kept.
                if (error.isEmpty())
                    error = "cannot create " + target.getFullPathName();
                return false;
            }
        }
        else if (!source.copyFileTo(target))
        {
            // A file gone since the folder was listed (a journal's temporary file, a take moved to the copy
            // that made it) is no longer the idea's to copy.
            if (!source.exists() && !source.isSymbolicLink())
            {
                (void)target.deleteFile();
                continue;
            }
            // A link whose target is gone does not exist() but is still a symbolic link, so it
            // ends here as an error and is not skipped as a vanished file.
            error = "cannot copy " + source.getFullPathName() + " to " + target.getFullPathName();
            return false;
        }
    }
    return true;
}
} // namespace

// Copies into a sibling folder, "Audio.partial" for "Audio", and renames it once everything is
// there. A reader of the target therefore sees no half-filled folder, and after a failure or a
// stop the partial folder is removed.
bool NRDocument::CopyAudioFolder(const juce::File& from, const juce::File& to, const std::function<bool()>& shouldStop,
                                 juce::String& error)
{
    error.clear();
    const juce::File partial = to.getSiblingFile(to.getFileName() + ".partial");
    (void)partial.deleteRecursively(); // left by an earlier copy that did not end
    bool ok = from.isDirectory();
    if (!ok)
        error = "there is no folder " + from.getFullPathName();
    else if (!(ok = partial.createDirectory().wasOk()))
        error = "cannot create " + partial.getFullPathName();
    else
        ok = CopyTree(from, partial, shouldStop, error);
    // An empty folder at the target (made for a new idea) gives way; one holding files does not.
    if (ok && to.isDirectory() && !to.deleteFile())
    {
        // deleteFile removes a folder only when it is empty, so existing recordings make the copy
        // fail instead of being replaced.
        ok = false;
        error = to.getFullPathName() + " exists and holds files";
    }
    if (ok && !partial.moveFileTo(to))
    {
        ok = false;
        error = "cannot rename " + partial.getFullPathName() + " to " + to.getFullPathName();
    }
    if (!ok)
        (void)partial.deleteRecursively();
    return ok;
}

// Works on a temporary document, so the idea open elsewhere is not touched. It loads the source,
// turns itself into the copy and writes that with its audio; file receives the new path.
Result NRDocument::DuplicateIdeaFile(INRController* controller, const std::string& sourcePath, juce::File& file)
{
    if (sourcePath.empty() || !ToJuceFile(sourcePath).existsAsFile())
        return kResult_NotFound;
    NRDocument document(".nr", "*.nr", {}, {});
    document.SetController(controller);
    // Given a path, this skips the random name, icon and colour, and the load then fills the idea.
    document.CreateIdea(sourcePath);
    // The two false arguments suppress JUCE's message box and wait cursor, and the result alone
    // reports a failure.
    if (document.loadFrom(ToJuceFile(sourcePath), false, false).failed())
        return kResult_NotReadable;
    return document.SaveAsCopy(file);
}

// Loads the document into a temporary one and describes it as JSON, with the recording included in
// "Files". text is assigned only on success and otherwise keeps what it held.
Result NRDocument::ReadIdeaJson(INRController* controller, const std::string& path, std::string& text)
{
    NRDocument document(".nr", "*.nr", "Open Idea", "Save Idea");
    document.SetController(controller);
    document.CreateIdea(path);
    if (document.loadFrom(ToJuceFile(path), false, false).failed())
        return kResult_Error;
    std::string json;
    (void)document.GetIdea()->GetAttributes().ToJson(json, true);
    text = json;
    return kResult_Success;
}

} // namespace nr
