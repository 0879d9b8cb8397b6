#pragma once

#include "gui/look/LozengeButton.h"
#include "gui/look/TextEditorEx.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <string>

namespace nr
{
class INRController;
}
class SpinnerComponent;

/** The account screen: the user signs in to the web service with a user name and password, signs out,
    opens the lost-password page or asks for the account creation form. It is signed out, logging on (a
    spinner over the screen until the main view hands back the outcome) or signed in. The password is
    handed to the log-on request and not kept by the screen. */
class AccountComponent : public juce::Component,
                         public juce::Button::Listener,
                         public juce::TextEditor::Listener,
                         public TextEditorEx::ListenerEx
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
    static constexpr const char* kServiceUnreachableText =
        "Login failed.  The Norvane service cannot be reached; please check your Internet connection.";
    static constexpr const char* kServiceErrorText =
        "Login failed.  The Norvane service could not check the log-on; please try again later.";
    static constexpr const char* kSyncActiveTitle = "Cloud Sync active";
    static constexpr const char* kSyncActiveText =
        "Cannot log out while Cloud Sync is in progress. Please retry again after sync completes.";
    static constexpr const char* kLostPasswordAddress = "https://norvane.app/account/forgot-password";

    AccountComponent();
    ~AccountComponent() override;

    void addListener(Listener* listener) { listeners.add(listener); }
    void removeListener(Listener* listener) { listeners.remove(listener); }
    void SetController(nr::INRController* controller) { this->controller = controller; }

    /** Switches between the signed-in and the signed-out look; nothing when the state is unchanged. */
    void SetSignedIn(bool signedIn);
    bool IsSignedIn() const { return signedIn; }
    /** Stores the user name and puts it into the user-name field (with change notification). */
    void SetUsername(const std::string& name);
    /** The stored user name (the main view saves it as "Username" after a log-on). */
    std::string GetUsername() const { return username; }
    /** Puts the password into the password field (with change notification) for the next SignIn. */
    void SetPassword(const std::string& password);
    /** Why a log-on failed: only BadCredentials is a verdict on what the user typed. */
    enum class Failure
    {
        BadCredentials, // the service turned the user name or password down
        Unreachable,    // no answer at all
        ServiceError    // an answer that was neither a key nor a refusal
    };
    /** failed: shows the log-on error for why; after bad credentials "Sign in" is disabled until a field
        changes (the same would be refused again), after the service's own failure it stays enabled. Not
        failed: hides the error. Then the screen becomes signed in exactly when the log-on succeeded. */
    void SetLoginFailed(bool failed, Failure why = Failure::BadCredentials);
    /** The log-on error when the service asked for a pause ("too many attempts", or "busy"), with the wait:
        in seconds under a minute, else in whole minutes rounded up. */
    static juce::String LoginWaitText(bool busy, std::int64_t seconds);
    /** Shows LoginWaitText as the log-on error, otherwise as a failed log-on does; "Sign in" stays enabled (the
        client itself sends nothing before the time, and tells the same wait). */
    void ShowLoginWait(bool busy, std::int64_t seconds);
    bool IsLoginErrorShown() const { return errorLabel.isVisible(); }
    juce::String GetLoginErrorText() const { return errorLabel.getText(); }
    juce::Label& GetLoginErrorLabel() { return errorLabel; }
    void RemoveSpinner();
    bool HasSpinner() const { return spinner != nullptr; }
    SpinnerComponent* GetSpinner() const { return spinner.get(); }
    void ShowCredentialFields();
    void HideCredentialFields();
    bool AreCredentialFieldsShown() const { return usernameField.isVisible(); }
    /** Logs on with the fields' contents through the controller's cloud client, with the spinner over the
        screen; checkAccountApproval is handed to the sync that follows a successful log-on. */
    void SignIn(bool checkAccountApproval);

    juce::Label& GetTitle() { return title; }
    TextEditorEx& GetUsernameField() { return usernameField; }
    TextEditorEx& GetPasswordField() { return passwordField; }
    LozengeButton& GetSignInButton() { return signInButton; }
    /** The sign-in button: it reads "Sign out" while signed in. */
    LozengeButton& GetSignOutButton() { return signInButton; }
    juce::HyperlinkButton& GetForgotPasswordLink() { return forgotPasswordLink; }
    juce::TextButton& GetCreateAccountButton() { return createButton; }

    void setVisible(bool shouldBeVisible) override;
    void mouseDown(const juce::MouseEvent&) override;
    void buttonClicked(juce::Button*) override;
    void textEditorTextChanged(juce::TextEditor&) override;
    void textEditorReturnKeyPressed(juce::TextEditor&) override;
    void TextEditorFocusGained(TextEditorEx*) override {}
    void paint(juce::Graphics&) override;
    void resized() override;

private:
    void ApplyFieldLook(TextEditorEx& field, juce::Colour text, bool enabled);
    /** The error label's height for its whole text wrapped into the given width. */
    int ErrorHeight(int width);

    juce::ListenerList<Listener> listeners;
    nr::INRController* controller = nullptr;
    bool signedIn = false;
    /** A failed log-on's error is on show: it lies between the password and "Sign in", which moves down. */
    bool errorReported = false;
    std::string username;
    juce::Label title{{}, "Brackwell Account"};
    juce::Label errorLabel{{}, kLoginFailedText};
    TextEditorEx usernameField{"Username"};
    TextEditorEx passwordField{"Password"};
    LozengeButton signInButton{"Sign in"};
    juce::HyperlinkButton forgotPasswordLink{"Forgot password?", juce::URL(kLostPasswordAddress)};
    juce::TextButton createButton{"Create Account"};
    std::unique_ptr<SpinnerComponent> spinner;
};
