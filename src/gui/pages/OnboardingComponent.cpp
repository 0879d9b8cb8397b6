#include "gui/pages/OnboardingComponent.h"

#include "gui/pages/PagePainter.h"

OnboardingComponent::OnboardingComponent()
{
    setName("Onboarding");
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

void OnboardingComponent::buttonClicked(juce::Button* button)
{
    // The view deletes the page from inside these calls: nothing of the page is touched afterwards.
    if (button == &tutorialButton)
        listeners.Notify([](Listener& l) { l.StartTutorialClicked(); });
    else if (button == &logInButton)
        listeners.Notify([](Listener& l) { l.LogInClicked(); });
}

void OnboardingComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff001e23u));
    g.setColour(nr::PagePainter::kAccent);
    g.setFont(juce::Font(28.0f));
    g.drawFittedText("Welcome to Norvane", getLocalBounds().reduced(20).removeFromTop(80),
                     juce::Justification::centred, 2);
}

void OnboardingComponent::resized()
{
    auto area = getLocalBounds().reduced(40).removeFromBottom(std::min(100, getHeight()));
    tutorialButton.setBounds(area.removeFromTop(area.getHeight() / 2).reduced(0, 5));
    logInButton.setBounds(area.reduced(0, 5));
}
