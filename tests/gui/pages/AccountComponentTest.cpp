/*
 * Tests the account screen's layout, its path from signed out through logging on to signed in and
 * back, its error texts, and its drawn look. The fixture joins a screen to a test controller whose
 * cloud client notes each log-on but does not answer it, so the tests report the outcome
 * themselves with SetLoginFailed or ShowLoginWait. Clicks and text changes travel through the
 * message loop, which must be pumped before their effects are checked. The screen also listens to
 * itself, which gives the tests a list of the requests it sent out.
 */
#include "PagesTestSupport.h"

#include "gui/look/SpinnerComponent.h"
#include "gui/pages/AccountComponent.h"
#include "interfaces/ViewKinds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nr::test
{
namespace
{

using Rect = juce::Rectangle<int>;

// The screen is its own listener, so both share one lifetime and no listener needs removing. The
// list keeps the requests in order, which also shows when a press sent none.
class RecordingAccount : public AccountComponent, public AccountComponent::Listener
{
public:
    RecordingAccount() { addListener(this); }
    void SignOutClicked() override { heard.push_back("SignOut"); }
    void CreateAccountClicked() override { heard.push_back("CreateAccount"); }
    std::vector<std::string> heard;
};

class AccountTest : public ::testing::Test
{
protected:
    AccountTest()
    {
        Look();
        screen.SetController(&controller);
        screen.setSize(320, 338);
    }

    void Click(juce::Button& button)
    {
        // triggerClick only posts a message; the click itself happens while the loop is pumped on
        // the next line.
        button.triggerClick();
        PumpPending();
    }

    // Counts the spinners among the real children instead of asking the screen, so one that was
    // replaced but left in place would show up.
    int SpinnerChildren()
    {
        int n = 0;
        for (auto* child : screen.getChildren())
            n += dynamic_cast<SpinnerComponent*>(child) != nullptr ? 1 : 0;
        return n;
    }

    // Declared before the screen, so the controller is destroyed after it and the screen's pointer
    // stays valid throughout.
    PagesController controller;
    RecordingAccount screen;
};

TEST_F(AccountTest, LayoutAtTheSmallAndALargeSize)
{
    struct Case
    {
        int w, h;
        Rect title, user, password, signIn, link, create, error;
    };
    // The fields are 224 wide at 320 (70 percent) but stop at 350 on the wide screen, centred at
    // (1024 - 350) / 2 = 337. "Create Account" keeps 5 from the right and bottom edges: 320 - 120
    // - 5 = 195 and 338 - 40 - 5 = 293. The error's rectangle overlaps "Sign in" here because no
    // error is shown; showing one moves the button down.
    const Case cases[] = {
        {320,
         338,
         {0, 0, 320, 50},
         {48, 50, 224, 25},
         {48, 85, 224, 25},
         {100, 120, 120, 40},
         {100, 168, 120, 20},
         {195, 293, 120, 40},
         {48, 110, 224, 25}},
        {1024,
         564,
         {0, 0, 1024, 84},
         {337, 84, 350, 25},
         {337, 119, 350, 25},
         {452, 154, 120, 40},
         {452, 202, 120, 20},
         {899, 519, 120, 40},
         {337, 144, 350, 25}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        screen.setSize(c.w, c.h);
        EXPECT_EQ(screen.GetTitle().getBounds(), c.title);
        EXPECT_EQ(screen.GetUsernameField().getBounds(), c.user);
        EXPECT_EQ(screen.GetPasswordField().getBounds(), c.password);
        EXPECT_EQ(screen.GetSignInButton().getBounds(), c.signIn);
        EXPECT_EQ(screen.GetForgotPasswordLink().getBounds(), c.link);
        EXPECT_EQ(screen.GetCreateAccountButton().getBounds(), c.create);
        EXPECT_EQ(screen.GetLoginErrorLabel().getBounds(), c.error);
    }
}

TEST_F(AccountTest, SignedOutLoggingOnAndSignedIn)
{
    // Signed out: editable fields with their hints, "Sign in", the link and "Create Account".
    EXPECT_FALSE(screen.IsSignedIn());
    EXPECT_EQ(screen.GetUsernameField().getTextToShowWhenEmpty(), "Username");
    EXPECT_EQ(screen.GetPasswordField().getTextToShowWhenEmpty(), "Password");
    EXPECT_EQ(screen.GetPasswordField().getPasswordCharacter(), juce::juce_wchar('*'));
    EXPECT_EQ(screen.GetTitle().getText(), "Brackwell Account");
    EXPECT_TRUE(screen.GetForgotPasswordLink().isVisible());

    // Logging on: the user name without its blanks, the password as typed, a spinner over the whole screen.
    screen.GetUsernameField().setText("  fenna \t", true);
    screen.GetPasswordField().setText(" pass word ", true);
    Click(screen.GetSignInButton());
    ASSERT_EQ(controller.accountCloud.logIns.size(), 1u);
    EXPECT_EQ(controller.accountCloud.logIns[0], std::make_pair(std::string("fenna"), std::string(" pass word ")));
    EXPECT_TRUE(controller.accountCloud.lastCheckStatus);
    EXPECT_EQ(screen.GetUsernameField().getText(), "fenna");
    EXPECT_EQ(screen.GetUsername(), "fenna");
    ASSERT_TRUE(screen.HasSpinner());
    EXPECT_EQ(screen.GetSpinner()->getBounds(), screen.getLocalBounds());
    // JUCE draws the last child on top, so the spinner lies over the fields and buttons.
    EXPECT_EQ(screen.getChildren().getLast(), screen.GetSpinner());
    // A second sign-in replaces the spinner.
    screen.SignIn(false);
    EXPECT_EQ(SpinnerChildren(), 1);
    // The argument of SignIn is handed on to the cloud client; the button's click passed true.
    EXPECT_FALSE(controller.accountCloud.lastCheckStatus);

    // The log-on succeeded: signed in, the password gone from the field.
    screen.SetLoginFailed(false);
    screen.RemoveSpinner();
    EXPECT_EQ(SpinnerChildren(), 0);
    EXPECT_TRUE(screen.IsSignedIn());
    EXPECT_FALSE(screen.GetUsernameField().isEnabled());
    EXPECT_FALSE(screen.GetPasswordField().isEnabled());
    // Six stars replace the eleven characters typed, so the field shows neither the password nor
    // its length.
    EXPECT_EQ(screen.GetPasswordField().getText(), "******");
    EXPECT_EQ(screen.GetSignInButton().getButtonText(), "Sign out");
    EXPECT_FALSE(screen.GetForgotPasswordLink().isVisible());
    EXPECT_FALSE(screen.GetCreateAccountButton().isVisible());
    screen.SetUsername("fenna");
    EXPECT_EQ(screen.GetUsernameField().getText(), "fenna");

    // Signing out while a sync runs is refused with a box; afterwards it signs out.
    controller.accountCloud.syncing = true;
    // The same button now signs out, so this click takes the sign-out path.
    Click(screen.GetSignInButton());
    ASSERT_EQ(controller.boxes.size(), 1u);
    EXPECT_EQ(controller.boxes[0].title, AccountComponent::kSyncActiveTitle);
    EXPECT_EQ(controller.boxes[0].icon, kBoxIcon_Warning);
    EXPECT_TRUE(screen.IsSignedIn());
    // The refusal happens before any listener is told, so nobody outside acts on the press.
    EXPECT_TRUE(screen.heard.empty());
    controller.accountCloud.syncing = false;
    Click(screen.GetSignInButton());
    EXPECT_EQ(screen.heard, std::vector<std::string>{"SignOut"});
    // The screen returns to signed out by itself after telling its listeners; the password is
    // emptied and the user name stays for the next log-on.
    EXPECT_FALSE(screen.IsSignedIn());
    EXPECT_TRUE(screen.GetPasswordField().isEnabled());
    EXPECT_TRUE(screen.GetPasswordField().isEmpty());
    EXPECT_EQ(screen.GetUsernameField().getText(), "fenna");
    EXPECT_EQ(screen.GetSignInButton().getButtonText(), "Sign in");
}

TEST_F(AccountTest, AFailedLogOnShowsWhyAndWaitsForAnEditOnlyWhenTheCredentialsWereRefused)
{
    // The first three reasons are reported through SetLoginFailed, the last two through
    // ShowLoginWait, which also takes the seconds to wait.
    enum Why
    {
        kRefused,
        kUnreachable,
        kServiceError,
        kTooManyAttempts,
        kBusy
    };
    struct Case
    {
        Why why;
        int waitSeconds;
        const char* text;
    };
    // Waits below 60 seconds are told in seconds, longer ones in minutes rounded up: 60 gives 1
    // minute and 61 gives 2, so the text does not promise too short a wait. A count of 1 takes the
    // singular.
    const Case cases[] = {
        {kRefused, 0, AccountComponent::kLoginFailedText},
        {kUnreachable, 0, AccountComponent::kServiceUnreachableText},
        {kServiceError, 0, AccountComponent::kServiceErrorText},
        {kTooManyAttempts, 1, "Login failed.  Too many attempts; try again in 1 second."},
        {kTooManyAttempts, 59, "Login failed.  Too many attempts; try again in 59 seconds."},
        {kTooManyAttempts, 60, "Login failed.  Too many attempts; try again in 1 minute."},
        {kTooManyAttempts, 61, "Login failed.  Too many attempts; try again in 2 minutes."},
        {kTooManyAttempts, 300, "Login failed.  Too many attempts; try again in 5 minutes."},
        {kBusy, 2, "Login failed.  The Norvane service is busy; try again in 2 seconds."},
    };
    // The log-ons expected so far, over all the cases: every case but the refused one adds one,
    // which makes 8 after the loop.
    std::size_t logIns = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        if (c.why == kTooManyAttempts || c.why == kBusy)
            screen.ShowLoginWait(c.why == kBusy, c.waitSeconds);
        else
            screen.SetLoginFailed(true, c.why == kUnreachable    ? AccountComponent::Failure::Unreachable
                                        : c.why == kServiceError ? AccountComponent::Failure::ServiceError
                                                                 : AccountComponent::Failure::BadCredentials);
        EXPECT_TRUE(screen.IsLoginErrorShown());
        EXPECT_EQ(screen.GetLoginErrorText(), c.text);
        EXPECT_FALSE(screen.IsSignedIn());
        // Only a refused user name or password waits for an edit; after any other failure the same credentials
        // may simply be sent again, by "Sign in" or by Return in the password field.
        const bool refused = c.why == kRefused;
        EXPECT_EQ(screen.GetSignInButton().isEnabled(), !refused);
        // Return must obey the same rule as the button, although it does not go through it. The
        // announced wait is only text: even with 300 seconds shown, Return sends at once.
        screen.textEditorReturnKeyPressed(screen.GetPasswordField());
        logIns += refused ? 0 : 1;
        EXPECT_EQ(controller.accountCloud.logIns.size(), logIns);
        // An accepted Return put up a spinner; it goes so that the next case starts without one.
        // After a refusal there is none, and the call changes nothing.
        screen.RemoveSpinner();
        if (refused)
        {
            // Inserting at the caret acts like typing and announces the change, which is what
            // enables the button again.
            screen.GetPasswordField().insertTextAtCaret("x");
            PumpPending(); // text changes are told through the message loop
            EXPECT_TRUE(screen.GetSignInButton().isEnabled());
        }
        // Showing the screen again hides the error.
        screen.setVisible(false);
        screen.setVisible(true);
        EXPECT_FALSE(screen.IsLoginErrorShown());
    }
    // With the error hidden, the credentials still in the fields can be sent once more.
    screen.textEditorReturnKeyPressed(screen.GetPasswordField());
    EXPECT_EQ(controller.accountCloud.logIns.size(), logIns + 1);
}

TEST_F(AccountTest, ButtonsWaitForTheStartUp)
{
    controller.started = false;
    Click(screen.GetSignInButton());
    Click(screen.GetCreateAccountButton());
    EXPECT_TRUE(controller.accountCloud.logIns.empty());
    EXPECT_TRUE(screen.heard.empty());
    EXPECT_FALSE(screen.HasSpinner());

    controller.started = true;
    Click(screen.GetCreateAccountButton());
    // Just one entry: the press made before the start-up was dropped, not kept and carried out
    // later.
    EXPECT_EQ(screen.heard, std::vector<std::string>{"CreateAccount"});
    // Without a cloud client no log-on starts, and no spinner is left waiting for one.
    controller.withCloud = false;
    Click(screen.GetSignInButton());
    EXPECT_FALSE(screen.HasSpinner());
}

TEST_F(AccountTest, TheLongestErrorIsShownWholeBetweenThePasswordAndSignIn)
{
    // The two widths give the label 224 and 350 pixels, so the same text wraps differently in
    // each.
    for (const int width : {320, 1024})
    {
        SCOPED_TRACE(width);
        screen.setSize(width, 338);
        screen.SetLoginFailed(true, AccountComponent::Failure::Unreachable);
        auto& label = screen.GetLoginErrorLabel();
        const auto error = label.getBounds();
        EXPECT_GE(error.getY(), screen.GetPasswordField().getBottom());
        EXPECT_LE(error.getBottom(), screen.GetSignInButton().getY());
        // The error pushes "Sign in" down, and the link has to move along with it to stay below.
        EXPECT_GT(screen.GetForgotPasswordLink().getY(), screen.GetSignInButton().getBottom());

        // Laid out as the label draws it, every character of the text is there: no line is cut or elided.
        EXPECT_EQ(TextAsDrawn(label), label.getText().removeCharacters(" "));
    }
    // The loop ended at width 1024, while the snapshot is taken at the small size.
    screen.setSize(320, 338);
    CheckSnapshot(screen, "account_signed_out_unreachable");

    // Without the error, "Sign in" goes back under the password.
    screen.setVisible(false);
    screen.setVisible(true);
    // 35 is the field's height of 25 and a gap of 10, so hiding the error must also lay the screen
    // out again.
    EXPECT_EQ(screen.GetSignInButton().getY(), screen.GetPasswordField().getY() + 35);
}

TEST_F(AccountTest, AfterSignOutTheKeptUserNameIsDrawnInTheTextColourNotDimmed)
{
    // The brightest green of the user name field's inside: the text's colour where its strokes are solid.
    auto brightest = [](AccountComponent& account, const std::string& name)
    {
        const auto image = Snapshot(account, name);
        // Four pixels are cut from each side to keep the field's outline out of the search.
        const auto field = account.GetUsernameField().getBounds().reduced(4);
        int green = 0;
        for (int y = field.getY(); y < field.getBottom(); ++y)
            for (int x = field.getX(); x < field.getRight(); ++x)
                green = std::max(green, int(image.getPixelAt(x, y).getGreen()));
        return green;
    };
    // The reference never signs in, so its name is drawn in the ordinary text colour.
    AccountComponent typed;
    typed.setSize(320, 338);
    typed.SetUsername("fenna");

    screen.SetLoginFailed(false); // signed in: the fields are dimmed
    // The name is set while the fields are dimmed, and the order matters: a JUCE text editor
    // stores a colour with the text it already holds, so signing out has to recolour that text as
    // well.
    screen.SetUsername("fenna");
    screen.SetSignedIn(false);
    // Only a darker result fails, and 8 of 255 levels are allowed for small differences in
    // drawing.
    EXPECT_GE(brightest(screen, "account_kept_user_name"), brightest(typed, "account_typed_user_name") - 8);
}

TEST_F(AccountTest, Snapshots)
{
    // The three images build on one another: each step changes the state the previous one left, so
    // moving a step changes the later images.
    screen.SetUsername("fenna");
    screen.SetLoginFailed(true);
    CheckSnapshot(screen, "account_signed_out_error");
    screen.GetPasswordField().setText("secret", true);
    CheckSnapshot(screen, "account_password_typed");
    screen.SetLoginFailed(false);
    CheckSnapshot(screen, "account_signed_in");
}

} // namespace
} // namespace nr::test
