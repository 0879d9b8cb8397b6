/*
 * Drives a controller through the life of an idea document: creating, saving, loading, previewing
 * an audio file and importing into a track. Results are read back from the controller, the files
 * on disk, the configuration and the library database. Document writes run in a background job, so
 * tests call WaitForSaves before they look at what a write leaves behind. Startup comes before an
 * idea is made or opened; two tests also check what the controller answers before it.
 */
#include "ControllerTestSupport.h"
#include "MessageThreadWatchdog.h"

#include "database/CIdeaDatabase.h"
#include "database/IdeaDatabase.h"
#include "interfaces/IDatabaseController.h"

#include <sqlite3.h>

namespace nr::test
{
namespace
{

// The helpers ask the controller for the open idea each time they are called, so their answers
// change when another idea is opened, and they need an open idea to give a useful one.
class DocumentTest : public ControllerTest
{
protected:
    juce::Uuid OpenUuid()
    {
        // Starting from the null uuid gives the caller a defined value. A failed query is recorded
        // as a test failure but does not stop the test, because gtest's ASSERT macros cannot be
        // used in a function that returns a value.
        juce::Uuid uuid = juce::Uuid::null();
        EXPECT_EQ(controller->GetIdeaUuid(uuid), kResult_Success);
        return uuid;
    }
    bool HasLibraryRow(const juce::Uuid& uuid)
    {
        IdeaInfo info;
        // Any result other than success counts as no row, so a database error also reads as false
        // here.
        return controller->GetIdeaDatabase()->GetIdeaByUuid(uuid.toString().toStdString(), info) == kResult_Success;
    }
    juce::File PreviewFile()
    {
        const juce::File document(controller->GetDocumentPath());
        // For a document "<hex>.nr" this is "Audio/<hex>.wav" in the same folder. It only builds
        // the path; the file need not exist.
        return document.getSiblingFile("Audio").getChildFile(document.getFileNameWithoutExtension() + ".wav");
    }
};

TEST_F(DocumentTest, NewIdeaBeforeStartupMakesNothing)
{
    EXPECT_EQ(controller->NewIdea(true), kResult_State);
    EXPECT_EQ(controller->GetDocument(), nullptr);
}

TEST_F(DocumentTest, NewIdeaWithoutTracksIsWrittenInItsFolderAndBecomesTheLastIdeaWithoutALibraryRow)
{
    ASSERT_EQ(controller->Startup(), kResult_Success);
    ASSERT_EQ(controller->NewIdea(false), kResult_Success);
    // SaveModel and NewIdea can return before the file is written, so the disk checks below would
    // race with the write job without this wait.
    ASSERT_TRUE(controller->WaitForSaves(10000));
    const auto uuid = OpenUuid();
    const juce::File document(controller->GetDocumentPath());
    const auto hex = uuid.toString();
    EXPECT_EQ(document.getFileName(), hex + ".nr");
    EXPECT_EQ(document.getParentDirectory(), juce::File(Config().GetIdeasRoot()).getChildFile(hex));
    EXPECT_TRUE(document.existsAsFile());
    EXPECT_TRUE(document.getSiblingFile("Audio").isDirectory());
    EXPECT_EQ(Config().GetLastIdeaPath(), document.getFullPathName().toStdString());
    // The configuration remembers both the path and the uuid of the last idea, and the two must
    // name the same idea.
    EXPECT_EQ(Config().GetLastIdeaUuid(), uuid);
    EXPECT_FALSE(HasLibraryRow(uuid));
    EXPECT_FALSE(controller->IsIdeaSyncPending(uuid));
    EXPECT_FALSE(controller->IsModified());
}

TEST_F(DocumentTest, NewIdeaWithTracksIsSavedModifiedWithItsLibraryRowAndPendingUpload)
{
    ASSERT_EQ(controller->Startup(), kResult_Success);
    ASSERT_EQ(controller->NewIdea(true), kResult_Success);
    ASSERT_TRUE(controller->WaitForSaves(10000));
    const auto uuid = OpenUuid();
    EXPECT_EQ(controller->GetTrackCount(), 4);
    EXPECT_TRUE(HasLibraryRow(uuid));
    EXPECT_TRUE(controller->IsIdeaSyncPending(uuid));
    EXPECT_FALSE(controller->IsModified());
    IIdeaAttributes* attributes = nullptr;
    ASSERT_EQ(controller->GetIdeaAttributes(attributes), kResult_Success);
    // Creating an idea with tracks includes its first counted save, so later tests start from 1,
    // not 0.
    EXPECT_EQ(attributes->GetTimesSaved(), 1);
}

TEST_F(DocumentTest, OnlyAModifiedSaveDropsThePreviewCountsTheSaveAndUpdatesTheLibrary)
{
    ASSERT_EQ(controller->Startup(), kResult_Success);
    ASSERT_EQ(controller->NewIdea(true), kResult_Success);
    IIdeaAttributes* attributes = nullptr;
    ASSERT_EQ(controller->GetIdeaAttributes(attributes), kResult_Success);
    // An empty file is enough, since the test only looks at whether the save leaves it or deletes
    // it.
    ASSERT_TRUE(PreviewFile().create());

    ASSERT_EQ(controller->SaveModel(), kResult_Success); // unmodified
    EXPECT_TRUE(PreviewFile().existsAsFile());
    EXPECT_EQ(attributes->GetTimesSaved(), 1);

    attributes->SetName("Renamed Idea");
    controller->SetModified(true);
    ASSERT_EQ(controller->SaveModel(), kResult_Success);
    ASSERT_TRUE(controller->WaitForSaves(10000));
    EXPECT_FALSE(PreviewFile().exists());
    // The count goes 1 after creation, still 1 after the unmodified save, and 2 after this one.
    EXPECT_EQ(attributes->GetTimesSaved(), 2);
    EXPECT_FALSE(controller->IsModified());
    IdeaInfo row;
    ASSERT_EQ(controller->GetIdeaDatabase()->GetIdeaByUuid(OpenUuid().toString().toStdString(), row), kResult_Success);
    EXPECT_EQ(row.name, "Renamed Idea");

    controller->SetModel(nullptr);
    EXPECT_EQ(controller->SaveModel(), kResult_Error); // nothing open
}

TEST_F(DocumentTest, NamesNotesAndTagsBeyondTheBasicPlaneReachTheLibraryAsTyped)
{
    ASSERT_EQ(controller->Startup(), kResult_Success);
    ASSERT_EQ(controller->NewIdea(true), kResult_Success);
    IIdeaAttributes* attributes = nullptr;
    ASSERT_EQ(controller->GetIdeaAttributes(attributes), kResult_Success);
    // A guitar (U+1F3B8), Chinese and a combining accent, as UTF-8.
    const std::string name = "Gitarre \xF0\x9F\x8E\xB8 \xE5\x90\x89\xE4\xBB\x96";
    // The accent is a separate code point after the e. Storing the pair as one composed character
    // would look the same but change the bytes and fail the comparison below.
    const std::string notes = "e\xCC\x81 \xF0\x9F\x8E\xB9 keys";
    const std::string tag = "\xF0\x9F\x98\x80 happy";
    attributes->SetName(name);
    attributes->SetNotes(notes);
    attributes->SetTags({tag});
    controller->SetModified(true);
    ASSERT_EQ(controller->SaveModel(), kResult_Success);
    ASSERT_TRUE(controller->WaitForSaves(10000));

    // Read as another program reads the file: the bytes stored, not what our reader makes of them.
    sqlite3* db = nullptr;
    // A second connection, opened read-only, goes straight to the database file. The wait above
    // matters here, because the row is written by the save's job.
    ASSERT_EQ(sqlite3_open_v2(NRDatabase::CIdeaDatabase::DefaultPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    const std::string uuid = OpenUuid().toString().toStdString();
    const auto cell = [db](const std::string& sql)
    {
        sqlite3_stmt* stmt = nullptr;
        std::string text = "<none>";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            text.assign(static_cast<const char*>(sqlite3_column_blob(stmt, 0)),
                        static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
        // The column pointer is valid only until the statement is finalized, which is why the text
        // is copied first. When preparing failed, stmt is null and finalizing it does nothing.
        sqlite3_finalize(stmt);
        return text;
    };
    EXPECT_EQ(cell("SELECT name FROM ideas WHERE uuid = '" + uuid + "';"), name);
    EXPECT_EQ(cell("SELECT notes FROM ideas WHERE uuid = '" + uuid + "';"), notes);
    // Only the first row is read, which is enough because the idea was given a single tag.
    EXPECT_EQ(cell("SELECT tags.name FROM tags JOIN ideas_tags ON ideas_tags.tag_id = tags.id JOIN ideas ON ideas.id = "
                   "ideas_tags.idea_id WHERE ideas.uuid = '" +
                   uuid + "';"),
              tag);
    sqlite3_close(db);
}

/** The library file's sync is the write job's to wait for: while another program holds the file locked, a save
    of a modified idea leaves the message thread turning its loop, and the row follows once the lock goes. */
TEST_F(DocumentTest, ASaveWaitsForTheLibraryFileInItsJobAndNeverOnTheMessageThread)
{
    ASSERT_EQ(controller->Startup(), kResult_Success);
    ASSERT_EQ(controller->NewIdea(true), kResult_Success);
    ASSERT_TRUE(controller->WaitForSaves(10000));
    const auto uuid = OpenUuid().toString().toStdString();
    const auto rowName = [&]
    {
        IdeaInfo row;
        return controller->GetIdeaDatabase()->GetIdeaByUuid(uuid, row) == kResult_Success ? row.name : "";
    };
    // The row must exist before the lock is taken, so that the change of name seen later can only
    // come from the save made under the lock.
    ASSERT_NE(rowName(), "");

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(NRDatabase::CIdeaDatabase::DefaultPath().c_str(), &other, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    // EXCLUSIVE takes the lock at once instead of at the first write. Nothing is written in this
    // transaction, so the later ROLLBACK just releases the file.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);

    IIdeaAttributes* attributes = nullptr;
    ASSERT_EQ(controller->GetIdeaAttributes(attributes), kResult_Success);
    attributes->SetName("Saved Under A Lock");
    controller->SetModified(true);
    MessageThreadWatchdog watchdog;
    ASSERT_EQ(controller->SaveModel(), kResult_Success);
    // The library retries a locked file for seconds: holding it one second leaves the write waiting.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(1000);
    // The gap is read before any wait for the saves, since such a wait holds this thread and would
    // count as a gap itself. Both results are kept and checked only after the lock is gone.
    const double longestGapMs = watchdog.LongestGapMs();
    // A timeout of 0 makes this a poll: it tells whether the save has finished without waiting for
    // it.
    const bool savedWhileLocked = controller->WaitForSaves(0);
    EXPECT_EQ(sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);

    EXPECT_FALSE(savedWhileLocked); // the lock did hold the save back
    // This thread releases the lock only after its loop has run, so a save that waited for the
    // file here would stall for the library's whole retry time, far beyond 500 ms.
    EXPECT_LT(longestGapMs, 500.0);
    ASSERT_TRUE(PumpUntil([&] { return rowName() == "Saved Under A Lock"; }, 10000));
    EXPECT_TRUE(controller->WaitForSaves(10000));
    EXPECT_FALSE(controller->IsModified());
}

TEST_F(DocumentTest, LoadingCountsTheOpeningMakesTheNameMarkerFileOnceAndClearsWhatKilledSavesLeft)
{
    ASSERT_EQ(controller->Startup(), kResult_Success);
    ASSERT_EQ(controller->NewIdea(true), kResult_Success);
    const auto uuid = OpenUuid();
    // The path is taken while the idea is open, because it is needed after SetModel(nullptr) has
    // closed it.
    const juce::File document(controller->GetDocumentPath());
    std::string name;
    ASSERT_EQ(controller->GetIdeaName(name), kResult_Success);
    const auto marker = document.getSiblingFile(juce::String::fromUTF8(name.c_str()));
    controller->SetModel(nullptr);
    // A write still under way could put the marker back after the deletion below, and the test
    // would then not show that loading makes it.
    ASSERT_TRUE(controller->WaitForSaves(10000));
    (void)marker.deleteFile();
    // Saves killed before their rename left their temporary files beside the document.
    const auto stale = document.getSiblingFile("." + document.getFileName() + ".saving.tmp");
    // Both forms of temporary name are covered: for "a.nr" they are ".a.nr.saving.tmp" and
    // ".a.nr.saving2.tmp".
    const auto staleNumbered = document.getSiblingFile("." + document.getFileName() + ".saving2.tmp");
    ASSERT_TRUE(stale.replaceWithText("half a document"));
    ASSERT_TRUE(staleNumbered.replaceWithText("half a document"));

    ASSERT_EQ(controller->CreateOrLoadModel(document.getFullPathName().toStdString(), true, uuid, false),
              kResult_Success);
    IIdeaAttributes* attributes = nullptr;
    ASSERT_EQ(controller->GetIdeaAttributes(attributes), kResult_Success);
    // Creating the idea does not count as opening it, so this first load gives 1.
    EXPECT_EQ(attributes->GetTimesOpened(), 1);
    EXPECT_EQ(attributes->GetName(), name); // the idea is the one saved, not the half-written copy
    EXPECT_TRUE(marker.existsAsFile());
    EXPECT_EQ(marker.getSize(), 0);
    EXPECT_FALSE(stale.exists());
    EXPECT_FALSE(staleNumbered.exists());
}

TEST_F(DocumentTest, ABrokenDocumentClosesTheIdeaAndShowsTheIdeaSpace)
{
    ASSERT_EQ(controller->Startup(), kResult_Success);
    controller->SetMainComponent(&view);
    ASSERT_EQ(controller->NewIdea(true), kResult_Success);
    // Leaves mode 0 first, so that the 0 expected below is a change caused by the failed load.
    controller->SetDisplayMode(1);
    TempFolder folder;
    const auto broken = folder / "broken.nr";
    ASSERT_TRUE(broken.replaceWithText("not an idea"));

    EXPECT_EQ(controller->CreateOrLoadModel(broken.getFullPathName().toStdString(), true, juce::Uuid(), false),
              kResult_Error);
    // The idea that was open before is not kept when the load fails.
    EXPECT_EQ(controller->GetDocument(), nullptr);
    EXPECT_EQ(view.displayModes.back(), 0);
    EXPECT_EQ(controller->CreateOrLoadModel("", true, juce::Uuid(), false), kResult_Error); // nothing to load
}

/** Records the order in which listeners are told. */
class OrderListener : public INRController::ModelChangedListener
{
public:
    // The log is held by reference and must outlive the listener. In the initialisers, the name in
    // the brackets is the parameter, not the member.
    OrderListener(std::vector<int>& log, int id) : log(log), id(id) {}
    void ModelChanged() override { log.push_back(id); }
    std::vector<int>& log;
    int id;
};

TEST_F(DocumentTest, ListenersAreToldLastRegisteredFirstAndThePreviewNeverBecomesModified)
{
    ASSERT_EQ(controller->Startup(), kResult_Success);
    TempFolder folder;
    const auto audio = WriteSineWav(folder / "clip.wav", 0.5);
    ASSERT_EQ(controller->OpenAudioPreview(audio.getFullPathName().toStdString(), "Clip"), kResult_Success);
    EXPECT_EQ(controller->GetTrackCount(), 1);
    EXPECT_FALSE(controller->AreAllTracksEmpty());

    std::vector<int> log;
    OrderListener first(log, 1), second(log, 2);
    controller->AddModelChangedListener(&first);
    controller->AddModelChangedListener(&second);
    // Adding it again must neither repeat nor move it: a repeat would log {1, 2, 1} and a move to
    // the end {1, 2}, instead of {2, 1}.
    controller->AddModelChangedListener(&first); // already there
    controller->SetModified(true);               // the preview: no change, nobody told
    EXPECT_FALSE(controller->IsModified());
    EXPECT_TRUE(log.empty());
    // Listeners are told even though the flag was already false.
    controller->SetModified(false);
    EXPECT_EQ(log, (std::vector<int>{2, 1}));
    // The controller holds pointers to these local objects, so they are removed before they go out
    // of scope.
    controller->RemoveModelChangedListener(&second);
    controller->RemoveModelChangedListener(&first);

    // Nothing of the preview stays on disk.
    const auto previews = juce::File(Config().GetDataFolder(true)).getChildFile("Preview");
    // Checked while the preview is still the open model. A folder that does not exist also counts
    // 0.
    EXPECT_EQ(previews.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ(controller->OpenAudioPreview((folder / "missing.wav").getFullPathName().toStdString(), "x"),
              kResult_NotFound);
}

TEST_F(DocumentTest, DurationFollowsTheTracksAudio)
{
    // Without an idea the duration is 60 seconds, while an open idea with empty tracks reports 0,
    // as checked below.
    EXPECT_EQ(controller->GetIdeaDuration(), Time::Seconds(60.0)); // no idea
    EXPECT_EQ(controller->UpdateIdeaDuration(), kResult_NotFound);
    ASSERT_EQ(controller->Startup(), kResult_Success);
    ASSERT_EQ(controller->NewIdea(true), kResult_Success);
    EXPECT_EQ(controller->GetIdeaDuration(), Time::Seconds(0.0));

    TempFolder folder;
    const auto audio = WriteSineWav(folder / "one.wav", 1.5);
    ASSERT_EQ(controller->ImportAudioFile(2, audio.getFullPathName().toStdString(), true, 0), kResult_Success);
    // The import runs in the background; the duration and the converted file are there only once
    // it has ended.
    ASSERT_TRUE(controller->WaitForImports(20000));
    EXPECT_NEAR(controller->GetIdeaDuration().float64(), 1.5, 1e-9);
    EXPECT_TRUE(controller->IsModified());
    // Converted into the idea's own folder.
    EXPECT_TRUE(
        juce::File(controller->GetDocumentPath()).getSiblingFile("Audio").getChildFile("one.flac").existsAsFile());
    // The path exists but is a folder, and it is refused like a missing source file.
    EXPECT_EQ(controller->ImportAudioFile(2, folder.Get().getFullPathName().toStdString(), true, 0),
              kResult_SourceFileMissing);
}

} // namespace
} // namespace nr::test
