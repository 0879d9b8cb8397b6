// A clip's audio file outlives every document on the disk that names it and every export that reads it: a save
// deletes the files of cleared or overwritten clips only once its document is written, and an export holds the
// files of its copy of the idea until it ends. The writes and the renders run on the controller's job threads
// (std::thread workers) while the message thread edits and saves the idea.
#include "CloudControllerTest.h"

#include "controller/OfflineRender.h"
#include "database/CIdeaDatabase.h"
#include "engine/clips/AudioClip.h"
#include "engine/clips/PeakFile.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>

namespace nr::test
{
namespace
{

/** A saved idea with a 1 s sine take on track 0. */
class ClipFilesTest : public CloudControllerTest
{
protected:
    void SetUp() override
    {
        CloudControllerTest::SetUp();
        idea = NewIdeaWithAudio(1.0);
        path = controller->GetDocumentPath();
        const auto names = OpenIdea()->GetTrack(0)->GetClipFileNames();
        ASSERT_EQ(names.size(), 1u);
        take = IdeaFolder(idea).getChildFile("Audio").getChildFile(juce::String(names[0]));
        ASSERT_TRUE(take.existsAsFile());
        ASSERT_TRUE(GetPeakFile(take).existsAsFile());
    }

    void TearDown() override
    {
        OfflineRender::SetBlockHookForTests(nullptr);
        CloudControllerTest::TearDown();
    }

    struct Exported
    {
        Result result = kResult_Error;
        std::vector<std::string> files;
    };

    /** Starts an export of tracks; its end lands in out. */
    void StartExport(const std::vector<int>& tracks, Exported& out, bool& ended)
    {
        ASSERT_EQ(controller->ExportTracks(
                      tracks,
                      [&out, &ended](Result result, const std::vector<std::string>& files)
                      {
                          out = {result, files};
                          ended = true;
                      },
                      nullptr),
                  kResult_Success);
    }

    Exported Export(const std::vector<int>& tracks)
    {
        Exported out;
        bool ended = false;
        StartExport(tracks, out, ended);
        EXPECT_TRUE(PumpUntil([&] { return ended; }, 120000));
        return out;
    }

    /** The program stops here, unsaved changes and all (as when killed), and starts again: a new controller opens
        the idea from what its folder holds at this moment. (Closing would save the idea: the folder is put back
        as it was after the old controller is gone.) */
    void ReopenAsOnDisk()
    {
        const auto folder = IdeaFolder(idea);
        TempFolder now;
        ASSERT_TRUE(folder.copyDirectoryTo(now.Get()));
        if (controller != nullptr)
            controller->SetMainComponent(nullptr);
        controller.reset();
        PumpPending();
        ASSERT_TRUE(folder.deleteRecursively());
        ASSERT_TRUE(now.Get().copyDirectoryTo(folder));
        controller = std::make_unique<NRController>(0, 0, false);
        PrepareEngine(*controller);
        ASSERT_EQ(controller->CreateOrLoadModel(path, true, idea, false), kResult_Success);
    }

    /** The open idea plays the take on track 0, from its file, to its end at 1 s. */
    void ExpectTakeOnTrack0()
    {
        EXPECT_EQ(OpenIdea()->GetTrack(0)->GetClipFileNames(),
                  std::vector<std::string>{take.getFileName().toStdString()});
        auto* clip = OpenIdea()->GetTrack(0)->GetClips().GetAudioClip(0);
        ASSERT_NE(clip, nullptr);
        EXPECT_TRUE(clip->HasAudio());
        std::int64_t end = -1;
        EXPECT_EQ(controller->GetTrackEnd(0, end), kResult_Success);
        EXPECT_EQ(end, 44100);
    }

    static juce::AudioBuffer<float> Read(const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
        juce::AudioBuffer<float> data;
        if (reader == nullptr)
            return data;
        data.setSize(int(reader->numChannels), int(reader->lengthInSamples));
        reader->read(&data, 0, int(reader->lengthInSamples), 0, true, true);
        return data;
    }

    static bool Same(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;
        for (int c = 0; c < a.getNumChannels(); ++c)
            if (!std::equal(a.getReadPointer(c), a.getReadPointer(c) + a.getNumSamples(), b.getReadPointer(c)))
                return false;
        return true;
    }

    juce::Uuid idea;
    std::string path;
    juce::File take;
};

TEST_F(ClipFilesTest, AnExportOfAnUnsavedClearDeletesNoFile)
{
    ASSERT_EQ(controller->ClearTrack(0), kResult_Success);
    (void)Export({}); // an idea without audio: the result does not matter, its copy does
    EXPECT_TRUE(take.existsAsFile());
    EXPECT_TRUE(GetPeakFile(take).existsAsFile());
    ReopenAsOnDisk();
    ExpectTakeOnTrack0();
}

TEST_F(ClipFilesTest, AFailedSaveKeepsTheFilesTheDocumentOnTheDiskNamesAndAGoodOneDeletesThem)
{
    // A folder where the save writes its temporary file: the write fails, as on a full disk.
    const juce::File document(path);
    const auto obstacle = document.getSiblingFile("." + document.getFileName() + ".saving.tmp");
    ASSERT_TRUE(obstacle.getChildFile("keep").create());
    ASSERT_EQ(controller->ClearTrack(0), kResult_Success);
    ASSERT_EQ(controller->SaveModel(), kResult_Success);
    ASSERT_TRUE(controller->WaitForSaves(10000));
    EXPECT_TRUE(controller->IsModified()) << "the write failed";
    EXPECT_TRUE(take.existsAsFile());
    ReopenAsOnDisk();
    ExpectTakeOnTrack0();

    // Once a document without the take is written, the take's files go.
    ASSERT_TRUE(obstacle.deleteRecursively());
    ASSERT_EQ(controller->ClearTrack(0), kResult_Success);
    ASSERT_EQ(controller->SaveModel(), kResult_Success);
    ASSERT_TRUE(controller->WaitForSaves(10000));
    EXPECT_FALSE(controller->IsModified());
    EXPECT_FALSE(take.exists());
    EXPECT_FALSE(GetPeakFile(take).exists());
    ReopenAsOnDisk();
    EXPECT_TRUE(controller->IsTrackEmpty(0));
}

/** The program killed after a save gathered the idea and before its document was written: what the disk holds
    then (here copied aside while the write waits behind an earlier save held up by the library file) opens with
    all the audio it names. */
TEST_F(ClipFilesTest, AKillBetweenASavesSnapshotAndItsWriteLosesNoAudio)
{
    sqlite3* other = nullptr;
    const auto library = NRDatabase::CIdeaDatabase::DefaultPath();
    ASSERT_EQ(sqlite3_open_v2(library.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    IIdeaAttributes* attributes = nullptr;
    ASSERT_EQ(controller->GetIdeaAttributes(attributes), kResult_Success);
    attributes->SetName("Renamed");
    controller->SetModified(true);
    ASSERT_EQ(controller->SaveModel(), kResult_Success); // written, then waits for its library row

    ASSERT_EQ(controller->ClearTrack(0), kResult_Success);
    ASSERT_EQ(controller->SaveModel(), kResult_Success); // gathered; its write waits behind the first
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    TempFolder killed;
    ASSERT_TRUE(IdeaFolder(idea).copyDirectoryTo(killed.Get()));
    const bool writesHeld = !controller->WaitForSaves(0);
    EXPECT_EQ(sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    ASSERT_TRUE(writesHeld);
    ASSERT_TRUE(controller->WaitForSaves(10000));
    ASSERT_TRUE(IdeaFolder(idea).deleteRecursively());
    ASSERT_TRUE(killed.Get().copyDirectoryTo(IdeaFolder(idea)));
    ReopenAsOnDisk();
    ExpectTakeOnTrack0();
}

TEST_F(ClipFilesTest, AnExportPlaysWhatTheIdeaHeldWhenAskedWhateverASaveDeletesMeanwhile)
{
    const auto reference = Export({0});
    ASSERT_EQ(reference.result, kResult_Success);
    ASSERT_EQ(reference.files.size(), 1u);
    const juce::File exportFile(juce::String(reference.files[0]));
    const auto held = Read(exportFile);
    ASSERT_EQ(held.getNumSamples(), 44100);
    ASSERT_GT(held.getMagnitude(0, 44100), 0.1f);

    // The render waits at its first block until track 0 was cleared and the idea saved.
    auto saved = std::make_shared<std::atomic<bool>>(false);
    OfflineRender::SetBlockHookForTests([saved](float)
                                        { (void)WaitUntil([&] { return saved->load(); }, std::chrono::seconds(20)); });
    Exported exported;
    bool ended = false;
    StartExport({0}, exported, ended);
    ASSERT_EQ(controller->ClearTrack(0), kResult_Success);
    ASSERT_EQ(controller->SaveModel(), kResult_Success);
    ASSERT_TRUE(controller->WaitForSaves(10000));
    EXPECT_TRUE(take.existsAsFile()) << "the running export holds it";
    *saved = true;
    ASSERT_TRUE(PumpUntil([&] { return ended; }, 120000));

    EXPECT_EQ(exported.result, kResult_Success);
    EXPECT_EQ(exported.files, reference.files);
    const auto rendered = Read(exportFile);
    EXPECT_TRUE(Same(rendered, held)) << rendered.getNumSamples() << " frames, peak "
                                      << rendered.getMagnitude(0, rendered.getNumSamples());
    // The export over, the file no document names goes.
    EXPECT_FALSE(take.exists());
    EXPECT_FALSE(GetPeakFile(take).exists());
}

TEST_F(ClipFilesTest, AnExportThatCannotReadAClipFailsAndNamesIt)
{
    controller->SetMainComponent(&view);
    // The take's file vanished behind the program's back; the open idea still plays it from memory.
    const auto away = take.getSiblingFile("away");
    ASSERT_TRUE(take.moveFileTo(away));
    for (const std::vector<int>& tracks : {std::vector<int>{0}, std::vector<int>{}})
    {
        SCOPED_TRACE(tracks.empty() ? "mix" : "track 0");
        const size_t boxes = view.Boxes().size();
        const auto exported = Export(tracks);
        EXPECT_EQ(exported.result, kResult_Error);
        EXPECT_TRUE(exported.files.empty());
        ASSERT_EQ(view.Boxes().size(), boxes + 1);
        EXPECT_EQ(view.Boxes().back().title, "Export Failed");
        // What failed is the reading of the take, named; nothing failed to be written.
        const std::string text = view.Boxes().back().text;
        EXPECT_NE(text.find("could not be read from:\n" + take.getFileName().toStdString()), std::string::npos) << text;
        EXPECT_EQ(text.find("could not be written"), std::string::npos) << text;
    }
    // Another track alone does not read it: its silence is what the idea holds there.
    const size_t boxes = view.Boxes().size();
    EXPECT_EQ(Export({1}).result, kResult_Success);
    EXPECT_EQ(view.Boxes().size(), boxes);
    ASSERT_TRUE(away.moveFileTo(take));
}

} // namespace
} // namespace nr::test
