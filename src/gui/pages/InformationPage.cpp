/*
 * Builds the text once, in the constructor, by appending section after section at the caret of a
 * single editor and switching the font between heading and paragraph. Close just hides the page
 * and leaves the object alive. Layout reserves the button's strip at the bottom first and gives
 * the editor what is left.
 */
#include "gui/pages/InformationPage.h"

#include "gui/pages/PagePainter.h"

#include <algorithm>

namespace
{
constexpr int kMargin = 10;
constexpr int kButtonWidth = 88;
constexpr int kButtonHeight = 44;
} // namespace

InformationPage::InformationPage(const juce::String& name, const std::vector<Section>& sections)
{
    setName(name);
    addAndMakeVisible(closeButton);
    closeButton.addListener(this);

    // Must precede the insertions: a single-line editor would turn their line breaks into spaces.
    editor.setMultiLine(true, true);
    editor.setReadOnly(true);
    editor.setCaretVisible(false);
    editor.setScrollbarsShown(true);
    editor.setPopupMenuEnabled(false);

    // Both styles derive from this copy, because setFont changes the editor's current font and
    // applies to text inserted afterwards.
    juce::Font font = editor.getFont();
    for (const auto& section : sections)
    {
        if (section.heading.isNotEmpty())
        {
            editor.setFont(font.withStyle(juce::Font::bold));
            editor.insertTextAtCaret(section.heading + "\n");
        }
        editor.setFont(font.withStyle(juce::Font::plain));
        editor.insertTextAtCaret(section.paragraph + "\n\n");
    }
    // Inserting leaves the caret at the end; a page opens at the top of its text.
    editor.setCaretPosition(0);
    addAndMakeVisible(editor);
}

InformationPage::~InformationPage()
{
    closeButton.removeListener(this);
}

void InformationPage::buttonClicked(juce::Button* button)
{
    // Only hidden: the main view replaces the page the next time it is asked for, or deletes it with itself.
    if (button == &closeButton)
        setVisible(false);
}

void InformationPage::paint(juce::Graphics& g)
{
    nr::PagePainter::PaintFrame(g, *this, nr::PagePainter::kTextPageFill);
}

void InformationPage::resized()
{
    // At 400 by 300 the inner area is 380 by 280: the button lands at x 156, y 246, and the editor
    // is 226 high, ending 10 above it. Below 20 pixels the inner size stays 0 instead of going
    // negative.
    const int innerWidth = std::max(0, getWidth() - 2 * kMargin);
    const int innerHeight = std::max(0, getHeight() - 2 * kMargin);
    const int buttonHeight = std::min(innerHeight, kButtonHeight);
    closeButton.setBounds((innerWidth - kButtonWidth) / 2 + kMargin, innerHeight - buttonHeight + kMargin, kButtonWidth,
                          buttonHeight);
    const int remainder = innerHeight - buttonHeight;
    editor.setBounds(kMargin, kMargin, innerWidth, remainder - std::min(remainder, kMargin));
}
