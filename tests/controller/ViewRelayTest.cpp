// The controller's way to its view: calls from any thread reach the view on the message thread (the one attached
// when they run), boxes are answered once, the hint bubble keeps its rules, and the mode and bounds outlive views.
#include "controller/ViewRelay.h"
#include "ControllerTestSupport.h"
#include "interfaces/ViewKinds.h"

#include <thread>

namespace nr::test
{
namespace
{

/** A relay whose owner posts through the message manager; posted calls are dropped once the fixture is gone. */
struct Relay
{
    ~Relay() { *alive = false; }

    /** Runs fn on a new thread and waits for it. */
    static void OnWorker(const std::function<void()>& fn) { std::thread(fn).join(); }

    SettingsOpenForTest settings;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    ViewRelay relay{[a = alive](std::function<void()> call)
                    {
                        return juce::MessageManager::callAsync(
                            [a, call]
                            {
                                if (a->load())
                                    call();
                            });
                    }};
    FakeMainView view;
};

TEST(ViewRelay, CallsFromAWorkerReachTheViewAttachedWhenTheyRunAndOnlyOnTheMessageThread)
{
    for (const bool detachBeforeTheyRun : {false, true})
    {
        SCOPED_TRACE(detachBeforeTheyRun ? "view detached before they run" : "view attached");
        Relay r;
        r.relay.Attach(&r.view);
        std::vector<int> answers;
        Relay::OnWorker(
            [&]
            {
                r.relay.Call([](IMainView& v) { v.RefreshIdeaViewPanel(); });
                r.relay.ShowBlurbText("From a worker", kHint_Play);
                EXPECT_TRUE(r.relay.ShowMessageBox(kBoxButtons_YesNo, kBoxIcon_Question, "Question", "Really?",
                                                   [&](int a) { answers.push_back(a); }));
            });
        EXPECT_TRUE(r.view.Calls().empty()) << "nothing reaches the view on the worker's thread";
        if (detachBeforeTheyRun)
            r.relay.Attach(nullptr);
        PumpPending();

        const std::vector<std::string> expected =
            detachBeforeTheyRun ? std::vector<std::string>{}
                                : std::vector<std::string>{"RefreshIdeaViewPanel", "ShowBlurb", "ShowMessageBox"};
        EXPECT_EQ(r.view.Calls(), expected);
        EXPECT_EQ(r.view.CallsOffMessageThread(), 0);
        // The box is answered by the view (its set reply, 1), or with 0 when no view was there to show it.
        PumpPending();
        EXPECT_EQ(answers, std::vector<int>{detachBeforeTheyRun ? 0 : 1});
    }
}

TEST(ViewRelay, EachBoxIsAnsweredOnceByWhoeverAnswersFirst)
{
    const struct
    {
        const char* name;
        bool viewAnswersFirst;
        bool relayGoes; // released by the relay's end rather than by ReleaseOpenBoxes
        int expected;
    } cases[] = {{"the view answers, then a release", true, false, 7},
                 {"a release, then the view answers", false, false, 0},
                 {"the relay ends, then the view answers", false, true, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeMainView view; // outlives the relay
        view.holdAnswers = true;
        auto r = std::make_unique<Relay>();
        r->relay.Attach(&view);
        std::vector<int> answers;
        ASSERT_TRUE(r->relay.ShowMessageBox(kBoxButtons_OkCancel, kBoxIcon_Warning, "Title", "Text",
                                            [&](int a) { answers.push_back(a); }));
        ASSERT_EQ(view.CallCount("ShowMessageBox"), 1) << "on the message thread the box shows at once";
        if (c.viewAnswersFirst)
        {
            ASSERT_TRUE(view.AnswerBox(7));
        }
        if (c.relayGoes)
            r.reset();
        else
            r->relay.ReleaseOpenBoxes();
        if (!c.viewAnswersFirst)
        {
            ASSERT_TRUE(view.AnswerBox(7));
        }
        EXPECT_EQ(answers, std::vector<int>{c.expected});
    }

    Relay r; // without a view: not shown, and its callback never runs
    bool called = false;
    EXPECT_FALSE(r.relay.ShowMessageBox(kBoxButtons_Ok, kBoxIcon_None, "Title", "Text", [&](int) { called = true; }));
    r.relay.ReleaseOpenBoxes();
    PumpPending();
    EXPECT_FALSE(called);
}

TEST(ViewRelay, TheUpdateNoticeKeepsTheSyncButtonsHintUntilItIsHidden)
{
    Relay r;
    r.relay.Attach(&r.view);
    r.relay.ShowUpdateNotice("7.1", "https://example.invalid/update");
    ASSERT_EQ(r.view.blurbTexts, std::vector<std::string>{"A Norvane update is available"});
    EXPECT_TRUE(r.relay.IsUpdateNoticeShowing());

    r.relay.ShowBlurbText("Updating Ideas", kHint_SyncButton); // the sync button's: the notice stays
    EXPECT_EQ(r.view.blurbTexts.size(), 1u);
    r.relay.ShowBlurbText("Press play", kHint_Play); // another anchor's hint replaces it
    EXPECT_EQ(r.view.blurbTexts.back(), "Press play");
    EXPECT_EQ(r.relay.GetBlurbKind(), kHint_Play);

    r.relay.HideBlurb();
    EXPECT_FALSE(r.relay.IsUpdateNoticeShowing());
    EXPECT_FALSE(r.view.IsBlurbShown());
    r.relay.ShowBlurbText("Updating Ideas", kHint_SyncButton);
    EXPECT_EQ(r.view.blurbTexts.back(), "Updating Ideas");

    r.relay.Attach(nullptr);
    EXPECT_EQ(r.relay.GetBlurbKind(), kHint_SyncButton);
}

TEST(ViewRelay, OtherThreadsReadTheKeptModeAndBoundsNotTheView)
{
    Relay r;
    r.relay.KeepDisplayMode(kDisplayMode_Settings);
    r.relay.SetBounds({5, 6, 300, 400});
    r.view.displayMode = kDisplayMode_Idea;
    r.relay.Attach(&r.view);
    EXPECT_EQ(r.relay.GetDisplayMode(), kDisplayMode_Idea) << "the view's own on the message thread";
    int onWorker = -1;
    juce::Rectangle<int> boundsOnWorker;
    Relay::OnWorker(
        [&]
        {
            onWorker = r.relay.GetDisplayMode();
            boundsOnWorker = r.relay.GetBounds();
        });
    EXPECT_EQ(onWorker, kDisplayMode_Settings);
    EXPECT_EQ(boundsOnWorker, juce::Rectangle<int>(5, 6, 300, 400));

    r.relay.RememberBounds(); // the view's window bounds
    EXPECT_EQ(r.relay.GetBounds(), r.view.windowBounds);
    r.relay.ForgetViewPosition();
    EXPECT_EQ(r.relay.GetBounds(), juce::Rectangle<int>(0, 0, 320, 480));
    r.relay.Attach(nullptr);
    r.relay.RememberBounds(); // no view: kept as they are
    EXPECT_EQ(r.relay.GetBounds(), juce::Rectangle<int>(0, 0, 320, 480));
    EXPECT_EQ(r.relay.GetDisplayMode(), kDisplayMode_Settings);

    juce::Rectangle<int> storedBounds;
    int storedMode = 0;
    Config().GetViewData(storedBounds, storedMode);
    Config().SetViewData({1, 2, 640, 480}, kDisplayMode_Account);
    r.relay.LoadStoredViewData();
    EXPECT_EQ(r.relay.GetBounds(), juce::Rectangle<int>(1, 2, 640, 480));
    EXPECT_EQ(r.relay.KeptDisplayMode(), kDisplayMode_Account);
    Config().SetViewData(storedBounds, storedMode); // later tests' controllers start on the screen they did
}

} // namespace
} // namespace nr::test
