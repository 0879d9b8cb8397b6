// An idea opened again while its last save is still on its way to the disk (a write held in its sync, as on a
// network share or a disk under load): nothing of the idea is removed, by the same controller or by another
// instance of the process, and the held save lands once the disk answers.
#include "CloudControllerTest.h"

#include "SyncHolds.h"
#include "engine/TakeJournal.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
// While set, a sync of a document's temporary save file waits, for 30 s at most.
std::atomic<bool> holdSaveSyncs{false};
std::atomic<int> heldSaveSyncs{0};
// When not empty, only the save files in this folder are held (set before holdSaveSyncs).
std::string heldFolder;

/** True when fd is a document's temporary save file (".<name>.nr.saving.tmp"), in heldFolder if one is set. */
bool IsSaveFile(int fd)
{
    char path[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const auto length = ::readlink(link.c_str(), path, sizeof(path) - 1);
    const std::string name(path, length > 0 ? std::size_t(length) : 0);
    const std::string ending = ".nr.saving.tmp";
    if (!heldFolder.empty() && name.compare(0, heldFolder.size() + 1, heldFolder + "/") != 0)
        return false;
    return name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
}

/** The program's fsync (see SettingsSyncHold.h) calls this with every descriptor it syncs. */
void HoldSaveSync(int fd)
{
    if (holdSaveSyncs.load() && IsSaveFile(fd))
    {
        ++heldSaveSyncs;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (holdSaveSyncs.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

/** Holds the syncs of documents' save files for its lifetime, or until Release: a failed assertion lets them go. */
struct SaveSyncsHeld
{
    explicit SaveSyncsHeld(const juce::File& folder = {})
    {
        heldFolder = folder.getFullPathName().toStdString();
        nr::test::SettingsSyncHold::OtherHold() = &HoldSaveSync;
        holdSaveSyncs = true;
    }
    ~SaveSyncsHeld() { Release(); }
    void Release() { holdSaveSyncs = false; }
};
} // namespace

namespace nr::test
{
namespace
{

class SaveHeldTest : public CloudControllerTest
{
protected:
    /** Saves the open idea and returns once the disk holds its write (held must hold it). */
    void SaveWhileTheDiskHoldsIt()
    {
        const int heldBefore = heldSaveSyncs.load();
        ASSERT_EQ(controller->SaveModel(), kResult_Success);
        ASSERT_TRUE(PumpUntil([&] { return heldSaveSyncs.load() > heldBefore; }, 10000));
    }
    /** The disk answers: every held save lands, and none told the user it failed. */
    void ReleaseAndExpectTheSavesLanded(SaveSyncsHeld& held)
    {
        held.Release();
        ASSERT_TRUE(PumpUntil([&] { return !controller->IsWorkRunning(); }, 20000));
        PumpPending();
        for (const auto& box : view.Boxes())
            EXPECT_NE(box.title, "Unable to save idea") << box.text;
    }
};

TEST_F(SaveHeldTest, AnIdeaOpenedAgainWhileItsSaveIsHeldKeepsItsImportAndTheSaveLands)
{
    const struct
    {
        const char* name;
        bool anotherInstance; // a plug-in instance made after the first one's teardown left its controller
    } cases[] = {
        // In this order: the second ends the first instance's controller.
        {"the same controller opens it again", false},
        {"another instance opens it after the first one's teardown", true},
    };
    controller->SetMainComponent(&view);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto idea = NewIdeaWithAudio(1.0); // track 1 plays "sine<n>.flac"
        const std::string path = controller->GetDocumentPath();
        const juce::File document(path);
        const juce::File saveFile = document.getSiblingFile("." + document.getFileName() + ".saving.tmp");

        // The user's import on track 2, then a save whose write the disk holds.
        const auto source = WriteSineWav(temp / ("import" + juce::String(int(c.anotherInstance)) + ".wav"), 0.5);
        ASSERT_EQ(controller->ImportAudioFile(1, source.getFullPathName().toStdString(), true, 0), kResult_Success);
        ASSERT_TRUE(controller->WaitForImports(20000));
        ASSERT_FALSE(controller->IsTrackEmpty(1));
        const auto imported =
            IdeaFolder(idea).getChildFile("Audio").getChildFile(source.getFileNameWithoutExtension() + ".flac");
        ASSERT_TRUE(imported.existsAsFile());
        SaveSyncsHeld held;
        ASSERT_NO_FATAL_FAILURE(SaveWhileTheDiskHoldsIt());

        NRController* opener = controller.get();
        std::unique_ptr<NRController> second;
        if (c.anotherInstance)
        {
            // The first instance goes as a host deletes the plug-in: its bound ends with the write still held,
            // so its controller is left to that write.
            controller->LimitEnding(300);
            controller->SetModel(nullptr);
            controller->Shutdown(true);
            ASSERT_TRUE(controller->IsWorkRunning());
            second = std::make_unique<NRController>(0, 0, false);
            PrepareEngine(*second);
            second->SetMainComponent(&spaceView);
            opener = second.get();
        }
        else
        {
            ASSERT_EQ(controller->NewIdea(false), kResult_Success);
        }

        // Opened again while the save is held: refused, and the import and the save's file stay.
        const Result refused = opener->CreateOrLoadModel(path, true, idea, false);
        EXPECT_EQ(refused, c.anotherInstance ? kResult_Duplicate : kResult_Busy);
        EXPECT_FALSE(opener->IsOpenIdea(idea));
        EXPECT_TRUE(imported.existsAsFile());
        EXPECT_TRUE(TakeJournal::For(imported).existsAsFile());
        EXPECT_TRUE(saveFile.existsAsFile());
        if (!c.anotherInstance)
        {
            const auto boxes = view.Boxes();
            EXPECT_EQ(boxes.empty() ? std::string() : boxes.back().title, "Idea Still Saving");
        }

        // The disk answers: the held save lands, and the idea opens with its import.
        ASSERT_NO_FATAL_FAILURE(ReleaseAndExpectTheSavesLanded(held));
        EXPECT_FALSE(saveFile.exists());
        ASSERT_EQ(opener->CreateOrLoadModel(path, true, idea, false), kResult_Success);
        EXPECT_FALSE(opener->IsTrackEmpty(1));
        EXPECT_TRUE(imported.existsAsFile());

        if (second != nullptr)
            second->SetMainComponent(nullptr);
    }
}

TEST_F(SaveHeldTest, AnotherIdeaOpensAtOnceWhileTheDiskHoldsUpTheSaveOfTheFirst)
{
    controller->SetMainComponent(&view);
    const auto other = NewIdeaWithAudio(1.0);
    const std::string otherPath = controller->GetDocumentPath();
    ASSERT_EQ(controller->SaveModel(), kResult_Success);
    ASSERT_TRUE(controller->WaitForSaves(10000));
    // The first idea, changed by an import, then saved while the disk holds the write.
    NewIdeaWithAudio(0.0);
    const auto source = WriteSineWav(temp / "first.wav", 0.5);
    ASSERT_EQ(controller->ImportAudioFile(0, source.getFullPathName().toStdString(), true, 0), kResult_Success);
    ASSERT_TRUE(controller->WaitForImports(20000));
    SaveSyncsHeld held;
    ASSERT_NO_FATAL_FAILURE(SaveWhileTheDiskHoldsIt());

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(controller->CreateOrLoadModel(otherPath, true, other, false), kResult_Success);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took.count(), 5.0); // half the 10 s a wait for the held save takes, with room for a loaded machine
    EXPECT_TRUE(controller->IsOpenIdea(other));
    EXPECT_FALSE(controller->IsTrackEmpty(0));

    ASSERT_NO_FATAL_FAILURE(ReleaseAndExpectTheSavesLanded(held));
}

TEST_F(SaveHeldTest, ADuplicateWaitsOnlyForASaveOfTheIdeaItCopiesAndSaysSoWhenThatSaveIsHeld)
{
    controller->SetMainComponent(&view);
    (void)NewIdeaWithAudio(1.0);
    const std::string otherPath = controller->GetDocumentPath();
    // The open idea, changed by an import, then saved while the disk holds the writes in its folder only.
    const auto first = NewIdeaWithAudio(0.0);
    const std::string firstPath = controller->GetDocumentPath();
    const auto source = WriteSineWav(temp / "first.wav", 0.5);
    ASSERT_EQ(controller->ImportAudioFile(0, source.getFullPathName().toStdString(), true, 0), kResult_Success);
    ASSERT_TRUE(controller->WaitForImports(20000));
    SaveSyncsHeld held(IdeaFolder(first));
    ASSERT_NO_FATAL_FAILURE(SaveWhileTheDiskHoldsIt());

    // Another idea is copied at once.
    const auto start = std::chrono::steady_clock::now();
    std::string otherCopy;
    EXPECT_EQ(controller->DuplicateIdea(otherPath, otherCopy), kResult_Success);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took.count(), 5.0); // half the 10 s a wait for the held save takes, with room for a loaded machine
    EXPECT_TRUE(!otherCopy.empty() && juce::File(otherCopy).existsAsFile()) << otherCopy;
    EXPECT_TRUE(controller->IsOpenIdea(first));

    // The idea whose save is held: no copy, and the user is told why.
    std::string firstCopy;
    EXPECT_EQ(controller->DuplicateIdea(firstPath, firstCopy), kResult_Busy);
    EXPECT_TRUE(firstCopy.empty()) << firstCopy;
    EXPECT_TRUE(controller->IsOpenIdea(first));
    const auto boxes = view.Boxes();
    EXPECT_EQ(boxes.empty() ? std::string() : boxes.back().title, "Idea Still Saving");

    ASSERT_NO_FATAL_FAILURE(ReleaseAndExpectTheSavesLanded(held));
}

TEST_F(SaveHeldTest, DeletingAnIdeaWaitsOnlyForASaveOfThatIdeaAndKeepsOneWhoseSaveIsHeld)
{
    controller->SetMainComponent(&view);
    const auto other = NewIdeaWithAudio(1.0);
    const auto first = NewIdeaWithAudio(0.0);
    const juce::File firstDocument(controller->GetDocumentPath());
    const auto source = WriteSineWav(temp / "first.wav", 0.5);
    ASSERT_EQ(controller->ImportAudioFile(0, source.getFullPathName().toStdString(), true, 0), kResult_Success);
    ASSERT_TRUE(controller->WaitForImports(20000));
    SaveSyncsHeld held(IdeaFolder(first));
    ASSERT_NO_FATAL_FAILURE(SaveWhileTheDiskHoldsIt());

    // Another idea is deleted from this device at once; the one whose save is held, after its wait, stays whole
    // and the user is told.
    IdeaInfo otherRow, firstRow;
    ASSERT_EQ(Library().GetIdeaByUuid(UuidToHex(other), otherRow), kResult_Success);
    ASSERT_EQ(Library().GetIdeaByUuid(UuidToHex(first), firstRow), kResult_Success);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(controller->DeleteIdea(other, true, false, {otherRow}), kResult_Success);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took.count(), 5.0); // half the 10 s a wait for the held save takes, with room for a loaded machine
    EXPECT_FALSE(IdeaFolder(other).exists());
    EXPECT_FALSE(HasRow(other));
    const auto boxes = view.Boxes().size();
    EXPECT_EQ(controller->DeleteIdea(first, true, false, {firstRow}), kResult_Success);
    EXPECT_TRUE(firstDocument.existsAsFile());
    EXPECT_TRUE(HasRow(first));
    ASSERT_EQ(view.Boxes().size(), boxes + 1);
    EXPECT_EQ(view.Boxes().back().title, "Idea Still Saving");

    // Once the save landed, the idea is deleted as asked.
    ASSERT_NO_FATAL_FAILURE(ReleaseAndExpectTheSavesLanded(held));
    EXPECT_EQ(controller->DeleteIdea(first, true, false, {firstRow}), kResult_Success);
    EXPECT_FALSE(IdeaFolder(first).exists());
    EXPECT_FALSE(HasRow(first));
}

TEST_F(SaveHeldTest, ASaveAsWhoseAudioCannotBeCopiedKeepsTheCopysFolderWhileTheDiskHoldsItsDocument)
{
    controller->SetMainComponent(&view);
    const auto original = NewIdeaWithAudio(1.0);
    const std::string originalPath = controller->GetDocumentPath();
    // A link to nothing cannot be copied: the copy's audio fails while the disk holds the copy's document.
    const auto audio = IdeaFolder(original).getChildFile("Audio");
    ASSERT_EQ(symlink("/nonexistent/take.flac", audio.getChildFile("lost.flac").getFullPathName().toRawUTF8()), 0);
    SaveSyncsHeld held;
    const auto boxes = view.Boxes().size();
    std::string copyPath;
    ASSERT_EQ(controller->SaveIdeaAs(copyPath), kResult_Success);
    ASSERT_TRUE(PumpUntil([&] { return view.Boxes().size() > boxes; }, 30000));
    const juce::File copy(copyPath);
    EXPECT_EQ(controller->GetDocumentPath(), originalPath);
    EXPECT_TRUE(copy.getParentDirectory().isDirectory()); // not deleted under the write
    EXPECT_EQ(view.Boxes().back().title, "Unable to save a copy");
    EXPECT_NE(view.Boxes().back().text.find("still being written"), std::string::npos) << view.Boxes().back().text;

    // The write lands in the folder that is still there.
    ASSERT_NO_FATAL_FAILURE(ReleaseAndExpectTheSavesLanded(held));
    EXPECT_TRUE(copy.existsAsFile());
}

} // namespace
} // namespace nr::test
