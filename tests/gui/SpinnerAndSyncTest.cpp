/*
 * Tests two animated controls, a spinner and a sync button, by calling their timer callbacks by
 * hand, so that angles depend on the number of ticks and not on elapsed time. Spokes are probed
 * with points computed by Polar. The sync button polls a fake cloud client whose answer the test
 * flips, which starts or stops a second timer that turns the icon. One last test runs the real
 * timers through the message loop.
 */
#include "GuiTestSupport.h"

#include "NullCloudSync.h"
#include "gui/look/LookResources.h"
#include "gui/look/SpinnerComponent.h"
#include "gui/look/SyncButton.h"
#include "interfaces/ICloudSyncController.h"

#include <cmath>

namespace nr::test
{
namespace
{

constexpr float kPi = juce::MathConstants<float>::pi;

/** The point at distance r from (cx, cy) in direction angle (0 = right, clockwise on screen). */
juce::Point<float> Polar(float cx, float cy, float r, float angle)
{
    return {cx + r * std::cos(angle), cy + r * std::sin(angle)};
}

TEST(SpinnerComponent, SpokesFillTheLowerHalfOfTheCentredSquare)
{
    struct Case
    {
        bool solid;
        float inner, outer; // distances of the spokes' ends from the centre (50, 25)
    };
    // The centred square in a 100 by 50 component has a half side of 25. Solid spokes run from
    // half of that to all of it, the others from a tenth to a fifth.
    const Case cases[] = {{false, 2.5f, 5.0f}, {true, 12.5f, 25.0f}};
    for (const auto& c : cases)
    {
        SpinnerComponent spinner;
        spinner.SetSolid(c.solid);
        spinner.setSize(100, 50);
        const auto& spokes = spinner.GetSpokes();
        const float middle = (c.inner + c.outer) / 2.0f;
        // Seven spokes 30 degrees apart, from right through down to left, each probed halfway
        // along its length.
        for (int k = 0; k <= 6; ++k)
            EXPECT_TRUE(spokes.contains(Polar(50.0f, 25.0f, middle, static_cast<float>(k) * kPi / 6.0f)))
                << c.solid << " spoke " << k;
        // Nothing in the upper half, nothing beyond the ends (the bars are 2 pixels thick).
        EXPECT_FALSE(spokes.contains(Polar(50.0f, 25.0f, middle, -kPi / 2.0f)));
        const auto bounds = spokes.getBounds();
        // The horizontal spokes reach half their thickness, 1 pixel, above the centre line; the
        // extra 0.01 absorbs float error. The bottom limit has no such pixel because the downward
        // spoke ends square at the outer distance.
        EXPECT_GE(bounds.getX(), 50.0f - c.outer - 1.01f);
        EXPECT_LE(bounds.getRight(), 50.0f + c.outer + 1.01f);
        EXPECT_GE(bounds.getY(), 25.0f - 1.01f);
        EXPECT_LE(bounds.getBottom(), 25.0f + c.outer + 0.01f);
        // The inner ends stay clear of the centre.
        EXPECT_FALSE(spokes.contains(Polar(50.0f, 25.0f, c.inner - 1.0f, kPi / 2.0f)));
    }
}

TEST(SpinnerComponent, TurnsFifteenDegreesATickOnlyWhileVisible)
{
    Look();
    SpinnerComponent spinner;
    spinner.SetSolid(true);
    spinner.setSize(100, 50);
    EXPECT_TRUE(spinner.isTimerRunning());
    EXPECT_EQ(spinner.getTimerInterval(), 33);

    spinner.timerCallback();
    spinner.timerCallback();
    const float turned = 2.0f * kPi / 12.0f;
    // Two ticks of 15 degrees move the fan to 30 through 210 degrees. There was a spoke at 30
    // degrees before turning too, so it is the empty place at 0 degrees that shows the movement.
    EXPECT_TRUE(spinner.GetSpokes().contains(Polar(50.0f, 25.0f, 18.75f, turned)));
    EXPECT_FALSE(spinner.GetSpokes().contains(Polar(50.0f, 25.0f, 18.75f, 0.0f)));

    spinner.setVisible(false);
    EXPECT_FALSE(spinner.isTimerRunning());
    spinner.setVisible(true);
    EXPECT_TRUE(spinner.isTimerRunning());
    spinner.timerCallback(); // carries on from where it stopped
    EXPECT_TRUE(spinner.GetSpokes().contains(Polar(50.0f, 25.0f, 18.75f, 3.0f * kPi / 12.0f)));

    SpinnerComponent plain;
    plain.setSize(120, 80);
    CheckSnapshot(plain, "spinner");
    CheckSnapshot(spinner, "spinner_solid");
}

// Stands in for the cloud client: a test sets the answer and can read how often, and for which
// idea, it was asked.
class FakeCloudSync : public test::NullCloudSync
{
public:
    bool syncing = false;
    int polls = 0;
    // A default-constructed juce::Uuid is random, not null, so finding null here later proves that
    // the button passed it.
    juce::Uuid askedFor;

    bool IsIdeaSyncing(const juce::Uuid& uuid) override
    {
        ++polls;
        askedFor = uuid;
        return syncing;
    }
};

TEST(SyncButton, ImagesAreEmbeddedAtTheirSize)
{
    for (const char* name : {"sync_normal_png", "sync_hover_png", "sync_on_png"})
    {
        const auto image = LoadResourceImage(name);
        // Stops at the first image that fails to load, as its size would mean nothing.
        ASSERT_TRUE(image.isValid()) << name;
        EXPECT_EQ(image.getWidth(), 110);
        EXPECT_EQ(image.getHeight(), 110);
    }
}

TEST(SyncButton, SpinsAndRefusesClicksWhileASyncRuns)
{
    Look();
    FakeCloudSync cloud;
    SyncButton button;
    EXPECT_EQ(button.getName(), "Sync Button");
    button.setSize(40, 40);
    EXPECT_FALSE(button.isTimerRunning(SyncButton::kPollTimer)); // nothing runs until it is shown

    // Without a client the poll does nothing.
    button.setVisible(true);
    EXPECT_EQ(button.getTimerInterval(SyncButton::kPollTimer), 500);
    // The fake already reports a sync, but the button has not been given it yet, so the poll must
    // leave the button idle and enabled.
    cloud.syncing = true;
    button.timerCallback(SyncButton::kPollTimer);
    EXPECT_FALSE(button.IsSpinning());
    EXPECT_TRUE(button.isEnabled());
    CheckSnapshot(button, "sync_idle");

    button.SetCloudSync(&cloud);
    button.timerCallback(SyncButton::kPollTimer);
    // Exactly one question: SetCloudSync does not ask by itself, the poll does.
    EXPECT_EQ(cloud.polls, 1);
    EXPECT_TRUE(cloud.askedFor.isNull()); // any idea
    EXPECT_TRUE(button.IsSpinning());
    EXPECT_FALSE(button.isEnabled());
    EXPECT_EQ(button.getTimerInterval(SyncButton::kSpinTimer), 33);

    for (int i = 0; i < 3; ++i)
        button.timerCallback(SyncButton::kSpinTimer);
    // Three ticks of 15 degrees make 45. The tolerance allows for the rounding that builds up when
    // steps are added.
    EXPECT_NEAR(button.GetAngle(), kPi / 4.0f, 1e-5f);
    // The hover state is forced because the button is disabled at this point; it is set back to
    // normal before the test goes on.
    button.setState(juce::Button::buttonOver);
    CheckSnapshot(button, "sync_spinning_hover");
    button.setState(juce::Button::buttonNormal);

    // Hidden: both timers stop but the spin is kept; shown again, it resumes disabled.
    button.setVisible(false);
    EXPECT_FALSE(button.isTimerRunning(SyncButton::kPollTimer));
    EXPECT_FALSE(button.isTimerRunning(SyncButton::kSpinTimer));
    button.setVisible(true);
    EXPECT_TRUE(button.isTimerRunning(SyncButton::kSpinTimer));
    EXPECT_FALSE(button.isEnabled());

    // The sync ends: the next poll stops the spin, uprights the icon and enables the button.
    cloud.syncing = false;
    button.timerCallback(SyncButton::kPollTimer);
    EXPECT_FALSE(button.IsSpinning());
    EXPECT_FALSE(button.isTimerRunning(SyncButton::kSpinTimer));
    // An exact comparison works because stopping sets the angle to zero instead of turning back
    // step by step.
    EXPECT_EQ(button.GetAngle(), 0.0f);
    EXPECT_TRUE(button.isEnabled());

    // A full turn comes back to the start.
    for (int i = 0; i < 100; ++i)
    {
        button.timerCallback(SyncButton::kSpinTimer);
        // At 15 degrees a tick a turn takes 24 ticks, so 100 calls amount to four turns and four
        // ticks. The angle has to wrap to stay below a full turn.
        EXPECT_GE(button.GetAngle(), 0.0f);
        EXPECT_LT(button.GetAngle(), 2.0f * kPi);
    }
}

TEST(SyncButton, RealTimersStartAndStopTheSpin)
{
    // Declared before the button, so it is destroyed after it and the pointer given to
    // SetCloudSync stays valid for the button's whole life.
    FakeCloudSync cloud;
    SyncButton button;
    button.SetCloudSync(&cloud);
    button.setSize(40, 40);
    button.setVisible(true);
    cloud.syncing = true;
    // Needs both timers: a poll to notice the sync and a spin tick to move the angle off zero.
    // With a poll every 500 ms, the limit of 3000 ms leaves room for several.
    EXPECT_TRUE(PumpUntil([&] { return button.IsSpinning() && button.GetAngle() > 0.0f; }, 3000));
    cloud.syncing = false;
    EXPECT_TRUE(PumpUntil([&] { return !button.IsSpinning(); }, 3000));
    // Read as soon as spinning is reported over, so the angle and the enabled state must change in
    // the same callback that ends the spin.
    EXPECT_EQ(button.GetAngle(), 0.0f);
    EXPECT_TRUE(button.isEnabled());
}

} // namespace
} // namespace nr::test
