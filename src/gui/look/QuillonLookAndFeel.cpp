/*
 * Supplies fonts, colours and drawing for JUCE's standard widgets. The constructor builds a
 * regular and a bold typeface from embedded data and sets the default colours; the drawing methods
 * then take their colours from the widget, from those defaults or from the constants below. Some
 * sliders and combo boxes get a form of their own, picked by component name or ID. Both typefaces
 * share one set of installed fallback faces, which is filled when a text first needs it.
 */
#include "gui/look/QuillonLookAndFeel.h"

#include "gui/look/FallbackTypeface.h"
#include "gui/look/LookResources.h"
#include "gui/look/SystemFontFinder.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{

const juce::Colour kCyan{0xff00bbcc};
const juce::Colour kPaleCyan{0xff94d2d8};
const juce::Colour kDarkTeal{0xff001e23};
const juce::Colour kRed{0xffff0000};
const juce::Colour kGrey{0xffcccccc};
const juce::Colour kArcColour{0x8066ccd5};

constexpr float kPi = juce::MathConstants<float>::pi;

/** The alpha byte replaced by 0x7f, as disabled outlines are drawn. */
juce::Colour WithAlpha7f(juce::Colour c)
{
    // The alpha is replaced, not scaled: 0xff00bbcc becomes 0x7f00bbcc, and a colour that was
    // already half clear would end at the same alpha.
    return juce::Colour((c.getARGB() & 0x00ffffffu) | 0x7f000000u);
}

/** Colour of a text button's outline and text: the toggle-state text colour, alpha halved when disabled,
    pale cyan while the mouse is over it. */
juce::Colour ButtonColour(juce::Button& button, bool isMouseOver)
{
    // Hover is tested first and hides the toggle state: the colour is pale cyan whether the button
    // is on or off.
    if (isMouseOver)
        return kPaleCyan;
    auto colour = button.findColour(button.getToggleState() ? juce::TextButton::textColourOnId
                                                            : juce::TextButton::textColourOffId);
    if (!button.isEnabled())
        colour = colour.withMultipliedAlpha(0.5f);
    return colour;
}

bool NameIs(const juce::Component& c, const char* name)
{
    return c.getName() == name;
}

// Builds one image from two shapes, the triangle on top because it is added second. A transparent
// fill or stroke leaves that part unseen, which is how createSliderButton gets four states from
// the same two paths.
std::unique_ptr<juce::Drawable> MakeSliderButtonImage(const juce::Path& square, const juce::Path& triangle,
                                                      juce::Colour squareFill, juce::Colour squareStroke,
                                                      juce::Colour triangleFill, juce::Colour triangleStroke)
{
    auto composite = std::make_unique<juce::DrawableComposite>();
    auto addPath = [&composite](const juce::Path& p, juce::Colour fill, juce::Colour stroke)
    {
        auto dp = std::make_unique<juce::DrawablePath>();
        dp->setPath(p);
        dp->setFill(juce::FillType(fill));
        dp->setStrokeFill(juce::FillType(stroke));
        dp->setStrokeThickness(2.0f);
        composite->addAndMakeVisible(dp.release());
    };
    addPath(square, squareFill, squareStroke);
    addPath(triangle, triangleFill, triangleStroke);
    // The composite owns its children through the component tree: delete them with it.
    composite->setBoundingBox(juce::Parallelogram<float>(juce::Rectangle<float>(0.0f, 0.0f, 40.0f, 40.0f)));
    return composite;
}

/** One of our embedded faces with the installed face for the characters it lacks; null when the resource is
    missing or does not load. */
juce::Typeface::Ptr MakeEmbeddedTypeface(const char* resourceName, nr::FallbackTypeface::FaceLoader fallback,
                                         nr::FallbackTypeface::FaceFinder finder)
{
    int size = 0;
    const void* data = nr::GetResourceData(resourceName, size);
    if (data == nullptr || size <= 0)
        return nullptr;
    // The same bytes serve twice: JUCE makes the typeface that draws, and the character map tells
    // which characters it has, so that FallbackTypeface can choose a face for each run of text.
    nr::FallbackTypeface::Face face{juce::Typeface::createSystemTypefaceFor(data, static_cast<size_t>(size)),
                                    nr::TrueTypeCharacterMap(data, static_cast<size_t>(size))};
    if (face.typeface == nullptr)
        return nullptr;
    return new nr::FallbackTypeface(std::move(face), std::move(fallback), std::move(finder));
}

} // namespace

/** The installed faces for characters our faces lack, read once from their files on first need; a face whose
    file is missing or unreadable is left out. */
struct QuillonLookAndFeel::FallbackFaces
{
    // Loads the listed faces on the first call and hands out plain pointers to them. The faces
    // stay owned by this object, so whoever keeps the pointers must keep it alive too.
    std::vector<const nr::FallbackTypeface::Face*> Get()
    {
        // A second thread arriving here waits until the loading is over, so the loop below reads a
        // vector that no longer changes.
        std::call_once(once,
                       [this]
                       {
                           for (const char* path : kFallbackFacePaths)
                               if (auto face = Load(juce::File(path)))
                                   faces.push_back(std::move(face));
                       });
        // The pointers keep the order of kFallbackFacePaths, which is the order in which the faces
        // are tried; a file that did not load just leaves the later ones moved up.
        std::vector<const nr::FallbackTypeface::Face*> loaded;
        for (const auto& face : faces)
            loaded.push_back(face.get());
        return loaded;
    }

    /** The installed font the system names for a character none of the faces above has, read once per file;
        null when there is none or it does not load, or does not have the character after all. */
    const nr::FallbackTypeface::Face* FindFor(juce::juce_wchar character)
    {
        const std::string path = nr::SystemFontFinder::FileFor(character);
        if (path.empty())
            return nullptr;
        // Held during the loading as well, so two threads that need the same font cannot both read
        // its file. The search for the file name has already run outside this lock.
        const std::lock_guard<std::mutex> lock(finding);
        auto known = found.find(path);
        // A failed load is stored as a null face, so a bad file is tried once and not again for
        // each further character.
        if (known == found.end())
            known = found.emplace(path, Load(juce::File(juce::String::fromUTF8(path.c_str())))).first;
        // The character is checked on each call because the face may have been loaded for a
        // different one.
        const auto* face = known->second.get();
        return face != nullptr && face->characters.Contains(character) ? face : nullptr;
    }

    static std::unique_ptr<nr::FallbackTypeface::Face> Load(const juce::File& file)
    {
        juce::MemoryBlock data;
        if (!file.loadFileAsData(data) || data.isEmpty())
            return nullptr;
        nr::FallbackTypeface::Face face{juce::Typeface::createSystemTypefaceFor(data.getData(), data.getSize()),
                                        nr::TrueTypeCharacterMap(data.getData(), data.getSize())};
        // An installed face needs a valid character map, since the map decides which characters it
        // is asked to draw.
        if (face.typeface == nullptr || !face.characters.IsValid())
            return nullptr;
        return std::make_unique<nr::FallbackTypeface::Face>(std::move(face));
    }

    // Makes the filling of faces happen once, whichever typeface or thread asks first.
    std::once_flag once;
    // Each Face has its own heap block, so the addresses that Get returns do not depend on where
    // the vector keeps its elements.
    std::vector<std::unique_ptr<nr::FallbackTypeface::Face>> faces;
    std::mutex finding; // over found
    // Keyed by file path, with null for a file that gave no face. No entry is removed, so a
    // pointer from FindFor stays valid as long as this object lives.
    std::map<std::string, std::unique_ptr<nr::FallbackTypeface::Face>> found;
};

// Takes the editor that JUCE makes for a label and limits the text to kMaxLength characters. The
// last argument of setInputFilter hands the filter to the editor, which deletes it.
juce::TextEditor* LimitLabel::createEditorComponent()
{
    auto* editor = juce::Label::createEditorComponent();
    if (editor != nullptr)
        editor->setInputFilter(new juce::TextEditor::LengthAndCharacterRestriction(kMaxLength, {}), true);
    return editor;
}

QuillonLookAndFeel::QuillonLookAndFeel() : fallbacks(std::make_shared<FallbackFaces>())
{
    // Each lambda holds a share of the faces, and the typefaces hold copies of the lambdas. A
    // typeface that outlives this look and feel therefore still finds its faces alive. No
    // installed font is read yet at this point.
    auto loader = [shared = fallbacks] { return shared->Get(); };
    auto finder = [shared = fallbacks](juce::juce_wchar c) { return shared->FindFor(c); };
    typeface = MakeEmbeddedTypeface(nr::kTypefaceResourceName, loader, finder);
    boldTypeface = MakeEmbeddedTypeface(nr::kBoldTypefaceResourceName, loader, finder);

    setColour(juce::TextButton::buttonColourId, juce::Colour(0xff00bbcc));
    setColour(juce::TextButton::textColourOffId, juce::Colour(0xff00bbcc));
    // The on colours are red: ButtonColour reads textColourOnId for a toggled button, so its frame
    // and its text turn red together.
    setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xffef0600));
    setColour(juce::TextButton::textColourOnId, juce::Colour(0xffef0600));
    setColour(juce::TextEditor::backgroundColourId, juce::Colour(0xc91c1c1c));
    setColour(juce::TextEditor::textColourId, juce::Colour(0xff00bbcc));
    setColour(juce::TextEditor::highlightedTextColourId, juce::Colour(0xff55d1dd));
    setColour(juce::TextEditor::outlineColourId, juce::Colour(0xff00bbcc));
    setColour(juce::TextEditor::focusedOutlineColourId, juce::Colour(0xff00bbcc));
    setColour(juce::Label::textColourId, juce::Colour(0xff00bbcc));
    setColour(juce::Label::textWhenEditingColourId, juce::Colour(0xff00bbcc));
    // With alpha 0 the fill in drawComboBox paints nothing, so whatever lies behind the box shows
    // through.
    setColour(juce::ComboBox::backgroundColourId, juce::Colour(0x00001e23));
    setColour(juce::ComboBox::textColourId, juce::Colour(0xff00bbcc));
    setColour(juce::ComboBox::outlineColourId, juce::Colour(0xff00bbcc));
    setColour(juce::ComboBox::buttonColourId, juce::Colour(0xff00bbcc));
    setColour(juce::ComboBox::arrowColourId, juce::Colour(0xff00bbcc));
    setColour(juce::Slider::backgroundColourId, juce::Colour(0x00001e23));
    setColour(juce::Slider::thumbColourId, juce::Colour(0xff00bbcc));
    setColour(juce::Slider::trackColourId, juce::Colour(0x6600656e));
    setColour(juce::Slider::rotarySliderFillColourId, juce::Colour(0xff00bbcc));
    setColour(juce::Slider::rotarySliderOutlineColourId, juce::Colour(0xff001e23));
    setColour(juce::Slider::textBoxTextColourId, juce::Colour(0xff00bbcc));
    // Clear for the resting text box only; createSliderTextBox makes the same colour opaque for
    // the editor.
    setColour(juce::Slider::textBoxBackgroundColourId, juce::Colour(0x00001e23));
    setColour(juce::Slider::textBoxHighlightColourId, juce::Colour(0xff00bbcc));
    setColour(juce::Slider::textBoxOutlineColourId, juce::Colour(0xff00bbcc));
    setColour(juce::ListBox::backgroundColourId, juce::Colour(0xff001e23));
    setColour(juce::ListBox::outlineColourId, juce::Colour(0xff00bbcc));
    setColour(juce::ListBox::textColourId, juce::Colour(0xff00bbcc));
    setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0xff0a0f10));
    setColour(juce::PopupMenu::textColourId, juce::Colour(0xff969696));
    setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xff053d42));
    setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(0xff00bbcc));
    setColour(juce::ScrollBar::backgroundColourId, juce::Colour(0xff053d42));
    setColour(juce::ScrollBar::thumbColourId, juce::Colour(0xff00bbcc));
    setColour(juce::ScrollBar::trackColourId, juce::Colour(0xff053d42));
    setColour(juce::AlertWindow::backgroundColourId, kDarkTeal);
    setColour(juce::AlertWindow::textColourId, kCyan);
    setColour(juce::AlertWindow::outlineColourId, kCyan);

    // Either image may come back invalid; drawRotarySlider then leaves out the frame and still
    // draws the arc, needle and letter.
    unipolarFrame = nr::LoadResourceImage("knob_unipolar_frame_png");
    bipolarFrame = nr::LoadResourceImage("knob_bipolar_frame_png");
}

QuillonLookAndFeel::~QuillonLookAndFeel() = default;

// Picks the face by weight alone and ignores the typeface name the font asks for. Bold falls back
// to the regular face when the bold one did not load, and JUCE's own choice is used when that is
// missing as well.
juce::Typeface::Ptr QuillonLookAndFeel::getTypefaceForFont(const juce::Font& font)
{
    if (font.isBold() && boldTypeface != nullptr)
        return boldTypeface;
    if (typeface != nullptr)
        return typeface;
    return juce::LookAndFeel_V3::getTypefaceForFont(font);
}

// Draws a frame with nothing inside. The background colour JUCE passes and the pressed flag are
// ignored, so changing buttonColourId has no effect here.
void QuillonLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                              bool isMouseOver, bool)
{
    g.setColour(ButtonColour(button, isMouseOver));
    // The frame lies 3 pixels in from each edge: a 60 x 24 button gets a 54 x 18 rectangle. The
    // lower bound of 0 keeps a button under 6 pixels from giving a negative size.
    const float w = static_cast<float>(std::max(0, button.getWidth() - 6));
    const float h = static_cast<float>(std::max(0, button.getHeight() - 6));
    g.drawRoundedRectangle(3.0f, 3.0f, w, h, 1.5f, 1.5f);
}

void QuillonLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool isMouseOver, bool)
{
    // The text keeps 5 pixels free on every side, so 10 pixels or less leave no room for it.
    if (button.getWidth() < 11 || button.getHeight() < 11)
        return;
    const juce::Font font = getTextButtonFont(button, button.getHeight());
    g.setFont(font);
    g.setColour(ButtonColour(button, isMouseOver));

    const int h = std::min(2, juce::roundToInt(0.6f * font.getHeight()));
    const int v = std::min(4, juce::roundToInt(0.3 * button.getHeight()));
    // For an 80 x 30 button and a font 15 high, h is 2 and v is 4, so the text gets 66 x 12 pixels
    // at (7, 9).
    const int w = (button.getWidth() - 10) - 2 * h;
    const int ht = (button.getHeight() - 10) - 2 * v;
    if (w <= 0 || ht <= 0)
        return;
    g.drawFittedText(button.getButtonText(), 5 + h, 5 + v, w, ht, juce::Justification::centred, 2);
}

void QuillonLookAndFeel::drawTickBox(juce::Graphics& g, juce::Component&, float x, float y, float w, float h,
                                     bool ticked, bool isEnabled, bool, bool)
{
    g.setColour(isEnabled ? kCyan : WithAlpha7f(kCyan));
    g.drawRect(juce::Rectangle<float>(x, y + 1.0f, std::max(0.0f, w - 2.0f), std::max(0.0f, h - 2.0f)), 1.0f);
    if (!ticked)
        return;

    // Only the box fades when disabled; the tick stays fully red.
    g.setColour(kRed);
    const float ix = x + 2.0f;
    const float iy = y + 3.0f;
    const float iw = std::max(0.0f, w - 6.0f);
    const float ih = std::max(0.0f, h - 6.0f);
    // The tick's corners are fractions of the inner area. For a 20 x 20 box at (0, 0) that area is
    // 14 x 14 from (2, 3), and the tick runs from (5.36, 10.28) down to (7.6, 12.94) and up to
    // (13.9, 6.5).
    const juce::Point<float> a(ix + 0.24f * iw, iy + 0.52f * ih);
    const juce::Point<float> b(ix + 0.40f * iw, iy + 0.71f * ih);
    const juce::Point<float> c(ix + 0.85f * iw, iy + 0.25f * ih);
    g.drawLine(juce::Line<float>(a, b), 1.0f);
    g.drawLine(juce::Line<float>(b, c), 1.0f);
}

void QuillonLookAndFeel::fillTextEditorBackground(juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    g.setColour(editor.findColour(juce::TextEditor::backgroundColourId));
    g.fillRoundedRectangle(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 3.0f);
}

void QuillonLookAndFeel::drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    auto colour = editor.findColour(juce::TextEditor::outlineColourId);
    if (!editor.isEnabled())
        colour = colour.withMultipliedAlpha(0.5f);
    g.setColour(colour);
    // Focus shows as a thicker line in the same colour, so focusedOutlineColourId is not read
    // here. The true argument also counts focus held by a child of the editor.
    const float thickness = editor.hasKeyboardFocus(true) ? 2.5f : 1.5f;
    g.drawRoundedRectangle(0.5f, 0.5f, static_cast<float>(std::max(0, width - 1)),
                           static_cast<float>(std::max(0, height - 1)), 1.0f, thickness);
}

void QuillonLookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    // No widget is passed in, so the colours come from this look and feel's own table.
    g.fillAll(findColour(juce::PopupMenu::backgroundColourId));
    // The border borrows the highlighted text colour, made opaque; changing that colour changes
    // the border too.
    g.setColour(findColour(juce::PopupMenu::highlightedTextColourId).withAlpha(1.0f));
    g.drawRoundedRectangle(0.0f, 0.0f, static_cast<float>(width - 2), static_cast<float>(height), 2.0f, 2.0f);
}

// Cuts the row up from its edges: the icon column goes from the left, the submenu arrow from the
// right, and the text gets what is left of r. The order of the cuts decides the layout, so a new
// part has to take its space before the text is drawn.
void QuillonLookAndFeel::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                           bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                           const juce::String& text, const juce::String& shortcutKeyText,
                                           const juce::Drawable* icon, const juce::Colour* textColour)
{
    if (isSeparator)
    {
        auto r = area.reduced(5, 0);
        // Moves down to the middle: of a row 10 high, 4 pixels are dropped, then the dark line
        // takes the fifth and the light line the sixth.
        r.removeFromTop(std::min(r.getHeight(), r.getHeight() / 2 - 1));
        g.setColour(juce::Colour(0x33000000));
        g.fillRect(r.removeFromTop(1));
        g.setColour(juce::Colour(0x66ffffff));
        g.fillRect(r.removeFromTop(1));
        return;
    }

    juce::Colour colour = textColour != nullptr ? *textColour : findColour(juce::PopupMenu::textColourId);
    juce::Rectangle<int> r(area.getX() + 2, area.getY(), std::max(0, area.getWidth() - 5),
                           std::max(0, area.getHeight() - 1));
    if (isHighlighted)
    {
        g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect(r);
        // The highlight replaces even a colour given for this one item.
        colour = findColour(juce::PopupMenu::highlightedTextColourId);
    }
    g.setColour(colour);
    // Must follow setColour, which would reset the alpha. It then fades the tick, arrow and text
    // drawn after it.
    if (!isActive)
        g.setOpacity(0.3f);

    juce::Font font = getPopupMenuFont();
    // Keeps the font inside the row: a row 20 high allows at most 20 / 1.3, about 15.4.
    const float maxFontHeight = static_cast<float>(area.getHeight()) / 1.3f;
    if (font.getHeight() > maxFontHeight)
        font.setHeight(maxFontHeight);
    g.setFont(font);

    // Cut off even when there is neither icon nor tick, so the texts of all rows start at the same
    // x. In a row 20 high, r is 19 high and the column 19 * 5 / 4 = 23 wide.
    auto iconArea = r.removeFromLeft(std::min(r.getWidth(), r.getHeight() * 5 / 4)).reduced(3).toFloat();
    if (icon != nullptr)
    {
        icon->drawWithin(g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize,
                         1.0f);
    }
    else if (isTicked)
    {
        const auto tick = getTickShape(1.0f);
        g.fillPath(tick, tick.getTransformToScaleToFit(iconArea, true));
    }

    if (hasSubMenu)
    {
        // The arrow scales with the font: an ascent of 10 gives an arrow 6 high and 3.6 wide. Its
        // strip is taken out of r, which keeps the text from running under it.
        const float a = font.getAscent() * 0.6f;
        const float x = static_cast<float>(r.removeFromRight(static_cast<int>(a)).getX());
        const float cy = static_cast<float>(r.getCentreY());
        juce::Path arrow;
        arrow.addTriangle(x, cy - a * 0.5f, x, cy + a * 0.5f, x + 0.6f * a, cy);
        g.fillPath(arrow);
    }

    r.removeFromRight(3);
    g.drawFittedText(text, r, juce::Justification::centredLeft, 1);

    if (shortcutKeyText.isNotEmpty())
    {
        // A copy, so the smaller height and narrower letters stay with the shortcut text.
        juce::Font small(font);
        small.setHeight(font.getHeight() * 0.75f);
        small.setHorizontalScale(0.95f);
        g.setFont(small);
        g.drawText(shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}

void QuillonLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int buttonX, int buttonY,
                                      int buttonW, int buttonH, juce::ComboBox& box)
{
    g.fillAll(box.findColour(juce::ComboBox::backgroundColourId));

    const bool enabled = box.isEnabled();
    const juce::Colour outline = enabled ? kCyan : WithAlpha7f(kCyan);
    g.setColour(outline);
    g.drawRoundedRectangle(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 3.5f, 2.0f);

    const int aw = std::min(buttonW, 20);
    // The arrow zone is at most 20 wide and sits at the right end of the button area: with buttonX
    // 100 and buttonW 30 it starts at 110. The line drawn at zoneX parts it from the text.
    const int zoneX = buttonW > 20 ? buttonX + (buttonW - 20) : buttonX;
    g.fillRect(zoneX, buttonY, 1, buttonH);

    // A fifth is taken off each side, then the zone is made square by its width. With aw 20 and
    // buttonH 30, dx is 4 and dy is 6, leaving 12 x 18, so the square is 12 x 12 around the same
    // vertical centre.
    const int dx = static_cast<int>(0.2 * aw);
    const int dy = static_cast<int>(0.2 * buttonH);
    auto zone = juce::Rectangle<int>(zoneX, buttonY, aw, buttonH).reduced(dx, dy);
    const int s = zone.getWidth();
    if (s != zone.getHeight())
        zone = juce::Rectangle<int>(zone.getX(), zone.getCentreY() - s / 2, s, s);
    const int q = s / 4;
    const float zx = static_cast<float>(zone.getX());
    const float zy = static_cast<float>(zone.getY());
    juce::Path arrow;
    // Points down: with s 12, q is 3, the base lies 3.5 below the square's top and the tip 12.5
    // below it, halfway across.
    arrow.addTriangle(zx, zy + q + 0.5f, zx + s, zy + q + 0.5f, zx + s * 0.5f, zy + 4 * q + 0.5f);

    // Only the arrow lights up under the mouse. The true argument also counts the mouse over a
    // child, such as the text box.
    g.setColour(enabled && box.isMouseOver(true) ? kPaleCyan : outline);
    g.fillPath(arrow);
}

// A box whose ID is kTagEditorId gets a label that limits the length of typed text; other boxes
// get JUCE's own. The combo box takes ownership of the label returned.
juce::Label* QuillonLookAndFeel::createComboBoxTextBox(juce::ComboBox& box)
{
    if (box.getComponentID() == kTagEditorId)
        return new LimitLabel(juce::String(), juce::String());
    return juce::LookAndFeel_V3::createComboBoxTextBox(box);
}

juce::Font QuillonLookAndFeel::getLabelFont(juce::Label& label)
{
    return label.getFont();
}

void QuillonLookAndFeel::drawLabel(juce::Graphics& g, juce::Label& label)
{
    g.fillAll(label.findColour(juce::Label::backgroundColourId));

    // During editing the editor shows the text, so only the outline colour is set. The frame below
    // uses whichever colour was set last, so each branch has to end with the outline colour.
    if (!label.isBeingEdited())
    {
        const float alpha = label.isEnabled() ? 1.0f : 0.5f;
        const juce::Font font = getLabelFont(label);
        g.setColour(label.findColour(juce::Label::textColourId).withMultipliedAlpha(alpha));
        g.setFont(font);
        const auto textArea = label.getBorderSize().subtractedFrom(label.getLocalBounds());
        // As many whole lines as fit, but at least one: a text area 50 high with a font 16 high
        // allows 3.
        const int lines = std::max(1, static_cast<int>(static_cast<float>(textArea.getHeight()) / font.getHeight()));
        g.drawFittedText(label.getText(), textArea, label.getJustificationType(), lines,
                         label.getMinimumHorizontalScale());
        g.setColour(label.findColour(juce::Label::outlineColourId).withMultipliedAlpha(alpha));
    }
    else if (label.isEnabled())
    {
        g.setColour(label.findColour(juce::Label::outlineColourId));
    }

    const float w = static_cast<float>(label.getWidth());
    const float h = static_cast<float>(label.getHeight());
    // Both the frame and the line at the right edge use the outline colour, so a label with a
    // transparent outline shows neither.
    g.drawRoundedRectangle(1.0f, 1.0f, w - 1.0f, h - 2.0f, 2.0f, 2.0f);
    g.drawLine(w, 0.0f, w, h, 1.0f);
}

int QuillonLookAndFeel::getSliderThumbRadius(juce::Slider& slider)
{
    // Tested before the style, which would give 0 for a horizontal slider. The radius scales with
    // the height: 15 at a height of 52, and 7 at 26, as the division drops the fraction.
    if (NameIs(slider, kTransportSliderName))
        return slider.getHeight() * 15 / 52;
    if (slider.getSliderStyle() == juce::Slider::LinearHorizontal)
        return 0;
    // A vertical slider 20 wide and 100 high gets 7 + 2 = 9; at 10 wide, half the width counts and
    // it gets 5 + 2 = 7.
    return std::min({7, slider.getHeight() / 2, slider.getWidth() / 2}) + 2;
}

juce::Slider::SliderLayout QuillonLookAndFeel::getSliderLayout(juce::Slider& slider)
{
    const int width = slider.getWidth();
    const int height = slider.getHeight();
    if (slider.getSliderStyle() == juce::Slider::IncDecButtons)
    {
        // Wide enough for a finger: the framework narrows each button by 4 pixels, leaving at least 24 of a
        // stepper 80 wide.
        const int d = std::min({32, static_cast<int>(0.35 * width), width});
        // At a width of 100, 35 percent would be 35, so the cap of 32 holds: the buttons take x 68
        // to 100 and the text box the 68 pixels before them.
        juce::Slider::SliderLayout layout;
        layout.sliderBounds = {width - d, 0, d, height};
        layout.textBoxBounds = {0, 0, width - d, height};
        return layout;
    }
    if (slider.getSliderStyle() == juce::Slider::LinearHorizontal && !NameIs(slider, kTransportSliderName))
    {
        juce::Slider::SliderLayout layout;
        // The inset of 3 keeps the range of the thumb inside the 2-pixel frame that
        // drawLinearSliderBackground draws around the whole slider. The text box bounds stay
        // empty, so this kind of slider shows no text box.
        layout.sliderBounds = {3, 3, std::max(0, width - 6), std::max(0, height - 6)};
        return layout;
    }
    return juce::LookAndFeel_V3::getSliderLayout(slider);
}

void QuillonLookAndFeel::DrawTransportSliderBackground(juce::Graphics& g, int x, int y, int width, int height,
                                                       float sliderPos, juce::Slider& slider)
{
    const float r = static_cast<float>(getSliderThumbRadius(slider));
    const float fx = static_cast<float>(x);
    const float fw = static_cast<float>(width);
    // At a height of 52, D is 2 and the track 4 thick; lower sliders get a thinner track, but not
    // under 2 pixels.
    const float D = std::max(1.0f, 2.0f * static_cast<float>(height) / 52.0f);
    const float E = static_cast<float>(y) + static_cast<float>(height) / 2.0f - D; // the track's top
    const float I = sliderPos + D + r;                                             // right bar's left edge

    // Two bars that leave a gap of r + D on both sides of the thumb.
    g.setColour(kCyan);
    // Starting r to the left of the range, this bar ends at sliderPos - D - r. With sliderPos 100,
    // r 15 and D 2, it stops at 83 and the right bar starts at 117.
    g.fillRect(juce::Rectangle<float>(fx - r, E, std::max(0.0f, sliderPos - D - fx), 2.0f * D));
    // Ends at 2r + fw, which is the slider's right edge when x equals r, that is, when the range
    // is indented by one thumb radius on both sides.
    g.fillRect(juce::Rectangle<float>(I, E, std::max(0.0f, 2.0f * r + fw - I), 2.0f * D));

    // The glow: fading 1-pixel bars above and below both bars.
    const int n = static_cast<int>(0.8 * static_cast<double>(height) - static_cast<double>(E) - 1.0);
    // At a height of 52 with y 0, E is 24 and n is 16, so the glow has 15 rows on each side. Below
    // 2 there is no row to draw.
    if (n < 2)
        return;
    const int leftX = static_cast<int>(fx - r);
    const int leftW = juce::roundToInt(sliderPos - D) - static_cast<int>(x);
    const int rightX = static_cast<int>(I);
    const int rightW = juce::roundToInt(2.0f * r + fw - I);
    for (int j = 1; j < n; ++j)
    {
        // Fades with the distance from the track: with n 16 the alpha byte goes from 47 in the
        // nearest row to 3 in the last.
        const double alpha = 0.2 * static_cast<double>(n - j) / static_cast<double>(n);
        const int alphaByte = std::clamp(static_cast<int>(255.996 * alpha), 0, 255);
        g.setColour(kCyan.withAlpha(static_cast<juce::uint8>(alphaByte)));
        // The two rows mirror each other about the track. With E 24 and D 2 the track fills rows
        // 24 to 27, and j = 1 gives rows 23 and 28, which touch it.
        for (const int rowY : {static_cast<int>(E - static_cast<float>(j)),
                               static_cast<int>(E + 2.0f * D + static_cast<float>(j) - 1.0f)})
        {
            if (leftW > 0)
                g.fillRect(leftX, rowY, leftW, 1);
            if (rightW > 0)
                g.fillRect(rightX, rowY, rightW, 1);
        }
    }
}

void QuillonLookAndFeel::drawLinearSliderBackground(juce::Graphics& g, int x, int y, int width, int height,
                                                    float sliderPos, float minSliderPos, float maxSliderPos,
                                                    juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // The transport slider is known by its name and comes first, since the style checks below
    // would otherwise draw it as a plain slider.
    if (NameIs(slider, kTransportSliderName))
    {
        DrawTransportSliderBackground(g, x, y, width, height, sliderPos, slider);
        return;
    }
    if (style == juce::Slider::ThreeValueHorizontal)
        return;
    if (style != juce::Slider::LinearHorizontal)
    {
        juce::LookAndFeel_V3::drawLinearSliderBackground(g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos,
                                                         style, slider);
        return;
    }

    // The frame goes round the whole slider, so its own size is used and not the rectangle passed
    // in, which getSliderLayout has made smaller. sliderPos is measured from the slider's left
    // edge and fits both.
    const float w = static_cast<float>(slider.getWidth());
    const float h = static_cast<float>(slider.getHeight());
    const juce::Colour track = slider.findColour(juce::Slider::trackColourId);
    const juce::Colour outline = slider.findColour(juce::Slider::textBoxOutlineColourId);
    const juce::PathStrokeType stroke(2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);

    juce::Path frame;
    frame.addRoundedRectangle(1.0f, 1.0f, std::max(0.0f, w - 2.0f), std::max(0.0f, h - 2.0f), 2.0f);

    if (NameIs(slider, kBipolarSliderName))
    {
        frame.addLineSegment(juce::Line<float>(w / 2.0f, 1.0f, w / 2.0f, h - 1.0f), 0.5f);
        g.setColour(outline);
        g.strokePath(frame, stroke);
        g.setColour(track);
        // Fills from the middle line to the thumb. At a width of 200, sliderPos 150 fills x 101 to
        // 151, and sliderPos 40 fills x 40 to 99.
        if (w / 2.0f < sliderPos - 1.0f)
            g.fillRect(juce::Rectangle<float>(w / 2.0f + 1.0f, 2.0f, sliderPos - w / 2.0f, h - 4.0f));
        else
            g.fillRect(juce::Rectangle<float>(sliderPos, 2.0f, w / 2.0f - 1.0f - sliderPos, h - 4.0f));
        return;
    }

    g.setColour(track);
    g.fillRect(juce::Rectangle<float>(2.0f, 2.0f, sliderPos - 2.0f, h - 4.0f));
    // The frame is drawn after the fill, so its inner edge stays on top.
    g.setColour(outline);
    g.strokePath(frame, stroke);
}

void QuillonLookAndFeel::DrawTransportSliderThumb(juce::Graphics& g, int y, int height, float sliderPos,
                                                  juce::Slider& slider)
{
    const float r = static_cast<float>(getSliderThumbRadius(slider));
    const float ex = sliderPos - r;
    const float ey = static_cast<float>(y) + static_cast<float>(height) / 2.0f - r;
    g.setColour(kCyan);
    // The ring's thickness follows the height, 5 pixels at 52, in step with the radius.
    g.drawEllipse(ex, ey, 2.0f * r, 2.0f * r, static_cast<float>(height) * 5.0f / 52.0f);

    // The glow reaches as far as there is space above the ring. At a height of 52 with y 0, ey is
    // 11: ten rings grow outwards and ten shrink inwards, their alpha falling from about 0.36 to
    // 0.04.
    const int n = static_cast<int>(ey);
    if (n < 2)
        return;
    for (int i = 1; i < n; ++i)
    {
        const float fi = static_cast<float>(i);
        g.setColour(kCyan.withAlpha(0.4f * static_cast<float>(n - i) / static_cast<float>(n)));
        g.drawEllipse(ex - fi, ey - fi, 2.0f * (r + fi), 2.0f * (r + fi), 1.0f);
        g.drawEllipse(ex + fi, ey + fi, 2.0f * (r - fi), 2.0f * (r - fi), 1.0f);
    }
}

void QuillonLookAndFeel::drawLinearSliderThumb(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                               float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                               juce::Slider& slider)
{
    if (NameIs(slider, kTransportSliderName))
    {
        DrawTransportSliderThumb(g, y, height, sliderPos, slider);
        return;
    }

    const float r = static_cast<float>(getSliderThumbRadius(slider));
    const bool enabled = slider.isEnabled();
    juce::Colour knob = slider.findColour(juce::Slider::thumbColourId)
                            .withMultipliedSaturation(slider.hasKeyboardFocus(false) && enabled ? 1.3f : 0.9f);
    // Pressed is tested before hover, because isMouseOverOrDragging is also true during a press.
    if (slider.isMouseButtonDown() && enabled)
        knob = knob.contrasting(0.2f);
    else if (slider.isMouseOverOrDragging() && enabled)
        knob = knob.contrasting(0.1f);
    const float outline = enabled ? 0.8f : 0.3f;
    const float fx = static_cast<float>(x);
    const float fw = static_cast<float>(width);

    // A style not listed here gets no thumb from this method.
    switch (style)
    {
    case juce::Slider::LinearHorizontal:
    {
        // A 2-pixel red line at the thumb position.
        const int top = y - 1;
        // Undoes part of the 3-pixel inset of the layout: the line runs from 2 to the slider's
        // height less 2, the same rows as the track fill, and so meets the frame without crossing
        // it.
        const int span = height + 2;
        if (span > 0)
        {
            g.setColour(kRed);
            g.fillRect(static_cast<int>(sliderPos), top, 1, span);
            // With sliderPos 50.5 the two fills take columns 50 and 49, so the line lies on both
            // sides of the position.
            g.fillRect(static_cast<int>(sliderPos - 1.0f), top, 1, span);
        }
        break;
    }
    case juce::Slider::LinearVertical:
        drawGlassSphere(g, fx + fw / 2.0f - r, sliderPos - r, 2.0f * r, knob, outline);
        break;
    case juce::Slider::ThreeValueVertical:
        // The sphere marks the value; falling through then adds the two pointers for the lower and
        // upper limits, one on each side of the centre line.
        drawGlassSphere(g, fx + fw / 2.0f - r, sliderPos - r, 2.0f * r, knob, outline);
        [[fallthrough]];
    case juce::Slider::TwoValueVertical:
        drawGlassPointer(g, std::max(0.0f, fx + fw / 2.0f - 2.0f * r), minSliderPos - r, 2.0f * r, knob, outline, 1);
        drawGlassPointer(g, std::min(fx + fw - 2.0f * r, fx + fw / 2.0f), maxSliderPos - std::min(r, 0.4f * fw),
                         2.0f * r, knob, outline, 3);
        break;
    default:
        break;
    }
}

void QuillonLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                          float startAngle, float endAngle, juce::Slider& slider)
{
    // Keeps R from going negative: half of 8 less the margin of 4 is 0.
    if (width < 8 || height < 8)
        return;

    const float fx = static_cast<float>(x);
    const float fy = static_cast<float>(y);
    const float fw = static_cast<float>(width);
    const float cx = fx + fw * 0.5f;
    const float cy = fy + static_cast<float>(height) * 0.5f;
    const float R = static_cast<float>(std::min(height / 2, width / 2) - 4);
    // JUCE counts rotary angles clockwise from the top, while cos and sin start at the right,
    // hence the quarter turn taken off. With angles from 1.2 pi to 2.8 pi, a sliderPos of 0.5
    // gives 2 pi - pi / 2, and the needle points straight up.
    const float a = startAngle + sliderPos * (endAngle - startAngle) - kPi / 2.0f;
    const bool bipolar = slider.getComponentID() == kBipolarKnobId;

    const juce::Image& frame = bipolar ? bipolarFrame : unipolarFrame;
    // The whole image is stretched to the knob's rectangle, so the frame follows its size.
    if (frame.isValid())
        g.drawImage(frame, x, y, width, height, 0, 0, frame.getWidth(), frame.getHeight());

    const float u = 0.144f * fw;
    juce::Path arc;
    // Adding the quarter turn back gives JUCE's own angle. A bipolar arc starts at 2 pi, the top,
    // and runs left or right from there, so the start and end angles must lie on either side of 2
    // pi; with 1.2 pi and 2.8 pi, the middle value gives an arc of no length.
    arc.addArc(fx + u, fy + u, fw - 2.0f * u, fw - 2.0f * u, bipolar ? 2.0f * kPi : startAngle, a + kPi / 2.0f, true);
    arc.closeSubPath();
    g.setColour(kArcColour);
    g.strokePath(arc, juce::PathStrokeType(4.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    g.setColour(kRed);
    g.drawLine(cx + 0.5f, cy + 0.5f, cx + 0.5f + 0.95f * R * std::cos(a), cy + 0.5f + 0.95f * R * std::sin(a), 1.0f);

    const juce::String name = slider.getName();
    if (name.isNotEmpty())
    {
        g.setColour(kCyan);
        // Only the first character of the name is shown, centred 10 pixels below the middle: a
        // slider named Volume shows V.
        g.drawText(name.substring(0, 1), juce::roundToInt(cx - R), juce::roundToInt(cy - R + 10.0f),
                   juce::roundToInt(2.0f * R), juce::roundToInt(2.0f * R), juce::Justification::centred, true);
    }
}

juce::Button* QuillonLookAndFeel::createSliderButton(juce::Slider&, bool isIncrement)
{
    juce::Path square;
    square.addRoundedRectangle(0.0f, 0.0f, 40.0f, 40.0f, 2.0f);
    // The image is drawn at its own size, centred on the button: a stepper's half-height button shows its
    // middle only, so the triangle lies inside the middle 20 x 12.
    juce::Path sharp;
    if (isIncrement)
        sharp.addTriangle(10.0f, 26.0f, 30.0f, 26.0f, 20.0f, 14.0f);
    else
        sharp.addTriangle(10.0f, 14.0f, 30.0f, 14.0f, 20.0f, 26.0f);
    // Rounded after the shape is chosen, so both directions get the same soft corners.
    const juce::Path triangle = sharp.createPathWithRoundedCorners(3.0f);

    const juce::Colour none = juce::Colours::transparentBlack;
    const juce::Colour faded(0x7f00bbcc);
    auto normal = MakeSliderButtonImage(square, triangle, none, kCyan, none, kCyan);
    // Under the mouse the triangle is filled, not outlined; a pressed button fills the square as
    // well.
    auto over = MakeSliderButtonImage(square, triangle, none, kCyan, kPaleCyan, none);
    auto down = MakeSliderButtonImage(square, triangle, kCyan, none, kGrey, none);
    auto disabled = MakeSliderButtonImage(square, triangle, faded, none, faded, none);

    auto* button = new juce::DrawableButton("Slider Button", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize);
    // The button keeps copies of the images, so the four drawables made here can be deleted when
    // the method returns.
    button->setImages(normal.get(), over.get(), down.get(), disabled.get());
    return button;
}

// Starts from JUCE's label and overrides its colours with the slider's. They are copied when the
// label is made, so a later change on the slider does not alter this label.
juce::Label* QuillonLookAndFeel::createSliderTextBox(juce::Slider& slider)
{
    juce::Label* label = juce::LookAndFeel_V3::createSliderTextBox(slider);
    label->setJustificationType(juce::Justification::centred);
    // Matters on devices with an on-screen keyboard, which then offers digits and a decimal point.
    label->setKeyboardType(juce::TextInputTarget::decimalKeyboard);
    label->setColour(juce::Label::textColourId, slider.findColour(juce::Slider::textBoxTextColourId));
    label->setColour(juce::Label::backgroundColourId, slider.findColour(juce::Slider::textBoxBackgroundColourId));
    label->setColour(juce::Label::outlineColourId, slider.findColour(juce::Slider::textBoxOutlineColourId));
    // TextEditor colours set on a label are passed on to the editor it opens, so these lines style
    // the box during typing.
    label->setColour(juce::TextEditor::textColourId, slider.findColour(juce::Slider::textBoxTextColourId));
    label->setColour(juce::TextEditor::backgroundColourId,
                     slider.findColour(juce::Slider::textBoxBackgroundColourId).withAlpha(1.0f));
    label->setColour(juce::TextEditor::outlineColourId, slider.findColour(juce::Slider::textBoxOutlineColourId));
    label->setColour(juce::TextEditor::highlightColourId, slider.findColour(juce::Slider::textBoxHighlightColourId));
    label->setColour(juce::TextEditor::highlightedTextColourId, kDarkTeal);
    return label;
}

void QuillonLookAndFeel::drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                                      juce::TextLayout& textLayout)
{
    g.fillAll(alert.findColour(juce::AlertWindow::backgroundColourId));
    const auto type = alert.getAlertType();
    // Drawn before the text, and given the full text area because it works out its own place in
    // the left column.
    DrawAlertIcon(g, type, textArea);

    // The window keeps an 80-pixel column left of the text for the icon.
    g.setColour(alert.findColour(juce::AlertWindow::textColourId));
    // Without an icon no column is cut off, and the text uses the full width.
    textLayout.draw(
        g, textArea.withTrimmedLeft(type != juce::MessageBoxIconType::NoIcon ? kAlertIconColumn : 0).toFloat());

    g.setColour(alert.findColour(juce::AlertWindow::outlineColourId));
    g.drawRect(alert.getLocalBounds());
}

void QuillonLookAndFeel::DrawAlertIcon(juce::Graphics& g, juce::MessageBoxIconType type, juce::Rectangle<int> textArea)
{
    if (type == juce::MessageBoxIconType::NoIcon)
        return;
    // Whole inside the column left of the text, level with the title.
    const int size = std::max(0, std::min({kAlertIconSize, textArea.getHeight() - 8, kAlertIconColumn - 16}));
    // The size is at most the column less 16, so centring leaves 8 pixels or more free on both
    // sides. The outer bound of 0 covers a text area under 8 pixels high.
    const juce::Rectangle<float> area(static_cast<float>(textArea.getX() + (kAlertIconColumn - size) / 2),
                                      static_cast<float>(textArea.getY() + 4), static_cast<float>(size),
                                      static_cast<float>(size));
    juce::Path icon;
    juce::Colour colour;
    juce::String mark;
    if (type == juce::MessageBoxIconType::WarningIcon)
    {
        colour = juce::Colour(0xffff4e46);
        mark = "!";
        icon.addTriangle(area.getCentreX(), area.getY(), area.getRight(), area.getBottom(), area.getX(),
                         area.getBottom());
        // Rounded before the mark is added, so the mark keeps its own sharp corners.
        icon = icon.createPathWithRoundedCorners(3.0f);
    }
    else
    {
        // Any type other than warning and info ends here as a question.
        colour = type == juce::MessageBoxIconType::InfoIcon ? kCyan : kPaleCyan;
        mark = type == juce::MessageBoxIconType::InfoIcon ? "i" : "?";
        icon.addEllipse(area);
    }
    // The mark is cut out of the shape, in the bold face, in its lower part for the triangle.
    const auto markArea = type == juce::MessageBoxIconType::WarningIcon
                              ? area.withTrimmedTop(size * 0.3f).withTrimmedBottom(size * 0.08f)
                              : area.reduced(size * 0.15f);
    juce::GlyphArrangement glyphs;
    // The bold flag leads through getTypefaceForFont to the embedded bold face, and the height
    // follows the mark's area, so the mark grows with the icon.
    glyphs.addFittedText(juce::Font(markArea.getHeight(), juce::Font::bold), mark, markArea.getX(), markArea.getY(),
                         markArea.getWidth(), markArea.getHeight(), juce::Justification::centred, 1);
    glyphs.createPath(icon);
    // With even-odd filling, an area inside both the shape and the glyph is left unpainted, and
    // the window's background shows through as the mark. Non-zero winding could fill the glyph
    // along with the shape.
    icon.setUsingNonZeroWinding(false);
    g.setColour(colour);
    g.fillPath(icon);
}

int QuillonLookAndFeel::GetAlertButtonWidth(juce::TextButton& button)
{
    // The button widens to fit its text, measured at the height of alert buttons, and does not go
    // below the minimum, so a short text such as OK still gives an easy target.
    return std::max(kAlertButtonMinimumWidth, getTextButtonWidthToFitText(button, kAlertButtonHeight));
}

int QuillonLookAndFeel::getAlertBoxWindowFlags()
{
    // Without windowAppearsOnTaskbar among the flags, an alert gets no taskbar button of its own.
    return juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowHasDropShadow;
}

juce::Array<int> QuillonLookAndFeel::getWidthsForTextButtons(juce::AlertWindow&,
                                                             const juce::Array<juce::TextButton*>& buttons)
{
    // One width for each button in the same order, since JUCE matches them by index.
    juce::Array<int> widths;
    for (auto* button : buttons)
        widths.add(GetAlertButtonWidth(*button));
    return widths;
}

juce::Font QuillonLookAndFeel::getAlertWindowTitleFont()
{
    // Bold, so the title is drawn with the embedded bold face and stands out from the message by
    // weight as well as size.
    return juce::Font(20.0f, juce::Font::bold);
}

juce::Font QuillonLookAndFeel::getAlertWindowMessageFont()
{
    return juce::Font(16.0f);
}

juce::Font QuillonLookAndFeel::getAlertWindowFont()
{
    return juce::Font(16.0f);
}
