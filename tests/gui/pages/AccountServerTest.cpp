// The account screens against our sync service on 127.0.0.1: signing in with a wrong and a right password
// and with the service stopped, and creating an account from lists the service sent. The log-on and the
// form's requests run on the cloud client's threads (juce::Thread and its jobs); their answers come back
// to the main view on the message thread.

#include "CloudTestServer.h"
#include "PagesTestSupport.h"

#include "cloud/CloudSync.h"
#include "gui/pages/AccountComponent.h"
#include "gui/pages/AccountCreationComponent.h"
#include "gui/workspace/MainContentComponent.h"
#include "interfaces/ViewKinds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>

namespace nr::test
{
namespace
{

constexpr const char* kUser = "fenna";
constexpr const char* kPassword = "fenna-pw-7";
constexpr int kAnswerTimeoutMs = 30000;

/** The workspace controller with the real cloud client: it logs on through the client and hands the
    client's answers to the main view, as the controller does. */
class ServerController : public WorkspaceController
{
public:
    ServerController() { client->SetController(this); }
    ~ServerController() override
    {
        client->SetController(nullptr);
        client.reset();
    }

    ICloudSyncController* GetCloudSync() override { return Record("GetCloudSync"), client.get(); }
    bool Login(const std::string& user, const std::string& password, bool) override
    {
        Record("Login");
        loggedOnOffMessageThread = juce::Thread::getCurrentThreadId() != messageThread;
        std::string key;
        client->UpdateApiSessionKey(key, user, password);
        return !key.empty();
    }
    void OnLoginResult(int result) override
    {
        ++loginResults;
        if (view != nullptr)
            view->LoginCompleted(result);
    }
    void OnAccountCreated(int status) override
    {
        if (view != nullptr)
            (void)view->HandleAccountCreationResult(status);
    }
    void OnLanguagesAndCountries(const std::map<int, std::string>& languages,
                                 const std::map<std::string, std::string>& countries) override
    {
        if (view != nullptr)
            (void)view->SetLanguagesAndCountries(languages, countries);
    }

    MainContentComponent* view = nullptr;
    const juce::Thread::ThreadID messageThread = juce::Thread::getCurrentThreadId();
    std::atomic<bool> loggedOnOffMessageThread{false};
    int loginResults = 0; // on the message thread

private:
    std::unique_ptr<CloudSync> client = std::make_unique<CloudSync>();
};

class AccountServerTest : public ::testing::Test
{
protected:
    AccountServerTest()
    {
        Look();
        settings->SetApiSessionKey("");
        settings->SetIsInitialLaunch(false);
        MainContentComponent::SetBoxPresenter([](juce::Component*, int, int, const juce::String&, const juce::String&,
                                                 std::function<void(int)> done) { done(0); });
    }

    void SetUp() override
    {
        ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
        ASSERT_TRUE(server.AddUser(kUser, kPassword));
        setenv("NORVANE_API_URL", server.ApiUrl().toRawUTF8(), 1);
        view = std::make_unique<MainContentComponent>();
        controller.view = view.get();
        view->SetController(&controller);
        view->setSize(320, 480);
        view->SetDisplayMode(kDisplayMode_Account);
    }

    void TearDown() override
    {
        view->SetController(nullptr);
        controller.view = nullptr;
        view.reset();
        PumpPending();
        unsetenv("NORVANE_API_URL");
        MainContentComponent::SetBoxPresenter(nullptr);
    }

    /** Types the credentials, clicks "Sign in" and waits until the outcome came and removed the spinner (a
        click is handled through the message loop, and an answer given without a request may follow it
        before the loop returns). */
    bool SignIn(const char* user, const char* password)
    {
        const int resultsBefore = controller.loginResults;
        auto& account = view->GetAccountScreen();
        // Typed afresh, so "Sign in" comes back on after a failure.
        for (auto* field : {&account.GetUsernameField(), &account.GetPasswordField()})
            field->clear();
        account.GetUsernameField().insertTextAtCaret(user);
        account.GetPasswordField().insertTextAtCaret(password);
        PumpPending();
        account.GetSignInButton().triggerClick();
        return PumpUntil([&] { return controller.loginResults > resultsBefore && !account.HasSpinner(); },
                         kAnswerTimeoutMs);
    }

    OpenSettings settings;
    CloudTestServer server;
    ServerController controller;
    std::unique_ptr<MainContentComponent> view;
};

TEST_F(AccountServerTest, SignInTellsAWrongPasswordFromAnUnreachableService)
{
    auto& account = view->GetAccountScreen();

    ASSERT_TRUE(SignIn(kUser, "wrong"));
    EXPECT_TRUE(account.IsLoginErrorShown());
    EXPECT_EQ(account.GetLoginErrorText(), AccountComponent::kLoginFailedText);
    EXPECT_FALSE(account.IsSignedIn());
    EXPECT_TRUE(controller.loggedOnOffMessageThread);

    server.Kill();
    ASSERT_TRUE(SignIn(kUser, kPassword));
    EXPECT_TRUE(account.IsLoginErrorShown());
    EXPECT_EQ(account.GetLoginErrorText(), AccountComponent::kServiceUnreachableText);
    EXPECT_FALSE(account.IsSignedIn());

    ASSERT_TRUE(server.Restart());
    setenv("NORVANE_API_URL", server.ApiUrl().toRawUTF8(), 1);
    ASSERT_TRUE(SignIn(kUser, kPassword));
    EXPECT_FALSE(account.IsLoginErrorShown());
    EXPECT_TRUE(account.IsSignedIn());
    EXPECT_EQ(account.GetPasswordField().getText(), "******");
    EXPECT_EQ(settings->GetUsername(), kUser);
    EXPECT_FALSE(settings->GetApiSessionKey().empty());
}

TEST_F(AccountServerTest, AfterTheServiceFailedTheSameCredentialsSignInWithoutAnEdit)
{
    struct Case
    {
        const char* what;
        std::function<bool()> fail; // makes the service fail the next log-on
        const char* text;
    };
    const Case cases[] = {
        {"stopped",
         [&]
         {
             server.Kill();
             return true;
         },
         AccountComponent::kServiceUnreachableText},
        {"server error", [&] { return server.Control(R"({"forceStatus":{"POST Logon":[500,0]}})"); },
         AccountComponent::kServiceErrorText},
        {"answer cut off", [&] { return server.Control(R"({"drop":["POST Logon"]})"); },
         AccountComponent::kServiceErrorText},
        {"busy", [&] { return server.Control(R"({"forceStatus":{"POST Logon":[503,0]}})"); }, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto& account = view->GetAccountScreen();
        ASSERT_TRUE(c.fail());
        ASSERT_TRUE(SignIn(kUser, kPassword));
        EXPECT_FALSE(account.IsSignedIn());
        if (c.text != nullptr)
        {
            EXPECT_EQ(account.GetLoginErrorText(), c.text);
        }
        EXPECT_NE(account.GetLoginErrorText(), AccountComponent::kLoginFailedText) << "nothing typed was wrong";
        ASSERT_TRUE(account.GetSignInButton().isEnabled()) << "the user is not trapped";

        // The service is back: "Sign in" again, nothing edited (the client keeps a pause it was told to keep).
        if (!server.IsRunning())
        {
            ASSERT_TRUE(server.Restart());
            setenv("NORVANE_API_URL", server.ApiUrl().toRawUTF8(), 1);
        }
        ASSERT_TRUE(server.Reset());
        const int resultsBefore = controller.loginResults;
        account.GetSignInButton().triggerClick();
        ASSERT_TRUE(PumpUntil([&] { return controller.loginResults > resultsBefore && !account.HasSpinner(); },
                              kAnswerTimeoutMs));
        if (c.text != nullptr)
        {
            EXPECT_TRUE(account.IsSignedIn()) << account.GetLoginErrorText();
        }
        // Signed out again, on a new account screen.
        view->SetController(nullptr);
        controller.view = nullptr;
        view.reset();
        PumpPending();
        settings->SetApiSessionKey("");
        view = std::make_unique<MainContentComponent>();
        controller.view = view.get();
        view->SetController(&controller);
        view->setSize(320, 480);
        view->SetDisplayMode(kDisplayMode_Account);
    }
}

TEST_F(AccountServerTest, AfterTooManyAttemptsSignInSaysWhenToComeBackAndSendsNothingUntilThen)
{
    auto& account = view->GetAccountScreen();
    const char* tooMany = "Login failed.  Too many attempts; try again in 5 minutes.";
    ASSERT_TRUE(server.Control(R"({"forceStatus":{"POST Logon":[429,300]}})"));
    ASSERT_TRUE(SignIn(kUser, kPassword));
    EXPECT_EQ(account.GetLoginErrorText(), tooMany);
    EXPECT_FALSE(account.IsSignedIn());
    EXPECT_EQ(server.RequestsTo("POST Logon").size(), 1);

    // The service would take it now, but the client keeps the pause it was told: the same message, no request.
    ASSERT_TRUE(server.Reset());
    ASSERT_TRUE(SignIn(kUser, kPassword));
    EXPECT_EQ(account.GetLoginErrorText(), tooMany);
    EXPECT_FALSE(account.IsSignedIn());
    EXPECT_TRUE(server.RequestsTo("POST Logon").isEmpty());
}

TEST_F(AccountServerTest, CreatingAnAccountWithTheServicesListsSignsTheNewUserIn)
{
    view->CreateAccountClicked();
    AccountCreationComponent* form = view->GetAccountCreation();
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return form->GetLanguageList().getNumItems() > 0 && !form->IsCheckingReachability(); },
                          kAnswerTimeoutMs));
    EXPECT_FALSE(form->IsOffline());
    EXPECT_TRUE(form->GetCountryList().isEnabled());

    form->GetFirstNameField().setText("Gwen", true);
    form->GetLastNameField().setText("Morgan", true);
    form->GetEmailField().setText("gwen@example.org", true);
    form->GetUsernameField().setText("gwen", true);
    form->GetPasswordField().setText("gwen-pw-9", true);
    form->GetConfirmationField().setText("gwen-pw-9", true);
    auto& languages = form->GetLanguageList();
    languages.setSelectedId(201, juce::sendNotificationSync); // Welsh: an id above 127
    ASSERT_EQ(languages.getText(), "Cymraeg");
    auto& countries = form->GetCountryList();
    for (int i = 0; i < countries.getNumItems(); ++i)
        if (countries.getItemText(i) == "United Kingdom")
            countries.setSelectedItemIndex(i, juce::sendNotificationSync);
    form->GetNewsletterBox().setToggleState(true, juce::dontSendNotification);
    PumpPending();
    ASSERT_TRUE(form->GetSubmitButton().isEnabled());
    form->GetSubmitButton().triggerClick();
    ASSERT_TRUE(PumpUntil([&] { return form->IsCreated(); }, kAnswerTimeoutMs));

    const auto posts = server.RequestsTo("POST Create-Account");
    ASSERT_EQ(posts.size(), 1);
    const auto body = juce::JSON::parse(posts[0]["body"].toString());
    EXPECT_EQ(int(body["LanguageId"]), 201);
    EXPECT_TRUE(bool(body["IsNewsletterOptIn"]));
    EXPECT_EQ(body["Country"].toString(), "GB");

    // "Close" on the created form signs the new user in.
    form->GetSubmitButton().triggerClick();
    ASSERT_TRUE(PumpUntil([&] { return view->GetAccountCreation() == nullptr; }, kAnswerTimeoutMs));
    auto& account = view->GetAccountScreen();
    ASSERT_TRUE(PumpUntil([&] { return account.IsSignedIn() && !account.HasSpinner(); }, kAnswerTimeoutMs));
    EXPECT_EQ(settings->GetUsername(), "gwen");
}

TEST_F(AccountServerTest, TheFormTurnsOfflineWhenTheServiceIsStopped)
{
    server.Kill();
    view->CreateAccountClicked();
    AccountCreationComponent* form = view->GetAccountCreation();
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->IsOffline()) << "showing the form waited for the service";
    ASSERT_TRUE(PumpUntil([&] { return !form->IsCheckingReachability(); }, kAnswerTimeoutMs));
    EXPECT_TRUE(form->IsOffline());
    EXPECT_EQ(form->GetInformationLabel().getText(), AccountCreationComponent::kOfflineText);

    // Closing a form whose check is still out drops the answer.
    ASSERT_TRUE(server.Restart());
    setenv("NORVANE_API_URL", server.ApiUrl().toRawUTF8(), 1);
    view->CreateAccountClicked();
    ASSERT_NE(view->GetAccountCreation(), nullptr);
    EXPECT_TRUE(view->GetAccountCreation()->IsCheckingReachability());
    view->AccountCreationClosed();
    EXPECT_EQ(view->GetAccountCreation(), nullptr);
    PumpPending();
}

} // namespace
} // namespace nr::test
