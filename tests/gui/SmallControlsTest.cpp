/*
 * Checks the geometry, colours and notification order of small JUCE controls by driving them
 * directly and comparing the results with worked-out numbers. Callbacks such as clicked(),
 * buttonClicked() and focusGained() are called by hand, so no mouse, window focus or browser is
 * needed. Recorder classes write into vectors owned by the tests, which then read both what was
 * reported and in which order. Where appearance matters, a control is also sized and passed to
 * CheckSnapshot under a fixed name.
 */
#include "GuiTestSupport.h"

#include "gui/look/BlurbComponent.h"
#include "gui/look/CancelButton.h"
#include "gui/look/FlyOutButton.h"
#include "gui/look/LozengeButton.h"
#include "gui/look/SimpleColorPicker.h"
#include "gui/look/TextEditorEx.h"

#include <vector>

namespace nr::test
{
namespace
{

/** Records what the link would open instead of starting a browser. */
class RecordingBlurbButton : public BlurbButton
{
public:
    // The list is held by reference, so the owner of the vector must keep it alive for as long as
    // the button can be clicked.
    RecordingBlurbButton(const juce::String& text, const juce::URL& url, std::vector<juce::String>& opened)
        : BlurbButton(text, url), openedLinks(opened)
    {
    }
    // Button::clicked() is not public in JUCE; this forwards to it, so a test runs the button's
    // real click handling without a mouse event.
    void Click() { clicked(); }

protected:
    // Replacing just this last step leaves whatever BlurbButton decides before it under test. An
    // address therefore reaches the list only if the click handling let it through. Passing false
    // leaves GET parameters out of the recorded string.
    void OpenInBrowser(const juce::URL& url) override { openedLinks.push_back(url.toString(false)); }

private:
    std::vector<juce::String>& openedLinks;
};

// Swaps in the recording button through the factory method, so the blurb still creates, places and
// drops its link button by its own logic.
class RecordingBlurb : public BlurbComponent
{
public:
    // Shared by the buttons this blurb creates, so it keeps its entries when one link button is
    // replaced by another.
    std::vector<juce::String> opened;

protected:
    std::unique_ptr<BlurbButton> CreateLinkButton(const juce::String& text, const juce::URL& url) override
    {
        return std::make_unique<RecordingBlurbButton>(text, url, opened);
    }
};

TEST(BlurbComponent, BoundsCoverTheAreaAndTheAnchor)
{
    Look();
    juce::Component parent;
    parent.setSize(400, 300);
    RecordingBlurb blurb;
    parent.addChildComponent(blurb);

    // The anchor above the area: the top is the anchor's y, the height covers both, plus 1.
    blurb.Show({50, 100, 120, 40}, {80.0f, 60.0f}, &parent, "Tap to record");
    // The area spans y 100 to 140 and the anchor is at y 60, so the height is 140 - 60 + 1 = 81.
    // The anchor's x of 80 already lies within 50 to 170, so the width is just 120 + 1.
    EXPECT_EQ(blurb.getBounds(), juce::Rectangle<int>(50, 60, 121, 81));
    // Local coordinates, relative to the new top left corner (50, 60): the area starts at y 100 -
    // 60 = 40, and the anchor becomes (80 - 50, 60 - 60).
    EXPECT_EQ(blurb.GetBubbleArea(), juce::Rectangle<int>(0, 40, 120, 40));
    EXPECT_EQ(blurb.GetAnchor(), juce::Point<float>(30.0f, 0.0f));
    EXPECT_EQ(blurb.GetLinkButton(), nullptr);

    // A link adds a 20-pixel strip under the text; showing without a link drops it again.
    blurb.ShowWithLink({50, 100, 120, 40}, {80.0f, 60.0f}, &parent, "Synced", "More", "https://example.invalid/");
    EXPECT_EQ(blurb.getBounds(), juce::Rectangle<int>(50, 60, 121, 101));
    ASSERT_NE(blurb.GetLinkButton(), nullptr);
    // The strip starts where the bubble area ends, at 40 + 40 = 80, which takes the total height
    // from 81 to 101.
    EXPECT_EQ(blurb.GetLinkButton()->getBounds(), juce::Rectangle<int>(0, 80, 120, 20));
    CheckSnapshot(blurb, "blurb_link");

    blurb.Show({50, 100, 120, 40}, {80.0f, 60.0f}, &parent, "Tap to record");
    EXPECT_EQ(blurb.GetLinkButton(), nullptr);
    // Checks that the old button has left the component tree as well, not merely that the getter
    // returns null.
    EXPECT_EQ(blurb.getNumChildComponents(), 0);
    EXPECT_EQ(blurb.getBounds(), juce::Rectangle<int>(50, 60, 121, 81));
    CheckSnapshot(blurb, "blurb");
}

TEST(BlurbComponent, LinkOpensOnlyHttpsAddresses)
{
    struct Case
    {
        const char* address;
        bool opened;
    };
    // The upper-case entry requires the scheme comparison to ignore case. The others cover a
    // different scheme, a plain path and an empty address.
    const Case cases[] = {
        {"https://example.invalid/help", true},
        {"HTTPS://example.invalid/help", true},
        {"http://example.invalid/help", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"/usr/bin/xterm", false},
        {"", false},
    };
    juce::Component parent;
    parent.setSize(300, 200);
    for (const auto& c : cases)
    {
        // A new blurb for each case starts with an empty list, so the count below belongs to this
        // address alone.
        RecordingBlurb blurb;
        parent.addChildComponent(blurb);
        blurb.ShowWithLink({10, 10, 100, 30}, {5.0f, 5.0f}, &parent, "Hint", "Link", c.address);
        // A refused address still gets a link button; the refusal shows only when it is clicked.
        ASSERT_NE(blurb.GetLinkButton(), nullptr);
        // The cast holds because CreateLinkButton above returns no other type.
        static_cast<RecordingBlurbButton*>(blurb.GetLinkButton())->Click();
        EXPECT_EQ(blurb.opened.size(), c.opened ? 1u : 0u) << c.address;
        parent.removeChildComponent(&blurb);
    }
}

TEST(CancelButton, CrossLightensWhileHoveredOrPressed)
{
    EXPECT_EQ(CancelButton::CrossColour(false, false).getARGB(), 0xff00bbccu);
    // Fractions are cut off, not rounded: for green, 255 - 68 * 2 / 3 is 209.67 and gives 209, or
    // 0xd1. In the pressed case below, blue is 255 - 51 * 5 / 9 = 226.67 and gives 226, or 0xe2.
    EXPECT_EQ(CancelButton::CrossColour(true, false).getARGB(), 0xff55d1ddu); // 255 - (255 - b) * 2 / 3
    EXPECT_EQ(CancelButton::CrossColour(true, true).getARGB(), 0xff55d1ddu);  // hover wins
    EXPECT_EQ(CancelButton::CrossColour(false, true).getARGB(), 0xff71d9e2u); // 255 - (255 - b) * 5 / 9

    Look();
    CancelButton button("Close");
    button.setSize(40, 40);
    const auto image = CheckSnapshot(button, "cancel");
    EXPECT_GT(image.getPixelAt(20, 20).getAlpha(), 0x40); // the crossing
    EXPECT_EQ(image.getPixelAt(5, 5).getAlpha(), 0);      // inset 10: nothing at the corner
}

// Gives each test a 40 by 40 button at (100, 100) with four registered children. The children
// belong to the fixture and are siblings of the button under one parent, so their bounds and the
// button's share one coordinate system.
class FlyOutTest : public ::testing::Test
{
protected:
    FlyOutTest()
    {
        parent.setSize(300, 300);
        parent.addAndMakeVisible(button);
        button.setClickingTogglesState(true);
        for (auto& child : children)
        {
            parent.addAndMakeVisible(child);
            button.AddChild(&child);
        }
        button.setBounds(100, 100, 40, 40);
    }

    // Sets the mode and the toggle state before the layout, which depends on both. The toggle
    // sends no notification, so the explicit LayoutFlyOut call is what the tests exercise, and
    // they read the bounds straight after it.
    void Expand(int mode)
    {
        button.SetLayoutMode(mode);
        button.setToggleState(true, juce::dontSendNotification);
        button.LayoutFlyOut(false);
    }

    juce::Component parent;
    FlyOutButton button{"Options"};
    juce::Component children[4];
};

TEST_F(FlyOutTest, ExpandsOnACircleAroundTheButton)
{
    Expand(0);
    EXPECT_FLOAT_EQ(button.GetRadius(), 44.0f);
    // The children sit a quarter turn apart, beginning below the button and going on to the right,
    // above and left. Each is offset by the radius: 100 + 44 = 144 and 100 - 44 = 56.
    const juce::Rectangle<int> expected[] = {
        {100, 144, 40, 40}, {144, 100, 40, 40}, {100, 56, 40, 40}, {56, 100, 40, 40}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(children[i].getBounds(), expected[i]) << i;
        EXPECT_TRUE(children[i].isEnabled());
    }

    Expand(1);
    // Mode 1 puts the first child on the diagonal: 44 * cos(45 degrees) is about 31.1, so both
    // coordinates become 131.
    EXPECT_EQ(children[0].getBounds(), juce::Rectangle<int>(131, 131, 40, 40));

    // Moving the expanded button takes the children along.
    button.setTopLeftPosition(150, 100);
    // No layout call comes in between, so the move itself must reposition the children: 131 + 50 =
    // 181.
    EXPECT_EQ(children[0].getBounds(), juce::Rectangle<int>(181, 131, 40, 40));
}

TEST_F(FlyOutTest, CollapseHidesAndDisablesAndExpandDoesNotShow)
{
    Expand(0);
    button.setToggleState(false, juce::dontSendNotification);
    button.LayoutFlyOut(false);
    for (auto& child : children)
    {
        // Collapsed children lie exactly on the button, beneath which they are also hidden and
        // disabled.
        EXPECT_EQ(child.getBounds(), button.getBounds());
        EXPECT_FALSE(child.isVisible());
        EXPECT_FALSE(child.isEnabled());
    }
    Expand(0);
    for (auto& child : children)
    {
        EXPECT_TRUE(child.isEnabled());
        // Expanding restores the enabled state and leaves visibility alone, so code that wants the
        // children seen again after a collapse has to show them itself.
        EXPECT_FALSE(child.isVisible());
    }
}

TEST(LozengeButton, OutlineFollowsHeightAndEndStyle)
{
    LozengeButton flat("Flat");
    flat.setSize(100, 4);
    const auto line = flat.GetOutline().getBounds();
    EXPECT_EQ(line, juce::Rectangle<float>(2.0f, 2.0f, 96.0f, 0.0f));

    LozengeButton square("Square");
    square.SetEndStyle(LozengeButton::kBothSquare);
    square.setSize(100, 20);
    EXPECT_EQ(square.GetOutline().getBounds(), juce::Rectangle<float>(2.0f, 2.0f, 96.0f, 16.0f));

    // A half-circle end on the 16-pixel-high outline has its centre at (10, 10) and radius 8. The
    // point (3, 3) tested below is about 9.9 away from it, so it falls outside, while a square end
    // contains it.
    LozengeButton round("Round");
    round.setSize(100, 20);
    const auto rounded = round.GetOutline().getBounds(); // arcs are sampled: within a hundredth
    EXPECT_NEAR(rounded.getX(), 2.0f, 0.01f);
    EXPECT_NEAR(rounded.getRight(), 98.0f, 0.01f);
    EXPECT_NEAR(rounded.getY(), 2.0f, 0.01f);
    EXPECT_NEAR(rounded.getBottom(), 18.0f, 0.01f);
    // Round ends: the corners of the box are outside the outline.
    EXPECT_FALSE(round.GetOutline().contains(3.0f, 3.0f));
    EXPECT_TRUE(square.GetOutline().contains(3.0f, 3.0f));
}

TEST(LozengeButton, ColourByStateAndWarning)
{
    struct Case
    {
        bool enabled, down, over, warning;
        juce::uint32 argb;
    };
    // The rows fix the precedence: disabled beats pressed and hovered and halves the alpha,
    // pressed beats hovered and gives the same grey with or without a warning, and hovering
    // lightens the normal or warning colour.
    const Case cases[] = {
        {false, true, true, false, 0x7f00bbcc},  {false, false, false, true, 0x7fef0600},
        {true, true, true, false, 0xffcccccc},   {true, true, false, true, 0xffcccccc},
        {true, false, true, false, 0xff94d2d8},  {true, false, true, true, 0xffff4e46},
        {true, false, false, false, 0xff00bbcc}, {true, false, false, true, 0xffef0600},
    };
    for (const auto& c : cases)
    {
        LozengeButton button("Sign in");
        button.setEnabled(c.enabled);
        button.SetWarning(c.warning);
        // CurrentColour takes hover before pressed, the reverse of the order of the fields in
        // Case.
        EXPECT_EQ(button.CurrentColour(c.over, c.down).getARGB(), c.argb) << c.enabled << c.down << c.over << c.warning;
    }

    Look();
    juce::Component row;
    row.setSize(330, 40);
    LozengeButton normal("Sign in"), warning("Delete"), disabled("Later");
    warning.SetWarning(true);
    warning.SetEndStyle(LozengeButton::kLeftSquare);
    disabled.setEnabled(false);
    disabled.SetEndStyle(LozengeButton::kBothSquare);
    row.addAndMakeVisible(normal);
    row.addAndMakeVisible(warning);
    row.addAndMakeVisible(disabled);
    normal.setBounds(5, 5, 100, 30);
    warning.setBounds(115, 5, 100, 30);
    disabled.setBounds(225, 5, 100, 30);
    CheckSnapshot(row, "lozenge");
}

// Logs its own address with the colour, so one shared list shows the order in which several
// listeners were called.
class ColourRecorder : public SimpleColorPicker::Listener
{
public:
    ColourRecorder(std::vector<std::pair<ColourRecorder*, juce::Colour>>& log) : calls(log) {}
    void ColourPicked(juce::Colour colour) override { calls.emplace_back(this, colour); }

private:
    std::vector<std::pair<ColourRecorder*, juce::Colour>>& calls;
};

std::vector<juce::Colour> NineColours()
{
    std::vector<juce::Colour> colours;
    // Hues are 40 degrees apart and stop at 8/9, because a hue of 1 would wrap round to the first
    // colour. All nine differ, so a reported colour identifies its swatch.
    for (int i = 0; i < 9; ++i)
        colours.push_back(juce::Colour::fromHSV(static_cast<float>(i) / 9.0f, 0.8f, 0.9f, 1.0f));
    return colours;
}

TEST(SimpleColorPicker, NineSwatchesInThreeRows)
{
    Look();
    SimpleColorPicker picker(NineColours());
    // Three swatches of 50, two gaps of 5 and a margin of 8 on either side make 176.
    EXPECT_EQ(picker.getWidth(), 176);
    EXPECT_EQ(picker.getHeight(), 176);
    ASSERT_EQ(picker.GetNumSwatches(), 9);
    const int xs[] = {8, 63, 118};
    for (int k = 0; k < 9; ++k)
    {
        EXPECT_EQ(picker.GetSwatch(k)->getName(), "Color " + juce::String(k));
        // Columns come from k % 3 and rows from k / 3: swatch 5 is in column 2, row 1, at (118,
        // 63).
        EXPECT_EQ(picker.GetSwatch(k)->getBounds(), juce::Rectangle<int>(xs[k % 3], 8 + 55 * (k / 3), 50, 50)) << k;
    }
    SimpleColorPicker six(std::vector<juce::Colour>(6, juce::Colours::red));
    // Six colours need two rows, so the height is 8 + 50 + 5 + 50 + 8 = 121.
    EXPECT_EQ(six.getHeight(), 121);
    CheckSnapshot(picker, "color_picker");
}

TEST(SimpleColorPicker, ClickTellsListenersLastAddedFirst)
{
    const auto colours = NineColours();
    SimpleColorPicker picker(colours);
    std::vector<std::pair<ColourRecorder*, juce::Colour>> calls;
    ColourRecorder first(calls), second(calls);
    picker.AddListener(&first);
    picker.AddListener(&second);
    picker.AddListener(&first); // already there: ignored

    picker.buttonClicked(picker.GetSwatch(4));
    ASSERT_EQ(calls.size(), 2u);
    // Adding the first listener again must not move it to the end of the list either, or it would
    // be called before the second.
    EXPECT_EQ(calls[0].first, &second);
    EXPECT_EQ(calls[1].first, &first);
    EXPECT_EQ(calls[0].second, colours[4]);

    calls.clear();
    juce::TextButton stranger("Other");
    // A button that is not one of the swatches has no colour to report, so no listener may hear of
    // it.
    picker.buttonClicked(&stranger);
    EXPECT_TRUE(calls.empty());
}

TEST(TextEditorEx, FocusGainTellsListenersLastAddedFirst)
{
    struct Recorder : TextEditorEx::ListenerEx
    {
        std::vector<Recorder*>* log = nullptr;
        TextEditorEx* editor = nullptr;
        void TextEditorFocusGained(TextEditorEx* e) override
        {
            editor = e;
            log->push_back(this);
        }
    };
    std::vector<Recorder*> log;
    Recorder a, b;
    // The log pointer starts as null and is dereferenced in the callback, so it has to be set
    // before any focus event.
    a.log = b.log = &log;
    TextEditorEx editor("Name");
    editor.AddListenerEx(&a);
    editor.AddListenerEx(&b);
    editor.AddListenerEx(&a);
    editor.focusGained(juce::Component::focusChangedDirectly);
    EXPECT_EQ(log, (std::vector<Recorder*>{&b, &a}));
    EXPECT_EQ(a.editor, &editor);
}

} // namespace
} // namespace nr::test
