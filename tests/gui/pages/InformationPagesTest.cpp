#include "../GuiTestSupport.h"

#include "foundation/basics/ProgramKind.h"
#include "gui/pages/AboutComponent.h"
#include "gui/pages/PrivacyComponent.h"
#include "gui/pages/TermsAndConditionsComponent.h"

#include <memory>
#include <string>

namespace
{

/** The pages take their fonts from the program's look-and-feel when they are made. */
class InformationPageTest : public ::testing::Test
{
protected:
    InformationPageTest() { nr::test::Look(); }
};

TEST_F(InformationPageTest, LaysOutTheTextAboveACentredCloseButton)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> close, text;
    };
    const Case cases[] = {
        // Inner 380 x 280: "Close" 88 x 44 centred at the bottom, the text ending 10 pixels above it.
        {400, 300, {156, 246, 88, 44}, {10, 10, 380, 226}},
        // Smaller than 20 x 20: zero sizes, never negative ones.
        {15, 12, {-34, 10, 88, 0}, {10, 10, 0, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        AboutComponent page; // the shortest text: wrapping it into a narrow editor is quick
        page.setBounds(0, 0, c.w, c.h);
        EXPECT_EQ(page.GetCloseButton().getBounds(), c.close);
        EXPECT_EQ(page.GetTextEditor().getBounds(), c.text);
    }
}

TEST_F(InformationPageTest, OpensReadOnlyAtTheTopAndCloseOnlyHidesIt)
{
    const std::unique_ptr<InformationPage> pages[] = {std::make_unique<AboutComponent>(),
                                                      std::make_unique<PrivacyComponent>(),
                                                      std::make_unique<TermsAndConditionsComponent>()};
    for (const auto& page : pages)
    {
        SCOPED_TRACE(page->getName().toStdString());
        page->setBounds(0, 0, 300, 150); // far shorter than any page's text
        auto& text = page->GetTextEditor();
        EXPECT_TRUE(text.isReadOnly());
        EXPECT_TRUE(text.isMultiLine());
        EXPECT_FALSE(text.isPopupMenuEnabled());
        // The first character is what shows at the top left.
        EXPECT_EQ(text.getTextIndexAt(4, 4), 0);

        page->setVisible(true);
        page->GetCloseButton().triggerClick();
        nr::test::PumpPending();
        EXPECT_FALSE(page->isVisible());
    }
}

TEST_F(InformationPageTest, AboutCreditsTheLibrariesAndShowsTheVersionBesideClose)
{
    AboutComponent about;
    const auto text = about.GetTextEditor().getText();
    EXPECT_TRUE(text.startsWith("Norvane Acknowledgements\n\n"));
    for (const char* credit : {"LAME", "https://lame.sourceforge.io", "JUCE", "SQLite", "FLAC", "Vorbis", "DejaVu"})
        EXPECT_TRUE(text.contains(credit)) << credit;
    const auto kind = nr::GetProgramKind();
    nr::SetProgramKind(nr::ProgramKind::Standalone);
    EXPECT_EQ(AboutComponent().GetVersion(), "1.0.1");
    nr::SetProgramKind(nr::ProgramKind::Plugin);
    EXPECT_EQ(AboutComponent().GetVersion(), "1.0.0");
    nr::SetProgramKind(kind);

    // The version is drawn in the accent colour in the strip below the text, left of "Close".
    about.setBounds(0, 0, 400, 300);
    const auto image = nr::test::Snapshot(about, "about_version");
    const auto close = about.GetCloseButton().getBounds();
    const auto strip = juce::Rectangle<int>(10, 236, close.getX() - 10, 300 - 236);
    int accentPixels = 0;
    for (int y = strip.getY(); y < strip.getBottom(); ++y)
        for (int x = strip.getX(); x < strip.getRight(); ++x)
            accentPixels += image.getPixelAt(x, y).getGreen() > 120 ? 1 : 0;
    EXPECT_GT(accentPixels, 10);
}

TEST_F(InformationPageTest, Snapshots)
{
    AboutComponent about;
    PrivacyComponent privacy;
    TermsAndConditionsComponent terms;
    for (auto* page : {static_cast<juce::Component*>(&about), static_cast<juce::Component*>(&privacy),
                       static_cast<juce::Component*>(&terms)})
        page->setBounds(0, 0, 560, 420);
    for (const auto& [page, name] : {std::pair<juce::Component*, const char*>{&about, "about_page"},
                                     {&privacy, "privacy_page"},
                                     {&terms, "terms_page"}})
    {
        const auto image = nr::test::CheckSnapshot(*page, name);
        // Opaque: the settings screen beneath does not show through, inside the frame or between the lines.
        for (const auto& [x, y] : {std::pair{3, 3}, std::pair{280, 2}, std::pair{550, 400}})
            EXPECT_EQ(image.getPixelAt(x, y).getAlpha(), 255) << name << " " << x << ", " << y;
    }
}

} // namespace
