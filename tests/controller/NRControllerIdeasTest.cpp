#include "CloudControllerTest.h"
#include "MessageThreadWatchdog.h"
#include "cloud/CloudSync.h"
#include "engine/clips/AudioClip.h"

#include <cstdlib>
#include <iostream>
#include <map>
#include <unistd.h>

namespace nr::test
{
namespace
{

using IdeasTest = CloudControllerTest;

TEST_F(IdeasTest, RenamingTheOpenIdeaMovesItsMarkerFileAndSavesIt)
{
    const auto idea = NewIdeaWithAudio(0.0);
    const auto folder = IdeaFolder(idea);
    std::string oldName;
    ASSERT_EQ(controller->GetIdeaName(oldName), kResult_Success);
    ASSERT_TRUE(folder.getChildFile(juce::String(oldName)).existsAsFile());

    IdeaInfo info;
    ASSERT_EQ(Library().GetIdeaByUuid(UuidToHex(idea), info), kResult_Success);
    info.name = "Renamed";
    info.notes = "some notes";
    info.tags = {"rock", "demo"};
    ASSERT_EQ(controller->SetIdeaInfo(info), kResult_Success);
    EXPECT_FALSE(folder.getChildFile(juce::String(oldName)).exists());
    EXPECT_TRUE(folder.getChildFile("Renamed").existsAsFile());
    EXPECT_FALSE(controller->IsModified()); // gathered for its write at once
    std::string name;
    ASSERT_EQ(controller->GetIdeaName(name), kResult_Success);
    EXPECT_EQ(name, "Renamed");
    IIdeaAttributes* attributes = nullptr;
    ASSERT_EQ(controller->GetIdeaAttributes(attributes), kResult_Success);
    std::set<std::string> tags;
    attributes->GetTags(tags);
    EXPECT_EQ(tags, (std::set<std::string>{"demo", "rock"}));

    // An idea named like its own "Audio" folder and renamed again keeps the folder; a cleared name leaves
    // no marker at all.
    info.name = "Audio";
    ASSERT_EQ(controller->SetIdeaInfo(info), kResult_Success);
    info.name = "";
    ASSERT_EQ(controller->SetIdeaInfo(info), kResult_Success);
    // Each rename's write lands (and puts back the marker of the name it saved, for a moment).
    ASSERT_TRUE(controller->WaitForSaves(10000));
    EXPECT_TRUE(folder.getChildFile("Audio").isDirectory());
    EXPECT_FALSE(folder.getChildFile("Renamed").exists());
}

TEST_F(IdeasTest, EditsOfAClosedOrMissingIdeaChangeOnlyTheLibrary)
{
    const auto idea = NewIdeaWithAudio(0.0);
    const auto folder = IdeaFolder(idea);
    controller->SetModel(nullptr);
    const auto before = folder.findChildFiles(juce::File::findFiles, false).size();

    IdeaInfo info;
    ASSERT_EQ(Library().GetIdeaByUuid(UuidToHex(idea), info), kResult_Success);
    info.name = "Closed rename";
    ASSERT_EQ(controller->SetIdeaInfo(info), kResult_Success);
    IdeaInfo stored;
    ASSERT_EQ(Library().GetIdeaByUuid(UuidToHex(idea), stored), kResult_Success);
    EXPECT_EQ(stored.name, "Closed rename");
    EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false).size(), before);
    EXPECT_FALSE(folder.getChildFile("Closed rename").exists());

    info.is_local = false;
    EXPECT_EQ(controller->SetIdeaInfo(info), kResult_NotFound);
}

/** Name, notes and tags of the idea document at path, as they are on the disk. */
struct StoredInfo
{
    std::string name, notes;
    std::set<std::string> tags;
};
StoredInfo ReadStoredInfo(INRController* controller, const std::string& path)
{
    std::string text;
    EXPECT_EQ(NRDocument::ReadIdeaJson(controller, path, text), kResult_Success);
    const auto json = juce::JSON::parse(juce::String::fromUTF8(text.c_str()));
    StoredInfo stored{json.getProperty("Name", "").toString().toStdString(),
                      json.getProperty("Notes", "").toString().toStdString(),
                      {}};
    if (const auto* tags = json.getProperty("Tags", juce::var()).getArray())
        for (const auto& tag : *tags)
            stored.tags.insert(tag.toString().toStdString());
    return stored;
}

// "Save Changes" in the properties writes the document at once (a crash before the idle save loses nothing), and
// a Duplicate of the open idea writes the original's changes before it opens the copy: the original, read again
// from the disk, keeps its name, notes, tags and master volume.
TEST_F(IdeasTest, SavedPropertiesReachTheDiskAtOnceAndTheOriginalKeepsItsChangesThroughADuplicate)
{
    const auto idea = NewIdeaWithAudio(0.0);
    const std::string path = controller->GetDocumentPath();
    IdeaInfo info;
    ASSERT_EQ(Library().GetIdeaByUuid(UuidToHex(idea), info), kResult_Success);
    info.name = "Kept name";
    info.notes = "kept notes";
    info.tags = {"kept"};
    ASSERT_EQ(controller->SetIdeaInfo(info), kResult_Success);
    // As a kill would find it: the document writes under way land, no idle run saves anything.
    ASSERT_TRUE(controller->WaitForSaves(10000));
    const auto written = ReadStoredInfo(controller.get(), path);
    EXPECT_EQ(written.name, "Kept name");
    EXPECT_EQ(written.notes, "kept notes");
    EXPECT_EQ(written.tags, (std::set<std::string>{"kept"}));

    // The master volume set in its panel, then at once a Duplicate.
    IProcessorParameter* volume = nullptr;
    ASSERT_EQ(controller->GetMasterParameter({0, 6, 0}, volume), kResult_Success);
    const double before = volume->GetValue();
    const double set = before > 0.5 ? 0.25 : 0.75;
    volume->SetValue(set, true);
    ASSERT_TRUE(PumpUntil([&] { return controller->IsModified(); }, 5000)); // the processor's timer tells it
    std::string copyPath;
    ASSERT_EQ(controller->DuplicateIdea(path, copyPath), kResult_Success);
    ASSERT_NE(OpenUuid(), idea);

    ASSERT_EQ(controller->CreateOrLoadModel(path, true, idea, false), kResult_Success);
    ASSERT_EQ(OpenUuid(), idea);
    std::string name;
    ASSERT_EQ(controller->GetIdeaName(name), kResult_Success);
    EXPECT_EQ(name, "Kept name");
    IIdeaAttributes* attributes = nullptr;
    ASSERT_EQ(controller->GetIdeaAttributes(attributes), kResult_Success);
    EXPECT_EQ(attributes->GetNotes(), "kept notes");
    ASSERT_EQ(controller->GetMasterParameter({0, 6, 0}, volume), kResult_Success);
    EXPECT_NEAR(volume->GetValue(), set, 1e-6);
}

/** A controller with the real cloud client, for the pending-sync list it keeps on disk. */
class RealCloudIdeasTest : public ControllerTest
{
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        controller.reset();
        Config().SetApiSessionKey("");
        controller = std::make_unique<NRController>(std::make_unique<CloudSync>());
        PrepareEngine(*controller);
    }
    CloudSync& Client() { return *dynamic_cast<CloudSync*>(controller->GetCloudSync()); }
    juce::Uuid OpenUuid()
    {
        juce::Uuid uuid;
        (void)controller->GetIdeaUuid(uuid);
        return uuid;
    }
    juce::File FolderOf(const std::string& documentPath)
    {
        return juce::File(juce::String(documentPath)).getParentDirectory();
    }
    /** Pumps until the Save As jobs ended (the copy's document written, its audio copied) and their reports
        arrived: the open idea plays from the copy's audio. */
    bool CopyDone(const std::string& copyPath)
    {
        const auto audio = FolderOf(copyPath).getChildFile("Audio").getFullPathName().toStdString();
        // The loop turns meanwhile (a wait for the saves would hold it and count as a gap of the message thread).
        const bool done = PumpUntil(
            [&]
            {
                return controller->WaitForSaves(0) && controller->GetJobs().Pending() == 0 && OpenIdea() != nullptr &&
                       OpenIdea()->GetAudioFolder() == audio;
            });
        PumpPending();
        return done;
    }
    /** A saved idea with one track, open; its document path. */
    std::string SavedIdea()
    {
        EXPECT_EQ(controller->CreateOrLoadModel("", false, juce::Uuid::null(), false), kResult_Success);
        int track = -1;
        EXPECT_EQ(controller->AddTrack(&track), kResult_Success);
        EXPECT_EQ(controller->SaveModel(), kResult_Success);
        return controller->GetDocumentPath();
    }
};

TEST_F(RealCloudIdeasTest, SaveIdeaAsMakesANewIdeaFolderPendingUploadWithItsOwnRow)
{
    ASSERT_EQ(controller->CreateOrLoadModel("", false, juce::Uuid::null(), false), kResult_Success);
    int track = -1;
    ASSERT_EQ(controller->AddTrack(&track), kResult_Success);
    ASSERT_EQ(controller->SaveModel(), kResult_Success);
    const auto original = OpenUuid();
    const std::string originalPath = controller->GetDocumentPath();
    ASSERT_TRUE(FolderOf(originalPath).getChildFile("Audio").isDirectory());
    (void)FolderOf(originalPath).getChildFile("Audio").getChildFile("take.flac").replaceWithText("x");

    std::string copyPath;
    ASSERT_EQ(controller->SaveIdeaAs(copyPath), kResult_Success);
    const auto copy = OpenUuid();
    ASSERT_NE(copy, original);
    ASSERT_TRUE(CopyDone(copyPath)); // on the message thread the audio follows from a job
    EXPECT_EQ(copyPath, controller->GetDocumentPath());
    const auto copyFolder = FolderOf(copyPath);
    EXPECT_EQ(copyFolder.getFileName(), juce::String(UuidToHex(copy)));
    EXPECT_EQ(juce::File(juce::String(copyPath)).getFileName(), juce::String(UuidToHex(copy)) + ".nr");
    EXPECT_TRUE(juce::File(juce::String(copyPath)).existsAsFile());
    EXPECT_TRUE(copyFolder.getChildFile("Audio").getChildFile("take.flac").existsAsFile());
    EXPECT_TRUE(juce::File(juce::String(originalPath)).existsAsFile()); // the old idea stays as it was

    EXPECT_TRUE(Client().isIdeaPending(copy));
    EXPECT_TRUE(controller->IsIdeaSyncPending(copy));
    IdeaInfo row;
    EXPECT_EQ(controller->GetIdeaDatabase()->GetIdeaByUuid(UuidToHex(copy), row), kResult_Success);
}

TEST_F(RealCloudIdeasTest, SaveAsOnTheMessageThreadCopiesTheAudioInAJobWhileTheLoopTurns)
{
    const std::string originalPath = SavedIdea();
    const auto audio = FolderOf(originalPath).getChildFile("Audio");
    // 160 takes of 1 MB: copied on the message thread this held the loop for 0.2 to 1.5 s here.
    juce::MemoryBlock take(1 << 20);
    for (size_t i = 0; i < take.getSize(); ++i)
        take[i] = char(i * 7919 >> 5);
    for (int i = 0; i < 160; ++i)
        ASSERT_TRUE(
            audio.getChildFile("take " + juce::String(i) + ".flac").replaceWithData(take.getData(), take.getSize()));

    // The takes reach the disk first: the copy document's save syncs its file, and on a file system that
    // commits every pending write with it, that sync would otherwise wait for the setup's 160 MB.
    ::sync();

    // The fault this guards is the copy's work on the message thread. The copy's document and the list of ideas
    // to upload are synced to the disk there, which on a disk busy with other processes' writes can wait for
    // them: those waits are left out.
    MessageThreadWatchdog watchdog(2, MessageThreadWatchdog::kWithoutDiskSleeps);
    PumpPending();
    watchdog.Reset();
    std::string copyPath;
    ASSERT_EQ(controller->SaveIdeaAs(copyPath), kResult_Success);
    ASSERT_TRUE(CopyDone(copyPath));
    const double gap = watchdog.LongestGapMs();
    std::cout << "[ measured ] longest message-thread gap, Save As of 160 MB of audio: " << gap << " ms ("
              << watchdog.LongestWallGapMs() << " ms with the waits for a CPU and the disk)\n";
    // A copy on the message thread: 210-280 ms here. In a job: 14-32 ms, also with the disk busy; on a machine whose
    // every core is busy (this suite beside a build at the lowest priority, as CI runs it) up to 91 ms, the message
    // thread idle in the test's loop for all but half a millisecond of it: its wake-ups from the loop's short
    // sleeps came late without the kernel counting the wait as one for a CPU.
    EXPECT_LT(gap, 150.0);

    const auto copied = FolderOf(copyPath).getChildFile("Audio");
    EXPECT_EQ(copied.getNumberOfChildFiles(juce::File::findFiles), 160);
    EXPECT_EQ(copied.getChildFile("take 159.flac").getSize(), juce::int64(take.getSize()));
    EXPECT_FALSE(FolderOf(copyPath).getChildFile("Audio.partial").exists());
    EXPECT_TRUE(controller->IsIdeaSyncPending(OpenUuid()));
    IdeaInfo row;
    EXPECT_EQ(controller->GetIdeaDatabase()->GetIdeaByUuid(UuidToHex(OpenUuid()), row), kResult_Success);
}

TEST_F(RealCloudIdeasTest, ASaveAsWhoseAudioCannotBeCopiedLeavesTheOriginalOpenAndSaysSo)
{
    controller->SetMainComponent(&view);
    PumpPending();
    const std::string originalPath = SavedIdea();
    const auto original = OpenUuid();
    const auto audio = FolderOf(originalPath).getChildFile("Audio");
    ASSERT_TRUE(audio.getChildFile("take.flac").replaceWithText("kept"));
    // A link to nothing cannot be copied.
    ASSERT_EQ(symlink("/nonexistent/take.flac", audio.getChildFile("lost.flac").getFullPathName().toRawUTF8()), 0);
    const int boxesBefore = view.CallCount("ShowMessageBox");

    std::string copyPath;
    ASSERT_EQ(controller->SaveIdeaAs(copyPath), kResult_Success);
    EXPECT_TRUE(PumpUntil([&] { return view.CallCount("ShowMessageBox") > boxesBefore; }));
    PumpPending();

    EXPECT_EQ(OpenUuid(), original);
    EXPECT_EQ(controller->GetDocumentPath(), originalPath);
    EXPECT_EQ(OpenIdea()->GetAudioFolder(), audio.getFullPathName().toStdString());
    EXPECT_TRUE(controller->IsModified()); // the edits are the original's again, to be saved
    EXPECT_FALSE(FolderOf(copyPath).exists());
    EXPECT_EQ(audio.getChildFile("take.flac").loadFileAsString(), "kept");
    EXPECT_EQ(view.Boxes().back().title, "Unable to save a copy");
    IdeaInfo row;
    EXPECT_NE(controller->GetIdeaDatabase()->GetIdeaByUuid(FolderOf(copyPath).getFileName().toStdString(), row),
              kResult_Success);
    controller->SetMainComponent(nullptr);
}

/** Save As copies whose audio is still being copied when the copy gets new audio and is left: the copy's job
    waits at a named pipe in the original's audio folder until the test lets it read. */
class CopyUnderWayTest : public RealCloudIdeasTest
{
protected:
    /** The files of folder and its subfolders, with their sizes. */
    static std::map<juce::String, juce::int64> Listing(const juce::File& folder)
    {
        std::map<juce::String, juce::int64> files;
        for (const auto& entry : juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFiles))
            files[entry.getFile().getRelativePathFrom(folder)] = entry.getFileSize();
        return files;
    }

    /** The files of the open idea's clips that play (not deleted), by track. */
    std::vector<std::vector<juce::File>> PlayedFiles()
    {
        std::vector<std::vector<juce::File>> files(size_t(OpenIdea()->GetNumTracks()));
        for (int t = 0; t < OpenIdea()->GetNumTracks(); ++t)
        {
            auto& clips = OpenIdea()->GetTrack(t)->GetClips();
            for (int i = 0; i < clips.GetNumAudioClips(); ++i)
                if (!clips.GetAudioClip(i)->IsDeleted())
                    files[size_t(t)].push_back(clips.GetAudioClip(i)->GetFile());
        }
        return files;
    }

    /** The loudest sample of an audio file; -1 when it cannot be read. */
    static float Peak(const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
        if (reader == nullptr || reader->lengthInSamples <= 0)
            return -1.0f;
        juce::AudioBuffer<float> data(int(reader->numChannels), int(reader->lengthInSamples));
        reader->read(&data, 0, data.getNumSamples(), 0, true, true);
        return data.getMagnitude(0, data.getNumSamples());
    }

    TempFolder temp;
};

// A merge, an import or a take made in the copy and saved, the copy left for another idea (or kept open) before its
// audio was in place: the copy, opened again once its audio is complete, plays them from its own folder, and holds
// no file of the tracks the merge took in; the original's folder never gains or loses a file.
TEST_F(CopyUnderWayTest, WhatACopyMakesBeforeItsAudioIsInPlaceIsTheCopysAndTheOriginalsFolderStaysAsItWas)
{
    enum class Work
    {
        Merge,
        Import,
        Take
    };
    const struct
    {
        Work work;
        bool left; // another idea is opened before the copy's audio is in place
        const char* name;
    } cases[] = {{Work::Merge, true, "merge, left"},
                 {Work::Import, true, "import, left"},
                 {Work::Take, true, "take, left"},
                 {Work::Merge, false, "merge, still open"}};
    for (const auto& [work, left, name] : cases)
    {
        SCOPED_TRACE(name);
        // The original: a saved idea with a 1 s sine on each of tracks 0 and 1, and an empty track 2.
        ASSERT_EQ(controller->CreateOrLoadModel("", false, juce::Uuid::null(), false), kResult_Success);
        for (int t = 0; t < 3; ++t)
        {
            int track = -1;
            ASSERT_EQ(controller->AddTrack(&track), kResult_Success);
        }
        for (int t = 0; t < 2; ++t)
        {
            const auto sine = WriteSineWav(temp / ("sine" + juce::String(t) + ".wav"), 1.0);
            ASSERT_EQ(controller->ImportAudioFile(t, sine.getFullPathName().toStdString(), true, 0), kResult_Success);
        }
        ASSERT_TRUE(controller->WaitForImports(20000));
        PumpPending();
        ASSERT_EQ(controller->SaveModel(), kResult_Success);
        ASSERT_TRUE(controller->WaitForSaves(10000));
        const std::string originalPath = controller->GetDocumentPath();
        const auto originalAudio = FolderOf(originalPath).getChildFile("Audio");
        const auto originalFiles = PlayedFiles();
        ASSERT_EQ(originalFiles[0].size() + originalFiles[1].size(), 2u);
        NamedPipe hold(originalAudio.getChildFile("held.wav"));
        ASSERT_TRUE(hold.Made());
        const auto before = Listing(originalAudio);

        std::string copyPath;
        ASSERT_EQ(controller->SaveIdeaAs(copyPath), kResult_Success);
        const auto copy = OpenUuid();
        if (work == Work::Merge)
        {
            bool ended = false;
            Result merged = kResult_Error;
            ASSERT_EQ(controller->MergeTracks(
                          {}, 0,
                          [&](Result r)
                          {
                              merged = r;
                              ended = true;
                          },
                          nullptr),
                      kResult_Success);
            ASSERT_TRUE(PumpUntil([&] { return ended; }, 60000));
            ASSERT_EQ(merged, kResult_Success);
        }
        else if (work == Work::Import)
        {
            const auto sine = WriteSineWav(temp / "imported.wav", 1.0);
            ASSERT_EQ(controller->ImportAudioFile(2, sine.getFullPathName().toStdString(), true, 0), kResult_Success);
            ASSERT_TRUE(controller->WaitForImports(20000));
            PumpPending();
        }
        else
        {
            ASSERT_EQ(controller->SetCountInMeasures(0), kResult_Success);
            ASSERT_EQ(controller->SelectTrack(2), kResult_Success);
            ASSERT_EQ(controller->StartRecording(2), kResult_Success);
            auto* recorder = OpenIdea()->GetRecordingSource();
            ASSERT_NE(recorder, nullptr);
            std::int64_t fed = 0;
            FeedSine(*controller, *recorder, 44100.0, fed, 2 * 44100);
            controller->StopRecording(2);
            (void)Transport()->Stop();
        }
        ASSERT_EQ(controller->SaveModel(), kResult_Success);
        ASSERT_TRUE(controller->WaitForSaves(10000));
        const auto made = PlayedFiles();

        // Another idea is opened while the copy's job still waits.
        if (left)
            ASSERT_EQ(controller->CreateOrLoadModel("", false, juce::Uuid::null(), false), kResult_Success);
        ASSERT_TRUE(controller->WaitForSaves(10000));
        PumpPending();
        if (left)
            EXPECT_EQ(Listing(originalAudio), before) << "while the copy's audio is being copied";
        ASSERT_GT(controller->GetJobs().Pending(), 0) << "the copy's job waits at the pipe";

        ASSERT_TRUE(PumpUntil(
            [&]
            {
                hold.LetReadersGo(); // once the job has come to it
                return controller->GetJobs().Pending() == 0 && controller->WaitForSaves(0);
            },
            60000));
        PumpPending();
        EXPECT_EQ(Listing(originalAudio), before);

        if (!left)
            controller->SetModel(nullptr);
        ASSERT_EQ(controller->CreateOrLoadModel(copyPath, true, copy, false), kResult_Success);
        ASSERT_EQ(OpenUuid(), copy);
        const auto copyAudio = FolderOf(copyPath).getChildFile("Audio");
        const auto played = PlayedFiles();
        for (size_t t = 0; t < made.size(); ++t)
        {
            ASSERT_EQ(played[t].size(), made[t].size()) << "track " << t;
            for (size_t i = 0; i < played[t].size(); ++i)
            {
                EXPECT_EQ(played[t][i].getParentDirectory(), copyAudio);
                EXPECT_EQ(played[t][i].getFileName(), made[t][i].getFileName());
                EXPECT_GT(Peak(played[t][i]), 0.1f) << played[t][i].getFullPathName();
            }
        }
        if (work == Work::Merge)
        {
            EXPECT_TRUE(played[1].empty());
            for (const auto& track : originalFiles)
                for (const auto& file : track)
                    EXPECT_FALSE(copyAudio.getChildFile(file.getFileName()).exists()) << file.getFileName();
        }
        else
            EXPECT_EQ(played[2].size(), 1u);
        EXPECT_FALSE(FolderOf(copyPath).getChildFile("Audio.made").exists());
        controller->SetModel(nullptr);
    }
}

// The engine's transport holds the loop of the idea being heard. Copying another idea reads that idea into a
// document of its own, and opening one reads it before the open one is saved and closed: neither may take or
// change the heard idea's loop.
TEST_F(IdeasTest, EveryIdeaKeepsItsOwnLoopWhileOthersAreCopiedAndOpened)
{
    auto* transport = controller->GetEngine()->GetTransport();
    const auto setLoop = [&](bool on, int from, int to)
    {
        transport->SetLooping(on);
        ASSERT_EQ(transport->SetLoopStart(Time(MeasureBeatTick(std::uint32_t(from), 1, 0))), kResult_Success);
        ASSERT_EQ(transport->SetLoopEnd(Time(MeasureBeatTick(std::uint32_t(to), 1, 0))), kResult_Success);
        controller->SetModified(true);
    };
    const auto expectLoop = [&](const char* when, bool on, int from, int to)
    {
        SCOPED_TRACE(when);
        EXPECT_EQ(transport->IsLooping(), on);
        EXPECT_EQ(transport->GetLoopStart().MeasureBeatTick(), MeasureBeatTick(std::uint32_t(from), 1, 0));
        EXPECT_EQ(transport->GetLoopEnd().MeasureBeatTick(), MeasureBeatTick(std::uint32_t(to), 1, 0));
    };

    (void)NewIdeaWithAudio(0.0);
    setLoop(true, 3, 5);
    ASSERT_EQ(controller->SaveModel(), kResult_Success);
    const std::string pathA = controller->GetDocumentPath();
    const auto b = NewIdeaWithAudio(0.0);
    setLoop(false, 7, 8);
    ASSERT_EQ(controller->SaveModel(), kResult_Success);
    const std::string pathB = controller->GetDocumentPath();

    std::string copyOfA;
    ASSERT_EQ(controller->DuplicateIdea(pathA, copyOfA), kResult_Success);
    ASSERT_EQ(OpenUuid(), b);
    expectLoop("after copying another idea", false, 7, 8);

    // Changed, B is saved as the copy opens: with its own loop.
    controller->SetModified(true);
    const juce::Uuid copy(juce::File(juce::String(copyOfA)).getFileNameWithoutExtension());
    ASSERT_EQ(controller->CreateOrLoadModel(copyOfA, true, copy, false), kResult_Success);
    expectLoop("the copy open", true, 3, 5);
    ASSERT_EQ(controller->CreateOrLoadModel(pathB, true, b, false), kResult_Success);
    expectLoop("B open again", false, 7, 8);
}

TEST_F(RealCloudIdeasTest, DuplicatingTheOpenIdeaReopensTheCopyAndAnotherIdeaLeavesTheOpenOneAlone)
{
    // Idea A, saved and closed; idea B open.
    ASSERT_EQ(controller->CreateOrLoadModel("", false, juce::Uuid::null(), false), kResult_Success);
    int track = -1;
    ASSERT_EQ(controller->AddTrack(&track), kResult_Success);
    ASSERT_EQ(controller->SaveModel(), kResult_Success);
    const std::string pathA = controller->GetDocumentPath();
    ASSERT_EQ(controller->CreateOrLoadModel("", false, juce::Uuid::null(), false), kResult_Success);
    ASSERT_EQ(controller->AddTrack(&track), kResult_Success);
    ASSERT_EQ(controller->SaveModel(), kResult_Success);
    const auto b = OpenUuid();
    const std::string pathB = controller->GetDocumentPath();

    std::string copyOfA;
    ASSERT_EQ(controller->DuplicateIdea(pathA, copyOfA), kResult_Success);
    EXPECT_EQ(OpenUuid(), b);
    ASSERT_TRUE(juce::File(juce::String(copyOfA)).existsAsFile());
    const juce::Uuid copyA(juce::File(juce::String(copyOfA)).getFileNameWithoutExtension());
    EXPECT_TRUE(Client().isIdeaPending(copyA));
    IdeaInfo row;
    EXPECT_EQ(controller->GetIdeaDatabase()->GetIdeaByUuid(UuidToHex(copyA), row), kResult_Success);

    // The open idea itself: the copy is open afterwards, loaded again from disk.
    IIdeaAttributes* attributes = nullptr;
    ASSERT_EQ(controller->GetIdeaAttributes(attributes), kResult_Success);
    const int opened = attributes->GetTimesOpened();
    std::string copyOfB;
    ASSERT_EQ(controller->DuplicateIdea(pathB, copyOfB), kResult_Success);
    const auto copyB = OpenUuid();
    EXPECT_NE(copyB, b);
    EXPECT_EQ(controller->GetDocumentPath(), copyOfB);
    ASSERT_EQ(controller->GetIdeaAttributes(attributes), kResult_Success);
    EXPECT_EQ(attributes->GetTimesOpened(), opened + 1);
    EXPECT_FALSE(controller->IsIdeaTracked(b));
    EXPECT_TRUE(Client().isIdeaPending(copyB));
    EXPECT_TRUE(juce::File(juce::String(pathB)).existsAsFile());
}

/** The question asked, and what the library and the ideas folder hold after a Yes. */
class DeleteTest : public CloudControllerTest
{
protected:
    void SetUp() override
    {
        CloudControllerTest::SetUp();
        controller->SetMainComponent(&spaceView);
        PumpPending();
    }

    /** Marks the idea as stored in the cloud (its cloud state file, state 0) and hands its upload over. */
    void MarkInCloud(const juce::Uuid& idea)
    {
        ASSERT_TRUE(CacheFile(UuidToHex(idea) + "_cloud.json").replaceWithText("{\"WebApiIdeaState\": 0}"));
        Config().SetApiSessionKey("key");
        while (controller->IsIdeaSyncPending(idea) && controller->AutoSync() == kResult_Success)
        {
        }
        Config().SetApiSessionKey("");
    }

    /** Asks, answers Yes and lets the deletion run; the box asked. */
    FakeMainView::Box DeleteWithYes(const juce::Uuid& idea, bool deviceOnly)
    {
        const auto before = spaceView.Boxes().size();
        EXPECT_EQ(controller->DeleteIdeaWithPrompt(idea, deviceOnly, false), kResult_Success);
        EXPECT_TRUE(PumpUntil([&] { return spaceView.Boxes().size() > before; }));
        PumpPending();
        EXPECT_TRUE(PumpUntil([&] { return controller->GetJobs().Pending() == 0; })); // the cloud deletion
        PumpPending();
        PumpPending();
        return spaceView.Boxes().at(before);
    }
};

TEST_F(DeleteTest, DeviceOnlyDeletionWarnsAboutUnsyncedChangesAndKeepsRowsOfCloudIdeas)
{
    const auto unsynced = NewIdeaWithAudio(0.0); // saved, not uploaded yet
    const auto box = DeleteWithYes(unsynced, true);
    EXPECT_EQ(box.kind, 2);
    EXPECT_EQ(box.icon, 2);
    EXPECT_EQ(box.title, "Remove Idea");
    EXPECT_EQ(box.text, "Updates to this idea have not yet been saved to the cloud. Are you sure you wish to "
                        "permanently delete this Idea?\nThis operation is not reversible!");
    EXPECT_FALSE(IdeaFolder(unsynced).exists());
    EXPECT_FALSE(HasRow(unsynced)); // never in the cloud: nothing to list it as
    EXPECT_TRUE(cloud->deletions.empty());
    EXPECT_EQ(controller->GetDocument(), nullptr);

    const auto synced = NewIdeaWithAudio(0.0);
    controller->SetModel(nullptr);
    MarkInCloud(synced);
    const auto second = DeleteWithYes(synced, true);
    EXPECT_EQ(second.text, "Are you sure you wish to delete the idea from this device?");
    EXPECT_FALSE(IdeaFolder(synced).exists());
    EXPECT_TRUE(HasRow(synced)); // listed on as a cloud idea
    EXPECT_FALSE(spaceView.space.refreshes.empty());
}

TEST_F(DeleteTest, DeletingAnotherIdeaSavesAndClosesTheOpenOne)
{
    const auto other = NewIdeaWithAudio(0.0);
    const auto open = NewIdeaWithAudio(0.0);
    controller->MarkModified();
    DeleteWithYes(other, false);
    EXPECT_EQ(controller->GetDocument(), nullptr);
    EXPECT_TRUE(IdeaFolder(open).exists());
    EXPECT_FALSE(IdeaFolder(other).exists());
    EXPECT_FALSE(HasRow(other));
    EXPECT_EQ(cloud->deletions, std::vector<juce::Uuid>{other});
}

TEST_F(DeleteTest, AFailedCloudDeletionKeepsTheIdeaAndTellsTheUserButAMissingSessionDeletesLocally)
{
    const auto idea = NewIdeaWithAudio(0.0);
    controller->SetModel(nullptr);
    cloud->deleteCode = kResult_NotReadable; // the service could not be reached
    const auto before = spaceView.Boxes().size();
    const auto box = DeleteWithYes(idea, false);
    EXPECT_EQ(box.text, "Are you sure you wish to permanently delete this Idea from the cloud and all devices? "
                        "This operation is not reversible!");
    EXPECT_TRUE(IdeaFolder(idea).exists());
    EXPECT_TRUE(HasRow(idea));
    const auto boxes = spaceView.Boxes();
    ASSERT_EQ(boxes.size(), before + 2);
    EXPECT_EQ(boxes.back().title, "Unable to delete idea");

    cloud->deleteCode = kResult_State; // no session key: nothing in the cloud to keep in step with
    DeleteWithYes(idea, false);
    EXPECT_FALSE(IdeaFolder(idea).exists());
    EXPECT_FALSE(HasRow(idea));
}

TEST_F(DeleteTest, DeletingEverythingFromTheDeviceKeepsOnlyRowsOfCloudIdeas)
{
    const auto local = NewIdeaWithAudio(0.0);
    const auto inCloud = NewIdeaWithAudio(0.0);
    controller->SetModel(nullptr);
    MarkInCloud(inCloud);
    Config().SetLastSyncTimeMs(12345);

    const auto box = DeleteWithYes(juce::Uuid::null(), true);
    EXPECT_EQ(box.title, "Delete All Idea From Device");
    EXPECT_EQ(Config().GetLastSyncTimeMs(), 0);
    EXPECT_FALSE(IdeaFolder(local).exists());
    EXPECT_FALSE(IdeaFolder(inCloud).exists());
    EXPECT_FALSE(HasRow(local));
    EXPECT_TRUE(HasRow(inCloud));
}

TEST_F(DeleteTest, AFolderThatCannotBeDeletedKeepsItsLibraryRow)
{
    const auto idea = NewIdeaWithAudio(0.0);
    controller->SetModel(nullptr);
    // A file the owner cannot delete: immutable where the file system allows it (also for root), else a folder
    // without write permission.
    const juce::File stuck = IdeaFolder(idea).getChildFile("stuck.txt");
    ASSERT_TRUE(stuck.replaceWithText("x"));
    const std::string quoted = "'" + stuck.getFullPathName().toStdString() + "'";
    const bool immutable = std::system(("chattr +i " + quoted + " 2>/dev/null").c_str()) == 0;
    if (!immutable)
    {
        ASSERT_TRUE(IdeaFolder(idea).setReadOnly(true, false));
    }
    const bool stuckForSure = !stuck.deleteFile() && stuck.existsAsFile();
    if (stuckForSure)
    {
        EXPECT_NE(controller->RemoveLocalIdea(idea), kResult_Success);
        DeleteWithYes(idea, true);
        EXPECT_TRUE(HasRow(idea)); // the idea does not vanish from the library while its files stay
        EXPECT_TRUE(stuck.existsAsFile());
    }
    if (immutable)
        (void)std::system(("chattr -i " + quoted).c_str());
    else
        (void)IdeaFolder(idea).setReadOnly(false, false);
    if (!stuckForSure)
        GTEST_SKIP() << "no file here can be made undeletable";
}

TEST_F(DeleteTest, NoAnswerNoDeletion)
{
    const auto idea = NewIdeaWithAudio(0.0);
    spaceView.reply = 0;
    DeleteWithYes(idea, true);
    EXPECT_TRUE(IdeaFolder(idea).exists());
    EXPECT_TRUE(HasRow(idea));
    EXPECT_EQ(controller->DeleteIdeaWithPrompt(juce::Uuid(), true, false), kResult_Error); // unknown idea: no box
}

TEST_F(IdeasTest, RemovingAnIdeaRefusesALibraryRecordThatDoesNotNameItsOwnFolder)
{
    const auto bystander = NewIdeaWithAudio(0.0);
    controller->SetModel(nullptr);
    const juce::File root(juce::String(Config().GetIdeasRoot()));

    // Records naming the ideas root itself, another idea's document, or a path outside the root.
    const juce::Uuid hostile;
    for (const std::string name : {std::string(".nr"), UuidToHex(bystander) + ".nr", std::string("../../x.nr")})
    {
        SCOPED_TRACE(name);
        IdeaInfo info;
        info.uuid = UuidToHex(hostile);
        info.filename = name;
        info.name = "hostile";
        if (Library().AddOrUpdate(info) != kResult_Success)
            continue; // the library itself refuses a record that takes another idea's file name
        EXPECT_NE(controller->RemoveLocalIdea(hostile), kResult_Success);
        EXPECT_TRUE(root.isDirectory());
        EXPECT_TRUE(IdeaFolder(bystander).isDirectory());
    }
    (void)Library().DeleteIdeaByUuid(UuidToHex(hostile));
}

} // namespace
} // namespace nr::test
