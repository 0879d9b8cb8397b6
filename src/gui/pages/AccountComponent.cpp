#include "gui/pages/AccountComponent.h"

#include "gui/look/SpinnerComponent.h"
#include "interfaces/ICloudSyncController.h"
#include "interfaces/INRController.h"
#include "foundation/basics/JuceText.h"

AccountComponent::AccountComponent()
{
    setName("Account");
    for (juce::Component* c : {static_cast<juce::Component*>(&usernameField),
                               static_cast<juce::Component*>(&passwordField),
                               static_cast<juce::Component*>(&signInButton),
                               static_cast<juce::Component*>(&createButton)})
        addAndMakeVisible(*c);
    addChildComponent(signOutButton);
    addChildComponent(errorLabel);
    usernameField.onTextChange = [this] { signInButton.setEnabled(true); };
    passwordField.onTextChange = [this] { signInButton.setEnabled(true); };
    for (auto* button : {&signInButton, &createButton, &signOutButton})
        button->addListener(this);
}

AccountComponent::~AccountComponent()
{
    for (auto* button : {&signInButton, &createButton, &signOutButton})
        button->removeListener(this);
}

void AccountComponent::SetSignedIn(bool isSignedIn)
{
    signedIn = isSignedIn;
    signOutButton.setVisible(signedIn);
    signInButton.setVisible(!signedIn);
    createButton.setVisible(!signedIn);
    resized();
}

void AccountComponent::SetUsername(const std::string& name)
{
    username = name;
    usernameField.setText(nr::ToJuceString(name), false);
}

std::string AccountComponent::GetUsername() const
{
    return usernameField.getText().toStdString();
}

void AccountComponent::SetPassword(const std::string& password)
{
    passwordField.setText(nr::ToJuceString(password), false);
}

void AccountComponent::SetLoginFailed(bool failed)
{
    errorLabel.setVisible(failed);
    if (failed)
    {
        signInButton.setEnabled(false);
        SetSignedIn(false);
    }
    else
        SetSignedIn(true);
}

void AccountComponent::RemoveSpinner()
{
    spinner.reset();
}

void AccountComponent::ShowCredentialFields()
{
    usernameField.setVisible(true);
    passwordField.setVisible(true);
}

void AccountComponent::HideCredentialFields()
{
    usernameField.setVisible(false);
    passwordField.setVisible(false);
}

void AccountComponent::SignIn(bool checkAccountApproval)
{
    nr::ICloudSyncController* cloud = controller != nullptr ? controller->GetCloudSync() : nullptr;
    if (cloud == nullptr)
        return;
    spinner = std::make_unique<SpinnerComponent>();
    addAndMakeVisible(*spinner);
    spinner->setBounds(getLocalBounds());
    cloud->LogIn(GetUsername(), passwordField.getText().toStdString(), checkAccountApproval);
}

void AccountComponent::buttonClicked(juce::Button* button)
{
    if (button == &signInButton)
        SignIn(true);
    else if (button == &createButton)
        listeners.Notify([](Listener& l) { l.CreateAccountClicked(); });
    else if (button == &signOutButton)
        listeners.Notify([](Listener& l) { l.SignOutClicked(); });
}

void AccountComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff001e23u));
}

void AccountComponent::resized()
{
    auto area = getLocalBounds().reduced(20).withHeight(std::min(30, getHeight()));
    for (juce::Component* c : {static_cast<juce::Component*>(&usernameField),
                               static_cast<juce::Component*>(&passwordField),
                               static_cast<juce::Component*>(&errorLabel),
                               static_cast<juce::Component*>(&signInButton),
                               static_cast<juce::Component*>(&createButton)})
    {
        c->setBounds(area);
        area.translate(0, 40);
    }
    signOutButton.setBounds(getLocalBounds().reduced(20).withHeight(std::min(30, getHeight())));
    if (spinner != nullptr)
        spinner->setBounds(getLocalBounds());
}
