#include "IdeaTestSupport.h"

#include "gui/idea/NRViewportComponent.h"
#include "gui/idea/ParameterCheckbox.h"
#include "gui/idea/ParameterComboBox.h"
#include "gui/idea/ViewportChild.h"

namespace
{

using nr::test::PanelParameter;

/** A panel whose snapshot is a counter of restores. */
class CountingPanel : public nr::ViewportChild
{
public:
    void RestoreSnapshot() override { ++restores; }
    int restores = 0;
};

struct ClosedLog : nr::ViewportChild::Listener
{
    ClosedLog(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
    void ViewportChildClosed(nr::ViewportChild*) override { log.push_back(name); }
    std::vector<std::string>& log;
    std::string name;
};

class EffectFrameTest : public ::testing::Test
{
protected:
    EffectFrameTest() { nr::test::Look(); }
};

TEST_F(EffectFrameTest, ComboShowsTheRoundedValueAsItsIdAndWritesMinimumPlusIndexTimesStep)
{
    PanelParameter note({0, 11, 0}, "Time Sig Note", 1.0, 4.0, 2.0, 1.0);
    nr::ParameterComboBox list("MetronomeCombo");
    for (int id = 1; id <= 4; ++id)
        list.addItem("item " + juce::String(id), id);
    list.SetParameter(&note);
    EXPECT_EQ(list.getSelectedId(), 2);
    EXPECT_EQ(list.getName(), "Time Sig Note");
    nr::test::PumpPending();
    EXPECT_TRUE(note.writes.empty()) << "binding writes nothing";

    // Parameter to list: rounded to nearest, halves to the even neighbour; no matching id shows nothing.
    const struct
    {
        double value;
        int id;
    } cases[] = {{2.0, 2}, {2.5, 2}, {3.5, 4}, {1.4, 1}, {0.5, 0}, {9.0, 0}};
    for (const auto& c : cases)
    {
        note.Change(c.value);
        EXPECT_EQ(list.getSelectedId(), c.id) << c.value;
    }

    // List to parameter: the third item of a minimum-1, step-1 parameter is 3.
    note.writes.clear();
    list.setSelectedItemIndex(2, juce::sendNotificationSync);
    EXPECT_EQ(note.writes, std::vector<double>{3.0});

    // Unbound, choices write nothing.
    list.SetParameter(nullptr);
    EXPECT_TRUE(note.listeners.empty());
    list.setSelectedItemIndex(0, juce::sendNotificationSync);
    EXPECT_EQ(note.writes, std::vector<double>{3.0});
}

TEST_F(EffectFrameTest, CheckboxTicksAboveOneHalfAndWritesOneOrZeroLikeTheToggleButton)
{
    struct ClickCount : juce::Button::Listener
    {
        void buttonClicked(juce::Button*) override { ++clicks; }
        int clicks = 0;
    } heard;
    PanelParameter on({0, 7, 0}, "MetronomeOn", 0.0, 1.0, 0.6, 1.0);
    nr::ParameterCheckbox box("MetronomeButton");
    box.addListener(&heard);
    box.SetParameter(&on);
    EXPECT_TRUE(box.getToggleState()) << "0.6 is above one half";
    EXPECT_EQ(box.getName(), "MetronomeOn");
    EXPECT_TRUE(on.writes.empty()) << "binding writes nothing";
    EXPECT_EQ(heard.clicks, 0);

    // A click writes exactly 0 or 1.
    box.triggerClick();
    ASSERT_TRUE(nr::test::PumpUntil([&] { return on.writes.size() == 1; }));
    EXPECT_EQ(on.writes.back(), 0.0);
    EXPECT_FALSE(box.getToggleState());

    // A change elsewhere ticks it at once, as a click: the value goes back and the listeners hear it; a change
    // that keeps the state does nothing.
    const int clicksBefore = heard.clicks;
    on.Change(0.5);
    EXPECT_FALSE(box.getToggleState());
    EXPECT_EQ(on.writes.size(), 1u);
    on.Change(0.75);
    EXPECT_TRUE(box.getToggleState());
    EXPECT_EQ(on.writes, (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(heard.clicks, clicksBefore + 1);

    // Unbound it is a plain tick box: it toggles, its listeners hear it, nothing is written.
    box.SetParameter(nullptr);
    EXPECT_TRUE(on.listeners.empty());
    box.triggerClick();
    ASSERT_TRUE(nr::test::PumpUntil([&] { return heard.clicks == clicksBefore + 2; }));
    EXPECT_FALSE(box.getToggleState());
    EXPECT_EQ(on.writes.size(), 2u);
    box.removeListener(&heard);
}

TEST_F(EffectFrameTest, ControlsLeaveTheirParametersWhenDestroyed)
{
    // In the plug-in the parameters outlive the editor: a dead control must not stay registered.
    PanelParameter p({0, 11, 0}, "Time Sig Note", 1.0, 4.0, 2.0, 1.0);
    {
        nr::ParameterComboBox list("MetronomeCombo");
        nr::ParameterCheckbox box("MetronomeButton");
        list.SetParameter(&p);
        box.SetParameter(&p);
        EXPECT_EQ(p.listeners.size(), 2u);
    }
    EXPECT_TRUE(p.listeners.empty());
}

TEST_F(EffectFrameTest, SaveAndCancelCloseThePanelFrameAndCompanionsAndTellListenersLastFirst)
{
    nr::NRViewportComponent frame;
    EXPECT_EQ(frame.getAlpha(), 0.0f) << "the frame starts transparent, so its first showing fades in";
    EXPECT_EQ(frame.GetViewport().getName(), "FX Viewport");
    CountingPanel panel;
    juce::Component companion;
    companion.setVisible(true);
    panel.SetViewport(&frame);
    panel.AddCompanion(&companion);
    std::vector<std::string> log;
    ClosedLog first(log, "first");
    ClosedLog second(log, "second");
    panel.addListener(&first);
    panel.addListener(&second);
    frame.setBounds(0, 0, 400, 300);
    frame.setVisible(true);
    frame.SetChild(&panel);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.getBounds(), juce::Rectangle<int>(0, 0, 400, 300));
    EXPECT_EQ(panel.GetSaveButton().getButtonText(), "Save");
    EXPECT_EQ(panel.GetCancelButton().getButtonText(), "Cancel");

    panel.GetSaveButton().triggerClick();
    nr::test::PumpPending();
    EXPECT_EQ(panel.restores, 0) << "Save keeps the edits";
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(frame.isVisible());
    EXPECT_FALSE(companion.isVisible());
    EXPECT_EQ(log, (std::vector<std::string>{"second", "first"}));

    frame.setVisible(true);
    frame.SetChild(&panel);
    panel.GetCancelButton().triggerClick();
    nr::test::PumpPending();
    EXPECT_EQ(panel.restores, 1);
    EXPECT_FALSE(panel.isVisible());
    frame.SetChild(nullptr);
}

} // namespace
