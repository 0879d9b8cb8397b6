#include "GuiTestSupport.h"

#include "gui/library/IdeaIconComponent.h"
#include "gui/look/LookResources.h"
#include "gui/look/TrueTypeCharacterMap.h"
#include "gui/workspace/TransportComponent.h"

#include <vector>

namespace nr::test
{
namespace
{

TEST(TrueTypeCharacterMap, TellsWhichCharactersAFaceDrawsAndReadsNothingOutsideDamagedData)
{
    int size = 0;
    const void* embedded = GetResourceData(kTypefaceResourceName, size);
    ASSERT_NE(embedded, nullptr);
    const TrueTypeCharacterMap thin(embedded, static_cast<size_t>(size));
    ASSERT_TRUE(thin.IsValid());
    for (const juce::juce_wchar c : {juce::juce_wchar('A'), juce::juce_wchar('z'), juce::juce_wchar(0xe9)})
        EXPECT_TRUE(thin.Contains(c)) << c;
    for (const juce::juce_wchar c : {0x4e2d, 0x8a9e, 0xd55c}) // 中 語 한
        EXPECT_FALSE(thin.Contains(c)) << c;

    juce::MemoryBlock wide;
    ASSERT_TRUE(juce::File(QuillonLookAndFeel::kFallbackFacePaths[0]).loadFileAsData(wide));
    const TrueTypeCharacterMap fallback(wide.getData(), wide.getSize());
    for (const juce::juce_wchar c : {0x4e2d, 0x6587, 0x65e5, 0x8a9e}) // 中 文 日 語
        EXPECT_TRUE(fallback.Contains(c)) << c;
    EXPECT_FALSE(fallback.Contains(0xe000)) << "a private-use character no face defines";

    // Cut short inside its table directory, or its table offsets pointing past the end, the file gives an empty
    // map (ASan reports any read outside the copy).
    const auto* bytes = static_cast<const char*>(embedded);
    for (const size_t cut : {size_t(0), size_t(5), size_t(64), size_t(200)})
    {
        const std::vector<char> part(bytes, bytes + cut);
        const TrueTypeCharacterMap damaged(part.data(), part.size());
        EXPECT_FALSE(damaged.Contains('A')) << cut;
    }
    std::vector<char> pointingAway(bytes, bytes + size);
    for (size_t i = 12; i + 16 <= 12 + 16 * 20 && i + 16 <= pointingAway.size(); i += 16)
        for (size_t b = 8; b < 12; ++b)
            pointingAway[i + b] = char(0x7f); // every table's offset far past the end
    EXPECT_FALSE(TrueTypeCharacterMap(pointingAway.data(), pointingAway.size()).IsValid());
}

/** A text drawn in black on white with the default look's font. */
juce::Image Draw(const juce::String& text)
{
    juce::Image image(juce::Image::RGB, 120, 40, true);
    juce::Graphics g(image);
    g.fillAll(juce::Colours::white);
    g.setColour(juce::Colours::black);
    g.setFont(juce::Font(24.0f));
    g.drawSingleLineText(text, 4, 30);
    return image;
}

bool SamePixels(const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

TEST(FallbackTypeface, CharactersTheThinFaceLacksAreDrawnByAFaceThatHasThem)
{
    (void)Look();
    // Missing glyphs are all the same empty box: drawn with the fallback, two different characters differ.
    const auto zhong = Draw(juce::String::charToString(0x4e2d));
    const auto wen = Draw(juce::String::charToString(0x6587));
    const auto ri = Draw(juce::String::charToString(0x65e5));
    EXPECT_FALSE(SamePixels(zhong, wen));
    EXPECT_FALSE(SamePixels(zhong, ri));

    // A mixed text keeps the Latin letters in our own face, at their own width, the rest after them.
    const juce::Font font(24.0f);
    const juce::String mixed =
        juce::String("Chinese ") + juce::String::charToString(0x4e2d) + juce::String::charToString(0x6587);
    EXPECT_FLOAT_EQ(font.getStringWidthFloat("Chinese "), font.getStringWidthFloat(mixed.substring(0, 8)));
    EXPECT_GT(font.getStringWidthFloat(mixed), font.getStringWidthFloat("Chinese ") + 24.0f)
        << "two wide characters of about the font's height each";
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, mixed, 0.0f, 0.0f);
    ASSERT_EQ(glyphs.getNumGlyphs(), 10);
    EXPECT_NEAR(glyphs.getGlyph(8).getLeft(), font.getStringWidthFloat("Chinese "), 0.01f);
    EXPECT_EQ(glyphs.getGlyph(8).getCharacter(), juce::juce_wchar(0x4e2d));
    EXPECT_GT(glyphs.getGlyph(9).getLeft(), glyphs.getGlyph(8).getLeft() + 12.0f);
}

TEST(FallbackTypeface, EveryCharacterOfEveryLanguageNameIsDrawnByAFaceThatHasIt)
{
    (void)Look();
    for (const char* path : QuillonLookAndFeel::kFallbackFacePaths)
        ASSERT_TRUE(juce::File(path).existsAsFile()) << path << " is missing: scripts/deps installs it";

    // The native names our service lists in the creation form's language list.
    const char* const names[] = {"English",    "Deutsch", "Français", "Español", "Italiano", "Português",
                                 "Nederlands", "Svenska", "Polski",   "中文",    "日本語",   "Русский",
                                 "한국어",     "Türkçe",  "Íslenska", "Cymraeg"};
    // A character no face has is drawn as the empty box; one a face has looks different.
    const auto box = Draw(juce::String::charToString(0xe000));
    for (const char* name : names)
    {
        const auto text = juce::String::fromUTF8(name);
        for (auto c = text.getCharPointer(); !c.isEmpty(); ++c)
            EXPECT_FALSE(SamePixels(Draw(juce::String::charToString(*c)), box))
                << text << ": U+" << juce::String::toHexString(static_cast<int>(*c)) << " is an empty box";
    }
}

TEST(FallbackTypeface, NamesWithEmojiAndChineseAreDrawnInTilesTheTransportBarAndMessageBoxes)
{
    (void)Look();
    // Each name beside the same number of characters no installed font has (U+E000, drawn as the empty box):
    // wherever the name is drawn with its glyphs, the two pictures differ.
    const auto utf8 = [](const char* text) { return juce::String::fromUTF8(text); };
    const juce::String names[] = {utf8("\xF0\x9F\x8E\xB8"),                 // a guitar, U+1F3B8
                                  utf8("\xF0\x9F\x98\x80\xF0\x9F\x8E\xB5"), // a face and a note
                                  utf8("\xE5\x90\x89\xE4\xBB\x96")};        // Chinese for guitar
    const auto boxes = [](const juce::String& name)
    { return juce::String::repeatedString(juce::String::charToString(0xe000), name.length()); };

    const auto tile = [](const juce::String& name, bool selected)
    {
        IdeaIconComponent icon(juce::Uuid(), name.toStdString(), "03-bolt.png", juce::Colours::orange, 0, 0);
        icon.setBounds(0, 0, 96, 96);
        icon.SetSelected(selected); // the selected tile's name is bold
        return icon.createComponentSnapshot(icon.getLocalBounds());
    };
    const auto transportTitle = [](const juce::String& name)
    {
        TransportComponent bar;
        bar.setSize(1024, 102);
        bar.SetMode(1);
        bar.SetTitle(name.toStdString());
        return bar.createComponentSnapshot(bar.getLocalBounds());
    };
    const auto messageText = [](const juce::String& name)
    {
        // A message box lays its title and text out as this (it cannot be shown without a display).
        juce::AttributedString text;
        text.append(name + "\n", Look().getAlertWindowTitleFont(), juce::Colours::white);
        text.append("Cannot open idea '" + name + "'", Look().getAlertWindowMessageFont(), juce::Colours::white);
        juce::TextLayout layout;
        layout.createLayout(text, 360.0f);
        juce::Image image(juce::Image::RGB, 380, 80, true);
        juce::Graphics g(image);
        layout.draw(g, {10.0f, 10.0f, 360.0f, 60.0f});
        return image;
    };
    for (const auto& name : names)
    {
        EXPECT_FALSE(SamePixels(tile(name, false), tile(boxes(name), false))) << name << " in a tile";
        EXPECT_FALSE(SamePixels(tile(name, true), tile(boxes(name), true))) << name << " in a selected tile";
        EXPECT_FALSE(SamePixels(transportTitle(name), transportTitle(boxes(name)))) << name << " in the transport bar";
        EXPECT_FALSE(SamePixels(messageText(name), messageText(boxes(name)))) << name << " in a message box";
    }
}

} // namespace
} // namespace nr::test
