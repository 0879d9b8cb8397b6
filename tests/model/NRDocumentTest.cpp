/*
 * Exercises the life of an idea document on disk: it is created in a folder named by its UUID,
 * saved, reloaded, copied and renamed, and the tests compare its attributes, the files beside it
 * and the JSON in the ideas cache. Documents from the fixture point at the fixture's controller,
 * so a test steers creation and saving by setting that controller's colours or cloud client first.
 * CreateIdea comes before GetIdea, loading and saving. The ideas root and cache folder come from
 * the configuration and are shared between tests, which keep apart through the UUIDs in the file
 * names.
 */
#include "ModelTestSupport.h"
#include "TestSupport.h"

#include "NullCloudSync.h"
#include "foundation/basics/ProgramKind.h"
#include "foundation/basics/Singleton.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ICloudSyncController.h"
#include "interfaces/IDatabaseController.h"
#include "model/IdeaUuid.h"
#include "model/IdeasCache.h"
#include "model/NRDocument.h"

#include <gtest/gtest.h>

#include <regex>

namespace nr
{
namespace
{

/** A controller with a colour list and, when given, a cloud client that answers one revision. */
class DocumentController : public test::StubController
{
public:
    using test::StubController::StubController;
    // Null unless a test sets cloud, which is how the same controller serves the tests with and
    // without a cloud client.
    ICloudSyncController* GetCloudSync() override { return cloud; }
    std::vector<std::uint32_t> GetIdeaColours() override { return colours; }
    // Counts calls that set the flag and ignores those that clear it, so a test can tell one
    // notification from none.
    void SetModified(bool modified) override { modifiedCalls += modified ? 1 : 0; }

    // Not owned. A test that sets it declares the client before its documents, so the client is
    // destroyed after them.
    ICloudSyncController* cloud = nullptr;
    std::vector<std::uint32_t> colours;
    int modifiedCalls = 0;
};

// Overrides the revision query alone and leaves the rest to NullCloudSync. The 7 is what the save
// test later expects under "Revision" in the cache JSON, distinct from the 0 written without a
// client.
class FixedRevision : public test::NullCloudSync
{
public:
    Result GetCloudIdeaRevision(const std::string&, bool, int& revision, bool*) override
    {
        revision = 7;
        return kResult_Success;
    }
};

juce::File IdeasRoot()
{
    return juce::File(Config().GetIdeasRoot());
}

// Resolves a name in the ideas cache folder, which is separate from the idea's own folder under
// the ideas root.
juce::File CacheFile(const juce::String& name)
{
    return juce::File(Config().GetIdeasCacheFolder()).getChildFile(name);
}

class NRDocumentTest : public ::testing::Test
{
protected:
    std::unique_ptr<NRDocument> MakeDocument()
    {
        auto document = std::make_unique<NRDocument>(".nr", "*.nr", "Open Idea", "Save Idea", "Norvane", "1.0.1",
                                                     std::make_unique<test::ModelGraph>());
        // Set before CreateIdea, which takes the new idea's colour and icon name from the
        // controller.
        document->SetController(&controller);
        return document;
    }

    /** A new idea with two tracks, notes and tags, saved in its own folder. */
    std::unique_ptr<NRDocument> SavedIdea()
    {
        auto document = MakeDocument();
        document->CreateIdea("");
        // AddTrack writes to index, so it needs a variable even though the value is not used here.
        int index = 0;
        EXPECT_EQ(document->GetIdea()->AddTrack(index), kResult_Success);
        EXPECT_EQ(document->GetIdea()->AddTrack(index), kResult_Success);
        auto& attributes = document->GetIdea()->GetAttributes();
        attributes.SetNotes("verse in D");
        attributes.SetTags({"demo", "guitar"});
        // The four flags turn off the overwrite warning, the file chooser, the failure message and
        // the wait cursor, so the save runs without a user and reports through its return value.
        EXPECT_EQ(document->saveAs(document->getFile(), false, false, false, false), juce::FileBasedDocument::savedOk);
        return document;
    }

    // The controller is constructed with the engine's address, so the engine has to be declared
    // first; it is then also destroyed last.
    Engine engine;
    DocumentController controller{&engine};
};

TEST_F(NRDocumentTest, NewIdeaGetsItsFolderAudioFolderAndNameFile)
{
    // One entry only, so the expected colour does not depend on how an entry is picked from the
    // list.
    controller.colours = {0xff102030};
    auto document = MakeDocument();
    document->CreateIdea("");
    auto& attributes = document->GetIdea()->GetAttributes();
    const auto hex = juce::String(UuidToHex(attributes.GetUUID()));

    // The same 32 hex digits name the folder and, with ".nr", the document inside it.
    const auto folder = IdeasRoot().getChildFile(hex);
    EXPECT_EQ(document->getFile(), folder.getChildFile(hex + ".nr"));
    // A new idea counts as changed before anything is edited, so its first save writes the file
    // without a call to changed().
    EXPECT_TRUE(document->hasChangedSinceSaved());
    EXPECT_TRUE(folder.getChildFile("Audio").isDirectory());
    EXPECT_EQ(folder.getChildFile("Audio").getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
    ASSERT_FALSE(attributes.GetName().empty());
    // The name file is empty: its file name alone carries the idea's name.
    const auto nameFile = folder.getChildFile(juce::String(attributes.GetName()));
    EXPECT_TRUE(nameFile.existsAsFile());
    EXPECT_EQ(nameFile.getSize(), 0);
    // Until the first save this attribute holds the full path. After a save it is the bare file
    // name, as the save test below checks.
    EXPECT_EQ(attributes.GetFileName(), document->getFile().getFullPathName().toStdString());
    EXPECT_EQ(document->GetIdea()->GetAudioFolder(), folder.getChildFile("Audio").getFullPathName().toStdString());
    EXPECT_EQ(attributes.GetIconFileName(), "icon");
    EXPECT_EQ(attributes.GetColor(), 0x302010); // red and blue exchanged, alpha dropped
    EXPECT_GT(attributes.GetCreationTime(), 0);
    EXPECT_EQ(document->getDocumentTitle(), juce::String(attributes.GetName()));
}

TEST_F(NRDocumentTest, NewIdeaWithoutColoursOrControllerGetsDefaults)
{
    // No window: the colour list is empty; no controller at all: neither list.
    auto document = MakeDocument();
    document->CreateIdea("");
    EXPECT_EQ(document->GetIdea()->GetAttributes().GetColor(), 0);

    auto alone = MakeDocument();
    // Has to come before CreateIdea, since that is where the controller is consulted. With none,
    // the icon name stays empty instead of "icon", but the idea still gets a name.
    alone->SetController(nullptr);
    alone->CreateIdea("");
    EXPECT_EQ(alone->GetIdea()->GetAttributes().GetColor(), 0);
    EXPECT_EQ(alone->GetIdea()->GetAttributes().GetIconFileName(), "");
    EXPECT_FALSE(alone->GetIdea()->GetAttributes().GetName().empty());
}

TEST_F(NRDocumentTest, SaveReloadGivesTheSameIdeaAndWritesTheJson)
{
    // In place before SavedIdea runs, because the revision goes into the JSON during the save.
    FixedRevision cloud;
    controller.cloud = &cloud;
    auto document = SavedIdea();
    const auto file = document->getFile();
    auto& saved = document->GetIdea()->GetAttributes();
    const auto hex = juce::String(UuidToHex(saved.GetUUID()));
    ASSERT_TRUE(file.existsAsFile());
    EXPECT_FALSE(document->hasChangedSinceSaved());
    EXPECT_EQ(saved.GetFileName(), (hex + ".nr").toStdString());
    // The attribute is taken from the file's own time stamp, in milliseconds, so it agrees with
    // the disk and not with the moment the save was asked for.
    EXPECT_EQ(saved.GetModificationTime(), file.getLastModificationTime().toMilliseconds());
    // Nothing but the document, its folder and name file: no temporary file left behind.
    EXPECT_EQ(file.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 3);

    juce::var json;
    // Takes the bare file name; the cache folder is implied by the function.
    ASSERT_EQ(ReadIdeasCacheJson((hex + ".json").toStdString(), json), kResult_Success);
    EXPECT_EQ(static_cast<int>(json["Modified"]), 1);
    EXPECT_EQ(static_cast<int>(json["Revision"]), 7);
    EXPECT_EQ(json["UUID"].toString(), hex);
    EXPECT_EQ(json["Notes"].toString(), "verse in D");

    // A second document does the loading, so the values compared below cannot be left over in the
    // memory of the one that saved.
    auto reloaded = MakeDocument();
    reloaded->CreateIdea(file.getFullPathName().toStdString());
    ASSERT_TRUE(reloaded->loadFrom(file, false, false).wasOk());
    auto& loaded = reloaded->GetIdea()->GetAttributes();
    EXPECT_EQ(loaded.GetUUID(), saved.GetUUID());
    EXPECT_EQ(loaded.GetName(), saved.GetName());
    EXPECT_EQ(loaded.GetNotes(), "verse in D");
    EXPECT_EQ(loaded.GetColor(), saved.GetColor());
    // Read into a set, so the comparison does not depend on the order in which tags are stored.
    std::set<std::string> tags;
    loaded.GetTags(tags);
    EXPECT_EQ(tags, (std::set<std::string>{"demo", "guitar"}));
    EXPECT_EQ(reloaded->GetIdea()->GetNumTracks(), 4); // two stored, topped up to four
    EXPECT_EQ(reloaded->GetHeader().GetApplicationName(), "Norvane");
    EXPECT_EQ(reloaded->GetHeader().GetApplicationVersion(), "1.0.1");
    EXPECT_EQ(loaded.GetModificationTime(), file.getLastModificationTime().toMilliseconds());
}

TEST_F(NRDocumentTest, UnchangedDocumentIsNotRewritten)
{
    auto document = SavedIdea();
    const auto file = document->getFile();
    // With the file gone, a write would bring it back. Its absence afterwards shows that savedOk
    // was returned without writing, as nothing had changed since the last save.
    ASSERT_TRUE(file.deleteFile());
    EXPECT_EQ(document->saveAs(file, false, false, false, false), juce::FileBasedDocument::savedOk);
    EXPECT_FALSE(file.exists());
}

TEST_F(NRDocumentTest, WithoutCloudClientTheJsonCarriesRevisionZero)
{
    auto document = SavedIdea(); // controller without a cloud client
    const auto hex = juce::String(UuidToHex(document->GetIdea()->GetAttributes().GetUUID()));
    juce::var json;
    ASSERT_EQ(ReadIdeasCacheJson((hex + ".json").toStdString(), json), kResult_Success);
    EXPECT_EQ(static_cast<int>(json["Modified"]), 1);
    // "Modified" is 1 here as well, so the JSON is written with or without a client; just the
    // revision falls back to 0.
    EXPECT_EQ(static_cast<int>(json["Revision"]), 0);
}

TEST_F(NRDocumentTest, SavedOutsideItsFolderGetsNoJsonAndNoNameFile)
{
    test::TempFolder elsewhere;
    auto document = MakeDocument();
    document->CreateIdea("");
    const auto hex = juce::String(UuidToHex(document->GetIdea()->GetAttributes().GetUUID()));
    // A known name gives the name file a predictable path, so that its absence can be checked
    // below.
    document->GetIdea()->GetAttributes().SetName("preview take");
    // The file keeps the name it would have in its own folder, so the folder is the one thing that
    // differs from a normal save.
    const auto file = elsewhere / (hex + ".nr");
    ASSERT_EQ(document->saveAs(file, false, false, false, false), juce::FileBasedDocument::savedOk);
    EXPECT_TRUE(file.existsAsFile());
    EXPECT_FALSE(CacheFile(hex + ".json").exists());
    EXPECT_FALSE((elsewhere / "preview take").exists());
}

TEST_F(NRDocumentTest, ANameOfMalformedUtf8IsTakenWithoutOverrun)
{
    // A name as a hostile document or the web service may give it: a stray continuation byte and a truncated
    // sequence.
    auto document = MakeDocument();
    document->CreateIdea("");
    document->GetIdea()->GetAttributes().SetName("riff \x80 take (\xC3");
    EXPECT_FALSE(document->getDocumentTitle().isEmpty());
    // Marks the document as changed, since saveAs skips the write for an unchanged one and the
    // name would not reach the disk code.
    document->changed();
    EXPECT_EQ(document->saveAs(document->getFile(), false, false, false, false), juce::FileBasedDocument::savedOk);
    // Taken before SaveAsCopy, which moves the document over to the copy's file; afterwards
    // getFile() would lead to the new folder.
    const auto original = document->getFile().getParentDirectory();
    auto file = document->getFile();
    EXPECT_EQ(document->SaveAsCopy(file), kResult_Success);
    // Only valid UTF-8 names become file names: the original keeps the name file of its first (random) name,
    // the copy has none.
    EXPECT_EQ(original.getNumberOfChildFiles(juce::File::findFiles), 2);
    // findFiles leaves the Audio folder out of both counts: the two files are the document and its
    // name file, the one is the document alone.
    EXPECT_EQ(file.getParentDirectory().getNumberOfChildFiles(juce::File::findFiles), 1);
}

TEST_F(NRDocumentTest, FailuresGiveTheirMessages)
{
    test::TempFolder folder;
    auto document = MakeDocument();
    document->CreateIdea("");

    // A folder that does not exist cannot take the document.
    document->changed();
    // The parent folder is missing, so the file cannot be created. saveDocument is called directly
    // because its Result carries the message, where saveAs gives only a status.
    const auto unreachable = (folder / "missing").getChildFile("x.nr");
    EXPECT_EQ(document->saveDocument(unreachable).getErrorMessage(), "Error: Unable to save idea!");
    EXPECT_FALSE(unreachable.exists());

    // A file whose first chunk is not the document's.
    const auto wrong = folder / "wrong.nr";
    ASSERT_TRUE(wrong.replaceWithText("junkjunkjunkjunkjunkjunk"));
    // Months count from 0 in juce::Time, so this is 1 January 2020. A date well in the past cannot
    // be confused with the time of the test run.
    wrong.setLastModificationTime(juce::Time(2020, 0, 1, 0, 0));
    auto loading = MakeDocument();
    loading->CreateIdea(wrong.getFullPathName().toStdString());
    EXPECT_EQ(loading->loadDocument(wrong).getErrorMessage(), "Error: Unable to load idea!");
    // The time is taken from the file even though loading its content failed.
    EXPECT_EQ(loading->GetIdea()->GetAttributes().GetModificationTime(), juce::Time(2020, 0, 1, 0, 0).toMilliseconds());

    // A missing source, a folder and a file that does not load.
    juce::File out;
    EXPECT_EQ(NRDocument::DuplicateIdeaFile(&controller, "", out), kResult_NotFound);
    // A folder exists but is not a file, so it counts as not found; the junk file below is found
    // and fails on its content, which gives the other code.
    EXPECT_EQ(NRDocument::DuplicateIdeaFile(&controller, folder.Get().getFullPathName().toStdString(), out),
              kResult_NotFound);
    EXPECT_EQ(NRDocument::DuplicateIdeaFile(&controller, wrong.getFullPathName().toStdString(), out),
              kResult_NotReadable);
    // A marker value, to show that a failed read leaves the caller's string as it was.
    std::string text = "untouched";
    EXPECT_EQ(NRDocument::ReadIdeaJson(&controller, wrong.getFullPathName().toStdString(), text), kResult_Error);
    EXPECT_EQ(text, "untouched");
}

TEST_F(NRDocumentTest, SaveAsCopyMakesANewIdeaWithADatedName)
{
    auto document = SavedIdea();
    const auto original = document->getFile();
    const auto originalUuid = document->GetIdea()->GetAttributes().GetUUID();
    // Gives the Audio folder something to carry over. Each pass copies the document from the
    // previous pass's copy, so the take has to survive the whole chain.
    ASSERT_TRUE(original.getSiblingFile("Audio").getChildFile("take.flac").replaceWithText("audio"));
    // The original's bytes, compared after the loop: copying renames the document in memory but
    // must not write to the file it came from.
    juce::MemoryBlock before;
    original.loadFileAsData(before);

    struct Case
    {
        std::string name;
        std::string keptPrefix; // the copy's name is this, then " (", the date and time, then ")"
    };
    // A date in brackets at the end is replaced, not added to. The space before it stays, so
    // "small gold (14 Nov 2017 3:07:09pm)" keeps "small gold " and gains another space before the
    // new bracket, hence two. "(draft)" and the bracket inside "a (b) c" are kept.
    for (const auto& c : {Case{"small gold", "small gold "}, Case{"small gold (14 Nov 2017 3:07:09pm)", "small gold  "},
                          Case{"(draft)", "(draft) "}, Case{"a (b) c", "a (b) c "}})
    {
        document->GetIdea()->GetAttributes().SetName(c.name);
        juce::File copy;
        ASSERT_EQ(document->SaveAsCopy(copy), kResult_Success) << c.name;
        const auto name = juce::String(document->GetIdea()->GetAttributes().GetName());
        EXPECT_TRUE(name.startsWith(c.keptPrefix + "(")) << name;
        // Day, English month, year, then a 12-hour time with seconds: "14 Nov 2017 3:07:09pm".
        const auto stamp = name.fromLastOccurrenceOf("(", false, false).toStdString();
        // The stamp starts after the last opening bracket and still ends in the closing one, which
        // the pattern therefore includes. Hours run from 1 to 12 without a leading zero:
        // "3:07:09pm" matches, "03:07:09pm" and "15:07:09" do not.
        EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{1,2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) )"
                                                       R"(\d{4} (1[0-2]|[1-9]):[0-5]\d:[0-5]\d(am|pm)\))")))
            << stamp;
        const auto hex = juce::String(UuidToHex(document->GetIdea()->GetAttributes().GetUUID()));
        EXPECT_EQ(copy, IdeasRoot().getChildFile(hex).getChildFile(hex + ".nr"));
        EXPECT_TRUE(copy.existsAsFile());
        // The document now belongs to the copy, so a later save goes there and not to the
        // original.
        EXPECT_EQ(document->getFile(), copy);
        EXPECT_TRUE(copy.getSiblingFile("Audio").getChildFile("take.flac").existsAsFile());
        EXPECT_NE(document->GetIdea()->GetAttributes().GetUUID(), originalUuid);
    }
    juce::MemoryBlock after;
    original.loadFileAsData(after);
    EXPECT_EQ(after, before);
}

TEST_F(NRDocumentTest, AnAudioCopyLandsWholeOrLeavesNothing)
{
    test::TempFolder temp;
    const juce::File from = temp / "from";
    // A subfolder and a hidden file are included so that a copy which stays at the top level or
    // skips dot files fails.
    ASSERT_TRUE(from.getChildFile("Peaks").createDirectory().wasOk());
    ASSERT_TRUE(from.getChildFile("take 1.flac").replaceWithText("one"));
    ASSERT_TRUE(from.getChildFile(".hidden").replaceWithText("h"));
    ASSERT_TRUE(from.getChildFile("Peaks").getChildFile("take 1.pk").replaceWithText("peaks"));

    struct Case
    {
        // Also used as the folder name under temp, so it has to be unique among the cases and
        // valid as a file name.
        const char* name;
        bool targetHoldsAFile; // else the target is an empty folder (a new idea's)
        bool stop;
        bool missingSource;
        // Decides the other expectations too: the error text is empty exactly when this is true,
        // and the copied files are present exactly when it is true.
        bool copied;
    } cases[] = {
        {"into an empty folder", false, false, false, true},
        {"onto a folder holding files", true, false, false, false},
        {"stopped", false, true, false, false},
        {"without a source", false, false, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case has a parent folder of its own, so an "Audio.partial" found beside the target
        // can only come from that case.
        const juce::File to = (temp / c.name).getChildFile("Audio");
        ASSERT_TRUE(to.createDirectory().wasOk());
        if (c.targetHoldsAFile)
            ASSERT_TRUE(to.getChildFile("mine.flac").replaceWithText("mine"));
        juce::String error;
        const bool copied = NRDocument::CopyAudioFolder(
            c.missingSource ? temp / "none" : from, to, [&] { return c.stop; }, error);
        EXPECT_EQ(copied, c.copied);
        EXPECT_EQ(error.isEmpty(), c.copied) << error;
        EXPECT_FALSE(to.getSiblingFile("Audio.partial").exists());
        // loadFileAsString gives an empty string for a file that does not exist, so "" stands for
        // a take that was not copied.
        EXPECT_EQ(to.getChildFile("take 1.flac").loadFileAsString(), c.copied ? "one" : "");
        EXPECT_EQ(to.getChildFile(".hidden").existsAsFile(), c.copied);
        EXPECT_EQ(to.getChildFile("Peaks").getChildFile("take 1.pk").loadFileAsString(), c.copied ? "peaks" : "");
        if (c.targetHoldsAFile)
            EXPECT_EQ(to.getChildFile("mine.flac").loadFileAsString(), "mine");
    }
    // The source keeps its take: the files are copied, not moved.
    EXPECT_EQ(from.getChildFile("take 1.flac").loadFileAsString(), "one");
}

// Files that go from the folder while it is copied (a journal's temporary file, a take moved to the copy that made
// it) are not the idea's any more: the copy goes on without them, and holds the rest.
TEST_F(NRDocumentTest, AnAudioCopySkipsFilesThatGoWhileItRuns)
{
    test::TempFolder temp;
    const juce::File from = temp / "from";
    ASSERT_TRUE(from.createDirectory().wasOk());
    ASSERT_TRUE(from.getChildFile("take 1.flac").replaceWithText("one"));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(from.getChildFile("gone " + juce::String(i) + ".nrtake").replaceWithText("x"));
    // Not created beforehand, unlike the targets in the test above, so this also covers a target
    // folder that does not exist yet.
    const juce::File to = temp / "to";
    bool removed = false;
    juce::String error;
    // Asked before each file, once the folder is listed: the first ask removes the files about to go.
    const bool copied = NRDocument::CopyAudioFolder(
        from, to,
        [&]
        {
            // The flag limits the deletion to the first ask. The four files go together at that
            // point, before the first file is copied, so the result does not depend on the order
            // of the listing.
            if (!removed)
                for (int i = 0; i < 4; ++i)
                    (void)from.getChildFile("gone " + juce::String(i) + ".nrtake").deleteFile();
            removed = true;
            return false;
        },
        error);
    EXPECT_TRUE(copied) << error;
    EXPECT_EQ(to.getChildFile("take 1.flac").loadFileAsString(), "one");
    EXPECT_EQ(to.getNumberOfChildFiles(juce::File::findFiles), 1);
}

TEST_F(NRDocumentTest, ACopyWithoutItsAudioCanGiveTheDocumentBackItsOriginalIdentity)
{
    auto document = SavedIdea();
    // A reference, so it shows the document's current identity after the copy and again after the
    // revert. The values to compare with are therefore copied out below, before anything changes.
    auto& attributes = document->GetIdea()->GetAttributes();
    const auto original = document->getFile();
    const auto uuid = attributes.GetUUID();
    const auto name = attributes.GetName();
    const auto created = attributes.GetCreationTime();
    ASSERT_TRUE(original.getSiblingFile("Audio").getChildFile("take.flac").replaceWithText("audio"));
    const std::string audioFolder = document->GetIdea()->GetAudioFolder();

    juce::File copy;
    // Filled by SaveAsCopyLeavingAudio and handed back to RevertCopy, which restores the file,
    // UUID, name and creation time from it.
    NRDocument::CopyOrigin origin;
    ASSERT_EQ(document->SaveAsCopyLeavingAudio(copy, origin), kResult_Success);
    EXPECT_TRUE(copy.existsAsFile());
    EXPECT_FALSE(copy.getSiblingFile("Audio").exists()); // the caller copies it
    // The idea goes on using the original's audio folder, since the copy has none yet.
    EXPECT_EQ(document->GetIdea()->GetAudioFolder(), audioFolder);
    EXPECT_NE(attributes.GetUUID(), uuid);

    document->RevertCopy(origin);
    EXPECT_EQ(document->getFile(), original);
    EXPECT_EQ(attributes.GetUUID(), uuid);
    EXPECT_EQ(attributes.GetName(), name);
    EXPECT_EQ(attributes.GetCreationTime(), created);
    // The document counts as changed after the revert, so the next save writes it instead of being
    // skipped.
    EXPECT_TRUE(document->hasChangedSinceSaved());
}

TEST_F(NRDocumentTest, NamesThatAreNotPlainFileNamesGetNoNameFile)
{
    test::TempFolder outside;
    // Joined to the idea's folder, "../escaped" would land in the ideas root, "a/b" in a
    // subfolder, ".." on the parent folder itself, and the absolute path in the outside folder.
    // The checks below look in those places.
    for (const std::string& name :
         std::vector<std::string>{"../escaped", "a/b", "..", (outside / "abs").getFullPathName().toStdString()})
    {
        auto document = MakeDocument();
        document->CreateIdea("");
        document->GetIdea()->GetAttributes().SetName(name);
        document->changed();
        // An unusable name does not fail the save; it just yields no name file.
        ASSERT_EQ(document->saveAs(document->getFile(), false, false, false, false), juce::FileBasedDocument::savedOk)
            << name;
        // The folder holds the document, "Audio" and the name file of its first random name only.
        EXPECT_EQ(document->getFile().getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories),
                  3)
            << name;
        EXPECT_FALSE(IdeasRoot().getChildFile("escaped").exists());
        EXPECT_FALSE((outside / "abs").exists());
    }
}

TEST_F(NRDocumentTest, DocumentFileNamesUsedAsPathsAreUuidsOnly)
{
    EXPECT_TRUE(NRDocument::IsIdeaDocumentFileName("0123456789abcdef0123456789abcdef.nr"));
    // One rule is broken at a time: upper case digits, 31 digits instead of 32, a path, another
    // extension, and no name. The path entry still has 32 characters before ".nr", so a check of
    // the length alone would accept it.
    for (const std::string name : {"0123456789ABCDEF0123456789abcdef.nr", "0123456789abcdef0123456789abcde.nr",
                                   "../3456789abcdef0123456789abcdef.nr", "0123456789abcdef0123456789abcdef.json", ""})
        EXPECT_FALSE(NRDocument::IsIdeaDocumentFileName(name)) << name;
}

TEST_F(NRDocumentTest, ProgramKindPicksTheHeaderNames)
{
    // The kind is global and read in the constructor, so it is set before each document is made.
    // The plugin's header is checked after the kind has changed and still has the plugin's names.
    // Standalone comes last and is the kind left for tests that follow.
    SetProgramKind(ProgramKind::Plugin);
    NRDocument plugin(".nr", "*.nr", "", "");
    SetProgramKind(ProgramKind::Standalone);
    NRDocument standalone(".nr", "*.nr", "", "");
    EXPECT_EQ(plugin.GetHeader().GetApplicationName(), "NorvanePlugin");
    EXPECT_EQ(plugin.GetHeader().GetApplicationVersion(), "1.0.0");
    EXPECT_EQ(standalone.GetHeader().GetApplicationName(), "Norvane");
    EXPECT_EQ(standalone.GetHeader().GetApplicationVersion(), "1.0.1");
}

TEST_F(NRDocumentTest, OnlyTheOpenIdeasChangesMarkTheControllerModified)
{
    auto document = MakeDocument();
    document->CreateIdea("");
    document->GetIdea()->ProcessorChanged(); // still being built: not the controller's open idea
    // Zero also covers CreateIdea: building the idea did not mark the controller modified either.
    EXPECT_EQ(controller.modifiedCalls, 0);
    // From here on the idea counts as the open one, so the same call that was ignored above now
    // reaches SetModified.
    document->GetIdea()->SetOwnedByMessageThread(true);
    document->GetIdea()->ProcessorChanged();
    EXPECT_EQ(controller.modifiedCalls, 1);
    document->GetIdea()->SetOwnedByMessageThread(false);
}

} // namespace
} // namespace nr
