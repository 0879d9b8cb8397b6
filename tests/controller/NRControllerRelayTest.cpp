/*
 * Checks how the controller passes messages, blurbs, screen changes and model changes on to its
 * view and listeners, above all when the call comes from a worker thread. Such calls return to the
 * worker without waiting, and their effect appears on the message thread once the test pumps the
 * loop. The tests attach the fake view themselves, so the behaviour without a view can be checked
 * too. With holdAnswers set, the view keeps a box open until AnswerBox is called, which separates
 * showing a box from answering it.
 */
#include "ControllerTestSupport.h"
#include "foundation/basics/Debug.h"
#include "interfaces/ViewKinds.h"

#include <atomic>
#include <thread>

namespace nr::test
{
namespace
{

class RelayTest : public ControllerTest
{
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        ASSERT_EQ(controller->Startup(), kResult_Success);
    }

    /** Runs ShowMessageBox on a worker thread; the result and the end of the call are recorded. */
    struct Asker
    {
        // Atomic because the worker writes these flags while the test's thread may read them. The
        // tests join the thread first, so they see the final values.
        std::atomic<bool> returned{false};
        std::atomic<bool> shown{false};
        std::thread thread;
        // Destroying a joinable std::thread ends the program, so a test that leaves early through
        // an ASSERT still joins here.
        ~Asker()
        {
            if (thread.joinable())
                thread.join();
        }
    };
    // The thread refers to asker and to the fixture, so both must outlive it; Asker's destructor
    // sees to the first. Whatever the callback captures by reference must be declared before the
    // Asker, so that it is destroyed after the join.
    void Ask(Asker& asker, std::function<void(int)> callback)
    {
        asker.thread = std::thread(
            [this, &asker, callback]
            {
                asker.shown = controller->ShowMessageBox(2, 1, "Question", "Really?", callback);
                asker.returned = true;
            });
    }
};

TEST_F(RelayTest, EachMessageBoxIsLoggedAsWhatItIsAndNoneAsAFailure)
{
    TempFolder dir;
    const juce::File log = dir / "log.txt";
    SetLogFile(log.getFullPathName().toStdString(), "banner");
    // The kind serves as both the expected wording and the box's text. Boxes with a choice of
    // buttons are logged as questions whatever their icon, so Yes/No with a warning icon is
    // "question (Yes/No)"; boxes with just OK are named after the icon.
    const struct
    {
        int buttons, icon;
        const char* kind;
    } boxes[] = {{kBoxButtons_YesNo, kBoxIcon_Warning, "question (Yes/No)"},
                 {kBoxButtons_OkCancel, kBoxIcon_Question, "question (OK/Cancel)"},
                 {kBoxButtons_YesNoCancel, kBoxIcon_None, "question (Yes/No/Cancel)"},
                 {kBoxButtons_Ok, kBoxIcon_Warning, "warning"},
                 {kBoxButtons_Ok, kBoxIcon_Information, "information"},
                 {kBoxButtons_Ok, kBoxIcon_None, "message"}};
    for (const auto& box : boxes)
        (void)controller->ShowMessageBox(box.buttons, box.icon, "Title", box.kind, nullptr);
    SetLogFile("", "");

    const auto lines = juce::StringArray::fromLines(log.loadFileAsString());
    for (const auto& box : boxes)
    {
        const juce::String expected =
            juce::String("NRController::ShowMessageBox -- ") + box.kind + " shown to the user: Title: " + box.kind;
        bool found = false;
        // Compares the end of the line, so whatever the log puts in front of the message does not
        // matter.
        for (const auto& line : lines)
            found = found || line.endsWith(expected);
        EXPECT_TRUE(found) << expected;
    }
    EXPECT_FALSE(log.loadFileAsString().contains("ERROR")) << log.loadFileAsString();
}

TEST_F(RelayTest, MessageBoxFromAWorkerWithoutViewIsDroppedAtOnce)
{
    std::atomic<int> callbacks{0};
    Asker asker;
    Ask(asker, [&](int) { ++callbacks; });
    asker.thread.join();
    EXPECT_TRUE(asker.returned);
    EXPECT_FALSE(asker.shown);
    // Gives a wrongly posted callback the chance to run, so that a count of 0 really means it was
    // dropped.
    PumpPending();
    EXPECT_EQ(callbacks, 0);
}

// Takes the box through its stages: the worker is back, the view shows the box, and the callback
// runs when the answer comes.
TEST_F(RelayTest, MessageBoxFromAWorkerWithCallbackReturnsAtOnceAndAnswersOnTheMessageThread)
{
    controller->SetMainComponent(&view);
    view.holdAnswers = true;
    std::atomic<int> answer{-1};
    std::atomic<bool> onMessageThread{false};
    Asker asker;
    Ask(asker,
        [&](int result)
        {
            onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            answer = result;
        });
    // The loop is not pumped while this thread waits in join, so a worker that waited for the
    // message thread would hang here.
    asker.thread.join(); // returns without anyone answering
    EXPECT_TRUE(asker.shown);
    ASSERT_TRUE(PumpUntil([&] { return view.CallCount("ShowMessageBox") == 1; }));
    EXPECT_EQ(answer, -1);
    // The callback runs inside AnswerBox, which is why the answer can be checked without pumping
    // again.
    ASSERT_TRUE(view.AnswerBox(1));
    EXPECT_EQ(answer, 1);
    EXPECT_TRUE(onMessageThread);
    const auto boxes = view.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, 2);
    EXPECT_EQ(boxes[0].icon, 1);
    EXPECT_EQ(boxes[0].title, "Question");
    EXPECT_EQ(view.CallsOffMessageThread(), 0);
}

TEST_F(RelayTest, MessageBoxFromAWorkerWithoutCallbackNeverWaits)
{
    controller->SetMainComponent(&view);
    view.holdAnswers = true;
    Asker asker;
    Ask(asker, nullptr);
    asker.thread.join(); // returns although nobody answers: a box without callback only tells
    EXPECT_TRUE(asker.shown);
    ASSERT_TRUE(PumpUntil([&] { return view.CallCount("ShowMessageBox") == 1; }));
    EXPECT_TRUE(view.AnswerBox(0));
    EXPECT_EQ(view.CallsOffMessageThread(), 0);
}

// Two rounds share one view and differ in how the open box is released: first by detaching the
// view, then by destroying the controller.
TEST_F(RelayTest, ABoxReleasedUnansweredGivesItsCallbackTheDefaultOnce)
{
    // Released when the view goes, and when the controller ends; a late answer from the view changes nothing.
    for (const bool controllerEnds : {false, true})
    {
        SCOPED_TRACE(controllerEnds ? "controller ends" : "view goes");
        if (controller == nullptr)
            controller = std::make_unique<NRController>(0, 0, false);
        controller->SetMainComponent(&view);
        view.holdAnswers = true;
        std::vector<int> answers;
        ASSERT_TRUE(controller->ShowMessageBox(2, 2, "Question", "Really?", [&](int a) { answers.push_back(a); }));
        // The view keeps its call count across the rounds, so the second round waits for a total
        // of 2.
        ASSERT_TRUE(PumpUntil([&] { return view.CallCount("ShowMessageBox") >= (controllerEnds ? 2 : 1); }));
        if (controllerEnds)
            controller.reset();
        else
            controller->SetMainComponent(nullptr);
        // The default answer is 0, and it has arrived by the time the release returns, as nothing
        // is pumped in between.
        EXPECT_EQ(answers, std::vector<int>{0});
        // The view still holds the box and accepts the answer 1, but the callback has had its
        // answer, so the list stays at a single 0.
        EXPECT_TRUE(view.AnswerBox(1));
        EXPECT_EQ(answers, std::vector<int>{0});
    }
}

// ShowBlurb gives way to a blurb already shown, while ShowBlurbText replaces it. The kind starts
// at 2, changes with ShowBlurbText and returns to 2 when the view is detached.
TEST_F(RelayTest, BlurbRules)
{
    controller->SetMainComponent(&view);
    EXPECT_EQ(controller->GetBlurbKind(), 2);
    controller->ShowBlurb("First", "", 0);
    controller->ShowBlurb("Second", "", 1); // one is shown: ignored
    EXPECT_EQ(view.blurbTexts, std::vector<std::string>{"First"});
    EXPECT_EQ(controller->GetBlurbKind(), 2); // ShowBlurb leaves the kind as it was

    controller->ShowBlurbText("Replaced", 1); // replaces the shown one and records its kind
    EXPECT_EQ(view.blurbTexts.back(), "Replaced");
    EXPECT_EQ(controller->GetBlurbKind(), 1);

    controller->HideBlurb();
    EXPECT_EQ(view.CallCount("FadeBlurb"), 1);
    EXPECT_FALSE(view.IsBlurbShown());
    controller->HideBlurb(); // nothing shown: nothing to fade
    EXPECT_EQ(view.CallCount("FadeBlurb"), 1);
    // Accepted this time, unlike "Second" above, because HideBlurb cleared the one shown.
    controller->ShowBlurb("Again", "", 0);
    EXPECT_EQ(view.blurbTexts.back(), "Again");

    controller->SetMainComponent(nullptr);
    EXPECT_EQ(controller->GetBlurbKind(), 2);
}

// Mode 1 needs an open idea that lies in the idea folders. Until then a request for 1 reaches the
// view as 0, first with no idea open and then with a preview.
TEST_F(RelayTest, DisplayModeRules)
{
    controller->SetDisplayMode(2); // without view: kept
    EXPECT_EQ(controller->GetDisplayMode(), 2);
    controller->SetMainComponent(&view);

    controller->SetDisplayMode(1); // no idea open: the idea space
    EXPECT_EQ(view.displayModes.back(), 0);

    TempFolder folder;
    const auto audio = WriteSineWav(folder / "a.wav", 0.5);
    ASSERT_EQ(controller->OpenAudioPreview(audio.getFullPathName().toStdString(), "Preview"), kResult_Success);
    controller->SetDisplayMode(1); // the preview idea lies outside the idea folders: still the idea space
    EXPECT_EQ(view.displayModes.back(), 0);

    ASSERT_EQ(controller->NewIdea(false), kResult_Success);
    controller->SetDisplayMode(1);
    EXPECT_EQ(view.displayModes.back(), 1);
    // Counts calls, since a repeated mode leaves the last entry at 1 whether or not the view was
    // told again.
    const auto calls = view.displayModes.size();
    controller->SetDisplayMode(1); // the same mode still reaches the view
    EXPECT_EQ(view.displayModes.size(), calls + 1);
}

// Leaving mode 1 while the transport is playing lets it run on, but leaving it during a recording
// ends the recording and stops the transport as well. StopRecording by itself would leave the
// transport running.
TEST_F(RelayTest, SwitchingScreensStopsARecordingButNotPlayback)
{
    PrepareEngine(*controller);
    controller->SetMainComponent(&view);
    ASSERT_EQ(controller->NewIdea(true), kResult_Success);
    controller->SetDisplayMode(1);

    ASSERT_EQ(Transport()->Pause(), kResult_Success); // playing
    controller->SetDisplayMode(0);
    EXPECT_TRUE(Transport()->IsRunning());
    controller->SetDisplayMode(1);

    ASSERT_EQ(controller->SelectTrack(0), kResult_Success);
    ASSERT_EQ(controller->StartRecording(-1), kResult_Success);
    EXPECT_TRUE(controller->IsRecording());
    controller->SetDisplayMode(0);
    EXPECT_FALSE(controller->IsRecording());
    EXPECT_FALSE(Transport()->IsRunning());
    EXPECT_EQ(view.CallCount("RecordClicked"), 1);
    EXPECT_EQ(view.CallCount("SetRecordButton"), 1);
}

/** Records on which thread it was told about a change. */
class ThreadRecordingListener : public INRController::ModelChangedListener
{
public:
    // Counts calls that arrive on a wrong thread instead of failing on the spot. The counters are
    // atomic so that the totals hold even then.
    void ModelChanged() override
    {
        ++calls;
        if (!juce::MessageManager::getInstance()->isThisTheMessageThread())
            ++offMessageThread;
    }
    std::atomic<int> calls{0};
    std::atomic<int> offMessageThread{0};
};

TEST_F(RelayTest, ChangesMadeOnAWorkerReachListenersAndViewOnTheMessageThread)
{
    controller->SetMainComponent(&view);
    ASSERT_EQ(controller->NewIdea(true), kResult_Success);
    ThreadRecordingListener listener;
    controller->AddModelChangedListener(&listener);
    // Taken before the worker starts, because creating the idea may already have updated the
    // range.
    const int rangeUpdates = view.CallCount("UpdateTransportRange");

    std::thread worker(
        [&]
        {
            controller->SetModified(true);
            controller->SetTransportDisplayTime(Time::Samples(10));
            controller->RefreshIdeaViewPanel();
            controller->ShowBlurbText("From a worker", 0);
        });
    // Joined before any pumping, so none of the four calls may wait for the message thread.
    worker.join();
    // Waits for the effects of the worker's first and last calls. The position and panel updates
    // are checked straight afterwards, so they must have arrived by then.
    ASSERT_TRUE(PumpUntil([&] { return listener.calls.load() == 1 && view.CallCount("ShowBlurb") == 1; }));
    EXPECT_EQ(listener.offMessageThread, 0);
    EXPECT_GT(view.CallCount("UpdateTransportRange"), rangeUpdates);
    EXPECT_EQ(view.CallCount("SetTransportPosition"), 1);
    EXPECT_EQ(view.CallCount("RefreshIdeaViewPanel"), 1);
    EXPECT_EQ(view.CallsOffMessageThread(), 0);
    controller->RemoveModelChangedListener(&listener);
}

} // namespace
} // namespace nr::test
