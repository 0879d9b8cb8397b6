/*
 * Checks the settings screen in its program and plug-in variants by building it, clicking its
 * buttons and reading back bounds, stored settings and recorded calls. The program kind has to be
 * set before a screen is built, because the screen takes its variant from it. A click goes through
 * the message loop and ends in one of four places: the screen's listener, the controller, the
 * settings store or the browser hook. The fixture opens the store and resets the settings these
 * tests change, so that each test starts from known values.
 */
#include "PagesTestSupport.h"

#include "foundation/basics/ProgramKind.h"
#include "gui/pages/SettingsComponent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace nr::test
{
namespace
{

using Rect = juce::Rectangle<int>;

/** Records what the screen reports and what it would open in the browser. */
class RecordingSettings : public SettingsComponent, public SettingsComponent::Listener
{
public:
    // The screen is its own listener, so what it reports ends up in its own list and no second
    // object has to outlive it.
    RecordingSettings() { addListener(this); }
    void TutorialClicked() override { heard.push_back("Tutorial"); }
    void AudioOptionsClicked() override { heard.push_back("AudioOptions"); }
    void AboutClicked() override { heard.push_back("About"); }
    void PrivacyClicked() override { heard.push_back("Privacy"); }
    void TermsClicked() override { heard.push_back("Terms"); }

    std::vector<std::string> heard;
    std::vector<juce::String> opened;

protected:
    // Overriding this hook keeps the tests from starting a browser. Passing false leaves any query
    // parameters out of the recorded address.
    void OpenInBrowser(const juce::URL& address) override { opened.push_back(address.toString(false)); }
};

/** The screen is built as the plug-in's variant while one of these lives. */
class PluginKind
{
public:
    PluginKind() { SetProgramKind(ProgramKind::Plugin); }
    // Goes back to Standalone, not to the kind found at construction, so two of these must not be
    // nested: the inner one would end the plug-in variant for both.
    ~PluginKind() { SetProgramKind(ProgramKind::Standalone); }
};

class SettingsTest : public ::testing::Test
{
protected:
    SettingsTest()
    {
        Look();
        // The program kind outlives a single test, so it is set here and not assumed.
        SetProgramKind(ProgramKind::Standalone);
        // The store is already open here, since members are constructed before this body runs.
        // Screens show the stored values when built, so these resets must come before any test
        // makes one.
        settings->SetCloudSyncMode(0);
        (void)settings->SetInputEcho(false);
        settings->SetEnableLowFramerate(false);
        (void)settings->SetFollowHostTimeline(false);
    }

    // triggerClick only posts the click. Without the pump, the expectations after it would run
    // before the button's handler.
    void Click(juce::Button& button)
    {
        button.triggerClick();
        PumpPending();
    }

    // Lives as long as the fixture, so the store is still open when screens local to a test body
    // are destroyed.
    OpenSettings settings;
    PagesController controller;
};

// The tables fill this by position, and the rectangles all have one type, so a swapped pair still
// compiles. Keep the field order and the table rows in step.
struct LayoutCase
{
    int w, h;
    bool plugin;
    Rect inputEcho, caption, audioOptions, syncList, followHost, logging, lowFramerate, deleteAll, deleteLocal, support,
        tutorial, terms, privacy, about;
};

TEST_F(SettingsTest, LayoutFollowsTheScreenShapeInTheProgramAndThePlugin)
{
    // Stands for a control the variant hides. Its bounds are not compared, only its visibility.
    const Rect none;
    // Portrait columns, worked through: at 1000 wide the middle 360 pixels run from 320 to 680,
    // and a 150-wide control centred in each 180-wide half starts at 335 and 515. At 320 wide the
    // halves are 160, which gives 5 and 165. In landscape at 800 wide the four columns start at
    // 100, 250, 400 and 550, and the inset of 5 gives 105, 255, 405 and 555.
    const LayoutCase cases[] = {
        // Portrait: the switch row centred, two 150-wide columns in the middle 360 pixels.
        {320,
         480,
         false,
         {85, 10, 50, 50},
         {135, 10, 100, 50},
         {5, 80, 150, 50},
         {7, 142, 146, 25},
         none,
         {5, 455, 150, 25},
         {5, 420, 150, 25},
         {165, 80, 150, 50},
         {165, 140, 150, 50},
         {5, 210, 150, 50},
         {5, 270, 150, 50},
         {165, 210, 150, 50},
         {165, 270, 150, 50},
         {165, 330, 150, 50}},
        // 370 high is still portrait; a wide screen leaves equal margins (335 left and right).
        {1000,
         370,
         false,
         {425, 10, 50, 50},
         {475, 10, 100, 50},
         {335, 80, 150, 50},
         {337, 142, 146, 25},
         none,
         {335, 345, 150, 25},
         {335, 320, 150, 15},
         {515, 80, 150, 50},
         {515, 140, 150, 50},
         {335, 210, 150, 50},
         {335, 270, 150, 50},
         {515, 210, 150, 50},
         {515, 270, 150, 50},
         {515, 330, 150, 40}},
        // 369 high is landscape: four 150-wide columns in the middle 600 pixels, controls inset 5.
        {800,
         369,
         false,
         {105, 5, 50, 50},
         {155, 5, 90, 50},
         {105, 63, 140, 50},
         {107, 123, 136, 25},
         none,
         {105, 344, 140, 25},
         {250, 344, 140, 25},
         {255, 5, 140, 50},
         {255, 63, 140, 50},
         {405, 5, 140, 50},
         {405, 63, 140, 50},
         {555, 5, 140, 50},
         {555, 63, 140, 50},
         {555, 121, 140, 50}},
        // The plug-in: the list first, the follow-host toggle under it; no audio options, no tutorial.
        {320,
         480,
         true,
         {85, 10, 50, 50},
         {135, 10, 100, 50},
         none,
         {7, 82, 146, 25},
         {5, 115, 150, 25},
         {5, 455, 150, 25},
         {5, 420, 150, 25},
         {165, 80, 150, 50},
         {165, 140, 150, 50},
         {5, 210, 150, 50},
         none,
         {165, 210, 150, 50},
         {165, 270, 150, 50},
         {165, 330, 150, 50}},
        {800,
         369,
         true,
         {105, 5, 50, 50},
         {155, 5, 90, 50},
         none,
         {107, 65, 136, 25},
         {105, 96, 140, 25},
         {105, 344, 140, 25},
         {250, 344, 140, 25},
         {255, 5, 140, 50},
         {255, 63, 140, 50},
         {405, 5, 140, 50},
         none,
         {555, 5, 140, 50},
         {555, 63, 140, 50},
         {555, 121, 140, 50}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.plugin ? " plug-in" : " program"));
        // Declared before the screen, so the kind is set when the screen is built and changes back
        // only after the screen is gone.
        std::unique_ptr<PluginKind> kind = c.plugin ? std::make_unique<PluginKind>() : nullptr;
        SettingsComponent screen;
        // Resizing lays the children out within the call, so the bounds can be read without
        // pumping messages.
        screen.setSize(c.w, c.h);
        EXPECT_EQ(screen.IsPluginVariant(), c.plugin);
        EXPECT_EQ(screen.GetInputEchoButton().getBounds(), c.inputEcho);
        EXPECT_EQ(screen.GetInputEchoCaption().getBounds(), c.caption);
        EXPECT_EQ(screen.GetSyncModeList().getBounds(), c.syncList);
        EXPECT_EQ(screen.GetLoggingButton().getBounds(), c.logging);
        EXPECT_EQ(screen.GetLowFramerateButton().getBounds(), c.lowFramerate);
        EXPECT_EQ(screen.GetDeleteAllButton().getBounds(), c.deleteAll);
        EXPECT_EQ(screen.GetDeleteLocalButton().getBounds(), c.deleteLocal);
        EXPECT_EQ(screen.GetSupportButton().getBounds(), c.support);
        EXPECT_EQ(screen.GetTermsButton().getBounds(), c.terms);
        EXPECT_EQ(screen.GetPrivacyButton().getBounds(), c.privacy);
        EXPECT_EQ(screen.GetAboutButton().getBounds(), c.about);
        // isVisible reads the control's own flag, so it works although the screen itself is never
        // shown.
        EXPECT_EQ(screen.GetAudioOptionsButton().isVisible(), !c.plugin);
        EXPECT_EQ(screen.GetTutorialButton().isVisible(), !c.plugin);
        EXPECT_EQ(screen.GetFollowHostButton().isVisible(), c.plugin);
        if (!c.plugin)
        {
            EXPECT_EQ(screen.GetAudioOptionsButton().getBounds(), c.audioOptions);
            EXPECT_EQ(screen.GetTutorialButton().getBounds(), c.tutorial);
        }
        else
            EXPECT_EQ(screen.GetFollowHostButton().getBounds(), c.followHost);
    }
}

TEST_F(SettingsTest, AScreenShorterThanItsRowsGivesNoNegativeSizes)
{
    for (const bool plugin : {false, true})
        for (const auto& size : {Rect(0, 0, 600, 100), Rect(0, 0, 120, 20), Rect(0, 0, 0, 0), Rect(0, 0, 130, 400)})
        {
            std::unique_ptr<PluginKind> kind = plugin ? std::make_unique<PluginKind>() : nullptr;
            SettingsComponent screen;
            screen.setSize(size.getWidth(), size.getHeight());
            // Hidden children are in this list too, so controls the variant does not offer must
            // also keep sizes of zero or more.
            for (auto* child : screen.getChildren())
            {
                SCOPED_TRACE(child->getName().toStdString() + " at " + size.toString().toStdString());
                EXPECT_GE(child->getWidth(), 0);
                EXPECT_GE(child->getHeight(), 0);
            }
        }
    // Landscape at 100 high: "Audio Options" keeps what remains of its 50 pixels, the logging toggle none.
    SettingsComponent screen;
    screen.setSize(600, 100);
    // The second landscape row starts at 63, as in the layout table, so 100 - 63 = 37 pixels
    // remain.
    EXPECT_EQ(screen.GetAudioOptionsButton().getHeight(), 37);
    EXPECT_EQ(screen.GetLoggingButton().getHeight(), 0);
}

TEST_F(SettingsTest, SyncModeListShowsTheStoredMeaningAndWritesOnlyTheUsersChoice)
{
    struct Case
    {
        int stored;
        int shownId;
    };
    // 0 and 1 both mean automatic sync; 2 manual.
    for (const auto& c : {Case{0, SettingsComponent::kSyncAlwaysId}, Case{1, SettingsComponent::kSyncAlwaysId},
                          Case{2, SettingsComponent::kSyncManuallyId}})
    {
        SCOPED_TRACE(c.stored);
        settings->SetCloudSyncMode(c.stored);
        RecordingSettings screen;
        EXPECT_EQ(screen.GetSyncModeList().getSelectedId(), c.shownId);
        // Delivers any change message still queued from filling the list. A write caused by
        // building the screen would otherwise come after the check.
        PumpPending();
        EXPECT_EQ(settings->GetCloudSyncMode(), c.stored) << "building the screen changed the stored mode";
    }

    RecordingSettings screen;
    screen.GetSyncModeList().setSelectedId(SettingsComponent::kSyncManuallyId, juce::sendNotificationSync);
    EXPECT_EQ(settings->GetCloudSyncMode(), 2);
    // A synchronous notification runs the change handler inside this call, so the store can be
    // read on the next line. Choosing automatic sync writes 0, never the equivalent 1.
    screen.GetSyncModeList().setSelectedId(SettingsComponent::kSyncAlwaysId, juce::sendNotificationSync);
    EXPECT_EQ(settings->GetCloudSyncMode(), 0);
}

TEST_F(SettingsTest, GuardedCommandsWaitForTheStartUpAndTheRestWorkAtAnyTime)
{
    struct Case
    {
        const char* name;
        bool attach;
        bool started;
    };
    for (const auto& c :
         {Case{"no controller", false, false}, Case{"starting", true, false}, Case{"started", true, true}})
    {
        SCOPED_TRACE(c.name);
        // A new controller for each case starts with empty records. It is declared before the
        // screen that is given its address, so it outlives that screen.
        PagesController fresh;
        fresh.started = c.started;
        RecordingSettings screen;
        if (c.attach)
            screen.SetController(&fresh);
        const bool works = c.attach && c.started;

        Click(screen.GetTutorialButton());
        Click(screen.GetAudioOptionsButton());
        Click(screen.GetDeleteAllButton());
        Click(screen.GetDeleteLocalButton());
        Click(screen.GetAboutButton());
        Click(screen.GetPrivacyButton());
        Click(screen.GetTermsButton());
        Click(screen.GetSupportButton());
        // The order follows the clicks above. The two delete commands go to the controller and the
        // support button to the browser hook, so none of them is heard here.
        const std::vector<std::string> expected =
            works ? std::vector<std::string>{"Tutorial", "AudioOptions", "About", "Privacy", "Terms"}
                  : std::vector<std::string>{"About", "Privacy", "Terms"};
        EXPECT_EQ(screen.heard, expected);
        // Must be an ASSERT: the entries are indexed below, which would read past the end of a
        // shorter list.
        ASSERT_EQ(fresh.deleted.size(), works ? 2u : 0u);
        if (works)
        {
            EXPECT_TRUE(fresh.deleted[0].first.isNull());
            EXPECT_FALSE(fresh.deleted[0].second); // everywhere
            EXPECT_TRUE(fresh.deleted[1].second);  // this device only
        }
        ASSERT_EQ(screen.opened.size(), 1u);
        EXPECT_EQ(screen.opened[0], SettingsComponent::kSupportAddress);

        // The input switch: before the start-up it springs back off and nothing is stored.
        Click(screen.GetInputEchoButton());
        EXPECT_EQ(screen.GetInputEchoButton().getToggleState(), works);
        EXPECT_EQ(fresh.inputEcho, works ? std::vector<bool>{true} : std::vector<bool>{});
        // Holds in the started case too: the screen hands the switch to the controller, and this
        // test controller records the call without storing anything.
        EXPECT_FALSE(settings->GetInputEcho());

        Click(screen.GetLowFramerateButton());
        EXPECT_TRUE(settings->GetEnableLowFramerate());
        // The next case's screen reads this value when built. Left on, its click would turn the
        // setting off and the check above would fail.
        settings->SetEnableLowFramerate(false);
    }
}

TEST_F(SettingsTest, TogglesShowAndWriteTheirSettings)
{
    settings->SetEnableLowFramerate(true);
    (void)settings->SetInputEcho(true);
    {
        RecordingSettings screen;
        EXPECT_TRUE(screen.GetLowFramerateButton().getToggleState());
        EXPECT_TRUE(screen.GetInputEchoButton().getToggleState());
        EXPECT_FALSE(screen.GetLoggingButton().getToggleState());
        // Unlike a click, this changes only what the button shows, so the stored value stays true.
        screen.SetInputEchoButton(false);
        EXPECT_FALSE(screen.GetInputEchoButton().getToggleState());
        EXPECT_TRUE(settings->GetInputEcho()) << "the controller's own setting of the switch writes nothing";
    }

    // "Enable Logging" opens the log file in the data folder and closes it again.
    RecordingSettings screen;
    Click(screen.GetLoggingButton());
    EXPECT_TRUE(settings->GetEnableDebugLogging());
    Click(screen.GetLoggingButton());
    EXPECT_FALSE(settings->GetEnableDebugLogging());

    // Affects only screens built from here on; the one above keeps the program's variant.
    PluginKind plugin;
    RecordingSettings pluginScreen;
    Click(pluginScreen.GetFollowHostButton());
    EXPECT_TRUE(settings->GetFollowHostTimeline());
    Click(pluginScreen.GetFollowHostButton());
    EXPECT_FALSE(settings->GetFollowHostTimeline());
}

TEST_F(SettingsTest, SnapshotsInTheProgramAndThePlugin)
{
    {
        SettingsComponent screen;
        screen.setSize(320, 480);
        const auto image = CheckSnapshot(screen, "settings_portrait");
        // The caption reads in the accent colour on the dark teal background: its strokes are bright cyan.
        const auto caption = screen.GetInputEchoCaption().getBounds();
        // Text edges are blended with the background, so no fixed pixel is sure to have the full
        // colour. The maximum over the caption needs just one pixel with blue above 0x90 (144).
        int brightest = 0;
        for (int x = caption.getX(); x < caption.getRight(); ++x)
            for (int y = caption.getY(); y < caption.getBottom(); ++y)
                brightest = std::max(brightest, int(image.getPixelAt(x, y).getBlue()));
        EXPECT_GT(brightest, 0x90);
        // Resizes the same screen, so this snapshot also covers the change from portrait to
        // landscape on a live screen.
        screen.setSize(800, 369);
        CheckSnapshot(screen, "settings_landscape");
    }
    PluginKind plugin;
    SettingsComponent screen;
    screen.setSize(320, 480);
    CheckSnapshot(screen, "settings_plugin");
}

} // namespace
} // namespace nr::test
