/*
 * Runs the log-on screen as a small state machine around signedIn, errorReported and the spinner.
 * SignIn reads the fields, puts the spinner up and hands the log-on to the cloud client; the
 * outcome comes back from outside through SetLoginFailed or ShowLoginWait, with RemoveSpinner as a
 * separate call. SetLoginFailed feeds SetSignedIn, which switches the fields, the button text and
 * the links. The layout in resized depends on errorReported and on the error's text, so code that
 * changes either has to lay the screen out again. The buttons do nothing until SetController has
 * supplied a controller that is started.
 */
#include "gui/pages/AccountComponent.h"

#include "gui/pages/PagePainter.h"

#include "foundation/basics/JuceText.h"
#include "gui/look/SpinnerComponent.h"
#include "interfaces/ICloudSyncController.h"
#include "interfaces/INRController.h"
#include "interfaces/ViewKinds.h"

#include <algorithm>
#include <cmath>

namespace
{

// The same kind of accent at about half opacity (alpha 0x7f of 0xff), for the text of the disabled
// fields while signed in.
const juce::Colour kDimAccent(0x7f00bbccu);

} // namespace

// Builds the signed-out look, matching signedIn's initial false; SetSignedIn would return early
// here and set nothing.
AccountComponent::AccountComponent()
{
    setName("Account");

    title.setJustificationType(juce::Justification::centred);
    title.setFont(juce::Font(28.0f));
    title.setColour(juce::Label::textColourId, nr::PagePainter::kAccent);

    errorLabel.setJustificationType(juce::Justification::centred);
    errorLabel.setColour(juce::Label::textColourId, juce::Colour(0xffff0000u));
    // It lies partly over "Sign in"; clicks go through to the button.
    errorLabel.setInterceptsMouseClicks(false, false);

    usernameField.setTextToShowWhenEmpty("Username", nr::PagePainter::kPlaceholder);
    passwordField.setTextToShowWhenEmpty("Password", nr::PagePainter::kPlaceholder);
    passwordField.setPasswordCharacter('*');
    // Both fields report through two listener interfaces, and the destructor has to undo both
    // registrations.
    for (auto* field : {&usernameField, &passwordField})
    {
        ApplyFieldLook(*field, nr::PagePainter::kAccent, true);
        field->addListener(this);
        field->AddListenerEx(this);
    }

    // The link needs no listener: a HyperlinkButton opens its address by itself when clicked.
    forgotPasswordLink.setColour(juce::HyperlinkButton::textColourId, nr::PagePainter::kAccent);

    // This also makes the error label visible with its default text. The screen itself starts
    // hidden, and setVisible hides the label again before the screen first appears.
    for (juce::Component* c :
         {static_cast<juce::Component*>(&title), static_cast<juce::Component*>(&errorLabel),
          static_cast<juce::Component*>(&usernameField), static_cast<juce::Component*>(&passwordField),
          static_cast<juce::Component*>(&signInButton), static_cast<juce::Component*>(&forgotPasswordLink),
          static_cast<juce::Component*>(&createButton)})
        addAndMakeVisible(*c);
    for (juce::Component* c :
         {static_cast<juce::Component*>(&title), static_cast<juce::Component*>(&errorLabel),
          static_cast<juce::Component*>(&forgotPasswordLink), static_cast<juce::Component*>(&createButton)})
        c->setBufferedToImage(true);
    signInButton.addListener(this);
    createButton.addListener(this);
}

// The controls are members and outlive this body, so they are told to forget the screen while both
// sides still exist.
AccountComponent::~AccountComponent()
{
    signInButton.removeListener(this);
    createButton.removeListener(this);
    for (auto* field : {&usernameField, &passwordField})
    {
        field->removeListener(this);
        field->RemoveListenerEx(this);
    }
}

// Gives a field its colours and enabled state in one go, so the signed-in look (dimmed, disabled)
// and the signed-out look (accent, enabled) differ only in the arguments.
void AccountComponent::ApplyFieldLook(TextEditorEx& field, juce::Colour text, bool enabled)
{
    field.setEnabled(enabled);
    field.setColour(juce::TextEditor::textColourId, text);
    // The text colour applies only to text typed later: the text already there (a kept user name) takes it too.
    field.applyColourToAllText(text, true);
    field.setColour(juce::TextEditor::backgroundColourId, nr::PagePainter::kBackground);
    field.setColour(juce::TextEditor::highlightColourId, nr::PagePainter::kAccent);
    field.setColour(juce::TextEditor::highlightedTextColourId, nr::PagePainter::kBackground);
    field.setColour(juce::CaretComponent::caretColourId, nr::PagePainter::kAccent);
}

// The early return matters after a failed log-on: the screen is still signed out, so what the user
// typed stays in the fields for another try.
void AccountComponent::SetSignedIn(bool isSignedIn)
{
    if (isSignedIn == signedIn)
        return;
    signedIn = isSignedIn;
    if (signedIn)
    {
        // Signed in, the user-name field is emptied but the username member keeps its value, so
        // GetUsername still answers. The six asterisks are fixed text and tell nothing of the real
        // password's length.
        ApplyFieldLook(usernameField, kDimAccent, false);
        usernameField.setText({}, true);
        ApplyFieldLook(passwordField, kDimAccent, false);
        passwordField.setText("******", true);
        signInButton.setButtonText("Sign out");
    }
    else
    {
        // Setting the text again gives it the new colour.
        ApplyFieldLook(usernameField, nr::PagePainter::kAccent, true);
        usernameField.setText(usernameField.getText(), true);
        ApplyFieldLook(passwordField, nr::PagePainter::kAccent, true);
        // The asterisks must go, or the next SignIn would read them as the password.
        passwordField.setText({}, true);
        signInButton.setButtonText("Sign in");
    }
    forgotPasswordLink.setVisible(!signedIn);
    createButton.setVisible(!signedIn);
    resized();
}

// Fills both the member and the field. The change notification reaches textEditorTextChanged, so a
// name set by code re-enables "Sign in" just as typing does.
void AccountComponent::SetUsername(const std::string& name)
{
    username = name;
    usernameField.setText(nr::ToJuceString(name), true);
}

void AccountComponent::SetPassword(const std::string& password)
{
    passwordField.setText(nr::ToJuceString(password), true);
}

// Takes the outcome of a log-on, good or bad. The spinner is not touched here; the caller removes
// it with RemoveSpinner.
void AccountComponent::SetLoginFailed(bool failed, Failure why)
{
    if (failed)
    {
        errorLabel.setText(why == Failure::Unreachable    ? kServiceUnreachableText
                           : why == Failure::ServiceError ? kServiceErrorText
                                                          : kLoginFailedText,
                           juce::dontSendNotification);
        errorLabel.setVisible(true);
        // Nothing the user typed was found wrong when the service failed: they may simply try again.
        signInButton.setEnabled(why != Failure::BadCredentials);
    }
    else
        errorLabel.setVisible(false);
    // This must be set before the layout runs, since resized chooses between its two arrangements
    // by it. SetSignedIn lays out only when the state changes, which a failed log-on from the
    // signed-out screen does not do, hence the separate call to resized.
    errorReported = failed;
    SetSignedIn(!failed);
    resized(); // the error's lines push "Sign in" down
}

juce::String AccountComponent::LoginWaitText(bool busy, std::int64_t seconds)
{
    // Zero and negative waits become 1, so the text never promises "0 seconds".
    seconds = std::max<std::int64_t>(1, seconds);
    // Adding 59 before the division rounds up: 60 seconds give 119 / 60 = 1 minute, 61 give 120 /
    // 60 = 2 minutes. At 59 seconds the text still counts in seconds.
    const auto minutes = (seconds + 59) / 60;
    const juce::String wait = seconds < 60 ? juce::String(seconds) + (seconds == 1 ? " second" : " seconds")
                                           : juce::String(minutes) + (minutes == 1 ? " minute" : " minutes");
    return juce::String("Login failed.  ") +
           (busy ? "The Norvane service is busy; try again in " : "Too many attempts; try again in ") + wait + ".";
}

void AccountComponent::ShowLoginWait(bool busy, std::int64_t seconds)
{
    // ServiceError is the kind that leaves "Sign in" enabled without blaming the connection. Its
    // standard text is replaced at once, and the second layout is needed because the label's
    // height follows the new text.
    SetLoginFailed(true, Failure::ServiceError);
    errorLabel.setText(LoginWaitText(busy, seconds), juce::dontSendNotification);
    resized();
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

// Starts a log-on and returns without its outcome. The trimmed user name is written back to the
// field without a notification; the password is taken exactly as typed, spaces included.
void AccountComponent::SignIn(bool checkAccountApproval)
{
    username = usernameField.getText().trim().toStdString();
    usernameField.setText(nr::ToJuceString(username), false);
    // The password goes into the request and nowhere else.
    const std::string password = passwordField.getText().toStdString();
    errorLabel.setVisible(false);

    // The spinner is up before LogIn is called, so it is there to be removed however soon the
    // outcome comes. The call to resized gives it its bounds, the whole screen.
    spinner = std::make_unique<SpinnerComponent>();
    addAndMakeVisible(*spinner);
    resized();

    nr::ICloudSyncController* cloud = controller != nullptr ? controller->GetCloudSync() : nullptr;
    if (cloud != nullptr)
        (void)cloud->LogIn(username, password, checkAccountApproval);
    else
        spinner.reset(); // no log-on starts, so no outcome will come to remove it
}

void AccountComponent::setVisible(bool shouldBeVisible)
{
    // Only the step from hidden to visible clears an old error; calling this on a screen already
    // on show leaves the error standing.
    if (shouldBeVisible && !isVisible())
    {
        errorLabel.setVisible(false);
        errorReported = false;
        resized();
    }
    juce::Component::setVisible(shouldBeVisible);
}

// A click on the bare background takes the keyboard focus away from the fields.
void AccountComponent::mouseDown(const juce::MouseEvent&)
{
    juce::Component::unfocusAllComponents();
}

void AccountComponent::buttonClicked(juce::Button* button)
{
    // Without a started controller a click is dropped, for signing in, signing out and creating an
    // account alike.
    if (controller == nullptr || !controller->IsStarted())
        return;
    // One button serves both directions, and signedIn decides which is meant.
    if (button == &signInButton && !signedIn)
        SignIn(true);
    else if (button == &signInButton)
    {
        nr::ICloudSyncController* cloud = controller->GetCloudSync();
        // Signing out is refused with a message while a sync is reported, and the screen stays
        // signed in.
        if (cloud != nullptr && cloud->IsIdeaSyncing(juce::Uuid::null()))
        {
            (void)controller->ShowMessageBox(nr::kBoxButtons_Ok, nr::kBoxIcon_Warning, kSyncActiveTitle,
                                             kSyncActiveText, nullptr);
            return;
        }
        // Listeners are told before the look changes, so IsSignedIn still returns true when they
        // are called. The checker ends the round of calls if a listener deletes this screen.
        listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.SignOutClicked(); });
        SetSignedIn(false);
        repaint();
    }
    else if (button == &createButton)
        listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.CreateAccountClicked(); });
}

// Undoes the lock that BadCredentials puts on "Sign in": once either field changes, the log-on is
// no longer the one that was refused.
void AccountComponent::textEditorTextChanged(juce::TextEditor& field)
{
    if ((&field == &usernameField || &field == &passwordField) && !signInButton.isEnabled())
        signInButton.setEnabled(true);
}

void AccountComponent::textEditorReturnKeyPressed(juce::TextEditor& field)
{
    // Return in the user-name field moves on to the password; the field must be on screen to take
    // the focus.
    if (&field == &usernameField)
    {
        username = usernameField.getText().trim().toStdString();
        if (passwordField.isShowing())
            passwordField.grabKeyboardFocus();
    }
    else if (&field == &passwordField && signInButton.isEnabled())
        buttonClicked(&signInButton);
}

void AccountComponent::paint(juce::Graphics& g)
{
    g.fillAll(nr::PagePainter::kBackground);
}

// Wraps the text as the label will and turns the line count into a height. With a font 15 high and
// a border of 1 above and below, three lines need 3 * 15 + 2 + 2 = 49 pixels. The width is kept at
// 1 or more for a screen not yet sized.
int AccountComponent::ErrorHeight(int width)
{
    const auto font = getLookAndFeel().getLabelFont(errorLabel);
    const auto border = errorLabel.getBorderSize();
    juce::AttributedString text;
    text.setWordWrap(juce::AttributedString::byWord);
    text.append(errorLabel.getText(), font);
    juce::TextLayout layout;
    layout.createLayout(text, static_cast<float>(std::max(1, width - border.getLeftAndRight())));
    // The label fits as many lines as whole font heights fill it.
    const int lines = std::max(1, layout.getNumLines());
    return lines * static_cast<int>(std::ceil(font.getHeight())) + border.getTopAndBottom() + 2;
}

void AccountComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int cx = w / 2;
    // The fields take 70% of the width up to 350: a screen 600 wide would give 420, so they get
    // 350 and start at 300 - 175 = 125.
    const int fieldWidth = std::min(350, int(w * 0.7));
    const int fieldX = cx - int(fieldWidth * 0.5);

    usernameField.setBounds(fieldX, int(h * 0.15), fieldWidth, 25);
    title.setBounds(0, 0, w, usernameField.getY());
    passwordField.setBounds(fieldX, usernameField.getBottom() + 10, fieldWidth, 25);
    if (errorReported)
    {
        // The whole error, wrapped, between the password field and "Sign in", which moves down to make room.
        errorLabel.setBounds(fieldX, passwordField.getBottom() + 4, fieldWidth, ErrorHeight(fieldWidth));
        signInButton.setBounds(cx - 60, std::max(passwordField.getY() + 35, errorLabel.getBottom() + 4), 120, 40);
    }
    else
    {
        errorLabel.setBounds(fieldX, passwordField.getBottom(), fieldWidth, 25);
        signInButton.setBounds(cx - 60, passwordField.getY() + 35, 120, 40);
    }
    forgotPasswordLink.setBounds(cx - 60, signInButton.getBottom() + 8, 120, 20);
    createButton.setBounds(w - 125, h - 45, 120, 40);
    if (spinner != nullptr)
        spinner->setBounds(getLocalBounds());
}
