#include "gui/pages/AccountCreationComponent.h"

#include "gui/pages/PagePainter.h"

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
    languageCount = languages.size();
}

void AccountCreationComponent::buttonClicked(juce::Button* button)
{
    if (button == &closeButton)
        listeners.Notify([](Listener& l) { l.AccountCreationClosed(); });
}

void AccountCreationComponent::paint(juce::Graphics& g)
{
    nr::PagePainter::PaintPage(g, *this, "Create Account");
}

void AccountCreationComponent::resized()
{
    closeButton.setBounds(getWidth() - std::min(80, getWidth()), 0, std::min(80, getWidth()), std::min(30, getHeight()));
}
