// Log-on, account creation, the language and country lists, the account status and the user-started sync.
#include "cloud/CloudJson.h"
#include "cloud/CloudSync.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "foundation/basics/ProgramKind.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ResultCodes.h"

namespace nr
{

namespace
{

AppConfig& Config() { return *AppConfig::instance(); }


/** The account status cache: one value for every client of the process, void until a status request
    succeeds. The lock makes each reader see either the old or the new status object. */
std::mutex& StatusCacheLock()
{
    static std::mutex lock;
    return lock;
}

juce::var& StatusCache()
{
    static juce::var cache;
    return cache;
}

juce::var GetStatusCache()
{
    const std::lock_guard<std::mutex> lock(StatusCacheLock());
    return StatusCache();
}

void SetStatusCache(const juce::var& status)
{
    const std::lock_guard<std::mutex> lock(StatusCacheLock());
    StatusCache() = status;
}

void ShowWarning(INRController* controller, const char* title, const char* text)
{
    if (controller != nullptr)
        (void)controller->ShowMessageBox(0, 2, title, text, nullptr);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Threads and their response messages. Each thread posts its message as its very last act; the message's
// callback, on the message thread, hands the result to the controller, waits for the thread to end and
// deletes it.

class CloudSync::LoginResponseMsg : public juce::CallbackMessage
{
public:
    LoginResponseMsg(INRController* c, juce::Thread* t) : controller(c), thread(t) {}
    void messageCallback() override
    {
        if (controller != nullptr)
            controller->OnLoginResult(result);
        thread->waitForThreadToExit(-1);
        delete thread;
    }

    INRController* controller;
    juce::Thread* thread;
    int result = 0;
};

class CloudSync::LoginThread : public juce::Thread
{
public:
    LoginThread(std::string u, std::string p, bool f, INRController* c)
        : juce::Thread("AccountCreation"), user(std::move(u)), password(std::move(p)), flag(f), controller(c)
    {
    }
    void run() override
    {
        const bool ok = controller != nullptr && controller->Login(user, password, flag);
        message->result = ok ? 1 : 0;
        message->post();
    }

    std::string user, password;
    bool flag;
    INRController* controller;
    juce::ReferenceCountedObjectPtr<LoginResponseMsg> message;
};

class CloudSync::AccountCreationResponseMsg : public juce::CallbackMessage
{
public:
    AccountCreationResponseMsg(INRController* c, juce::Thread* t) : controller(c), thread(t) {}
    void messageCallback() override
    {
        if (controller != nullptr)
            controller->OnAccountCreated(status);
        thread->waitForThreadToExit(-1);
        delete thread;
    }

    INRController* controller;
    juce::Thread* thread;
    int status = -1;
};

class CloudSync::AccountCreationThread : public juce::Thread
{
public:
    explicit AccountCreationThread(Request r) : juce::Thread("AccountCreation"), request(std::move(r)) {}
    void run() override
    {
        // Sent directly: the address is not logged and no request timer runs.
        juce::String answer;
        int status = -1;
        if (!SendRequest(request, answer))
            dbg_message(std::string("ERROR: Couldn't create input stream to POST account creation request\n"));
        else
        {
            const auto parsed = ParseServiceAnswer(answer);
            if (ReadResult(parsed) == 0)
                status = IntMember(parsed, "AccountCreationStatus", -1);
        }
        message->status = status;
        message->post();
    }

    Request request;
    juce::ReferenceCountedObjectPtr<AccountCreationResponseMsg> message;
};

class CloudSync::LanguageAndCountryResponseMsg : public juce::CallbackMessage
{
public:
    LanguageAndCountryResponseMsg(INRController* c, juce::Thread* t) : controller(c), thread(t) {}
    void messageCallback() override
    {
        if (controller != nullptr)
            controller->OnLanguagesAndCountries(languages, countries);
        thread->waitForThreadToExit(-1);
        delete thread;
    }

    INRController* controller;
    juce::Thread* thread;
    std::map<std::string, std::string> countries;
    std::map<int, std::string> languages;
};

class CloudSync::LanguageAndCountryThread : public juce::Thread
{
public:
    explicit LanguageAndCountryThread(CloudSync& c) : juce::Thread("LanguageAndCountry"), client(c) {}
    void run() override
    {
        std::map<int, std::string> languages;
        std::map<std::string, std::string> countries;
        client.GetLanguages(languages);
        client.GetCountries(countries);
        message->languages = std::move(languages);
        message->countries = std::move(countries);
        auto posted = message; // the client may go as soon as the count drops
        --client.languageThreadsRunning;
        posted->post();
    }

    CloudSync& client;
    juce::ReferenceCountedObjectPtr<LanguageAndCountryResponseMsg> message;
};

// ---------------------------------------------------------------------------------------------------------

std::string CloudSync::getApiSessionKey(const std::string& user, const std::string& password)
{
    const std::string storedKey = Config().GetApiSessionKey();
    std::string userId = Config().GetUserId();
    if (user.empty())
        return storedKey;

    const RequestTimer timer(*this);
    auto* logon = new juce::DynamicObject();
    logon->setProperty("User", ToJuceString(user));
    logon->setProperty("Password", ToJuceString(password));
    logon->setProperty("Client", GetClientName());
    logon->setProperty("Host", ToJuceString(Config().GetHostPlatform()));
    const auto answer = ParseServiceAnswer(postToCloud(ApiUrl({"Logon"}), juce::var(logon)));

    std::string key;
    if (ReadResult(answer) == 0)
    {
        key = TextMember(answer, "ApiSessionKey").toStdString();
        userId = TextMember(answer, "UserId").toStdString();
    }
    Config().SetApiSessionKey(key);
    if (Config().IsOpen())
        Config().SetUserId(userId);
    return key;
}

Result CloudSync::LogIn(const std::string& user, const std::string& password, bool checkStatus)
{
    auto* thread = new LoginThread(user, password, checkStatus, controller.load());
    thread->message = new LoginResponseMsg(controller.load(), thread);
    if (!thread->startThread())
    {
        delete thread;
        return kResult_Error;
    }
    return kResult_Success;
}

Result CloudSync::CreateAccount(const std::string& firstName, const std::string& lastName, const std::string& email,
                                const std::string& userName, const std::string& password,
                                const std::string& country, int languageId, bool newsletter)
{
    auto* account = new juce::DynamicObject();
    account->setProperty("FirstName", ToJuceString(firstName));
    account->setProperty("LastName", ToJuceString(lastName));
    account->setProperty("Country", ToJuceString(country));
    account->setProperty("IsNewsletterOptIn", newsletter);
    account->setProperty("UserName", ToJuceString(userName));
    account->setProperty("Password", ToJuceString(password));
    account->setProperty("Email", ToJuceString(email));
    account->setProperty("LanguageId", languageId); // the whole id: ids above 127 exist
    account->setProperty("Source", "norvane");

    Request request(ApiUrl({"Create-Account"}).withPOSTData(juce::JSON::toString(juce::var(account), false, 20)));
    request.command = "POST";
    request.extraHeaders = "Content-Type: application/json";
    request.hasBody = true;

    auto* thread = new AccountCreationThread(std::move(request));
    thread->message = new AccountCreationResponseMsg(controller.load(), thread);
    if (!thread->startThread())
    {
        delete thread;
        return kResult_Error;
    }
    return kResult_Success;
}

Result CloudSync::RequestLanguagesAndCountries()
{
    auto* thread = new LanguageAndCountryThread(*this);
    thread->message = new LanguageAndCountryResponseMsg(controller.load(), thread);
    ++languageThreadsRunning;
    if (!thread->startThread())
    {
        --languageThreadsRunning;
        delete thread;
        return kResult_Error;
    }
    return kResult_Success;
}

void CloudSync::GetLanguages(std::map<int, std::string>& languages)
{
    languages.clear();
    const auto answer = ParseServiceAnswer(getFromCloud(ApiUrl({"Languages"}), 0));
    const auto* list = answer.getArray();
    if (list == nullptr)
        return;
    for (const auto& language : *list)
    {
        const auto english = TextMember(language, "EnglishName");
        // These three by their English names (exact case); every other language by its own name.
        const bool byEnglishName = english == "Chinese" || english == "Japanese" || english == "Russian";
        const auto shown = byEnglishName ? english : TextMember(language, "NativeName");
        languages.emplace(IntMember(language, "Id", 0), shown.toStdString()); // the first of an id wins
    }
}

void CloudSync::GetCountries(std::map<std::string, std::string>& countries)
{
    countries.clear();
    const auto answer = ParseServiceAnswer(getFromCloud(ApiUrl({"Countries"}), 0));
    const auto* list = answer.getArray();
    if (list == nullptr)
        return;
    for (const auto& country : *list)
        countries.emplace(TextMember(country, "Name").toStdString(),
                          TextMember(country, "Abbreviation").toStdString()); // the first of a name wins
}

Result CloudSync::GetAccountStatus(juce::var& status, bool force)
{
    const RequestTimer timer(*this);
    const std::string key = Config().GetApiSessionKey();
    if (key.empty())
        SetStatusCache({});
    if (!force)
    {
        const auto cached = GetStatusCache();
        if (!cached.isVoid())
        {
            status = cached;
            return kResult_Success;
        }
    }
    const bool reachable = !key.empty() && IsCloudReachable();
    if (key.empty())
        return kResult_State;
    if (!reachable)
        return force ? kResult_State : kResult_NotReadable;

    status = ParseServiceAnswer(
        getFromCloud(ApiUrl({"Norvane", "Status"}).withParameter("sessionKey", ToJuceString(key)), 0));
    if (ReadResult(status) != 0)
        return kResult_Error;
    if (auto* object = status.getDynamicObject())
        object->setProperty("UserId", ToJuceString(Config().GetUserId()));
    SetStatusCache(status);
    return kResult_Success;
}

void CloudSync::resetAccountStatusCache() { SetStatusCache({}); }

Result CloudSync::SyncIdeasWithChecks(const juce::Uuid& idea, bool includeFiles, std::int64_t sinceMs,
                                      bool checkStatus)
{
    INRController* const owner = controller.load();
    if (checkStatus)
    {
        juce::var status;
        if (GetAccountStatus(status, true) == kResult_Success && !BoolMember(status, "IsAccountApproved", true))
            ShowWarning(owner, "Account Validation Incomplete",
                        "You must activate your Norvane account before downloading ideas from the cloud.\n"
                        "For instructions, please refer to the e-mail you received when you created your account.");
    }
    if (Config().GetApiSessionKey().empty())
    {
        ShowWarning(owner, "Not Logged In", "Please log in to your Norvane account to sync ideas with the cloud.");
        return kResult_Configuration;
    }
    if (!IsCloudReachable())
    {
        ShowWarning(owner, "Norvane Cloud Unavailable",
                    "Device offline or server may be down for maintenance. If offline, please connect to the "
                    "internet in order to sync ideas with the cloud.");
        return kResult_Configuration;
    }
    return SyncIdeasWithCloud(idea, includeFiles, true, sinceMs);
}

} // namespace nr
