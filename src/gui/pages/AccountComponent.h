#pragma once

#include "gui/look/ScreenListeners.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

namespace nr
{
class INRController;
}
class SpinnerComponent;

/** The account screen: log-on with user name and password, or the signed-in look with "Sign Out". This
    version has the fields, the two buttons and the states the main view sets; the screen's full look and
    its links come with the account screen's own work. */
class AccountComponent : public juce::Component, public juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void SignOutClicked() = 0;
        virtual void CreateAccountClicked() = 0;
    };

    static constexpr const char* kLoginFailedText = "Login failed.  Bad username or password.";

    AccountComponent();
    ~AccountComponent() override;

    void addListener(Listener* listener) { listeners.Add(listener); }
    void removeListener(Listener* listener) { listeners.Remove(listener); }
    void SetController(nr::INRController* controller) { this->controller = controller; }

    void SetSignedIn(bool signedIn);
    bool IsSignedIn() const { return signedIn; }
    /** Stores the user name and shows it in the user-name field. */
    void SetUsername(const std::string& name);
    std::string GetUsername() const;
    void SetPassword(const std::string& password);
    /** true: shows the log-on error and disables "Sign in" until a field changes; false hides the error and
        makes the screen signed in. */
    void SetLoginFailed(bool failed);
    bool IsLoginErrorShown() const { return errorLabel.isVisible(); }
    void RemoveSpinner();
    bool HasSpinner() const { return spinner != nullptr; }
    void ShowCredentialFields();
    void HideCredentialFields();
    bool AreCredentialFieldsShown() const { return usernameField.isVisible(); }
    /** Logs on with the fields' values through the controller's cloud client, showing the spinner. */
    void SignIn(bool checkAccountApproval);

    juce::TextEditor& GetPasswordField() { return passwordField; }
    juce::TextButton& GetSignInButton() { return signInButton; }
    juce::TextButton& GetCreateAccountButton() { return createButton; }
    juce::TextButton& GetSignOutButton() { return signOutButton; }

    void buttonClicked(juce::Button*) override;
    void paint(juce::Graphics&) override;
    void resized() override;

private:
    nr::ScreenListenerList<Listener> listeners;
    nr::INRController* controller = nullptr;
    bool signedIn = false;
    std::string username;
    juce::TextEditor usernameField{"Username"};
    juce::TextEditor passwordField{"Password", 0x2022};
    juce::TextButton signInButton{"Sign in"};
    juce::TextButton createButton{"Create Account"};
    juce::TextButton signOutButton{"Sign Out"};
    juce::Label errorLabel{"Error", kLoginFailedText};
    std::unique_ptr<SpinnerComponent> spinner;
};
