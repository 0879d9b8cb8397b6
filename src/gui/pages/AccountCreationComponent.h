#pragma once

#include "foundation/basics/MessageLink.h"
#include "gui/look/CancelButton.h"
#include "gui/look/LozengeButton.h"
#include "gui/look/TextEditorEx.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <string>

namespace nr
{
class INRController;
}
class SpinnerComponent;

/** The form in which a user creates an account with the web service: names, e-mail address, user name,
    password twice, country, language and the newsletter opt-in. The lists come from the service; the
    request goes through the controller's cloud client and its answer comes back through the main view.
    Showing the form asks the service whether it answers without waiting for it; until the answer the
    form is usable, and a service that does not answer turns it into its offline notice. */
class AccountCreationComponent : public juce::Component,
                                 public juce::TextEditor::Listener,
                                 public juce::ComboBox::Listener,
                                 public juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void AccountCreated(const std::string& user, const std::string& password) = 0;
        virtual void AccountCreationClosed() = 0;
    };

    static constexpr const char* kMismatchText =
        "The Password and Confirm Password fields must match, please try again.";
    static constexpr const char* kCreatedText = "Account created successfully!";
    static constexpr const char* kActivationText =
        "Please check your e-mail. You will receive a message with instructions on how to finish activation of "
        "your account.";
    static constexpr const char* kOfflineText =
        "Norvane is currently offline. Please connect to the Internet before attempting to create an account.";

    /** The controller may be null; with a cloud client the language and country lists are requested. */
    explicit AccountCreationComponent(nr::INRController* controller);
    ~AccountCreationComponent() override;

    void addListener(Listener* listener) { listeners.add(listener); }
    void removeListener(Listener* listener) { listeners.remove(listener); }

    /** The e-mail rule: an "@" not first, a "." not last, and at least one character between the first
        "@" and the last ".". */
    static bool IsValidEmail(const juce::String& text);

    /** Revalidates after a change of the named field or list and enables Submit when all is valid. */
    void TextFieldChanged(const juce::String& fieldName, const juce::String& text);
    /** Fills the lists from the service's answer (language id to name; country name to abbreviation). */
    void SetLanguagesAndCountries(const std::map<int, std::string>& languages,
                                  const std::map<std::string, std::string>& countries);
    /** The service's answer to the creation request (-1 when the request itself failed). */
    void HandleAccountCreationResult(int status);
    /** The offline notice alone, or the online form with its fields cleared. */
    void SetOffline(bool offline);
    bool IsOffline() const { return offline; }
    bool IsCreated() const { return created; }
    /** True from showing the form until the service's reachability is known. */
    bool IsCheckingReachability() const { return reachabilityChecks > 0; }

    TextEditorEx& GetFirstNameField() { return firstName; }
    TextEditorEx& GetLastNameField() { return lastName; }
    TextEditorEx& GetEmailField() { return email; }
    TextEditorEx& GetUsernameField() { return userName; }
    TextEditorEx& GetPasswordField() { return password; }
    TextEditorEx& GetConfirmationField() { return confirmation; }
    juce::ComboBox& GetCountryList() { return countryList; }
    juce::ComboBox& GetLanguageList() { return languageList; }
    juce::ToggleButton& GetNewsletterBox() { return newsletterBox; }
    CancelButton& GetCloseButton() { return closeButton; }
    LozengeButton& GetSubmitButton() { return submitButton; }
    juce::Label& GetTitle() { return title; }
    juce::Label& GetSuccessLabel() { return successLabel; }
    juce::Label& GetInformationLabel() { return informationLabel; }
    juce::Label& GetErrorLabel() { return errorLabel; }
    SpinnerComponent* GetSubmitSpinner() const { return submitSpinner.get(); }
    SpinnerComponent* GetCountrySpinner() const { return countrySpinner.get(); }
    SpinnerComponent* GetLanguageSpinner() const { return languageSpinner.get(); }

    void setVisible(bool shouldBeVisible) override;
    void mouseDown(const juce::MouseEvent&) override;
    void textEditorTextChanged(juce::TextEditor&) override;
    void comboBoxChanged(juce::ComboBox*) override;
    void buttonClicked(juce::Button*) override;
    void paint(juce::Graphics&) override;
    void resized() override;

private:
    void ShowError(const juce::String& text);
    void ReachabilityKnown(int check, bool reachable);

    juce::ListenerList<Listener> listeners;
    nr::INRController* const controller;
    nr::MessageLink<AccountCreationComponent> link{*this};
    std::map<std::string, std::string> countryTable;
    bool created = false;
    bool offline = false;
    bool namesValid = false, emailValid = false, userNameValid = false, passwordsValid = false, countryValid = false,
         languageValid = false;
    int lastCheck = 0;          // numbers the reachability checks; only the latest one's answer counts
    int reachabilityChecks = 0; // checks whose answer has not come yet

    TextEditorEx firstName{"FN"};
    TextEditorEx lastName{"LN"};
    TextEditorEx email{"EM"};
    TextEditorEx userName{"UN"};
    TextEditorEx password{"PW"};
    TextEditorEx confirmation{"PC"};
    juce::ComboBox countryList{"Country"};
    juce::ComboBox languageList{"Language"};
    juce::ToggleButton newsletterBox{"Newsletter"};
    CancelButton closeButton{"Close"};
    LozengeButton submitButton{"Submit"};
    juce::Label title{{}, "Create account"};
    juce::Label successLabel{{}, kCreatedText};
    juce::Label informationLabel;
    juce::Label errorLabel;
    std::unique_ptr<SpinnerComponent> submitSpinner;
    std::unique_ptr<SpinnerComponent> countrySpinner;
    std::unique_ptr<SpinnerComponent> languageSpinner;
};
