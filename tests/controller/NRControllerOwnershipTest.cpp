// The message thread owns the open idea: the idle run's save, the readers of the open idea on other threads
// (as sync threads are) and the view's detaching, all against edits made on the message thread.
#include "CloudControllerTest.h"
#include "engine/TakeJournal.h"

#include <atomic>
#include <set>
#include <thread>

namespace nr::test
{
namespace
{

/** A view in the idea space that counts what reaches it off the message thread, getters included. */
class ThreadCheckingView : public ViewWithIdeaSpace
{
public:
    int GetDisplayMode() override { return Check(), ViewWithIdeaSpace::GetDisplayMode(); }
    bool IsBlurbShown() override { return Check(), ViewWithIdeaSpace::IsBlurbShown(); }
    int GetBlurbKind() override { return Check(), ViewWithIdeaSpace::GetBlurbKind(); }
    IIdeaSpaceView* GetIdeaSpace() override { return Check(), ViewWithIdeaSpace::GetIdeaSpace(); }

    int OffMessageThread() const { return offThread.load() + CallsOffMessageThread(); }

private:
    void Check()
    {
        if (!juce::MessageManager::getInstance()->isThisTheMessageThread())
            ++offThread;
    }
    std::atomic<int> offThread{0};
};

using OwnershipTest = CloudControllerTest;

/** The idea metadata a document on disk holds (through a private document, as the library reads it). */
juce::var DiskJson(NRController& controller, const std::string& path)
{
    std::string text;
    EXPECT_EQ(NRDocument::ReadIdeaJson(&controller, path, text), kResult_Success);
    return juce::JSON::parse(juce::String(text));
}

TEST_F(OwnershipTest, IdleSavesAgainst200RenamesWhileAnotherThreadReadsTheOpenIdea)
{
    const auto idea = NewIdeaWithAudio(0.0);
    const std::string path = controller->GetDocumentPath();
    IdeaInfo info;
    ASSERT_EQ(Library().GetIdeaByUuid(UuidToHex(idea), info), kResult_Success);

    // A sync thread's view of the open idea: whole names, the idea's own identity and path.
    std::set<std::string> named{info.name};
    for (int i = 0; i < 200; ++i)
        named.insert("Rename " + std::to_string(i));
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, wrong{0};
    std::thread reader(
        [&]
        {
            while (!stop.load())
            {
                std::string name;
                juce::Uuid uuid;
                if (controller->GetIdeaName(name) != kResult_Success || named.count(name) == 0 ||
                    controller->GetIdeaUuid(uuid) != kResult_Success || uuid != idea ||
                    controller->GetDocumentPath() != path)
                    ++wrong;
                (void)controller->IsModified();
                (void)controller->GetIdeaDuration();
                ++reads;
            }
        });

    int saves = 0;
    for (int i = 0; i < 200; ++i)
    {
        info.name = "Rename " + std::to_string(i);
        info.notes = "notes " + std::to_string(i);
        ASSERT_EQ(controller->SetIdeaInfo(info), kResult_Success);
        controller->timerCallback(); // the idle tick: saves the modified idea, then an idle run
        saves += controller->IsModified() ? 0 : 1;
        PumpPending();
    }
    controller->WaitForIdleProcessing();
    ASSERT_TRUE(controller->WaitForSaves(10000));
    if (controller->IsModified()) // the last rename came after the last tick's save
    {
        EXPECT_EQ(controller->AutoSave(), kResult_Success);
    }
    ASSERT_TRUE(controller->WaitForSaves(10000));
    stop = true;
    reader.join();

    EXPECT_GT(saves, 1);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    const auto json = DiskJson(*controller, path);
    EXPECT_EQ(json["Name"].toString(), "Rename 199");
    EXPECT_EQ(json["Notes"].toString(), "notes 199");
    IdeaInfo row;
    ASSERT_EQ(Library().GetIdeaByUuid(UuidToHex(idea), row), kResult_Success);
    EXPECT_EQ(row.name, "Rename 199");
}

TEST_F(OwnershipTest, IdleSavesAgainstImportClearAndTrackEndReadsKeepTheTrackConsistent)
{
    NewIdeaWithAudio(0.0);
    const std::string path = controller->GetDocumentPath();
    const auto sine = WriteSineWav(temp / "outside.wav", 0.5);
    const std::int64_t length = 22050;

    for (int i = 0; i < 40; ++i)
    {
        ASSERT_EQ(controller->ImportAudioFile(0, sine.getFullPathName().toStdString(), false, 0), kResult_Success);
        std::int64_t end = -1;
        ASSERT_EQ(controller->GetTrackEnd(0, end), kResult_Success);
        EXPECT_EQ(end, length) << i;
        ASSERT_EQ(controller->ClearTrack(0), kResult_Success);
        controller->timerCallback(); // the save drops the cleared clips while the track is read below
        EXPECT_TRUE(controller->IsTrackEmpty(0)) << i;
        PumpPending();
    }
    ASSERT_EQ(controller->ImportAudioFile(0, sine.getFullPathName().toStdString(), false, length), kResult_Success);
    controller->WaitForIdleProcessing();
    ASSERT_EQ(controller->SaveModel(), kResult_Success);
    ASSERT_TRUE(controller->WaitForSaves(10000));
    EXPECT_TRUE(sine.existsAsFile()); // a file from outside the idea is never deleted with its clip

    // On disk: the one clip left, where it was placed.
    controller->SetModel(nullptr);
    ASSERT_EQ(controller->CreateOrLoadModel(path, true, juce::Uuid::null(), false), kResult_Success);
    ASSERT_EQ(OpenIdea()->GetTrack(0)->GetClips().GetNumAudioClips(), 1);
    std::int64_t end = -1;
    ASSERT_EQ(controller->GetTrackEnd(0, end), kResult_Success);
    EXPECT_EQ(end, 2 * length);
}

TEST_F(OwnershipTest, AConversionEndingAfterAnotherIdeaOpenedLandsOnItsOwnIdeaOnly)
{
    // A take recorded at 96 kHz into the first idea, with its journal, as the recorder leaves it.
    const auto first = NewIdeaWithAudio(0.0);
    const std::string firstPath = controller->GetDocumentPath();
    const auto audio = IdeaFolder(first).getChildFile("Audio");
    const auto take = WriteSineWav(audio.getChildFile("Track 1.wav"), 0.5, 96000.0);
    TakeJournal journal;
    journal.take = take.getFileName();
    journal.track = 0;
    journal.start = 4410;
    journal.sampleRate = 96000.0;
    ASSERT_TRUE(journal.Write(TakeJournal::For(take)));
    const auto converted = audio.getChildFile("Track 1.flac");
    ASSERT_EQ(controller->StartTranscode(take.getFullPathName().toStdString(),
                                         converted.getFullPathName().toStdString(), 0, 4410),
              kResult_Success);

    // Another idea opens before the conversion's result arrives with the message loop.
    const auto second = NewIdeaWithAudio(0.0);
    const std::string secondPath = controller->GetDocumentPath();
    ASSERT_TRUE(PumpUntil([&] { return controller->GetJobs().Count("Transcode") == 0; }));
    PumpPending();
    EXPECT_EQ(OpenUuid(), second);
    EXPECT_TRUE(controller->AreAllTracksEmpty());
    EXPECT_FALSE(controller->IsModified());
    EXPECT_TRUE(converted.existsAsFile());

    // The first idea gets the converted take where the recording started, once, and the recording's own
    // journal is gone.
    ASSERT_EQ(controller->CreateOrLoadModel(firstPath, true, first, false), kResult_Success);
    EXPECT_EQ(OpenIdea()->GetTrack(0)->GetClipFileNames(), std::vector<std::string>{"Track 1.flac"});
    std::int64_t end = -1;
    ASSERT_EQ(controller->GetTrackEnd(0, end), kResult_Success);
    EXPECT_EQ(end, 4410 + 22050); // half a second at the idea's 44.1 kHz
    EXPECT_TRUE(controller->IsModified());
    EXPECT_FALSE(TakeJournal::For(take).exists());
    ASSERT_EQ(controller->SaveModel(), kResult_Success);
    ASSERT_EQ(controller->CreateOrLoadModel(firstPath, true, first, false), kResult_Success);
    EXPECT_EQ(OpenIdea()->GetTrack(0)->GetClipFileNames().size(), 1u);
    EXPECT_FALSE(controller->IsModified());

    // The second idea, on disk, never got it.
    ASSERT_EQ(controller->CreateOrLoadModel(secondPath, true, second, false), kResult_Success);
    EXPECT_TRUE(controller->AreAllTracksEmpty());
}

TEST_F(OwnershipTest, TheIdleRunReachesTheViewOnlyOnTheMessageThreadSoADetachedViewCanGoAtOnce)
{
    auto attached = std::make_unique<ThreadCheckingView>();
    controller->SetMainComponent(attached.get());
    struct Detach
    {
        NRController& controller;
        ~Detach() { controller.SetMainComponent(nullptr); }
    } detach{*controller};
    Config().SetApiSessionKey("key"); // the run syncs, telling the idea space
    NewIdeaWithAudio(1.5);
    controller->ShowBlurbText("Updating Ideas\nPlease wait...", 2);
    controller->MarkModified();

    controller->timerCallback();
    controller->WaitForIdleProcessing();
    ASSERT_TRUE(PumpUntil([&] { return !attached->space.begun.empty(); }));
    EXPECT_FALSE(attached->IsBlurbShown());
    EXPECT_EQ(attached->OffMessageThread(), 0);

    // The plug-in editor's way: detached and deleted at once, with a run under way.
    controller->MarkModified();
    controller->timerCallback();
    controller->SetMainComponent(nullptr);
    attached.reset();
    controller->WaitForIdleProcessing();
    PumpPending();
    controller->WaitForPreviewRender();
    Config().SetApiSessionKey("");
}

} // namespace
} // namespace nr::test
