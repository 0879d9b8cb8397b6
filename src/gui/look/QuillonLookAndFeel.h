#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** A label whose editor accepts at most 50 characters (of any kind). The tag editor's combo box uses it
    so that a tag can never grow past what the library stores. */
class LimitLabel : public juce::Label
{
public:
    using juce::Label::Label;

    static constexpr int kMaxLength = 50;

protected:
    juce::TextEditor* createEditorComponent() override;
};

/** The program's one look-and-feel: the dark teal and cyan scheme, the embedded typeface for every font (its
    bold face for bold text; characters it lacks drawn with an installed face that has them) and its own drawing
    of buttons, labels, editors, combo boxes, pop-up menus, sliders and message boxes.
    A few controls are drawn differently by name or component ID (exact, case-sensitive):
    a slider named "Transport Slider", a horizontal slider named "Bipolar", a rotary slider with the ID
    "bipolar" and a combo box with the ID "TagEditor". */
class QuillonLookAndFeel : public juce::LookAndFeel_V3
{
public:
    static constexpr const char* kTransportSliderName = "Transport Slider";
    static constexpr const char* kBipolarSliderName = "Bipolar";
    static constexpr const char* kBipolarKnobId = "bipolar";
    static constexpr const char* kTagEditorId = "TagEditor";

    QuillonLookAndFeel();
    ~QuillonLookAndFeel() override;

    /** True when the embedded typeface could be made (else fonts fall back to the base class). */
    bool HasEmbeddedTypeface() const { return typeface != nullptr; }
    /** Where the faces for characters our typeface lacks are looked for first, tried in this order: Chinese and
        Japanese (Debian's fonts-droid-fallback), then Korean Hangul, which that face lacks (fonts-nanum). A
        character none of them has either (an emoji: Debian's fonts-symbola draws them) is drawn by the installed
        font the system's font configuration names for it. */
    static constexpr const char* kFallbackFacePaths[] = {
        "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
        "/usr/share/fonts/truetype/nanum/NanumGothic.ttf",
    };
    /** The decoded knob frames (invalid when a frame failed to decode). */
    const juce::Image& GetUnipolarFrame() const { return unipolarFrame; }
    const juce::Image& GetBipolarFrame() const { return bipolarFrame; }

    juce::Typeface::Ptr getTypefaceForFont(const juce::Font& font) override;

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour, bool isMouseOver,
                              bool isDown) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool isMouseOver, bool isDown) override;
    void drawTickBox(juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked, bool isEnabled,
                     bool isMouseOver, bool isDown) override;

    void fillTextEditorBackground(juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline(juce::Graphics&, int width, int height, juce::TextEditor&) override;

    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem(juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;

    void drawComboBox(juce::Graphics&, int width, int height, bool isDown, int buttonX, int buttonY, int buttonW,
                      int buttonH, juce::ComboBox&) override;
    juce::Label* createComboBoxTextBox(juce::ComboBox&) override;

    void drawLabel(juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont(juce::Label&) override;

    void drawLinearSliderBackground(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                                    float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                                    juce::Slider&) override;
    void drawLinearSliderThumb(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                               float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                               juce::Slider&) override;
    int getSliderThumbRadius(juce::Slider&) override;
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos, float startAngle,
                          float endAngle, juce::Slider&) override;
    juce::Button* createSliderButton(juce::Slider&, bool isIncrement) override;

    /** Message boxes: the icon whole inside the box's icon column, buttons at least 88 x 40. */
    static constexpr int kAlertButtonHeight = 40;
    static constexpr int kAlertButtonMinimumWidth = 88;
    static constexpr int kAlertIconSize = 48;
    static constexpr int kAlertIconColumn = 80;
    /** The box's icon (none for NoIcon) at most kAlertIconSize square, in the column left of the text area. */
    static void DrawAlertIcon(juce::Graphics&, juce::MessageBoxIconType, juce::Rectangle<int> textArea);
    /** A box's button width: room for its text at kAlertButtonHeight, at least kAlertButtonMinimumWidth. */
    int GetAlertButtonWidth(juce::TextButton&);
    void drawAlertBox(juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                      juce::TextLayout&) override;
    int getAlertWindowButtonHeight() override { return kAlertButtonHeight; }
    /** A message box is a window the window manager leaves alone (no frame of its own, as the box draws its
        own title): the framework places a window without a title bar as if nothing framed it, and a window
        manager that frames it anyway (twm) would move it down by its title bar at each of the framework's moves. */
    int getAlertBoxWindowFlags() override;
    juce::Array<int> getWidthsForTextButtons(juce::AlertWindow&, const juce::Array<juce::TextButton*>&) override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;
    juce::Label* createSliderTextBox(juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout(juce::Slider&) override;

private:
    void DrawTransportSliderBackground(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                                       juce::Slider&);
    void DrawTransportSliderThumb(juce::Graphics&, int y, int height, float sliderPos, juce::Slider&);

    struct FallbackFaces;

    juce::Typeface::Ptr typeface;
    juce::Typeface::Ptr boldTypeface;
    /** Loaded on the first character our faces lack; shared with the typefaces, which may outlive the look. */
    std::shared_ptr<FallbackFaces> fallbacks;
    juce::Image unipolarFrame;
    juce::Image bipolarFrame;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QuillonLookAndFeel)
};
