/*
 * Implements the pop-up pages and the object that runs the tutorial. Each page with buttons
 * registers itself as their listener, turns a click into a call on its own listener list, and
 * unregisters in its destructor; closing is left to the receiver, as no page hides or deletes
 * itself. The walkthrough object stores pointers to controls it does not own and reports its end
 * through a listener list too.
 */
#include "gui/workspace/PopupScreens.h"

namespace
{

const juce::Colour kPageFill(0xdc001e23u);
const juce::Colour kAccent(0xff00bbccu);

// Draws over whatever lies behind: the fill's alpha of 0xdc lets about 14% through. The title gets
// one line in a strip 40 pixels high, 10 in from the edges.
void PaintPage(juce::Graphics& g, juce::Component& c, const juce::String& title)
{
    g.setColour(kPageFill);
    g.fillRect(c.getLocalBounds());
    g.setColour(kAccent);
    g.drawRect(c.getLocalBounds(), 2);
    g.setFont(juce::Font(24.0f));
    g.drawFittedText(title, c.getLocalBounds().reduced(10).removeFromTop(40), juce::Justification::centred, 1);
}

} // namespace

InformationPage::InformationPage(const juce::String& title)
{
    setName(title);
}

void InformationPage::paint(juce::Graphics& g)
{
    // The component name doubles as the title, so renaming the page changes what it shows.
    PaintPage(g, *this, getName());
}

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
    g.setColour(kAccent);
    g.setFont(juce::Font(28.0f));
    g.drawFittedText("Welcome to Norvane", getLocalBounds().reduced(20).removeFromTop(80),
                     juce::Justification::centred, 2);
}

void OnboardingComponent::resized()
{
    // At 400 by 600 the inset area is 320 by 520, and its lowest 100 pixels run from y = 460 to
    // 560. Each button gets half, less 5 above and below, so 40 pixels of height.
    auto area = getLocalBounds().reduced(40).removeFromBottom(std::min(100, getHeight()));
    tutorialButton.setBounds(area.removeFromTop(area.getHeight() / 2).reduced(0, 5));
    logInButton.setBounds(area.reduced(0, 5));
}

OverlayComponent::OverlayComponent()
{
    setName("Overlay");
    // Neither the layer nor its children take the mouse, so the controls under the dimming stay
    // clickable.
    setInterceptsMouseClicks(false, false);
}

void OverlayComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0x66000000u));
}

void WalkthroughManager::SetTransportButtons(juce::Button* play, juce::Button* record, juce::Button* returnToZero,
                                             juce::Button* propertiesButton)
{
    // The pointers are stored without ownership or a deletion watch, so new ones have to be handed
    // over when the buttons are recreated.
    transport[0] = play;
    transport[1] = record;
    transport[2] = returnToZero;
    transport[3] = propertiesButton;
}

void WalkthroughManager::SetHeaderButtons(juce::Button* ideaSpace, juce::Button* accountButton)
{
    header[0] = ideaSpace;
    header[1] = accountButton;
}

void WalkthroughManager::SetTrackButtons(juce::Button* first, juce::Button* second)
{
    firstTrack = first;
    secondTrack = second;
}

void WalkthroughManager::SetPropertiesControls(IdeaPropertiesComponent* panel)
{
    properties = panel;
}

void WalkthroughManager::SetAccountControls(AccountComponent* screen)
{
    account = screen;
}

void WalkthroughManager::Finish()
{
    listeners.Notify([](Listener& l) { l.WalkthroughFinished(); });
}

void AccountCreationComponent::Build()
{
    setName("AccountCreation");
    addAndMakeVisible(closeButton);
    closeButton.addListener(this);
}

AccountCreationComponent::~AccountCreationComponent()
{
    closeButton.removeListener(this);
}

void AccountCreationComponent::SetLanguagesAndCountries(const std::map<int, std::string>& languages,
                                                        const std::map<std::string, std::string>& countries)
{
    // Keeps the number of languages, not the map, so the caller's maps may go after the call.
    languageCount = languages.size();
}

void AccountCreationComponent::buttonClicked(juce::Button* button)
{
    if (button == &closeButton)
        listeners.Notify([](Listener& l) { l.AccountCreationClosed(); });
}

void AccountCreationComponent::paint(juce::Graphics& g)
{
    PaintPage(g, *this, "Create Account");
}

void AccountCreationComponent::resized()
{
    // Right-aligned, 80 by 30 at most; a page 60 wide gives x = 0 and a width of 60 instead of a
    // negative x.
    closeButton.setBounds(getWidth() - std::min(80, getWidth()), 0, std::min(80, getWidth()), std::min(30, getHeight()));
}

AudioOptionsComponent::AudioOptionsComponent(nr::INRController* controller) : controller(controller)
{
    setName("AudioOptions");
    addAndMakeVisible(closeButton);
    closeButton.addListener(this);
}

AudioOptionsComponent::~AudioOptionsComponent()
{
    closeButton.removeListener(this);
}

void AudioOptionsComponent::buttonClicked(juce::Button* button)
{
    if (button == &closeButton)
        listeners.Notify([](Listener& l) { l.AudioOptionsClosed(); });
}

void AudioOptionsComponent::paint(juce::Graphics& g)
{
    PaintPage(g, *this, "Audio Options");
}

void AudioOptionsComponent::resized()
{
    closeButton.setBounds(getWidth() - std::min(80, getWidth()), 0, std::min(80, getWidth()), std::min(30, getHeight()));
}
