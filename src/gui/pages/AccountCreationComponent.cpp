/*
 * Runs the form that creates an account, from typing to the service's verdict. Changes in the
 * fields and lists meet in TextFieldChanged, which keeps one validity flag per group and enables
 * Submit when they all hold. buttonClicked sends the contents to the cloud client, and
 * HandleAccountCreationResult takes the status that comes back; success sets created, after which
 * both buttons report AccountCreated. The lists stay disabled until SetLanguagesAndCountries fills
 * them. Showing the form again resets it and asks whether the service can be reached; a negative
 * answer replaces the form with an offline notice.
 */
#include "gui/pages/AccountCreationComponent.h"

#include "gui/pages/PagePainter.h"

#include "gui/look/SpinnerComponent.h"
#include "gui/pages/PageLayout.h"
#include "interfaces/ICloudSyncController.h"
#include "interfaces/INRController.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace
{

/** Moves the keyboard focus to the field when the form is on screen. */
void FocusIfShowing(juce::Component& field)
{
    // JUCE expects a component to be on screen when it asks for the focus. A result that arrives
    // while the form is hidden therefore moves nothing.
    if (field.isShowing())
        field.grabKeyboardFocus();
}

// Folds two cases into one null: no controller, and a controller without a cloud client.
// setVisible treats both as offline.
nr::ICloudSyncController* CloudOf(nr::INRController* controller)
{
    return controller != nullptr ? controller->GetCloudSync() : nullptr;
}

} // namespace

// Builds the form with Submit disabled and, when there is a cloud client, asks it for the two
// lists at once. The fields are cleared and the service checked later, in setVisible.
AccountCreationComponent::AccountCreationComponent(nr::INRController* controller) : controller(controller)
{
    setName("AccountCreation");

    // The second value is just the grey hint in the empty field. TextFieldChanged tells the fields
    // apart by component name, not by this text.
    const std::pair<TextEditorEx*, const char*> fields[] = {
        {&firstName, "First Name"}, {&lastName, "Last Name"}, {&email, "E-Mail"},
        {&userName, "Username"},    {&password, "Password"},  {&confirmation, "Confirm Password"}};
    for (const auto& [field, hint] : fields)
    {
        field->setTextToShowWhenEmpty(hint, nr::PagePainter::kPlaceholder);
        field->setColour(juce::TextEditor::textColourId, nr::PagePainter::kAccent);
        field->setColour(juce::TextEditor::backgroundColourId, nr::PagePainter::kBackground);
        field->setColour(juce::TextEditor::highlightColourId, nr::PagePainter::kAccent);
        field->setColour(juce::TextEditor::highlightedTextColourId, nr::PagePainter::kBackground);
        field->setColour(juce::CaretComponent::caretColourId, nr::PagePainter::kAccent);
        addAndMakeVisible(*field);
        field->addListener(this);
    }
    password.setPasswordCharacter('*');
    confirmation.setPasswordCharacter('*');

    countryList.setTextWhenNothingSelected("Country");
    languageList.setTextWhenNothingSelected("Language");
    for (auto* list : {&countryList, &languageList})
    {
        list->setColour(juce::ComboBox::textColourId, nr::PagePainter::kAccent);
        list->setColour(juce::ComboBox::backgroundColourId, nr::PagePainter::kBackground);
        list->setColour(juce::PopupMenu::highlightedBackgroundColourId, nr::PagePainter::kAccent);
        list->setColour(juce::PopupMenu::highlightedTextColourId, nr::PagePainter::kBackground);
        list->setColour(juce::CaretComponent::caretColourId, nr::PagePainter::kAccent);
        addAndMakeVisible(*list);
        list->setBufferedToImage(true);
        list->addListener(this);
    }

    newsletterBox.setButtonText("Newsletter");
    newsletterBox.setTooltip("Send me the Norvane newsletter by e-mail");
    newsletterBox.setColour(juce::ToggleButton::textColourId, nr::PagePainter::kAccent);
    newsletterBox.setColour(juce::ToggleButton::tickColourId, nr::PagePainter::kAccent);
    newsletterBox.setColour(juce::ToggleButton::tickDisabledColourId, nr::PagePainter::kPlaceholder);
    addAndMakeVisible(newsletterBox);

    addAndMakeVisible(closeButton);
    closeButton.addListener(this);
    // Nothing is filled in yet; from here on TextFieldChanged decides when Submit is enabled.
    submitButton.setEnabled(false);
    submitButton.setBufferedToImage(true);
    addAndMakeVisible(submitButton);
    submitButton.addListener(this);

    title.setJustificationType(juce::Justification::centred);
    title.setFont(juce::Font(24.0f));
    successLabel.setJustificationType(juce::Justification::centred);
    successLabel.setFont(juce::Font(18.0f));
    informationLabel.setJustificationType(juce::Justification::centredTop);
    // A scale of 1 stops the label from squeezing long text horizontally.
    informationLabel.setMinimumHorizontalScale(1.0f);
    errorLabel.setJustificationType(juce::Justification::centredTop);
    for (auto* label : {&title, &successLabel, &informationLabel, &errorLabel})
    {
        label->setColour(juce::Label::textColourId,
                         label == &errorLabel ? juce::Colour(0xffff0000u) : nr::PagePainter::kAccent);
        label->setBufferedToImage(true);
        // The texts lie over the close button's row: a click goes through them to the controls below.
        label->setInterceptsMouseClicks(false, false);
        // The labels are added hidden, and only the title is switched on below; the others appear
        // with a result or the offline notice.
        addChildComponent(*label);
    }
    title.setVisible(true);

    // Each list is locked under its own spinner until SetLanguagesAndCountries delivers the
    // entries. Without a client no spinners are made, as nothing would come to remove them.
    if (nr::ICloudSyncController* cloud = CloudOf(controller))
    {
        (void)cloud->RequestLanguagesAndCountries();
        countryList.setEnabled(false);
        languageList.setEnabled(false);
        for (auto* spinner : {&countrySpinner, &languageSpinner})
        {
            *spinner = std::make_unique<SpinnerComponent>();
            (*spinner)->SetSolid(true);
            addAndMakeVisible(**spinner);
        }
    }
}

AccountCreationComponent::~AccountCreationComponent()
{
    // A reachability answer still on its way finds no form.
    link.Cut();
    // The controls are members and still exist here; they must drop their pointers to the form
    // before it is gone.
    for (auto* field : {&firstName, &lastName, &email, &userName, &password, &confirmation})
        field->removeListener(this);
    countryList.removeListener(this);
    languageList.removeListener(this);
    closeButton.removeListener(this);
    submitButton.removeListener(this);
}

bool AccountCreationComponent::IsValidEmail(const juce::String& text)
{
    const int firstAt = text.indexOfChar('@');
    const int lastDot = text.lastIndexOfChar('.');
    return firstAt >= 0 && lastDot >= 0 && !text.startsWithChar('@') && !text.endsWithChar('.') &&
           firstAt + 1 < lastDot;
}

// Recomputes the flag of the group the named control belongs to, then Submit. The values are read
// from the controls themselves, so the second argument is not needed and callers may pass an empty
// one. The names must match those the controls carry: a control with another name would change no
// flag.
void AccountCreationComponent::TextFieldChanged(const juce::String& fieldName, const juce::String&)
{
    if (fieldName == "FN" || fieldName == "LN")
        namesValid = firstName.getText().isNotEmpty() && lastName.getText().isNotEmpty();
    else if (fieldName == "EM")
        emailValid = IsValidEmail(email.getText());
    else if (fieldName == "UN")
        userNameValid = userName.getText().isNotEmpty();
    else if (fieldName == "PW" || fieldName == "PC")
        passwordsValid = password.getText().isNotEmpty() && confirmation.getText().isNotEmpty();
    else if (fieldName == "Language")
        languageValid = languageList.getSelectedId() != 0;
    else if (fieldName == "Country")
        countryValid = countryList.getSelectedId() != 0;
    // Equal passwords are not part of this condition; buttonClicked compares them, so that a
    // mismatch can be explained in words.
    submitButton.setEnabled(namesValid && emailValid && userNameValid && passwordsValid && countryValid &&
                            languageValid);
}

// Replaces the contents of both lists and unlocks them. It may be called again, as the old entries
// are cleared first.
void AccountCreationComponent::SetLanguagesAndCountries(const std::map<int, std::string>& languages,
                                                        const std::map<std::string, std::string>& countries)
{
    // Kept beyond this call because buttonClicked looks up the chosen country's value here by its
    // name.
    countryTable = countries;
    countryList.clear(juce::dontSendNotification);
    // Country ids are positions in the map's sorted order, counted from 1 because a ComboBox uses
    // 0 for "nothing selected". With the keys "", "Austria" and "Belgium" the list holds Austria
    // as 2 and Belgium as 3.
    int id = 0;
    for (const auto& entry : countryTable)
    {
        ++id; // an entry without a name is not listed but keeps its place in the numbering
        if (!entry.first.empty())
            countryList.addItem(juce::String::fromUTF8(entry.first.c_str()), id);
    }
    languageList.clear(juce::dontSendNotification);
    // Languages keep the ids they came with, since the selected id itself goes into the request.
    // An id of 0 cannot be listed, as it means no selection.
    for (const auto& [languageId, name] : languages)
        if (languageId != 0 && !name.empty())
            languageList.addItem(juce::String::fromUTF8(name.c_str()), languageId);

    countryList.setEnabled(true);
    languageList.setEnabled(true);
    countrySpinner.reset();
    languageSpinner.reset();
    // The lists were cleared without notification, so their flags are refreshed by hand. Otherwise
    // Submit could stay enabled by a selection that no longer exists.
    TextFieldChanged("Country", {});
    TextFieldChanged("Language", {});
}

// The error stays until the next submission, a success or SetOffline hides it.
void AccountCreationComponent::ShowError(const juce::String& text)
{
    errorLabel.setText(text, juce::dontSendNotification);
    errorLabel.setVisible(true);
}

// Takes the service's answer to CreateAccount. The spinner goes first, so the form can be used
// again after a refusal. Where a refusal concerns the user name, the password or an invalid e-mail
// address, the focus moves to that field.
void AccountCreationComponent::HandleAccountCreationResult(int status)
{
    submitSpinner.reset();
    switch (status)
    {
    case 0:
        errorLabel.setVisible(false);
        // From now on buttonClicked treats both buttons as "done", and a late reachability answer
        // can no longer bring up the offline notice.
        created = true;
        successLabel.setVisible(true);
        informationLabel.setText(kActivationText, juce::dontSendNotification);
        informationLabel.setVisible(true);
        // The fields are hidden but not emptied: buttonClicked still reads the user name and
        // password from them to pass to AccountCreated.
        for (juce::Component* c :
             {static_cast<juce::Component*>(&firstName), static_cast<juce::Component*>(&lastName),
              static_cast<juce::Component*>(&email), static_cast<juce::Component*>(&userName),
              static_cast<juce::Component*>(&password), static_cast<juce::Component*>(&confirmation),
              static_cast<juce::Component*>(&countryList), static_cast<juce::Component*>(&languageList),
              static_cast<juce::Component*>(&newsletterBox)})
            c->setVisible(false);
        submitButton.setButtonText("Close");
        break;
    case 1:
        ShowError("ERROR: The username entered is invalid.");
        FocusIfShowing(userName);
        break;
    case 2:
        ShowError("ERROR: The password entered is invalid.  Passwords must be at least 6 characters.");
        FocusIfShowing(password);
        break;
    case 5:
        ShowError("ERROR: The e-mail address entered is invalid.");
        FocusIfShowing(email);
        break;
    case 6:
        ShowError("ERROR: A Brackwell account already exists with this username.");
        FocusIfShowing(userName);
        break;
    case 7:
        ShowError("ERROR: A Brackwell account already exists for this e-mail address.");
        break;
    // These statuses share one message because the form has nothing more exact to tell the user
    // about them.
    case -1:
    case 3:
    case 4:
    case 8:
    case 9:
    case 10:
    case 11:
        ShowError("ERROR: Account creation failed for unknown reasons.");
        break;
    default:
        break;
    }
    repaint();
}

// Swaps the whole form for the offline notice or back. Coming back also starts the form afresh,
// which is why setVisible calls it on each opening even when the form was not offline before.
void AccountCreationComponent::SetOffline(bool isOffline)
{
    offline = isOffline;
    juce::Component* form[] = {&firstName,    &lastName,    &email,        &userName,      &password,
                               &confirmation, &countryList, &languageList, &newsletterBox, &submitButton};
    for (juce::Component* c : form)
        c->setVisible(!offline);
    // The list spinners exist only while the lists are awaited, so either may be null.
    for (auto* spinner : {countrySpinner.get(), languageSpinner.get()})
        if (spinner != nullptr)
            spinner->setVisible(!offline);
    errorLabel.setVisible(false);
    if (offline)
    {
        // The same label carries the activation text after a success, so the text has to be set
        // each time it is shown.
        informationLabel.setText(kOfflineText, juce::dontSendNotification);
        informationLabel.setVisible(true);
        return;
    }
    informationLabel.setVisible(false);
    // Clearing with notification runs TextFieldChanged for the emptied fields, so their flags fall
    // and Submit is disabled. The lists and the newsletter box keep their state.
    for (auto* field : {&firstName, &lastName, &email, &userName, &password, &confirmation})
        field->setText({}, true);
    // After a success the button read "Close"; a new form needs its first text back.
    submitButton.setButtonText("Submit");
}

void AccountCreationComponent::setVisible(bool shouldBeVisible)
{
    // Only the step from hidden to visible resets the form, so a repeated call cannot wipe what
    // the user is typing.
    if (shouldBeVisible && !isVisible())
    {
        created = false;
        successLabel.setVisible(false);
        informationLabel.setVisible(false);
        nr::ICloudSyncController* cloud = CloudOf(controller);
        // Without a cloud client there is nobody to ask, and the notice appears at once.
        SetOffline(cloud == nullptr);
        if (cloud != nullptr)
        {
            // The form stays usable while the service is asked; only a service that does not answer turns it
            // into the offline notice.
            const int check = ++lastCheck;
            // Counted before the call, because the answer may come before CheckCloudReachable
            // returns; ReachabilityKnown takes it off again.
            ++reachabilityChecks;
            // The callback carries a copy of link and the check's number instead of a pointer to
            // the form, so it can outlive the form. A check that does not start is answered here
            // as unreachable, which also keeps the count even.
            const bool started = cloud->CheckCloudReachable(
                [link = link, check](bool reachable) {
                    link.Call([check, reachable](AccountCreationComponent& form)
                              { form.ReachabilityKnown(check, reachable); });
                });
            if (!started)
                ReachabilityKnown(check, false);
        }
    }
    juce::Component::setVisible(shouldBeVisible);
}

// Every answer lowers the count, but only the newest check may change the form. If the form is
// closed and opened again while check 1 is under way, check 2 starts; a late "unreachable" from
// check 1 then fails 1 == 2 and is ignored. After a success the activation text stays in place.
void AccountCreationComponent::ReachabilityKnown(int check, bool reachable)
{
    --reachabilityChecks;
    if (check == lastCheck && !reachable && !created)
        SetOffline(true);
}

void AccountCreationComponent::mouseDown(const juce::MouseEvent&)
{
    juce::Component::unfocusAllComponents();
}

// Text fields and lists take the same path, told apart by component name.
void AccountCreationComponent::textEditorTextChanged(juce::TextEditor& field)
{
    TextFieldChanged(field.getName(), field.getText());
}

void AccountCreationComponent::comboBoxChanged(juce::ComboBox* list)
{
    TextFieldChanged(list->getName(), list->getText());
}

void AccountCreationComponent::buttonClicked(juce::Button* button)
{
    const bool close = button == &closeButton;
    if (button != &closeButton && button != &submitButton)
        return;
    // Once the account exists, closing and submitting mean the same: the listeners get the new
    // credentials.
    if (created)
    {
        // Copied out before the listeners run, so the strings stay valid even if a listener clears
        // or deletes the form.
        const std::string user = userName.getText().toStdString();
        const std::string secret = password.getText().toStdString();
        listeners.callChecked(juce::Component::BailOutChecker(this),
                              [&](Listener& l) { l.AccountCreated(user, secret); });
        return;
    }
    if (close)
    {
        listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.AccountCreationClosed(); });
        return;
    }
    // Compared before the spinner goes up, so a mismatch sends nothing and leaves the form as it
    // was, with the error shown.
    if (password.getText() != confirmation.getText())
    {
        ShowError(kMismatchText);
        return;
    }
    // The spinner has no size until resized gives it one. It stays until
    // HandleAccountCreationResult removes it.
    submitSpinner = std::make_unique<SpinnerComponent>();
    addAndMakeVisible(*submitSpinner);
    resized();
    errorLabel.setVisible(false);

    if (nr::ICloudSyncController* cloud = CloudOf(controller))
    {
        // The list shows the table's keys, so the chosen text finds its entry again. The request
        // gets the value stored with the name, or an empty string when no entry matches.
        const auto country = countryTable.find(countryList.getText().toStdString());
        (void)cloud->CreateAccount(firstName.getText().toStdString(), lastName.getText().toStdString(),
                                   email.getText().toStdString(), userName.getText().toStdString(),
                                   password.getText().toStdString(),
                                   country != countryTable.end() ? country->second : std::string(),
                                   languageList.getSelectedId(), newsletterBox.getToggleState());
    }
}

void AccountCreationComponent::paint(juce::Graphics& g)
{
    // Opaque: the account screen beneath must not show through the form.
    g.fillAll(nr::PagePainter::kBackground);
    g.setColour(nr::PagePainter::kAccent);
    g.drawRect(getLocalBounds(), 1);
}

// Places the controls in one column when the form is higher than wide, otherwise in two. The
// widths and heights that could turn negative on a small form are held at 0 or more.
void AccountCreationComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const auto area = nr::NarrowedTo(getLocalBounds(), 800);
    const int x0 = area.getX();
    const int width = area.getWidth();

    title.setBounds(x0, 0, width, std::min(50, h));
    // The labels shrink with the form: at a height of 70 this one gets 10 pixels, and the one
    // below it, starting at 90, gets none.
    successLabel.setBounds(x0, 60, width, std::clamp(h - 60, 0, 30));
    informationLabel.setBounds(x0, 90, width, std::clamp(h - 90, 0, 75));
    if (submitSpinner != nullptr)
        submitSpinner->setBounds(x0, 0, width, h);
    closeButton.setBounds(x0 + 5, 5, 44, 44);

    const int contentX = x0 + 40;
    const int contentWidth = std::max(0, width - 80);
    juce::Rectangle<int> column(contentX, 55, contentWidth, std::max(0, h - 55));
    const bool portrait = h > w;
    if (portrait)
    {
        // Each number is the gap below its row. Eight rows of 25 and gaps of 100 in all need 300
        // pixels, so the column ends at 355.
        const std::pair<juce::Component*, int> rows[] = {{&firstName, 10},   {&lastName, 20},   {&email, 20},
                                                         {&userName, 10},    {&password, 10},   {&confirmation, 20},
                                                         {&countryList, 10}, {&languageList, 0}};
        for (const auto& [control, gap] : rows)
        {
            // removeFromTop never takes more than is left, so rows that no longer fit get a
            // smaller height or none.
            control->setBounds(column.removeFromTop(25));
            column.removeFromTop(gap);
        }
    }
    else
    {
        // The left half is rounded down and the right half takes the rest, with 10 pixels between:
        // 401 gives 195 + 10 + 196, which is 401 again.
        const int leftWidth = int(contentWidth * 0.5) - 5;
        const int rightWidth = contentWidth - int(contentWidth * 0.5) - 5;
        const std::pair<juce::Component*, juce::Component*> rows[] = {
            {&firstName, &lastName}, {&email, &userName}, {&password, &confirmation}, {&countryList, &languageList}};
        const int gaps[] = {20, 10, 10, 0};
        for (std::size_t i = 0; i < std::size(rows); ++i)
        {
            const auto row = column.removeFromTop(25);
            rows[i].first->setBounds(row.withWidth(std::max(0, leftWidth)));
            rows[i].second->setBounds(row.withX(contentX + leftWidth + 10).withWidth(std::max(0, rightWidth)));
            column.removeFromTop(gaps[i]);
        }
    }
    // The list spinners cover their lists in either layout.
    if (countrySpinner != nullptr)
        countrySpinner->setBounds(countryList.getBounds());
    if (languageSpinner != nullptr)
        languageSpinner->setBounds(languageList.getBounds());
    email.setKeyboardType(portrait ? juce::TextInputTarget::emailAddressKeyboard : juce::TextInputTarget::textKeyboard);

    submitButton.setBounds(contentX + contentWidth / 2 - 50, h - 45, 100, 40);
    // The opt-in sits on Submit's row, left of it.
    newsletterBox.setBounds(x0 + 5, submitButton.getY() + 7, std::max(0, submitButton.getX() - 5 - (x0 + 5)), 26);

    // The error fills the room between the lists and Submit, up to 75 pixels. In one column at a
    // height of 480 it starts at 360 and Submit at 435, which leaves 70; at 400 the result would
    // be -10 and becomes 0.
    const int errorTop = languageList.getBottom() + 5;
    const int errorHeight = std::clamp(submitButton.getY() - 5 - errorTop, 0, 75);
    if (portrait)
        errorLabel.setBounds(5, errorTop, std::max(0, w - 10), errorHeight);
    else
        errorLabel.setBounds(countryList.getX(), errorTop, languageList.getRight() - countryList.getX(), errorHeight);
}
