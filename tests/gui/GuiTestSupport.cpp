/*
 * Renders components off screen, saves each picture and compares it with a stored reference, and
 * gives the control tests their shared look-and-feel and message-loop helpers. CheckSnapshot joins
 * the two halves: Snapshot makes sure the default look exists, paints and writes the PNG, then
 * ExpectMatchesReference loads the stored picture and counts the pixels that differ. The look sits
 * in one holder registered with gtest, so it is made by the first call to Look() and dropped after
 * the last test. Tests that measure or draw text should call Look() first, because fonts find
 * their typeface through the default look.
 */
#include "GuiTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace nr::test
{

namespace
{

/** Made on first use and kept for the rest of the run; the default look-and-feel is reset before JUCE
    shuts down so that no component outlives it. */
class LookHolder final : public ::testing::Environment
{
public:
    QuillonLookAndFeel& Get()
    {
        if (look == nullptr)
        {
            look = std::make_unique<QuillonLookAndFeel>();
            juce::LookAndFeel::setDefaultLookAndFeel(look.get());
            // Typefaces cached before this look became the default would otherwise still be handed
            // out.
            juce::Typeface::clearTypefaceCache();
        }
        return *look;
    }

    void TearDown() override
    {
        // The look is destroyed last, once neither the default setting nor the typeface cache
        // refers to it.
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        juce::Typeface::clearTypefaceCache();
        look.reset();
    }

private:
    std::unique_ptr<QuillonLookAndFeel> look;
};

// Null until the first Look(). A plain pointer, because nothing here may delete the holder.
LookHolder* gLookHolder = nullptr;

juce::File SnapshotFolder()
{
    juce::File folder(NR_GUI_SNAPSHOT_DIR);
    folder.createDirectory();
    return folder;
}

bool WritePng(const juce::Image& image, const juce::File& file)
{
    // FileOutputStream continues at the end of an existing file, so an old picture is removed
    // first; the new PNG would otherwise follow its bytes.
    file.deleteFile();
    juce::FileOutputStream out(file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out);
}

} // namespace

QuillonLookAndFeel& Look()
{
    if (gLookHolder == nullptr)
    {
        gLookHolder = new LookHolder();
        ::testing::AddGlobalTestEnvironment(gLookHolder); // gtest owns it
    }
    return gLookHolder->Get();
}

juce::Image Snapshot(juce::Component& component, const std::string& name)
{
    Look();
    // At scale 1 a pixel's position equals the component coordinate, so tests can probe by layout
    // numbers. ARGB keeps unpainted parts at alpha 0.
    const juce::Image image =
        component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f).convertedToFormat(juce::Image::ARGB);
    EXPECT_TRUE(WritePng(image, SnapshotFolder().getChildFile(name + ".png"))) << name;
    return image;
}

void ExpectMatchesReference(const juce::Image& snapshot, const std::string& name)
{
    const juce::File referenceFile = juce::File(NR_GUI_REFERENCE_DIR).getChildFile(name + ".png");
    const bool update = std::getenv("NR_UPDATE_GUI_REFERENCES") != nullptr;
    juce::Image reference;
    if (referenceFile.existsAsFile())
        reference = juce::ImageFileFormat::loadFrom(referenceFile).convertedToFormat(juce::Image::ARGB);

    // Stays 0 when the reference is absent or of another size; the bounds checks below report
    // those cases.
    int differing = 0;
    if (reference.isValid() && reference.getBounds() == snapshot.getBounds())
    {
        for (int y = 0; y < snapshot.getHeight(); ++y)
            for (int x = 0; x < snapshot.getWidth(); ++x)
            {
                const auto a = snapshot.getPixelAt(x, y);
                const auto b = reference.getPixelAt(x, y);
                // The largest gap of the four channels decides, so a pixel counts once however
                // many channels moved.
                const int d = std::max({std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                                        std::abs(a.getBlue() - b.getBlue()), std::abs(a.getAlpha() - b.getAlpha())});
                if (d > 24)
                    ++differing;
            }
    }
    // Whole-number division: a 280 x 100 picture may differ in 140 pixels, one of fewer than 200
    // pixels in none.
    const int allowed = snapshot.getWidth() * snapshot.getHeight() / 200;
    const bool matches = reference.isValid() && reference.getBounds() == snapshot.getBounds() && differing <= allowed;
    // A matching reference is left untouched even in update mode. The variable's presence switches
    // the mode on, whatever its value.
    if (!matches && update)
    {
        referenceFile.getParentDirectory().createDirectory();
        EXPECT_TRUE(WritePng(snapshot, referenceFile)) << name;
        return;
    }
    ASSERT_TRUE(reference.isValid()) << "no reference image " << referenceFile.getFullPathName();
    ASSERT_EQ(reference.getBounds(), snapshot.getBounds()) << name;
    EXPECT_LE(differing, allowed) << name << ": " << differing << " pixels differ from the reference";
}

juce::Image CheckSnapshot(juce::Component& component, const std::string& name)
{
    juce::Image image = Snapshot(component, name);
    ExpectMatchesReference(image, name);
    return image;
}

juce::String TextAsDrawn(juce::Label& label)
{
    const auto font = label.getLookAndFeel().getLabelFont(label);
    const auto area = label.getBorderSize().subtractedFrom(label.getLocalBounds());
    juce::GlyphArrangement glyphs;
    // Lines are whole font heights, at least one: an area 40 high with a font of height 15 gives
    // 2, and an area 10 high still gives 1.
    glyphs.addFittedText(font, label.getText(), 0.0f, 0.0f, float(area.getWidth()), float(area.getHeight()),
                         label.getJustificationType(), std::max(1, int(float(area.getHeight()) / font.getHeight())),
                         label.getMinimumHorizontalScale());
    juce::String drawn;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        if (!glyphs.getGlyph(i).isWhitespace())
            drawn << juce::String::charToString(glyphs.getGlyph(i).getCharacter());
    return drawn;
}

void PumpPending()
{
    // Messages run in the order posted: once this marker has run, everything posted before it has too.
    auto marker = std::make_shared<bool>(false);
    // The flag is shared with the callback, which may still run after the wait below has given up.
    juce::MessageManager::callAsync([marker] { *marker = true; });
    EXPECT_TRUE(PumpUntil([marker] { return *marker; }));
}

bool PixelIs(const juce::Image& image, int x, int y, juce::Colour colour)
{
    // The slack covers rounding: translucent pixels are stored premultiplied by alpha and
    // converted back when read.
    const auto p = image.getPixelAt(x, y);
    return std::abs(p.getRed() - colour.getRed()) <= 3 && std::abs(p.getGreen() - colour.getGreen()) <= 3 &&
           std::abs(p.getBlue() - colour.getBlue()) <= 3 && std::abs(p.getAlpha() - colour.getAlpha()) <= 3;
}

} // namespace nr::test
