/*
 * Checks what QuillonLookAndFeel gives JUCE's stock controls: colours, typefaces, slider
 * measurements, combo box labels and the painted result. Measurements are asked of the look
 * directly, while painting tests render off screen and then probe pixels, compare the picture with
 * a stored reference, or both. Rendering tests depend on the shared look being the default before
 * their components are made, whereas the colour and typeface queries use a look of their own. A
 * deliberate change to the drawing therefore needs both the probed coordinates and the reference
 * pictures looked at again.
 */
#include "GuiTestSupport.h"

#include "gui/look/QuillonLookAndFeel.h"

namespace nr::test
{
namespace
{

TEST(QuillonLookAndFeel, SetsTheColourTable)
{
    // A JUCE colour id and the full ARGB value expected for it. Alpha is part of the comparison:
    // 0x00001e23 is fully transparent, yet its red, green and blue must match as well.
    struct Case
    {
        int id;
        juce::uint32 argb;
    };
    const Case cases[] = {
        {juce::TextButton::buttonColourId, 0xff00bbcc},
        {juce::TextButton::textColourOffId, 0xff00bbcc},
        {juce::TextButton::buttonOnColourId, 0xffef0600},
        {juce::TextButton::textColourOnId, 0xffef0600},
        {juce::TextEditor::backgroundColourId, 0xc91c1c1c},
        {juce::TextEditor::textColourId, 0xff00bbcc},
        {juce::TextEditor::highlightedTextColourId, 0xff55d1dd},
        {juce::TextEditor::outlineColourId, 0xff00bbcc},
        {juce::TextEditor::focusedOutlineColourId, 0xff00bbcc},
        {juce::Label::textColourId, 0xff00bbcc},
        {juce::Label::textWhenEditingColourId, 0xff00bbcc},
        {juce::ComboBox::backgroundColourId, 0x00001e23},
        {juce::ComboBox::textColourId, 0xff00bbcc},
        {juce::ComboBox::outlineColourId, 0xff00bbcc},
        {juce::ComboBox::buttonColourId, 0xff00bbcc},
        {juce::ComboBox::arrowColourId, 0xff00bbcc},
        {juce::Slider::backgroundColourId, 0x00001e23},
        {juce::Slider::thumbColourId, 0xff00bbcc},
        {juce::Slider::trackColourId, 0x6600656e},
        {juce::Slider::rotarySliderFillColourId, 0xff00bbcc},
        {juce::Slider::rotarySliderOutlineColourId, 0xff001e23},
        {juce::Slider::textBoxTextColourId, 0xff00bbcc},
        {juce::Slider::textBoxBackgroundColourId, 0x00001e23},
        {juce::Slider::textBoxHighlightColourId, 0xff00bbcc},
        {juce::Slider::textBoxOutlineColourId, 0xff00bbcc},
        {juce::ListBox::backgroundColourId, 0xff001e23},
        {juce::ListBox::outlineColourId, 0xff00bbcc},
        {juce::ListBox::textColourId, 0xff00bbcc},
        {juce::PopupMenu::backgroundColourId, 0xff0a0f10},
        {juce::PopupMenu::textColourId, 0xff969696},
        {juce::PopupMenu::highlightedBackgroundColourId, 0xff053d42},
        {juce::PopupMenu::highlightedTextColourId, 0xff00bbcc},
        {juce::ScrollBar::backgroundColourId, 0xff053d42},
        {juce::ScrollBar::thumbColourId, 0xff00bbcc},
        {juce::ScrollBar::trackColourId, 0xff053d42},
    };
    // A look of its own: findColour is asked of the object directly, so it need not be the
    // default.
    QuillonLookAndFeel look;
    for (const auto& c : cases)
        EXPECT_EQ(look.findColour(c.id).getARGB(), c.argb) << std::hex << c.id;
}

/** The pixels of a text drawn in black on white with the default look's font: how many are dark, and the image. */
juce::Image DrawText(const juce::String& text, const juce::Font& font)
{
    // An opaque white ground makes brightness a measure of the ink. The baseline at y = 30 leaves
    // room for descenders in the 40 rows.
    juce::Image image(juce::Image::RGB, 200, 40, true);
    juce::Graphics g(image);
    g.fillAll(juce::Colours::white);
    g.setColour(juce::Colours::black);
    g.setFont(font);
    g.drawSingleLineText(text, 4, 30);
    return image;
}

// Counts pixels darker than half brightness. Strokes thinner than a pixel blend into light grey
// and mostly escape the count, which widens the gap between a thin and a bold face.
int DarkPixels(const juce::Image& image)
{
    int dark = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            dark += image.getPixelAt(x, y).getBrightness() < 0.5f ? 1 : 0;
    return dark;
}

TEST(QuillonLookAndFeel, EmbedsOneTypefaceForEveryFontItsBoldFaceForBoldAndDecodesTheKnobFrames)
{
    QuillonLookAndFeel look;
    ASSERT_TRUE(look.HasEmbeddedTypeface());
    // Family, height and italic all vary between the first two requests, yet both must return the
    // very same typeface object. Bold is the one property here that selects another.
    const auto plain = look.getTypefaceForFont(juce::Font("Arial", 12.0f, juce::Font::plain));
    const auto other = look.getTypefaceForFont(juce::Font("Courier", 30.0f, juce::Font::italic));
    const auto bold = look.getTypefaceForFont(juce::Font("Courier", 30.0f, juce::Font::bold));
    EXPECT_EQ(plain.get(), other.get());
    ASSERT_NE(bold.get(), nullptr);
    EXPECT_NE(plain.get(), bold.get());
    EXPECT_EQ(plain->getName(), bold->getName()) << "the same family";

    // Drawn, a bold heading carries clearly more ink than the plain one (the thin face's strokes are hairlines).
    (void)Look();
    // DrawText's fonts get their typeface from the default look, not from the local one above, so
    // the shared look has to be in place by now.
    const int plainInk = DarkPixels(DrawText("About Norvane", juce::Font(24.0f)));
    const int boldInk = DarkPixels(DrawText("About Norvane", juce::Font(24.0f, juce::Font::bold)));
    // Asking for double the ink, not just more, keeps small differences in rasterising from
    // deciding the result.
    EXPECT_GT(boldInk, 2 * plainInk) << plainInk << " " << boldInk;

    for (const auto* frame : {&look.GetUnipolarFrame(), &look.GetBipolarFrame()})
    {
        // Stops here if a frame failed to decode, since an invalid image has no size worth
        // comparing.
        ASSERT_TRUE(frame->isValid());
        EXPECT_EQ(frame->getWidth(), 170);
        EXPECT_EQ(frame->getHeight(), 170);
    }
}

TEST(QuillonLookAndFeel, ThumbRadiusFollowsNameAndStyle)
{
    struct Case
    {
        const char* name;
        juce::Slider::SliderStyle style;
        int width, height;
        int radius;
    };
    // The transport radius scales with height: 15 at 52 high, and 15 * 20 / 52 = 5.77 cut to 5 at
    // 20 high. Other horizontal sliders get 0. The remaining cases agree with half the smaller
    // side, at most 7, plus 2: 30 x 200 gives 7 + 2 = 9 and 40 x 12 gives 6 + 2 = 8.
    const Case cases[] = {
        {"Transport Slider", juce::Slider::LinearHorizontal, 300, 52, 15},
        {"Transport Slider", juce::Slider::LinearHorizontal, 300, 20, 5}, // 300 / 52 truncated
        {"transport slider", juce::Slider::LinearHorizontal, 300, 52, 0}, // names are case-sensitive
        {"Volume", juce::Slider::LinearHorizontal, 300, 52, 0},
        {"Volume", juce::Slider::LinearVertical, 30, 200, 9},
        {"Volume", juce::Slider::LinearVertical, 9, 200, 6}, // 9 / 2 = 4, + 2
        {"Volume", juce::Slider::Rotary, 40, 12, 8},
    };
    auto& look = Look();
    for (const auto& c : cases)
    {
        juce::Slider slider(c.style, juce::Slider::NoTextBox);
        // The name is part of the rule under test, so it is set before the radius is asked for.
        slider.setName(c.name);
        slider.setSize(c.width, c.height);
        EXPECT_EQ(look.getSliderThumbRadius(slider), c.radius) << c.name << " " << c.width << "x" << c.height;
    }
}

TEST(QuillonLookAndFeel, SliderLayouts)
{
    auto& look = Look();
    {
        juce::Slider slider(juce::Slider::IncDecButtons, juce::Slider::TextBoxLeft);
        slider.setSize(100, 30);
        auto layout = look.getSliderLayout(slider);
        // The buttons take 35 % of the width but at most 32: of 100 that would be 35, so they get
        // 32 at the right edge and the text box keeps the other 68.
        EXPECT_EQ(layout.sliderBounds, juce::Rectangle<int>(68, 0, 32, 30));
        EXPECT_EQ(layout.textBoxBounds, juce::Rectangle<int>(0, 0, 68, 30));
        slider.setSize(40, 30); // 35 % of the width is less than 32
        layout = look.getSliderLayout(slider);
        // 35 % of 40 is 14, so the buttons start at 40 - 14 = 26.
        EXPECT_EQ(layout.sliderBounds, juce::Rectangle<int>(26, 0, 14, 30));
    }
    {
        juce::Slider slider(juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft);
        slider.setSize(100, 20);
        const auto layout = look.getSliderLayout(slider);
        // A margin of 3 on each side leaves 100 - 6 = 94 by 20 - 6 = 14. The text box the slider
        // asks for gets no room.
        EXPECT_EQ(layout.sliderBounds, juce::Rectangle<int>(3, 3, 94, 14));
        EXPECT_TRUE(layout.textBoxBounds.isEmpty());
        slider.setSize(4, 4);
        // 4 - 6 would be negative; the size stops at 0 instead.
        EXPECT_EQ(look.getSliderLayout(slider).sliderBounds, juce::Rectangle<int>(3, 3, 0, 0));
    }
    {
        // The transport slider keeps the base class's layout, text box included.
        juce::Slider slider(juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft);
        slider.setName("Transport Slider");
        slider.setSize(200, 30);
        EXPECT_FALSE(look.getSliderLayout(slider).textBoxBounds.isEmpty());
    }
}

// Returns the first label among the direct children, or null. A combo box holds its text in such a
// child, which the look creates, so the label's type shows which kind the look chose.
juce::Label* FindLabel(juce::Component& parent)
{
    for (auto* child : parent.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            return label;
    return nullptr;
}

TEST(QuillonLookAndFeel, OnlyTheTagEditorIdGetsTheFiftyCharacterLabel)
{
    Look();
    juce::ComboBox byId;
    byId.setComponentID("TagEditor");
    // The box already got a label when it was constructed, before it had this id. The change
    // message makes it ask the look for a new one, now with the id set.
    byId.sendLookAndFeelChange();
    juce::ComboBox byName("TagEditor");
    byName.sendLookAndFeelChange();

    EXPECT_NE(dynamic_cast<LimitLabel*>(FindLabel(byId)), nullptr);
    // Without this check the next line would also pass for a box with no label at all, because
    // casting null gives null.
    ASSERT_NE(FindLabel(byName), nullptr);
    EXPECT_EQ(dynamic_cast<LimitLabel*>(FindLabel(byName)), nullptr);

    // Makes the protected factory method callable from the test, so an editor can be had without
    // showing the label.
    struct OpenLimitLabel : LimitLabel
    {
        using LimitLabel::createEditorComponent;
    } label;
    // The factory hands over a new editor that nothing else owns here, so the test deletes it.
    const std::unique_ptr<juce::TextEditor> editor(label.createEditorComponent());
    ASSERT_NE(editor, nullptr);
    // Fills the editor exactly to the limit, 49 + 1 = 50. The differing last character would
    // reveal it if a further insertion replaced the end instead of being refused.
    editor->insertTextAtCaret(juce::String::repeatedString("x", 49) + "y");
    EXPECT_EQ(editor->getText().length(), 50);
    editor->insertTextAtCaret("z"); // the 51st character is refused
    EXPECT_EQ(editor->getText(), juce::String::repeatedString("x", 49) + "y");
}

// True when no pixel has any alpha at all, so even the faintest antialiased edge counts as drawn.
bool IsTransparent(const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getAlpha() != 0)
                return false;
    return true;
}

TEST(QuillonLookAndFeel, RotarySliderUnderEightPixelsIsNotDrawn)
{
    Look(); // before any component exists: they pick up the default look-and-feel when made
    // One size is too narrow, one too low, and the last sits exactly on the limit of 8, where the
    // knob must appear.
    for (const auto& size : {juce::Point<int>(7, 40), juce::Point<int>(40, 7), juce::Point<int>(8, 40)})
    {
        juce::Slider knob(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        knob.setSize(size.x, size.y);
        // The picture is saved for viewing but not compared with a reference; the check below
        // needs just its alpha.
        const auto image = Snapshot(knob, "knob_" + std::to_string(size.x) + "x" + std::to_string(size.y));
        EXPECT_EQ(IsTransparent(image), size.x < 8 || size.y < 8) << size.x << "x" << size.y;
    }
}

TEST(QuillonLookAndFeel, DisabledComboBoxStaysAtHalfAlpha)
{
    Look(); // before any component exists: they pick up the default look-and-feel when made
    juce::ComboBox box;
    box.addItem("Rock", 1);
    box.setSelectedId(1, juce::dontSendNotification);
    box.setSize(120, 25);
    box.setEnabled(false);
    const auto image = CheckSnapshot(box, "combo_disabled");
    // Outline, arrow and text are drawn at alpha 0x7f; only where two strokes cross does it add up.
    int halfAlpha = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            // Two strokes at 0x7f on top of each other give about 1 - 0.5 * 0.5 = 0.75, or 0xbf,
            // just under the bound of 0xc0. A stroke at full alpha would exceed it.
            const int alpha = image.getPixelAt(x, y).getAlpha();
            EXPECT_LT(alpha, 0xc0) << x << "," << y;
            halfAlpha += std::abs(alpha - 0x7f) <= 2 ? 1 : 0;
        }
    // A blank picture would pass the upper bound too, so a fair number of half-transparent pixels
    // must really be there.
    EXPECT_GT(halfAlpha, 20);
}

TEST(QuillonLookAndFeel, LinearSliderTrackFills)
{
    Look(); // before any component exists: they pick up the default look-and-feel when made
    // A 100 x 20 horizontal slider: the track runs from x = 3 to 97 and the centre is x = 50.
    struct Case
    {
        const char* name;
        double value;
        int filledX; // inside the fill
        int emptyX;  // outside it
    };
    // The thumb lies at 3 + value * 94: 0.2 gives about 22, so the fill covers 22 to 50, and 0.8
    // gives about 78, so it covers 50 to 78. At 0.5 the ordinary slider fills 3 to 50. The probes
    // stay well away from these ends.
    const Case cases[] = {
        {"Bipolar", 0.2, 40, 60}, // left of the centre: from the thumb to the centre
        {"Bipolar", 0.8, 60, 40}, // right of the centre: from the centre to the thumb
        {"Level", 0.5, 20, 80},   // ordinary: from the left edge to the thumb
    };
    // The snapshot's ground is transparent, so a filled pixel keeps the track colour's own alpha
    // of 0x66 instead of a blend.
    const juce::Colour track(0x6600656e);
    for (const auto& c : cases)
    {
        juce::Slider slider(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        slider.setName(c.name);
        slider.setRange(0.0, 1.0);
        slider.setValue(c.value, juce::dontSendNotification);
        slider.setSize(100, 20);
        // std::to_string writes six decimals, so the value 0.2 ends up as 0.200000 in the
        // picture's name.
        const auto image = Snapshot(slider, std::string("slider_") + c.name + "_" + std::to_string(c.value));
        EXPECT_TRUE(PixelIs(image, c.filledX, 10, track)) << c.name << " " << c.value;
        EXPECT_EQ(image.getPixelAt(c.emptyX, 10).getAlpha(), 0) << c.name << " " << c.value;
    }
}

TEST(QuillonLookAndFeel, OrdinaryLinearThumbIsATwoPixelRedLine)
{
    Look(); // before any component exists: they pick up the default look-and-feel when made
    juce::Slider slider(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setRange(0.0, 1.0);
    slider.setValue(0.5, juce::dontSendNotification);
    slider.setSize(100, 20);
    const auto image = Snapshot(slider, "slider_thumb");
    int redColumns = 0;
    // Scans row 10, halfway down the slider, and counts every pure red pixel, so a wider line or a
    // second mark would show up.
    for (int x = 0; x < image.getWidth(); ++x)
        redColumns += PixelIs(image, x, 10, juce::Colour(0xffff0000)) ? 1 : 0;
    EXPECT_EQ(redColumns, 2);
    // The value 0.5 puts the thumb at x = 50, and a line two pixels wide around it covers columns
    // 49 and 50.
    EXPECT_TRUE(PixelIs(image, 49, 10, juce::Colour(0xffff0000)));
    EXPECT_TRUE(PixelIs(image, 50, 10, juce::Colour(0xffff0000)));
}

/** A gallery of the controls the look-and-feel draws, each in its main states. */
class Gallery : public juce::Component
{
public:
    Gallery()
    {
        plain.setButtonText("Save");
        toggled.setButtonText("Rec");
        toggled.setToggleState(true, juce::dontSendNotification);
        disabled.setButtonText("Off");
        disabled.setEnabled(false);
        tick.setButtonText("Echo");
        tick.setToggleState(true, juce::dontSendNotification);
        label.setText("Tempo", juce::dontSendNotification);
        editor.setText("Idea name");
        combo.addItem("Drums", 1);
        combo.setSelectedId(1, juce::dontSendNotification);
        // The children are members, so the parent just refers to them and takes no ownership.
        for (auto* c :
             std::initializer_list<juce::Component*>{&plain, &toggled, &disabled, &tick, &label, &editor, &combo})
            addAndMakeVisible(c);
        plain.setBounds(5, 5, 80, 30);
        toggled.setBounds(90, 5, 80, 30);
        disabled.setBounds(175, 5, 80, 30);
        tick.setBounds(5, 40, 100, 24);
        label.setBounds(110, 40, 80, 24);
        editor.setBounds(5, 70, 150, 26);
        combo.setBounds(160, 70, 110, 26);
        // This is also the size of the reference picture. The comparison demands equal bounds, so
        // another size needs a new reference.
        setSize(280, 100);
    }

    juce::TextButton plain, toggled, disabled;
    juce::ToggleButton tick;
    juce::Label label;
    juce::TextEditor editor;
    juce::ComboBox combo;
};

TEST(QuillonLookAndFeel, ControlsMatchTheirReferencePictures)
{
    Look();
    Gallery gallery;
    CheckSnapshot(gallery, "look_controls");

    // Declared before the sliders, so it is destroyed after them; each slider leaves its parent
    // when it goes.
    juce::Component sliders;
    sliders.setSize(300, 170);
    juce::Slider transport(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    transport.setName("Transport Slider");
    juce::Slider bipolar(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    bipolar.setName("Bipolar");
    juce::Slider level(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    juce::Slider knob(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setName("Gain");
    juce::Slider bipolarKnob(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    // This knob is marked through its component id, in lower case, while the linear slider above
    // carries the mark in its name.
    bipolarKnob.setComponentID("bipolar");
    bipolarKnob.setName("Pan");
    for (auto* s : {&transport, &bipolar, &level, &knob, &bipolarKnob})
    {
        // All five start at the same range and value; the two bipolar ones get their own values
        // below.
        s->setRange(0.0, 1.0);
        s->setValue(0.7, juce::dontSendNotification);
        sliders.addAndMakeVisible(s);
    }
    // Left of the centre, so the picture shows the fill running from the thumb to the middle.
    bipolar.setValue(0.3, juce::dontSendNotification);
    bipolarKnob.setValue(0.5, juce::dontSendNotification); // centre: no arc
    transport.setBounds(0, 0, 300, 52);
    bipolar.setBounds(10, 55, 130, 20);
    level.setBounds(150, 55, 130, 20);
    knob.setBounds(10, 80, 85, 85);
    bipolarKnob.setBounds(110, 80, 85, 85);
    CheckSnapshot(sliders, "look_sliders");
}

TEST(QuillonLookAndFeel, MessageBoxesShowTheirWholeIconAndButtonsOfAFingersSize)
{
    auto& look = Look();
    // These captions are short enough that the text alone would make a narrow button, so the
    // minimum width has to apply.
    for (const char* text : {"Yes", "No", "OK"})
    {
        juce::TextButton button(text);
        EXPECT_GE(look.GetAlertButtonWidth(button), QuillonLookAndFeel::kAlertButtonMinimumWidth) << text;
    }
    // A long caption has to widen the button well beyond the minimum, which shows that the width
    // follows the text.
    juce::TextButton wide("Delete Everything From This Device");
    EXPECT_GT(look.GetAlertButtonWidth(wide), QuillonLookAndFeel::kAlertButtonMinimumWidth + 60);
    EXPECT_EQ(look.getAlertWindowButtonHeight(), QuillonLookAndFeel::kAlertButtonHeight);

    // (A message box cannot be laid out without a display: its icon is drawn as the box draws it, over a
    // two-line text area.)
    const juce::Rectangle<int> textArea(12, 10, 360, 60);
    for (const auto type : {juce::MessageBoxIconType::WarningIcon, juce::MessageBoxIconType::InfoIcon,
                            juce::MessageBoxIconType::QuestionIcon})
    {
        juce::Image image(juce::Image::ARGB, 400, 90, true);
        {
            // The Graphics object ends with this inner block, so drawing is finished before the
            // pixels are read.
            juce::Graphics g(image);
            QuillonLookAndFeel::DrawAlertIcon(g, type, textArea);
        }
        // Grows to the smallest rectangle around the pixels that are more than half opaque.
        // Fainter edge pixels are left out, so soft antialiasing does not push the icon over its
        // limits.
        juce::Rectangle<int> ink;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt(x, y).getAlpha() > 128)
                    ink = ink.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1) : ink.getUnion({x, y, 1, 1});
        // The enumerator's number identifies the icon in failure messages and in the name of its
        // reference picture.
        const int kind = int(type);
        ASSERT_FALSE(ink.isEmpty()) << kind;
        // Whole, inside the icon column and the text area's height, and of a readable size.
        EXPECT_GE(ink.getX(), textArea.getX()) << kind;
        EXPECT_LE(ink.getRight(), textArea.getX() + QuillonLookAndFeel::kAlertIconColumn) << kind;
        EXPECT_GE(ink.getY(), textArea.getY()) << kind;
        EXPECT_LE(ink.getBottom(), textArea.getBottom()) << kind;
        // At least 40 of the 60 rows of the text area, so an icon shrunk to fit would fail even
        // though it lies inside the limits.
        EXPECT_GE(ink.getHeight(), 40) << kind;
        ExpectMatchesReference(image, "message_box_icon_" + std::to_string(kind));
    }
}

} // namespace
} // namespace nr::test
