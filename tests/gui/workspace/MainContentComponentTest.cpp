/*
 * Drives the whole main view against a fake controller and checks both what the view shows and
 * what it asks for. A test attaches the controller, presses a key or calls the view as a button,
 * the controller or the transport would, and then reads the child components and the calls the
 * fake recorded. Calls made on the message thread take effect at once; those from other threads
 * are only noted or queued, so the tests pump the message loop until their effect shows. The
 * configuration, the box presenter and the quit action are shared by the whole process and have to
 * be set and put back around the views that use them.
 */
#include "WorkspaceTestSupport.h"

#include "foundation/settings/AppConfig.h"
#include "gui/look/BlurbComponent.h"
#include "gui/workspace/MainContentComponent.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace
{

using nr::test::DocumentPath;
using nr::test::ListedIdea;
using Rect = juce::Rectangle<int>;

// Gives each test a new view without a controller; a test that needs one attaches it itself.
// Message boxes are answered in code, so no test waits for a user.
class MainViewTest : public ::testing::Test
{
protected:
    MainViewTest()
    {
        nr::test::Look();
        nr::Config().Initialize();
        nr::Config().SetApiSessionKey("");
        // The presenter belongs to the class, not to one view, and this one captures the fixture.
        // It notes the title and answers before it returns, so a box is over as soon as it is
        // shown.
        MainContentComponent::SetBoxPresenter(
            [this](juce::Component*, int kind, int icon, const juce::String& title, const juce::String& text,
                   std::function<void(int)> done)
            {
                presented.push_back(title.toStdString());
                done(answer);
            });
        // Built last, because the view reads the first-launch setting while it is constructed and
        // so needs the initialized configuration.
        view = std::make_unique<MainContentComponent>();
    }

    ~MainViewTest() override
    {
        // The view goes first, while the configuration still stands. Left to the member's own
        // destruction it would go only after Finalize. The presenter is cleared next, since it
        // points to this fixture.
        view.reset();
        MainContentComponent::SetBoxPresenter(nullptr);
        nr::Config().Finalize();
    }

    // Declared before the view, so it is still there whenever the view is destroyed, also in a
    // test that never detaches it.
    nr::test::WorkspaceController controller;
    std::unique_ptr<MainContentComponent> view;
    std::vector<std::string> presented;
    // What the presenter answers to each box; a test sets it before the box is shown.
    int answer = 1;
};

TEST_F(MainViewTest, LayoutForPortraitAndLandscapeWindows)
{
    struct Case
    {
        int w, h;
        Rect header, topBar, transport, idea, others, properties;
        bool wide;
    };
    // In portrait the parts are stacked: at 480 high with bars of 71, the idea screen gets 480 - 3
    // * 71 = 267, and the other screens, which also cover the top bar's place, get 480 - 2 * 71 =
    // 338. In landscape header and top bar share the top row, half the width each, so 768 - 2 *
    // 102 = 564 is left. There the properties panel is 550 wide and centred: (1024 - 550) / 2 =
    // 237.
    const Case cases[] = {
        {320,
         480,
         {0, 409, 320, 71},
         {0, 0, 320, 71},
         {0, 338, 320, 71},
         {0, 71, 320, 267},
         {0, 0, 320, 338},
         {10, 0, 300, 384},
         false},
        {1024,
         768,
         {0, 0, 512, 102},
         {512, 0, 512, 102},
         {0, 666, 1024, 102},
         {0, 102, 1024, 564},
         {0, 102, 1024, 564},
         {237, 112, 550, 544},
         true},
        {800,
         400,
         {0, 0, 400, 71},
         {400, 0, 400, 71},
         {0, 329, 800, 71},
         {0, 71, 800, 258},
         {0, 71, 800, 258},
         {125, 81, 550, 238},
         true},
        {600,
         300,
         {0, 0, 300, 71},
         {300, 0, 300, 71},
         {0, 229, 600, 71},
         {0, 71, 600, 158},
         {0, 71, 600, 158},
         {25, 5, 550, 290},
         true},
    };
    for (const auto& c : cases)
    {
        // JUCE lays the children out inside setSize, so their bounds can be read straight away.
        view->setSize(c.w, c.h);
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(view->GetHeader().getBounds(), c.header);
        EXPECT_EQ(view->GetTopBar().getBounds(), c.topBar);
        EXPECT_EQ(view->GetTransportBar().getBounds(), c.transport);
        EXPECT_EQ(view->GetIdeaScreen().getBounds(), c.idea);
        EXPECT_EQ(view->GetIdeaSpaceScreen().getBounds(), c.others);
        EXPECT_EQ(view->GetAccountScreen().getBounds(), c.others);
        EXPECT_EQ(view->GetSettingsScreen().getBounds(), c.others);
        EXPECT_EQ(view->GetPropertiesPanel().getBounds(), c.properties);
        EXPECT_EQ(view->GetIdeaScreen().IsWideLayout(), c.wide);
        EXPECT_EQ(view->IsWideLayout(), c.wide);
        // The first-launch page covers the whole window in either layout; the check stops the test
        // before a missing page is used.
        ASSERT_NE(view->GetOnboarding(), nullptr);
        EXPECT_EQ(view->GetOnboarding()->getBounds(), Rect(0, 0, c.w, c.h));
    }
}

TEST_F(MainViewTest, StartsInTheIdeaSpaceAtPortraitSizeWithTheFirstLaunchPage)
{
    EXPECT_EQ(view->getWidth(), 320);
    EXPECT_EQ(view->getHeight(), 480);
    EXPECT_EQ(view->GetDisplayMode(), 0);
    EXPECT_TRUE(view->GetIdeaSpaceScreen().isVisible());
    EXPECT_FALSE(view->HasController());
    ASSERT_NE(view->GetOnboarding(), nullptr);
    // JUCE draws the last child on top, so this shows that the page lies over everything else in
    // the view.
    EXPECT_EQ(view->getChildren().getLast(), view->GetOnboarding());
    EXPECT_EQ(view->GetBlurbKind(), 2);
    EXPECT_EQ(view->GetTransport(), nullptr);

    // Once the settings say the first launch is over, no page.
    nr::Config().SetIsInitialLaunch(false);
    // A second view, because the page is decided on when a view is built: the fixture's view keeps
    // the one it has.
    MainContentComponent later;
    EXPECT_EQ(later.GetOnboarding(), nullptr);
    // The setting is shared by all views, and other tests here expect the page in a newly built
    // one.
    nr::Config().SetIsInitialLaunch(true);
}

TEST_F(MainViewTest, ModeSwitchShowsOneScreenAndClosesTransientPopups)
{
    view->SetController(&controller);
    view->setSize(1024, 768);
    struct Case
    {
        int mode;
        juce::Component* shown;
        bool topBarButtons;
    };
    // The view starts in mode 0 and the cases run 1, 2, 3, 0, so each is a real change of mode and
    // the start screen is reached again by switching.
    const Case cases[] = {{1, &view->GetIdeaScreen(), true},
                          {2, &view->GetSettingsScreen(), false},
                          {3, &view->GetAccountScreen(), false},
                          {0, &view->GetIdeaSpaceScreen(), false}};
    juce::Component* screens[] = {&view->GetIdeaSpaceScreen(), &view->GetIdeaScreen(), &view->GetAccountScreen(),
                                  &view->GetSettingsScreen()};
    for (const auto& c : cases)
    {
        // Everything is opened again in each pass, since the mode change of the pass before has
        // closed most of it.
        view->GetTransportBar().EnableControls();
        view->AboutClicked();
        view->CreateAccountClicked();
        view->GetPropertiesPanel().setVisible(true);
        view->ShowTranscodeWait();
        view->SetDisplayMode(c.mode);
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        for (auto* screen : screens)
            EXPECT_EQ(screen->isVisible(), screen == c.shown);
        EXPECT_EQ(view->GetTopBar().GetFxButton().isVisible(), c.topBarButtons);
        EXPECT_TRUE(view->GetTopBar().isVisible());
        // The controls were enabled just before the change, so Record being off outside mode 1 is
        // the work of the mode change itself.
        EXPECT_EQ(view->GetTransportBar().GetRecordButton().isEnabled(), c.mode == 1);
        EXPECT_EQ(view->GetHeader().GetMode(), c.mode);
        // Deleted or hidden by every mode change.
        EXPECT_EQ(view->GetAboutPage(), nullptr);
        EXPECT_EQ(view->GetAccountCreation(), nullptr);
        // Closing the account creation must also bring back the sign-in fields, or the account
        // screen would be left without them.
        EXPECT_TRUE(view->GetAccountScreen().AreCredentialFieldsShown());
        EXPECT_FALSE(view->GetPropertiesPanel().isVisible());
        // Left alone.
        EXPECT_NE(view->GetTranscodeWait(), nullptr);
        EXPECT_NE(view->GetOnboarding(), nullptr);
        EXPECT_NE(view->GetAudioOptions(), nullptr);
        // No mode change removes the wait, so it is taken away by hand before the next pass shows
        // it again.
        view->HideTranscodeWait();
    }
}

TEST_F(MainViewTest, KeysSeekThePlayPosition)
{
    view->SetController(&controller);
    nr::ITransport* transport = controller.engine.GetTransport();
    nr::ITimeManager* tm = controller.engine.GetTimeManager();
    // The snap mode, a known end of the audio and no automatic stop are fixed first, so the
    // positions below follow from the key and the clock alone.
    tm->SetSnapMode(0);
    transport->SetAudioEnd(nr::Time::Samples(std::int64_t{500000}));
    transport->ClearAutoStop();

    tm->SetTimelineClockTime(nr::Time::Samples(std::int64_t{1500}));
    // The arrow seeks although keyPressed returns false, which in JUCE lets the key travel on to
    // other components. With Alt, below, the result is true and the key ends here.
    EXPECT_FALSE(view->keyPressed(juce::KeyPress(juce::KeyPress::leftKey)));
    EXPECT_EQ(transport->GetLocateTime(false).int64(), 0);

    // A step counts from the timeline clock, not from the last locate time, which is 0 at this
    // point: 10000 plus the 3500 samples of Shift+Right gives 13500.
    tm->SetTimelineClockTime(nr::Time::Samples(std::int64_t{10000}));
    EXPECT_FALSE(view->keyPressed(juce::KeyPress(juce::KeyPress::rightKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ(transport->GetLocateTime(false).int64(), 13500);

    EXPECT_TRUE(view->keyPressed(juce::KeyPress(juce::KeyPress::rightKey, juce::ModifierKeys::altModifier, 0)));
    EXPECT_EQ(transport->GetLocateTime(false).int64(), 500000) << "Alt+Right goes to the end of the audio";
    EXPECT_TRUE(view->keyPressed(juce::KeyPress(juce::KeyPress::leftKey, juce::ModifierKeys::altModifier, 0)));
    EXPECT_EQ(transport->GetLocateTime(false).int64(), 0);

    // Only 1000 samples are left before the end at 500000, less than the step, so the target is
    // cut to the end.
    tm->SetTimelineClockTime(nr::Time::Samples(std::int64_t{499000}));
    view->keyPressed(juce::KeyPress(juce::KeyPress::rightKey));
    EXPECT_EQ(transport->GetLocateTime(false).int64(), 500000) << "never past the end of the audio";

    // Space plays (the transport starts), Delete asks the controller only with a selection and a session key.
    EXPECT_TRUE(view->keyPressed(juce::KeyPress(juce::KeyPress::spaceKey)));
    EXPECT_NE(transport->GetState(), nr::kTransportState_Stopped);
    // Stopped again so that the check at the end of the test can tell whether Space started the
    // transport during the tutorial.
    transport->Stop();
    const juce::Uuid idea;
    view->GetIdeaSpaceScreen().SelectIdea(idea);
    // The key counts as used even though nothing is deleted: without a session key the view keeps
    // it but does not ask the controller.
    EXPECT_TRUE(view->keyPressed(juce::KeyPress(juce::KeyPress::deleteKey)));
    EXPECT_TRUE(controller.deleted.empty());
    nr::Config().SetApiSessionKey("key");
    EXPECT_TRUE(view->keyPressed(juce::KeyPress(juce::KeyPress::deleteKey)));
    // Stops the test if nothing was recorded, since the next lines read the first entry.
    ASSERT_EQ(controller.deleted.size(), 1u);
    EXPECT_EQ(controller.deleted[0].first, idea);
    EXPECT_FALSE(controller.deleted[0].second);

    // No shortcut while the tutorial runs.
    controller.ClearCalls();
    view->StartTutorialClicked();
    ASSERT_NE(view->GetWalkthrough(), nullptr);
    tm->SetTimelineClockTime(nr::Time::Samples(std::int64_t{10000}));
    // Alt+Left gave true earlier in this test, so the false here comes from the running tutorial
    // and not from the modifier.
    for (int key : {juce::KeyPress::spaceKey, juce::KeyPress::leftKey, juce::KeyPress::deleteKey})
        EXPECT_FALSE(view->keyPressed(juce::KeyPress(key, juce::ModifierKeys::altModifier, 0)));
    EXPECT_EQ(transport->GetState(), nr::kTransportState_Stopped);
    // This list is not emptied by ClearCalls, so the one deletion from before is still in it and
    // no second one may join it.
    EXPECT_EQ(controller.deleted.size(), 1u);
}

TEST_F(MainViewTest, MessageBoxAnswersOnEveryPath)
{
    // On the message thread the box runs inline and its answer comes back at once.
    int got = -1;
    answer = 2;
    // checkPost decides by thread and callback: on the message thread it shows the box itself and
    // returns the answer, which the callback receives as well.
    const int direct =
        (new MainContentComponent::MessageBoxMessage(view.get(), 3, 1, "Ask", "Text", [&got](int r) { got = r; }))
            ->checkPost();
    EXPECT_EQ(direct, 2);
    EXPECT_EQ(got, 2);

    // From a worker with a callback: 0 at once, the answer later on the message thread.
    std::atomic<int> workerResult{-1};
    std::atomic<int> callbackResult{-1};
    std::atomic<bool> callbackOnMessageThread{false};
    answer = 1;
    std::thread worker(
        [&]
        {
            workerResult =
                (new MainContentComponent::MessageBoxMessage(view.get(), 2, 2, "Worker", "Text",
                                                             [&](int r)
                                                             {
                                                                 callbackOnMessageThread =
                                                                     juce::MessageManager::existsAndIsCurrentThread();
                                                                 callbackResult = r;
                                                             }))
                    ->checkPost();
        });
    // Joining without pumping works only because a worker that passes a callback does not wait for
    // the box. If checkPost waited here, it would wait for the very thread that is blocked in this
    // join.
    worker.join();
    // 0 although the presenter answers 1: the return value says nothing about the box, whose
    // answer comes through the callback alone.
    EXPECT_EQ(workerResult, 0);
    EXPECT_TRUE(nr::test::PumpUntil([&] { return callbackResult == 1; }));
    EXPECT_TRUE(callbackOnMessageThread);

    // From a worker without a callback, while the view goes away before the box is shown: nobody waits, the
    // call returns the default answer.
    std::atomic<int> blockedResult{-1};
    // Created while the view still exists, as it is given the view's address. Whether the worker
    // posts before or after the reset, the box could only be shown once messages are pumped, and
    // by then the view is gone.
    auto* orphan = new MainContentComponent::MessageBoxMessage(view.get(), 1, 0, "Gone", "Text", nullptr);
    std::thread waiter([&] { blockedResult = orphan->checkPost(); });
    view.reset();
    // Here the pumping has to come before the join: without a callback the worker stays in
    // checkPost until the message thread has dealt with its message.
    EXPECT_TRUE(nr::test::PumpUntil([&] { return blockedResult != -1; }, 5000));
    waiter.join();
    EXPECT_EQ(blockedResult, 0);
    // The box was never shown, so the 0 is the default and not an answer from the presenter, which
    // would have been 1.
    EXPECT_EQ(std::count(presented.begin(), presented.end(), "Gone"), 0);
}

TEST_F(MainViewTest, BubbleIsSizedByItsTextAndPlacedAtItsAnchor)
{
    view->SetController(&controller);
    view->setSize(320, 480);
    view->SetDisplayMode(1);

    const std::string shortText = "Play here";
    // Measured with the same font size and rounded up to whole pixels, so the expected width
    // follows the fonts of the machine instead of being a fixed number.
    const int shortWidth = static_cast<int>(std::ceil(juce::Font(14.0f).getStringWidthFloat(juce::String(shortText))));
    // Holds the test's own assumption: only a text narrower than the wrap width gives one line as
    // wide as itself.
    ASSERT_LT(shortWidth, 125);
    view->ShowBlurb(shortText, MainContentComponent::kBlurbAnchor_Play);
    BlurbComponent* blurb = view->GetBlurb();
    ASSERT_NE(blurb, nullptr);
    EXPECT_TRUE(view->IsBlurbShowing());
    const auto play = view->getLocalArea(&view->GetTransportBar(), view->GetTransportBar().GetPlayButton().getBounds());
    // The bubble's area is relative to its component, so the component's position is added to
    // compare it in the view's coordinates.
    const auto area = blurb->GetBubbleArea() + blurb->getPosition();
    // One line as wide as the text, right-aligned with Play, 10 pixels above it; the pointer at Play's top middle.
    EXPECT_EQ(area, Rect(play.getRight() - shortWidth, play.getY() - 25 - 10, shortWidth, 25));
    EXPECT_EQ(blurb->GetAnchor() + blurb->getPosition().toFloat(),
              juce::Point<float>(static_cast<float>(play.getX()) + static_cast<float>(play.getWidth()) / 2.0f,
                                 static_cast<float>(play.getY())));

    // A long text wraps at 125 pixels: one 25-pixel line per started width.
    const std::string longText = "A longer hint that needs three lines of text at most";
    const int longWidth = static_cast<int>(std::ceil(juce::Font(14.0f).getStringWidthFloat(juce::String(longText))));
    // Between two and three wrap widths the text takes three lines. A width of 300, for example,
    // gives 300 / 125 = 2, plus one, and 3 * 25 = 75 pixels of height.
    ASSERT_GT(longWidth, 250);
    ASSERT_LT(longWidth, 375);
    // The pointer taken after the first call is used again below: showing another hint changes the
    // existing bubble and does not replace it.
    view->ShowBlurb(longText, MainContentComponent::kBlurbAnchor_Play);
    EXPECT_EQ((blurb->GetBubbleArea() + blurb->getPosition()).getWidth(), 125);
    EXPECT_EQ((blurb->GetBubbleArea() + blurb->getPosition()).getHeight(), 75);

    // The idea space's sync button sits at the top of the view in portrait: the bubble goes below it.
    view->SetDisplayMode(0);
    view->ShowBlurb(shortText, MainContentComponent::kBlurbAnchor_SyncButton);
    const auto sync =
        view->getLocalArea(&view->GetIdeaSpaceScreen(), view->GetIdeaSpaceScreen().GetSyncButton().getBounds());
    // Still right-aligned with its anchor, but now starting 10 pixels under the button's bottom
    // edge, as above it the bubble would leave the view.
    EXPECT_EQ(blurb->GetBubbleArea() + blurb->getPosition(),
              Rect(sync.getRight() - shortWidth, sync.getBottom() + 10, shortWidth, 25));
    EXPECT_EQ(view->GetBlurbKind(), MainContentComponent::kBlurbAnchor_SyncButton);

    view->HideBlurb();
    EXPECT_FALSE(view->IsBlurbShowing());
    EXPECT_NE(view->GetBlurb(), nullptr) << "hiding only fades the bubble out";
}

TEST_F(MainViewTest, OpeningAnIdeaInUseElsewhereSaysSoAndKeepsTheMode)
{
    view->SetController(&controller);
    const juce::Uuid uuid;
    const auto info = ListedIdea(uuid, "Quiet River");
    view->GetIdeaSpaceScreen().SetIdeas({info});
    view->GetIdeaSpaceScreen().SelectIdea(uuid);
    // Makes the fake refuse the load in the way it does for an idea that is open in another
    // instance.
    controller.loadResult = nr::kResult_Duplicate;

    view->OpenIdeaClicked();
    EXPECT_EQ(controller.loadedPaths, std::vector<std::string>{DocumentPath(info)});
    ASSERT_EQ(controller.boxes.size(), 1u);
    EXPECT_EQ(controller.boxes[0].kind, 0);
    EXPECT_EQ(controller.boxes[0].icon, 2);
    EXPECT_EQ(controller.boxes[0].title, "Idea In Use");
    EXPECT_EQ(controller.boxes[0].text,
              "Cannot open idea 'Quiet River' because it is already in use by another Norvane instance.");
    // No screen is asked for after a failed load, so the user stays where the message appeared.
    EXPECT_TRUE(controller.displayModes.empty());

    // Opened: the idea screen is asked for, since the document lies in its own folder.
    controller.loadResult = nr::kResult_Success;
    // The failed attempt left nothing open, so this click loads once more: the second of the two
    // loads counted at the end.
    view->IdeaClicked();
    EXPECT_EQ(controller.displayModes, std::vector<int>{1});
    // Clicking again with the open idea selected does not reload it.
    view->IdeaClicked();
    EXPECT_EQ(controller.loadedPaths.size(), 2u);
    // The third click skips the load but still asks for the idea screen, hence two entries for
    // mode 1.
    EXPECT_EQ(controller.displayModes, (std::vector<int>{1, 1}));
}

TEST_F(MainViewTest, DocumentNamesFromTheLibraryMustBeTheIdeasOwn)
{
    view->SetController(&controller);
    const juce::Uuid uuid;
    const juce::Uuid other;
    // A path out of the folder, another idea's document, the extension in capitals, no name, and
    // the UUID without its extension. Each differs from the one accepted name, the idea's UUID
    // plus ".nr".
    const std::string names[] = {"../../outside.nr", other.toString().toStdString() + ".nr",
                                 uuid.toString().toStdString() + ".NR", "", uuid.toString().toStdString()};
    for (const auto& name : names)
    {
        auto info = ListedIdea(uuid, "Odd");
        info.filename = name;
        view->GetIdeaSpaceScreen().SetIdeas({info});
        view->GetIdeaSpaceScreen().SelectIdea(uuid);
        view->IdeaClicked();
        // Opening and showing the properties are two separate ways to a load, so each odd name is
        // tried on both.
        view->ShowIdeaProperties(uuid);
        // Hidden again so that the next name starts without an open panel.
        view->GetPropertiesPanel().setVisible(false);
        EXPECT_TRUE(controller.loadedPaths.empty()) << name;
    }
    // A record whose UUID is not plain hexadecimal is refused as well.
    auto info = ListedIdea(uuid, "Odd");
    // Three characters are swapped for three others, so the text keeps its length of 32, and the
    // filename below is made to match it. Only a check of the characters themselves can refuse
    // this record.
    info.uuid = "../" + info.uuid.substr(3);
    info.filename = info.uuid + ".nr";
    view->GetIdeaSpaceScreen().SetIdeas({info});
    view->IdeaClicked();
    EXPECT_TRUE(controller.loadedPaths.empty());
}

TEST_F(MainViewTest, NewIdeaFillsFourTracksAndShowsTheIdeaScreen)
{
    view->SetController(&controller);
    // The fake's new idea comes with one track, so the view has to add three to reach four.
    controller.newIdeaTracks = 1;
    view->GetIdeaSpaceScreen().GetNewIdeaButton().triggerClick();
    nr::test::PumpPending();
    EXPECT_EQ(controller.CallCount("AddTrack"), 3);
    EXPECT_EQ(controller.displayModes, std::vector<int>{1});

    // The recorded calls and the display modes are kept apart in the fake, so both are emptied
    // before the failing attempt.
    controller.ClearCalls();
    controller.displayModes.clear();
    controller.newIdeaResult = nr::kResult_State; // start-up not finished
    // The controller's result is handed back unchanged, and after a failure the view neither adds
    // tracks nor asks for the screen.
    EXPECT_EQ(view->NewIdea(), nr::kResult_State);
    EXPECT_EQ(controller.CallCount("AddTrack"), 0);
    EXPECT_TRUE(controller.displayModes.empty());
    // The tutorial needs the new idea: it does not start.
    view->StartTutorialClicked();
    EXPECT_EQ(view->GetWalkthrough(), nullptr);
    // The first-launch page stays, so the tutorial can be started from it again later.
    EXPECT_NE(view->GetOnboarding(), nullptr);
}

TEST_F(MainViewTest, SignOutClosesTheIdeaAndForgetsTheSession)
{
    controller.withCloud = true;
    controller.cloud.cached = {"one.json", "two.json"};
    view->SetController(&controller);
    nr::Config().SetApiSessionKey("session");
    controller.ideaOpen = true;
    // A new random UUID, so something is selected and the null selection below is a real change.
    view->GetIdeaSpaceScreen().SelectIdea(juce::Uuid());
    view->SignOutClicked();
    EXPECT_TRUE(view->GetIdeaSpaceScreen().GetSelectedUuid().isNull());
    // Closing has to go through the controller, which owns the open idea; clearing the selection
    // in the library alone would leave it open.
    EXPECT_EQ(controller.CallCount("CloseModel"), 1);
    EXPECT_FALSE(controller.ideaOpen);
    EXPECT_TRUE(nr::Config().GetApiSessionKey().empty());
    // The library then shows the cached cloud list, which the controller reads in a job (one file per idea):
    // the view does not read it.
    EXPECT_EQ(controller.CallCount("RefreshIdeaListFromCache"), 1);
    EXPECT_TRUE(controller.refreshedLists.empty());
    // Together with the call counted above, this shows that the reading is left to the controller.
    EXPECT_EQ(controller.cloud.cachedReads, 0);
}

TEST_F(MainViewTest, LogOnResultUpdatesTheAccountScreen)
{
    view->SetController(&controller);
    auto& account = view->GetAccountScreen();
    account.SetUsername("ada");
    // 0 stands for a failed sign-in: the error shows, the spinner is gone and the view stays on
    // this screen. The username is stored all the same.
    view->LoginCompleted(0);
    EXPECT_TRUE(account.IsLoginErrorShown());
    EXPECT_FALSE(account.IsSignedIn());
    EXPECT_FALSE(account.GetSignInButton().isEnabled());
    EXPECT_FALSE(account.HasSpinner());
    EXPECT_TRUE(controller.displayModes.empty());
    EXPECT_EQ(nr::Config().GetUsername(), "ada");

    view->LoginCompleted(1);
    EXPECT_FALSE(account.IsLoginErrorShown());
    EXPECT_TRUE(account.IsSignedIn());
    // Only success leads on to mode 0, and the error from the failed attempt has been cleared by
    // then.
    EXPECT_EQ(controller.displayModes, std::vector<int>{0});
}

TEST_F(MainViewTest, HeaderButtonsGoThroughTheController)
{
    view->SetController(&controller);
    view->HomeClicked();
    view->SettingsClicked();
    view->AccountClicked();
    // The clicks ask the controller for the mode instead of switching the view directly, so the
    // fake's list shows all three in order.
    EXPECT_EQ(controller.displayModes, (std::vector<int>{0, 2, 3}));
    const auto calls = controller.Calls();
    // Finds the first mode change, which is the one from HomeClicked, so the entry after it tells
    // what going home does next.
    const auto mode = std::find(calls.begin(), calls.end(), "SetDisplayMode");
    ASSERT_NE(mode, calls.end());
    EXPECT_EQ(*std::next(mode), "timerCallback") << "going home saves the idea at once";
}

TEST_F(MainViewTest, TransportEventsFromAnyThreadReachTheBars)
{
    view->SetController(&controller);
    view->SetDisplayMode(1);
    view->GetTransportBar().EnableControls();
    // The relocation below must stop the recording on this selected track, which is why 2 is
    // expected in the stopped tracks.
    controller.selectedTrack = 2;
    controller.recording = true;
    view->SetRecordButton(true);

    std::thread audio([&] { view->TransportStart(); });
    // The message thread is blocked here until the other thread ends, so TransportStart must
    // return without waiting for it. The button can change only once messages are pumped.
    audio.join();
    EXPECT_TRUE(nr::test::PumpUntil([&] { return view->GetTransportBar().GetPlayButton().getToggleState(); }));
    EXPECT_TRUE(view->GetIdeaScreen().IsPlaying());
    EXPECT_TRUE(view->GetTransportBar().GetRecordButton().isEnabled()) << "Record stays usable while it records";

    // A relocation ends the recording whether or not the transport runs.
    std::thread locate([&] { view->TransportLocated(nr::Time::Samples(std::int64_t{4410})); });
    locate.join();
    // A stopped track is the last thing to wait for: the button and the position that are checked
    // next come from handling the same event.
    EXPECT_TRUE(nr::test::PumpUntil([&] { return !controller.stoppedTracks.empty(); }));
    EXPECT_EQ(controller.stoppedTracks, std::vector<int>{2});
    EXPECT_FALSE(view->GetTransportBar().GetRecordButton().getToggleState());
    EXPECT_EQ(view->GetIdeaScreen().GetPosition(), 4410);

    view->TransportStop(); // on the message thread: handled at once
    EXPECT_FALSE(view->GetTransportBar().GetPlayButton().getToggleState());
    EXPECT_FALSE(view->GetIdeaScreen().IsPlaying());

    // A message still queued when the view goes away is dropped safely.
    std::thread late([&] { view->TransportStart(); });
    late.join();
    // The start was told but not yet handled, because nothing has been pumped since. Pumping after
    // the view is gone must not reach it.
    view.reset();
    nr::test::PumpPending();
}

TEST_F(MainViewTest, TransportEventsFromAnotherThreadAreHandledInTheOrderTheyHappened)
{
    // A host's audio thread may stop and start the transport (and move it) several times between two ticks of
    // the view's watch: the bars end as the last event left them.
    view->SetController(&controller);
    view->GetTransportBar().EnableControls();
    struct Case
    {
        const char* what;
        std::vector<std::function<void()>> events;
        bool playing;
        std::int64_t position;
    };
    const auto start = [&] { view->TransportStart(); };
    const auto stop = [&] { view->TransportStop(); };
    // Builds an event to run later on the other thread. The position is captured by value, since
    // the parameter is gone once this function returns.
    const auto seek = [&](std::int64_t at) { return [&, at] { view->SetTransportTime(nr::Time::Samples(at)); }; };
    const auto locate = [&](std::int64_t at) { return [&, at] { view->TransportLocated(nr::Time::Samples(at)); }; };
    // In the third case the second start replaces the first and moves behind the stop, so the view
    // sees a stop and then a start and ends up playing. In the last two the position that came
    // later wins, whichever kind of event brought it.
    const Case cases[] = {
        {"stopped, then started", {stop, start}, true, 0},
        {"started, then stopped", {start, stop}, false, 0},
        {"started, stopped, started", {start, stop, start}, true, 0},
        {"located, then jumped", {start, locate(4410), seek(882)}, true, 882},
        {"jumped, then located", {start, seek(882), locate(4410)}, true, 4410},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Puts each case on the same footing, stopped at position 0, without having to pump.
        view->TransportStop(); // on the message thread: handled at once
        view->TransportLocated(nr::Time::Samples(std::int64_t{0}));
        ASSERT_FALSE(view->GetTransportBar().GetPlayButton().getToggleState());
        std::thread audio(
            [&]
            {
                for (const auto& event : c.events)
                    event();
            });
        // While this thread waits here the view's watch cannot run, so all events of a case are
        // pending together when pumping starts. That makes their order matter.
        audio.join();
        // The watch takes them within its period; a wrong order never reaches the expected state.
        (void)nr::test::PumpUntil(
            [&]
            {
                return view->GetTransportBar().GetPlayButton().getToggleState() == c.playing &&
                       view->GetIdeaScreen().GetPosition() == c.position;
            },
            2000);
        // The result of the wait is ignored because these checks say which part went wrong, if one
        // did.
        EXPECT_EQ(view->GetTransportBar().GetPlayButton().getToggleState(), c.playing);
        EXPECT_EQ(view->GetIdeaScreen().IsPlaying(), c.playing);
        EXPECT_EQ(view->GetIdeaScreen().GetPosition(), c.position);
    }
}

TEST_F(MainViewTest, TheTransportWatchRestsWhileTheTransportStandsAndRunsWhileItMoves)
{
    // Nothing wakes the idle program on a timer: the watch that takes the audio thread's transport events rests
    // while the transport stands, and the transport's next move on the message thread starts it again.
    nr::ITransport* transport = controller.engine.GetTransport();
    view->SetController(&controller);
    view->GetTransportBar().EnableControls();
    // Attaching a controller starts the watch even though the transport stands still; it comes to
    // rest by itself after a while.
    EXPECT_TRUE(view->IsWatchingTransport());
    EXPECT_TRUE(nr::test::PumpUntil([&] { return !view->IsWatchingTransport(); }, 5000)) << "it never rests";

    // The transport tells the view of the seek as its listener, on this same thread, so no pumping
    // is needed before the checks.
    transport->Seek(nr::Time::Samples(std::int64_t{882}), false, false);
    EXPECT_EQ(view->GetIdeaScreen().GetPosition(), 882) << "a move on the message thread is shown at once";
    EXPECT_TRUE(view->IsWatchingTransport());

    ASSERT_EQ(transport->Start(0), nr::kResult_Success);
    EXPECT_TRUE(view->GetTransportBar().GetPlayButton().getToggleState());
    // While it plays the watch runs on, and takes what the audio thread tells.
    (void)nr::test::PumpUntil([] { return false; }, 1500);
    // The wait above has a condition that is never true, so it runs its full time. A watch that
    // came to rest during playback would have stopped by now.
    EXPECT_TRUE(view->IsWatchingTransport());
    std::thread audio([&] { view->SetTransportTime(nr::Time::Samples(std::int64_t{4410})); });
    audio.join();
    EXPECT_TRUE(nr::test::PumpUntil([&] { return view->GetIdeaScreen().GetPosition() == 4410; }, 2000));

    // The audio thread stops the transport before it tells of the stop: the watch still takes that.
    transport->SetState(nr::kTransportState_Stopped);
    (void)nr::test::PumpUntil([] { return false; }, 200);
    // Setting the state did not tell the view anything, so Play is still lit. If the watch had
    // gone to rest as soon as it saw the stopped state, nobody would pick up this event.
    std::thread stop([&] { view->TransportStop(); });
    stop.join();
    EXPECT_TRUE(nr::test::PumpUntil([&] { return !view->GetTransportBar().GetPlayButton().getToggleState(); }, 2000));
    // With the stop taken and the transport standing, the watch may rest again.
    EXPECT_TRUE(nr::test::PumpUntil([&] { return !view->IsWatchingTransport(); }, 5000));
}

TEST_F(MainViewTest, ControllerAttachmentFollowsTheTransport)
{
    nr::ITransport* transport = controller.engine.GetTransport();
    view->SetController(&controller);
    EXPECT_TRUE(view->HasController());
    EXPECT_EQ(view->GetTransport(), transport);
    EXPECT_EQ(view->GetTransportBar().GetController(), &controller);
    // Registered with the transport: a seek on a stopped transport reaches the view at once.
    transport->Seek(nr::Time::Samples(std::int64_t{882}), false, false);
    nr::test::PumpPending();
    EXPECT_EQ(view->GetIdeaScreen().GetPosition(), 882);

    // Detaching must also take the view off the transport's listeners, because the transport lives
    // on in the controller's engine and would keep calling it.
    view->SetController(nullptr);
    EXPECT_FALSE(view->HasController());
    transport->Seek(nr::Time::Samples(std::int64_t{100}), false, false);
    nr::test::PumpPending();
    EXPECT_EQ(view->GetIdeaScreen().GetPosition(), 882) << "detached views hear nothing";
}

TEST_F(MainViewTest, ModelLoadedAndClosedBindTheBars)
{
    view->SetController(&controller);
    controller.ideaOpen = true;
    controller.ideaName = "Brave Tiger";
    // The fake reports this as the open idea, and the library has to select it, so that both show
    // the same one.
    controller.openIdea = juce::Uuid();
    view->ModelLoaded();
    EXPECT_EQ(view->GetTransportBar().GetTitleLabel().getText(), "Brave Tiger");
    EXPECT_TRUE(view->GetHeader().GetIdeaButton().isEnabled());
    EXPECT_TRUE(view->GetTransportBar().GetPlayButton().isEnabled());
    EXPECT_EQ(view->GetIdeaSpaceScreen().GetSelectedUuid(), controller.openIdea);
    // -1 means no track: a loaded idea starts without a selected one.
    EXPECT_EQ(view->GetIdeaScreen().GetSelectedTrack(), -1);

    // Undoes what loading did: the title goes back to its placeholder and the controls that need
    // an idea are disabled, including the header's way to the idea screen.
    view->ModelClosed();
    EXPECT_EQ(view->GetTransportBar().GetTitleLabel().getText(), "None");
    EXPECT_FALSE(view->GetHeader().GetIdeaButton().isEnabled());
    EXPECT_FALSE(view->GetTransportBar().GetPlayButton().isEnabled());
    EXPECT_FALSE(view->GetTransportBar().GetPropertiesButton().isEnabled());
}

TEST_F(MainViewTest, QuitWaitCoversTheViewAndQuitsWhenNoSyncRuns)
{
    view->setSize(400, 600);
    view->ShowQuitSyncWait();
    EXPECT_EQ(view->GetQuitSyncWait(), nullptr) << "nothing to wait for without a controller";

    view->SetController(&controller);
    int quits = 0;
    // Replaces the real quitting with a counter. The action is shared by all such components and
    // holds a reference to a local variable, so it is cleared at the end of the test.
    CloudSyncWaitComponent::SetQuitAction([&] { ++quits; });
    view->ShowQuitSyncWait();
    ASSERT_NE(view->GetQuitSyncWait(), nullptr);
    EXPECT_EQ(view->GetQuitSyncWait()->getBounds(), Rect(0, 0, 400, 600));
    // No cloud client: no sync runs, so the first tick shuts the controller down and quits.
    view->GetQuitSyncWait()->timerCallback();
    // The tick is called directly instead of waiting for the timer, so exactly one tick stands
    // behind this count.
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(controller.CallCount("Shutdown"), 1);

    // While a sync runs it spins and offers to cancel; it quits once the sync has ended.
    controller.withCloud = true;
    controller.cloud.syncing = true;
    view->ShowQuitSyncWait();
    // Fetched again after the second call and not kept from the first one, as the component may
    // have been replaced.
    auto* wait = view->GetQuitSyncWait();
    wait->timerCallback();
    // Still 1 from the first part: a tick during a sync does not quit.
    EXPECT_EQ(quits, 1);
    wait->GetCancelButton().triggerClick();
    nr::test::PumpPending();
    EXPECT_EQ(controller.cloud.cancels, 1);
    EXPECT_EQ(quits, 1) << "cancelling does not quit by itself";
    controller.cloud.syncing = false;
    // The wait notices the end of the sync only on a tick, so after a cancel too the program quits
    // at the next tick that finds no sync running.
    wait->timerCallback();
    EXPECT_EQ(quits, 2);
    CloudSyncWaitComponent::SetQuitAction(nullptr);
}

} // namespace
