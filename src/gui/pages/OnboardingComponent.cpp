/*
 * Draws a welcome page of a title and two paragraphs, and passes clicks on its buttons to the
 * registered listeners. The flag given to the constructor picks the second paragraph in paint and
 * the button arrangement in resized, so text and buttons agree because both test it. The text is
 * painted directly and its geometry worked out anew in paint, while the buttons are child
 * components placed when the size changes.
 */
#include "gui/pages/OnboardingComponent.h"

#include "gui/look/Scaled.h"

#include "foundation/basics/Palette.h"

#include <algorithm>

// Adjacent literals are joined with nothing between them, so a piece that runs on into the next
// has to keep its trailing space.
const char* const OnboardingComponent::kIntroduction =
    "norvane is an app that will allow you to quickly and easily capture your ideas - songs, riffs, melodies, or "
    "anything else you would like to record.  You can then store your ideas in the cloud for easy access from any "
    "computer, phone, or tablet.  norvane is also a VST3 and LV2 plugin, so you can quickly and easily transfer "
    "your ideas into and out of your digital audio workstation.";

const char* const OnboardingComponent::kStandaloneNextSteps =
    "If you would like a step-by-step walk through of the basics of recording and managing your Ideas, please "
    "click \"Start Tutorial\".  If you are already familiar with norvane, please click \"Log In\" to sign into "
    "your account and get started.";

const char* const OnboardingComponent::kPluginNextSteps =
    "If you would like a step-by-step walk through of the basics of recording and managing your Ideas, please "
    "run the standalone Norvane app.  From the Settings page, choose \"Tutorial\" to begin the walkthrough.";

namespace
{

} // namespace

OnboardingComponent::OnboardingComponent(bool pluginBuild) : pluginBuild(pluginBuild)
{
    setName("Onboarding");
    // Both buttons exist in every build; the plug-in's page never gives "Start Tutorial" a size.
    for (auto* button : {&tutorialButton, &logInButton})
    {
        addAndMakeVisible(*button);
        button->addListener(this);
    }
}

OnboardingComponent::~OnboardingComponent()
{
    for (auto* button : {&tutorialButton, &logInButton})
        button->removeListener(this);
}

// The checker watches this component: once a listener has deleted the page, callChecked stops
// instead of going on through a listener list that is gone.
void OnboardingComponent::buttonClicked(juce::Button* button)
{
    // The view deletes the page from inside these calls: nothing of the page is touched afterwards.
    if (button == &tutorialButton)
        listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.StartTutorialClicked(); });
    else if (button == &logInButton)
        listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.LogInClicked(); });
}

void OnboardingComponent::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    g.fillAll(PaletteDarkTeal);
    g.setColour(PaletteCyan);
    g.drawRect(getLocalBounds(), 1);

    // The heights below are cut from innerH in turn. On a page 610 high innerH is 600, the title
    // takes 60, the gap 5, and the first paragraph starts at 70.
    const int innerW = std::max(0, w - 10);
    const int innerH = std::max(0, h - 10);
    const int titleHeight = std::min(innerH, nr::Scaled(innerH, 0.1f));
    g.setFont(juce::Font(24.0f));
    g.drawFittedText(kTitle, juce::Rectangle<int>(5, 5, innerW, titleHeight), juce::Justification::centred, 1);

    const int gap = std::min(innerH - titleHeight, 5);
    const int top = 5 + titleHeight + gap;
    const int remaining = innerH - titleHeight - gap;
    // A narrow page needs more lines per paragraph.
    const int paragraph = std::min(remaining, innerW >= 475 ? 100 : 150);

    int x = 5;
    int columnWidth = innerW;
    if (innerW > 568) // keep the text about 568 pixels wide and centred
    {
        // On a page 800 wide innerW is 790, so side is 111, x is 116 and the column is 568.
        const int side = nr::Scaled(innerW - 568, 0.5f);
        x = 5 + side;
        columnWidth = std::max(0, innerW - 2 * side);
    }
    g.setFont(juce::Font(16.0f));
    g.drawFittedText(kIntroduction, juce::Rectangle<int>(x, top, columnWidth, paragraph),
                     juce::Justification::centredTop, 10);
    g.drawFittedText(pluginBuild ? kPluginNextSteps : kStandaloneNextSteps,
                     juce::Rectangle<int>(x, top + paragraph + 5, columnWidth, paragraph),
                     juce::Justification::centredTop, 10);
}

void OnboardingComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    if (pluginBuild)
    {
        logInButton.setBounds(w / 2 - 50, h - 70, 100, 50);
        return;
    }
    // Each button is 100 by 50, centred in its half of the bottom fifth when there is room.
    const int strip = std::min(h, nr::Scaled(h, 0.2f));
    const int leftWidth = std::min(w, nr::Scaled(w, 0.5f));
    // Margins stop at zero, so a small page shrinks the buttons. At 800 by 600 strip is 120, v 35
    // and m 150: the buttons sit at y 515, x 150 and 550. At 200 high strip is 40, v is 0 and both
    // are 40 high.
    const int v = std::max(0, nr::Scaled(strip - 50, 0.5f));
    const int m = std::max(0, nr::Scaled(leftWidth - 100, 0.5f));
    const int y = h - strip + v;
    const int height = std::max(0, strip - 2 * v);
    tutorialButton.setBounds(m, y, std::max(0, leftWidth - 2 * m), height);
    logInButton.setBounds(leftWidth + m, y, std::max(0, (w - leftWidth) - 2 * m), height);
}
