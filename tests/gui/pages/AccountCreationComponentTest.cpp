/*
 * Drives the account creation form on its own, with a test controller in place of the service, and
 * checks its layout, input rules, submitted data, result texts and offline state. The fixture
 * shows a form that is its own listener, so the tests can read what it reports. Input travels
 * through the message loop: a test sets fields or clicks, pumps pending messages, then looks at
 * the form or at the requests the controller's cloud client recorded. Service answers are not
 * awaited; the tests hand in lists, result codes and reachability answers by direct calls.
 */
#include "PagesTestSupport.h"

#include "gui/look/SpinnerComponent.h"
#include "gui/pages/AccountCreationComponent.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace nr::test
{
namespace
{

using Rect = juce::Rectangle<int>;

// Form and listener in one object, so the listener lives exactly as long as the form. Each report
// is kept as one line of text, which lets a test compare content, order and number of reports in a
// single check.
class RecordingForm : public AccountCreationComponent, public AccountCreationComponent::Listener
{
public:
    explicit RecordingForm(INRController* controller) : AccountCreationComponent(controller) { addListener(this); }
    void AccountCreated(const std::string& user, const std::string& password) override
    {
        heard.push_back("Created " + user + " " + password);
    }
    void AccountCreationClosed() override { heard.push_back("Closed"); }
    std::vector<std::string> heard;
};

// The map sorts by id whatever the order here: 0, 1, 3, 7, 201. Id 0 and the empty name at 7 are
// the entries the list must leave out.
const std::map<int, std::string> kLanguages{
    {0, "Nobody's"}, {3, "Francais"}, {7, ""}, {1, "English"}, {201, "Cymraeg"}};
// List ids follow the sorted position, counted from 1, so Austria gets 2 and Wales 3. Adding a
// country that sorts before them would shift the ids the tests select.
const std::map<std::string, std::string> kCountries{{"", "XX"}, {"Austria", "AT"}, {"Wales", "GB-WLS"}};

class AccountCreationTest : public ::testing::Test
{
protected:
    // The size is set before the form is shown, and showing it is what starts the request for the
    // lists. Every test therefore begins with a visible 310 x 399 form whose lists have not
    // arrived.
    AccountCreationTest()
    {
        Look();
        form = std::make_unique<RecordingForm>(&controller);
        form->setSize(310, 399);
        form->setVisible(true);
        PumpPending();
    }

    // triggerClick only posts a message, so without the pump the checks after a click would still
    // see the old state. A disabled button ignores the click.
    void Click(juce::Button& button)
    {
        button.triggerClick();
        PumpPending();
    }

    /** Every field valid, both lists chosen (Wales, Cymraeg). */
    void FillIn()
    {
        // The lists come first because an id can only be selected once its item exists.
        form->SetLanguagesAndCountries(kLanguages, kCountries);
        form->GetFirstNameField().setText("Fenna", true);
        form->GetLastNameField().setText(" de Vries", true);
        form->GetEmailField().setText("fenna@example.org", true);
        form->GetUsernameField().setText("fenna", true);
        form->GetPasswordField().setText("secret-1", true);
        form->GetConfirmationField().setText("secret-1", true);
        form->GetCountryList().setSelectedId(3, juce::sendNotificationSync);
        form->GetLanguageList().setSelectedId(201, juce::sendNotificationSync);
        PumpPending(); // text changes are told through the message loop
    }

    // Declared before the form so that it is destroyed after it: the form holds a plain pointer to
    // the controller.
    PagesController controller;
    std::unique_ptr<RecordingForm> form;
};

// The expected rectangles are written out as numbers, so any change to a margin or row height has
// to be repeated here.
TEST_F(AccountCreationTest, LayoutInPortraitAndLandscape)
{
    // Portrait 310 x 399: one column 40 in from each side, rows from 55.
    EXPECT_EQ(form->GetTitle().getBounds(), Rect(0, 0, 310, 50));
    EXPECT_EQ(form->GetSuccessLabel().getBounds(), Rect(0, 60, 310, 30));
    EXPECT_EQ(form->GetInformationLabel().getBounds(), Rect(0, 90, 310, 75));
    EXPECT_EQ(form->GetCloseButton().getBounds(), Rect(5, 5, 44, 44));
    const int rows[] = {55, 90, 135, 180, 215, 250, 295, 330};
    juce::Component* portrait[] = {&form->GetFirstNameField(), &form->GetLastNameField(), &form->GetEmailField(),
                                   &form->GetUsernameField(),  &form->GetPasswordField(), &form->GetConfirmationField(),
                                   &form->GetCountryList(),    &form->GetLanguageList()};
    for (std::size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(portrait[i]->getBounds(), Rect(40, rows[i], 230, 25)) << portrait[i]->getName();
    // The lists have not been delivered yet, so the country spinner still exists and covers its
    // list.
    EXPECT_EQ(form->GetCountrySpinner()->getBounds(), form->GetCountryList().getBounds());
    EXPECT_EQ(form->GetSubmitButton().getBounds(), Rect(105, 354, 100, 40));
    // No room is left here: the last row ends at 355 and the label starts at 360, but Submit
    // already begins at 354, so the height is 0 and not negative.
    EXPECT_EQ(form->GetErrorLabel().getBounds(), Rect(5, 360, 300, 0));
    EXPECT_EQ(form->GetNewsletterBox().getBounds(), Rect(5, 361, 95, 26));

    // Landscape 1000 x 300: narrowed to 800 (x0 = 100), two columns of 355 with a 10 gap.
    form->setSize(1000, 300);
    EXPECT_EQ(form->GetTitle().getBounds(), Rect(100, 0, 800, 50));
    EXPECT_EQ(form->GetCloseButton().getBounds(), Rect(105, 5, 44, 44));
    const int landscapeRows[] = {55, 100, 135, 170};
    // Neighbours in the portrait order share a landscape row: even indexes go left, odd ones
    // right. The right column starts at 140 + 355 + 10 = 505.
    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(portrait[2 * i]->getBounds(), Rect(140, landscapeRows[i], 355, 25)) << portrait[2 * i]->getName();
        EXPECT_EQ(portrait[2 * i + 1]->getBounds(), Rect(505, landscapeRows[i], 355, 25))
            << portrait[2 * i + 1]->getName();
    }
    EXPECT_EQ(form->GetSubmitButton().getBounds(), Rect(450, 255, 100, 40));
    // Both columns and their gap give the width, 355 + 10 + 355 = 720. The height runs from 200, 5
    // below the last row, to 250, 5 above Submit.
    EXPECT_EQ(form->GetErrorLabel().getBounds(), Rect(140, 200, 720, 50));
}

// Goes through eight inputs, six text fields and two lists, and checks that Submit stays off until
// the last one is given.
TEST_F(AccountCreationTest, SubmitWaitsForEverySixConditions)
{
    EXPECT_EQ(controller.accountCloud.listRequests, 1);
    EXPECT_FALSE(form->GetCountryList().isEnabled());
    ASSERT_NE(form->GetLanguageSpinner(), nullptr);
    EXPECT_TRUE(form->GetLanguageSpinner()->IsSolid());

    // Each step fills one condition; Submit comes on only with the last.
    form->SetLanguagesAndCountries(kLanguages, kCountries);
    EXPECT_TRUE(form->GetCountryList().isEnabled());
    EXPECT_EQ(form->GetCountrySpinner(), nullptr);
    EXPECT_EQ(form->GetLanguageSpinner(), nullptr);
    const std::vector<std::function<void()>> steps = {
        [&] { form->GetFirstNameField().setText("Fenna", true); },
        [&] { form->GetLastNameField().setText("Vries", true); },
        [&] { form->GetEmailField().setText("f@x.org", true); },
        [&] { form->GetUsernameField().setText("fenna", true); },
        [&] { form->GetPasswordField().setText("pw", true); },
        [&] { form->GetConfirmationField().setText("pw", true); },
        [&] { form->GetCountryList().setSelectedId(2, juce::sendNotificationSync); },
        [&] { form->GetLanguageList().setSelectedId(1, juce::sendNotificationSync); },
    };
    // The button is checked before each step, so a form that ignored one of the inputs would
    // enable Submit too early and the message would name the step.
    for (std::size_t i = 0; i < steps.size(); ++i)
    {
        EXPECT_FALSE(form->GetSubmitButton().isEnabled()) << "before step " << i;
        steps[i]();
        PumpPending();
    }
    EXPECT_TRUE(form->GetSubmitButton().isEnabled());
    // Emptying one field must switch Submit off again, which shows that the state is worked out
    // anew on a change and not kept once reached.
    form->GetLastNameField().setText({}, true);
    PumpPending();
    EXPECT_FALSE(form->GetSubmitButton().isEnabled());
}

TEST_F(AccountCreationTest, EmailRule)
{
    struct Case
    {
        const char* text;
        bool valid;
    };
    const Case cases[] = {{"a@b.c", true},  {"first.last@mail.example.org", true},
                          {"a@.c", false},  {"@b.c", false},
                          {"a.b@c", false}, {"a@b.c.", false},
                          {"ab.c", false},  {"a@bc", false},
                          {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(AccountCreationComponent::IsValidEmail(c.text), c.valid) << c.text;
}

TEST_F(AccountCreationTest, ListsKeepTheirIdsAndSkipEmptyEntries)
{
    form->SetLanguagesAndCountries(kLanguages, kCountries);
    auto& countries = form->GetCountryList();
    ASSERT_EQ(countries.getNumItems(), 2);
    EXPECT_EQ(countries.getItemText(0), "Austria");
    EXPECT_EQ(countries.getItemId(0), 2); // the unnamed first entry used up id 1
    EXPECT_EQ(countries.getItemId(1), 3);
    auto& languages = form->GetLanguageList();
    ASSERT_EQ(languages.getNumItems(), 3); // no id 0, no empty name
    EXPECT_EQ(languages.getItemId(0), 1);
    EXPECT_EQ(languages.getItemId(1), 3);
    EXPECT_EQ(languages.getItemId(2), 201);

    // An empty answer leaves empty, enabled lists.
    form->SetLanguagesAndCountries({}, {});
    // The two countries from the first call are gone: a new answer replaces the items and does not
    // add to them.
    EXPECT_EQ(countries.getNumItems(), 0);
    EXPECT_TRUE(languages.isEnabled());
}

TEST_F(AccountCreationTest, SubmitSendsTheFormAsTypedWithTheWholeLanguageIdAndTheOptIn)
{
    FillIn();
    EXPECT_FALSE(form->GetNewsletterBox().getToggleState());

    // A confirmation that differs only in case is refused before any request.
    form->GetConfirmationField().setText("Secret-1", true);
    PumpPending();
    Click(form->GetSubmitButton());
    EXPECT_TRUE(form->GetErrorLabel().isVisible());
    EXPECT_EQ(form->GetErrorLabel().getText(), AccountCreationComponent::kMismatchText);
    EXPECT_TRUE(controller.accountCloud.creations.empty());
    EXPECT_EQ(form->GetSubmitSpinner(), nullptr);

    form->GetConfirmationField().setText("secret-1", true);
    PumpPending();
    // No result is delivered between the passes, so the second click comes while the first spinner
    // is still up. triggerClick reaches the button although the spinner covers the form, and
    // back() then reads the newer request.
    for (const bool optIn : {false, true})
    {
        form->GetNewsletterBox().setToggleState(optIn, juce::dontSendNotification);
        Click(form->GetSubmitButton());
        ASSERT_FALSE(controller.accountCloud.creations.empty());
        const auto& sent = controller.accountCloud.creations.back();
        EXPECT_EQ(sent.firstName, "Fenna");
        // The leading space must survive: the form sends names as typed, without trimming.
        EXPECT_EQ(sent.lastName, " de Vries");
        EXPECT_EQ(sent.email, "fenna@example.org");
        EXPECT_EQ(sent.userName, "fenna");
        EXPECT_EQ(sent.password, "secret-1");
        EXPECT_EQ(sent.country, "GB-WLS");
        // 201 does not fit a signed 8-bit value, where it would turn into 201 - 256 = -55, so this
        // catches a narrowed id.
        EXPECT_EQ(sent.languageId, 201);
        EXPECT_EQ(sent.newsletter, optIn);
        EXPECT_FALSE(form->GetErrorLabel().isVisible());
        ASSERT_NE(form->GetSubmitSpinner(), nullptr);
        EXPECT_EQ(form->GetSubmitSpinner()->getBounds(), form->getLocalBounds());
    }
}

// Feeds result codes straight into the form after a submit each time. A failure leaves the filled
// form ready for another try, while status 0 turns it into a confirmation page.
TEST_F(AccountCreationTest, ResultsShowTheirTextsAndSuccessLeadsToSignIn)
{
    FillIn();
    struct Case
    {
        int status;
        const char* text; // null: the labels stay as they were
    };
    const Case cases[] = {
        {1, "ERROR: The username entered is invalid."},
        {2, "ERROR: The password entered is invalid.  Passwords must be at least 6 characters."},
        {5, "ERROR: The e-mail address entered is invalid."},
        {6, "ERROR: A Brackwell account already exists with this username."},
        {7, "ERROR: A Brackwell account already exists for this e-mail address."},
        {-1, "ERROR: Account creation failed for unknown reasons."},
        {3, "ERROR: Account creation failed for unknown reasons."},
        {11, "ERROR: Account creation failed for unknown reasons."},
        {12, nullptr},
    };
    // Carries the last error text from case to case. Status 12 has no text of its own, so the
    // label must still hold the one from status 11, only hidden; the order of the cases matters.
    juce::String shown;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.status);
        Click(form->GetSubmitButton());
        ASSERT_NE(form->GetSubmitSpinner(), nullptr);
        form->HandleAccountCreationResult(c.status);
        EXPECT_EQ(form->GetSubmitSpinner(), nullptr);
        if (c.text != nullptr)
            shown = c.text;
        // Submit hides the error; an unknown status shows none again.
        EXPECT_EQ(form->GetErrorLabel().isVisible(), c.text != nullptr);
        EXPECT_EQ(form->GetErrorLabel().getText(), shown);
        EXPECT_FALSE(form->IsCreated());
    }

    Click(form->GetSubmitButton());
    form->HandleAccountCreationResult(0);
    EXPECT_TRUE(form->IsCreated());
    EXPECT_TRUE(form->GetSuccessLabel().isVisible());
    EXPECT_EQ(form->GetInformationLabel().getText(), AccountCreationComponent::kActivationText);
    EXPECT_FALSE(form->GetEmailField().isVisible());
    EXPECT_FALSE(form->GetLanguageList().isVisible());
    EXPECT_EQ(form->GetSubmitButton().getButtonText(), "Close");
    CheckSnapshot(*form, "account_creation_created");
    // After success the same button reads "Close". The count taken here proves that clicking it
    // sends no second creation; the listener gets the typed name and password once, and no
    // "Closed".
    const auto sent = controller.accountCloud.creations.size();
    Click(form->GetSubmitButton());
    EXPECT_EQ(controller.accountCloud.creations.size(), sent);
    EXPECT_EQ(form->heard, std::vector<std::string>{"Created fenna secret-1"});

    // Shown again: an empty form that submits again.
    form->setVisible(false);
    // Becoming visible again is what resets the form, so it has to be hidden first; showing an
    // already visible component changes nothing.
    form->setVisible(true);
    PumpPending();
    EXPECT_FALSE(form->IsCreated());
    EXPECT_TRUE(form->GetEmailField().isVisible());
    EXPECT_TRUE(form->GetEmailField().isEmpty());
    EXPECT_EQ(form->GetSubmitButton().getButtonText(), "Submit");
    EXPECT_FALSE(form->GetSubmitButton().isEnabled());
    EXPECT_FALSE(form->GetSuccessLabel().isVisible());
}

TEST_F(AccountCreationTest, CloseBeforeCreationReportsClosed)
{
    // A click on the close button reaches it, in both layouts, though the title's row lies over it.
    for (const auto size : {Rect(0, 0, 310, 399), Rect(0, 0, 1000, 300)})
    {
        form->setSize(size.getWidth(), size.getHeight());
        // The button's centre, (27, 27) in portrait and (127, 27) in landscape, lies inside the
        // title's bounds, so this depends on which component is on top. The later triggerClick
        // bypasses hit testing and would not notice a covered button.
        const auto centre = form->GetCloseButton().getBounds().getCentre();
        EXPECT_EQ(form->getComponentAt(centre), &form->GetCloseButton()) << size.toString();
    }
    Click(form->GetCloseButton());
    EXPECT_EQ(form->heard, std::vector<std::string>{"Closed"});
}

TEST_F(AccountCreationTest, ShowingTheFormNeverWaitsForTheService)
{
    // The answer is held back: the form shows at once, online, and only a "no" turns it offline.
    controller.accountCloud.holdReachability = true;
    // A second form is needed because the fixture's own was shown before answers were held back.
    RecordingForm held(&controller);
    held.setSize(310, 399);
    held.setVisible(true);
    EXPECT_TRUE(held.IsCheckingReachability());
    EXPECT_FALSE(held.IsOffline());
    EXPECT_TRUE(held.GetFirstNameField().isVisible());
    ASSERT_TRUE(controller.accountCloud.heldAnswer);
    // A copy is kept so the test decides when the answer arrives.
    auto answer = controller.accountCloud.heldAnswer;
    answer(false);
    EXPECT_FALSE(held.IsCheckingReachability());
    EXPECT_TRUE(held.IsOffline());
    EXPECT_FALSE(held.GetFirstNameField().isVisible());
    EXPECT_FALSE(held.GetSubmitButton().isVisible());
    EXPECT_TRUE(held.GetInformationLabel().isVisible());
    EXPECT_EQ(held.GetInformationLabel().getText(), AccountCreationComponent::kOfflineText);
    CheckSnapshot(held, "account_creation_offline");

    // An answer that arrives after the form went is dropped.
    controller.accountCloud.heldAnswer = nullptr;
    {
        RecordingForm gone(&controller);
        gone.setVisible(true);
        // The copy outlives the form, which is destroyed at the end of this block, before the
        // answer is called.
        answer = controller.accountCloud.heldAnswer;
    }
    // heldAnswer was cleared beforehand, so a set function here must come from the destroyed form
    // and not from the earlier one.
    ASSERT_TRUE(answer);
    answer(false);

    // Without a cloud client the form is offline at once.
    controller.withCloud = false;
    // Answers are still held back at this point, so being offline right away shows that no
    // reachability answer was needed.
    RecordingForm alone(&controller);
    alone.setVisible(true);
    EXPECT_TRUE(alone.IsOffline());
    RecordingForm noController(nullptr);
    noController.setVisible(true);
    EXPECT_TRUE(noController.IsOffline());
}

TEST_F(AccountCreationTest, SnapshotOfTheFilledForm)
{
    FillIn();
    form->GetNewsletterBox().setToggleState(true, juce::dontSendNotification);
    // The differing confirmation makes the click show the mismatch error, so the pictures include
    // the error label.
    form->GetConfirmationField().setText("other", true);
    Click(form->GetSubmitButton());
    // The extra height gives the error label room: Submit moves down to 415, leaving 360 to 410
    // for the text, where a height of 399 leaves none.
    form->setSize(310, 460);
    const auto portrait = CheckSnapshot(*form, "account_creation_portrait");
    // Opaque: the account screen's title beneath does not show through the form.
    for (const auto& [x, y] : {std::pair{3, 3}, std::pair{155, 2}, std::pair{300, 450}})
        EXPECT_EQ(portrait.getPixelAt(x, y).getAlpha(), 255) << x << ", " << y;
    form->setSize(700, 320);
    CheckSnapshot(*form, "account_creation_landscape");
}

} // namespace
} // namespace nr::test
