/*
 * Checks the binding between a processor parameter and the slider or toggle button that shows it,
 * in both directions, with a fake parameter that logs what the widgets write. An edit in a widget
 * ends in SetValue; a change made elsewhere just stores the value and a flag, and reaches the
 * widgets when the test calls UpdateUI. Some writes arrive through the message loop, so tests pump
 * it before they judge the log, above all before they claim that nothing was written. Each
 * parameter is declared before the widgets bound to it, so that it outlives them.
 */
#include "GuiTestSupport.h"

#include "gui/look/ParameterSlider.h"
#include "interfaces/ResultCodes.h"

#include <algorithm>
#include <vector>

namespace nr::test
{
namespace
{

/** A parameter that records every write and tells its UI listeners on UpdateUI, the last added first,
    as the processors' parameters do. */
class FakeParameter : public IProcessorParameter
{
public:
    explicit FakeParameter(ParameterInfo parameterInfo, double initial) : info(std::move(parameterInfo)), value(initial)
    {
    }

    /** A change made elsewhere (another screen, a loaded idea): set with notification. */
    void SetElsewhere(double v)
    {
        // Stored as given and kept out of the write log; listeners hear of it at the next
        // UpdateUI.
        value = v;
        notified = true;
    }

    // The values passed to SetValue before clamping, so a test sees exactly what the widget sent.
    std::vector<double> writes;
    std::vector<UIListener*> listeners;

    void SetNormalizedValue(double, bool) override {}
    double GetNormalizedValue() const override { return 0.0; }
    void SetValue(double v, bool notify) override
    {
        writes.push_back(v);
        value = std::clamp(v, info.min, info.max);
        // A pending notification survives a later write made without one.
        notified = notified || notify;
    }
    double GetValue() const override { return value; }
    void UpdateAudioThread() override {}
    bool UpdateUI() override
    {
        if (!notified)
            return false;
        // Cleared before the listeners run: a listener that writes back with notification sets it
        // again, and the next UpdateUI reports that write. Clearing it afterwards would lose the
        // report.
        notified = false;
        // A copy, so a listener may add or remove listeners during its call without breaking the
        // loop.
        const auto toTell = listeners;
        for (auto l = toTell.rbegin(); l != toTell.rend(); ++l)
            (*l)->ParameterChanged(GetID(), value);
        return true;
    }
    bool NotifyAudioThread() override { return true; }
    ParameterInfo GetInfo() const override { return info; }
    ParameterID GetID() const override { return {}; }
    Result AddUIListener(UIListener* l) override
    {
        // Null and repeated listeners are ignored but still reported as success, so a listener is
        // told once per update.
        if (l != nullptr && std::find(listeners.begin(), listeners.end(), l) == listeners.end())
            listeners.push_back(l);
        return kResult_Success;
    }
    Result RemoveUIListener(UIListener* l) override
    {
        const auto it = std::find(listeners.begin(), listeners.end(), l);
        if (it != listeners.end())
            listeners.erase(it);
        return kResult_Success;
    }
    Result AddAudioThreadListener(AudioThreadListener*) override { return kResult_Success; }
    Result RemoveAudioThreadListener(AudioThreadListener*) override { return kResult_Success; }

private:
    ParameterInfo info;
    double value;
    bool notified = false;
};

ParameterInfo Volume()
{
    // Name, minimum, maximum, default and step; the first slider test reads the numbers back.
    return {"Volume", 0.0, 1.0, 0.5, 0.01};
}
ParameterInfo Mute()
{
    // A step as large as the range leaves two positions, 0 and 1.
    return {"Mute", 0.0, 1.0, 0.0, 1.0};
}

void DoubleClick(juce::Slider& slider)
{
    // The event is built by hand with a click count of 2 and given straight to the handler, with
    // no mouse-down or mouse-up before it.
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent event(juce::Desktop::getInstance().getMainMouseSource(), {5.0f, 5.0f}, {},
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &slider, &slider, now,
                                 {5.0f, 5.0f}, now, 2, false);
    slider.mouseDoubleClick(event);
}

TEST(ParameterSlider, BindShowsTheValueWithoutWritingAndDoubleClickWritesTheDefault)
{
    FakeParameter volume(Volume(), 0.8);
    ParameterSlider slider;
    slider.SetParameter(&volume);
    EXPECT_DOUBLE_EQ(slider.getValue(), 0.8);
    EXPECT_DOUBLE_EQ(slider.getMinimum(), 0.0);
    EXPECT_DOUBLE_EQ(slider.getMaximum(), 1.0);
    EXPECT_DOUBLE_EQ(slider.getInterval(), 0.01);
    EXPECT_EQ(volume.listeners, (std::vector<IProcessorParameter::UIListener*>{&slider}));
    // Binding might have posted a change; without pumping, the log would look empty while a write
    // was still on its way.
    PumpPending();
    EXPECT_TRUE(volume.writes.empty());

    DoubleClick(slider);
    EXPECT_DOUBLE_EQ(slider.getValue(), 0.5);
    ASSERT_EQ(volume.writes.size(), 1u);
    EXPECT_DOUBLE_EQ(volume.writes[0], 0.5);
    slider.SetParameter(nullptr);
}

TEST(ParameterSlider, ChangeElsewhereMovesTheSliderAndTheEchoSettles)
{
    FakeParameter volume(Volume(), 0.8);
    ParameterSlider slider;
    slider.SetParameter(&volume);

    volume.SetElsewhere(0.3);
    volume.UpdateUI();
    // The slider moves within UpdateUI itself, before any message is delivered.
    EXPECT_DOUBLE_EQ(slider.getValue(), 0.3);
    // The slider's asynchronous change writes the value back once ...
    ASSERT_TRUE(PumpUntil([&] { return !volume.writes.empty(); }));
    EXPECT_DOUBLE_EQ(volume.writes.back(), 0.3);
    // ... the parameter reports it once more, and the slider, already showing it, writes nothing further.
    volume.UpdateUI();
    // Gives a second echo the time to arrive; a count still at 1 shows that the exchange has
    // ended.
    PumpPending();
    EXPECT_EQ(volume.writes.size(), 1u);
    slider.SetParameter(nullptr);
}

TEST(ParameterSlider, RebindAndUnbind)
{
    FakeParameter a(Volume(), 0.2);
    // The value -0.5 lies outside the first parameter's range of 0 to 1, so the slider can show it
    // only if rebinding changes the range too.
    FakeParameter b({"Pan", -1.0, 1.0, 0.0, 0.1}, -0.5);
    ParameterSlider slider;
    slider.SetParameter(&a);
    slider.SetParameter(&b);
    EXPECT_TRUE(a.listeners.empty());
    EXPECT_DOUBLE_EQ(slider.getValue(), -0.5);

    // The first parameter has lost its listener, so its change must not reach the slider.
    a.SetElsewhere(0.9);
    a.UpdateUI();
    PumpPending();
    EXPECT_DOUBLE_EQ(slider.getValue(), -0.5);

    // Unbinding keeps range and value; the unbound slider still moves but writes nothing.
    slider.SetParameter(nullptr);
    EXPECT_TRUE(b.listeners.empty());
    EXPECT_DOUBLE_EQ(slider.getMinimum(), -1.0);
    EXPECT_DOUBLE_EQ(slider.getValue(), -0.5);
    // Synchronous notification delivers the change before setValue returns, so the log can be
    // checked without pumping.
    slider.setValue(0.4, juce::sendNotificationSync);
    EXPECT_TRUE(b.writes.empty());
}

TEST(ParameterWidgets, DestroyingABoundWidgetLeavesTheParameter)
{
    FakeParameter volume(Volume(), 0.8);
    FakeParameter mute(Mute(), 1.0);
    {
        // The widgets live in an inner block so that they are destroyed, still bound, while both
        // parameters remain.
        ParameterSlider slider;
        ParameterToggleButton button("Mute");
        slider.SetParameter(&volume);
        button.SetParameter(&mute);
        ASSERT_EQ(volume.listeners.size(), 1u);
        ASSERT_EQ(mute.listeners.size(), 1u);
    }
    EXPECT_TRUE(volume.listeners.empty());
    EXPECT_TRUE(mute.listeners.empty());
    // A later change finds no dead widget to call (the sanitizer would report one).
    volume.SetElsewhere(0.1);
    mute.SetElsewhere(0.0);
    volume.UpdateUI();
    mute.UpdateUI();
}

TEST(ParameterToggleButton, OnMeansAboveOneHalf)
{
    struct Case
    {
        double value;
        bool on;
    };
    // One half itself counts as off; 0.5001 is just over the limit.
    const Case cases[] = {{0.0, false}, {0.5, false}, {0.5001, true}, {1.0, true}};
    for (const auto& c : cases)
    {
        FakeParameter mute(Mute(), c.value);
        // Starts under another name, so finding "Mute" afterwards proves that binding took the
        // name from the parameter.
        ParameterToggleButton button("Unnamed");
        button.SetParameter(&mute);
        EXPECT_EQ(button.getToggleState(), c.on) << c.value;
        EXPECT_EQ(button.getName(), "Mute");
        EXPECT_TRUE(mute.writes.empty());

        // The same rule for a change made elsewhere.
        mute.SetElsewhere(1.0 - c.value);
        mute.UpdateUI();
        // The mirrored values cross the limit both ways: 0.0 becomes 1.0 and turns on, 0.5001
        // becomes 0.4999 and turns off, while 0.5 stays 0.5 and off.
        EXPECT_EQ(button.getToggleState(), 1.0 - c.value > 0.5) << c.value;
        button.SetParameter(nullptr);
    }
}

TEST(ParameterToggleButton, ClicksWriteExactlyOneAndZero)
{
    FakeParameter mute(Mute(), 0.0);
    ParameterToggleButton button("Mute");
    button.setClickingTogglesState(true);
    button.SetParameter(&mute);

    // triggerClick posts the click, so the write has to be waited for.
    button.triggerClick();
    ASSERT_TRUE(PumpUntil([&] { return mute.writes.size() == 1; }));
    EXPECT_EQ(mute.writes[0], 1.0);
    button.triggerClick();
    ASSERT_TRUE(PumpUntil([&] { return mute.writes.size() == 2; }));
    EXPECT_EQ(mute.writes[1], 0.0);

    // A change elsewhere toggles the button, which writes the new state back through its click.
    mute.SetElsewhere(1.0);
    mute.UpdateUI();
    EXPECT_TRUE(button.getToggleState());
    // Checked without pumping: this write happens inside UpdateUI, unlike that of a posted click.
    ASSERT_EQ(mute.writes.size(), 3u);
    EXPECT_EQ(mute.writes[2], 1.0);
    button.SetParameter(nullptr);

    // Unbound: it still toggles but writes nothing.
    button.triggerClick();
    PumpPending();
    EXPECT_EQ(mute.writes.size(), 3u);
    // The change elsewhere had left it on, so one unbound click turns it off.
    EXPECT_FALSE(button.getToggleState());
}

} // namespace
} // namespace nr::test
