#include "../GuiTestSupport.h"

#include "gui/pages/OnboardingComponent.h"

#include <gtest/gtest.h>

namespace
{

using Rect = juce::Rectangle<int>;

struct Choices : OnboardingComponent::Listener
{
    void StartTutorialClicked() override { said.push_back("tutorial"); }
    void LogInClicked() override { said.push_back("log in"); }
    std::vector<std::string> said;
};

TEST(OnboardingTest, ButtonsSitInTheBottomFifth)
{
    struct Case
    {
        bool plugin;
        int w, h;
        Rect tutorial, logIn;
    };
    const Case cases[] = {
        // Strip 96 high, halves of 160: each button 100 x 50, centred in its half.
        {false, 320, 480, {30, 407, 100, 50}, {190, 407, 100, 50}},
        // Strip int(768 x 0.2) = 153: the margins round down, the buttons grow to 51.
        {false, 1024, 768, {206, 666, 100, 51}, {718, 666, 100, 51}},
        // No room: the margins stop at 0 and the buttons take what there is.
        {false, 150, 40, {0, 32, 75, 8}, {75, 32, 75, 8}},
        // The plug-in's page offers only "Log In"; "Start Tutorial" never gets a size.
        {true, 320, 480, {}, {110, 410, 100, 50}},
    };
    for (const auto& c : cases)
    {
        OnboardingComponent page(c.plugin);
        page.setSize(c.w, c.h);
        EXPECT_EQ(page.GetTutorialButton().getBounds(), c.tutorial) << c.w << "x" << c.h;
        EXPECT_EQ(page.GetLogInButton().getBounds(), c.logIn) << c.w << "x" << c.h;
    }
}

TEST(OnboardingTest, ButtonsTellTheListeners)
{
    nr::test::Look();
    OnboardingComponent page;
    Choices first;
    Choices second;
    page.addListener(&first);
    page.addListener(&second);
    page.addListener(&second);
    page.GetTutorialButton().triggerClick();
    page.GetLogInButton().triggerClick();
    nr::test::PumpPending();
    EXPECT_EQ(first.said, (std::vector<std::string>{"tutorial", "log in"}));
    EXPECT_EQ(second.said, first.said);
}

TEST(OnboardingTest, TheIntroductionNamesThePlugInFormatsThisBuildMakes)
{
    const std::string text = OnboardingComponent::kIntroduction;
    EXPECT_NE(text.find("norvane is also a VST3 and LV2 plugin, so you can"), std::string::npos) << text;
    for (const char* other : {"VST,", "AU,", "AAX"})
        EXPECT_EQ(text.find(other), std::string::npos) << other;
}

TEST(OnboardingTest, WelcomePageSnapshots)
{
    nr::test::Look();
    for (const auto& [plugin, w, h, name] :
         {std::make_tuple(false, 320, 480, "onboarding_portrait"), std::make_tuple(false, 1024, 768, "onboarding_wide"),
          std::make_tuple(true, 320, 480, "onboarding_plugin")})
    {
        OnboardingComponent page(plugin);
        page.setSize(w, h);
        const auto image = nr::test::CheckSnapshot(page, name);
        // The outline and the fill: cyan edge, dark teal inside.
        EXPECT_TRUE(nr::test::PixelIs(image, 0, h / 2, juce::Colour(0xff00bbccu))) << name;
        EXPECT_TRUE(nr::test::PixelIs(image, 2, h / 2, juce::Colour(0xff001e23u))) << name;
    }
}

} // namespace
