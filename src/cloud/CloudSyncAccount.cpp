// Log-on, account creation, the language and country lists, the account status and the user-started sync.
#include "cloud/CloudJson.h"
#include "cloud/CloudSync.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "foundation/basics/ProgramKind.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ResultCodes.h"
#include "interfaces/ViewKinds.h"

#include <algorithm>

namespace nr
{

namespace
{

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
        (void)controller->ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, title, text, nullptr);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------

std::string CloudSync::getApiSessionKey(const std::string& user, const std::string& password)
{
    const std::string storedKey = Config().GetApiSessionKey();
    std::string userId = Config().GetUserId();
    logOnRefused = user.empty();
    if (user.empty())
        return storedKey;
    if (const auto waitMs = GetLogOnWaitMs(); waitMs > 0)
    {
        // The service asked for a pause: this log-on fails here, and nothing is sent before the time.
        dbg_message("CloudSync::getApiSessionKey -- log-on not sent: the service asked to wait " +
                    std::to_string((waitMs + 999) / 1000) + " s more");
        Config().SetApiSessionKey({});
        return {};
    }

    const RequestTimer timer(*this);
    auto* logon = new juce::DynamicObject();
    logon->setProperty("User", ToJuceString(user));
    logon->setProperty("Password", ToJuceString(password));
    logon->setProperty("Client", GetClientName());
    logon->setProperty("Host", ToJuceString(Config().GetHostPlatform()));
    // The token of an earlier log-on on this device: the service takes a device it knows at once even while
    // others guess the account's password. A secret: only its presence is ever logged.
    if (const auto token = Config().GetDeviceToken(); !token.empty())
        logon->setProperty("DeviceToken", ToJuceString(token));
    AnswerHead head;
    const auto answer = ParseServiceAnswer(postToCloud(ApiUrl({"Logon"}), juce::var(logon), &head));
    if (const auto waitMs = RetryAfterMs(head, now()); waitMs >= 0)
    {
        const bool busy = head.status == 503;
        logOnWaitBusy = busy;
        logOnWaitUntilMs = now() + waitMs;
        dbg_message("CloudSync::getApiSessionKey -- log-on refused (" +
                    std::string(busy ? "busy" : "too many attempts") + "); no log-on is sent for " +
                    std::to_string((waitMs + 999) / 1000) + " s");
    }

    std::string key;
    if (ReadResult(answer) == 0)
    {
        key = TextMember(answer, "ApiSessionKey").toStdString();
        userId = TextMember(answer, "UserId").toStdString();
        releaseQuotaHold(); // maybe another account, or one given more room
        if (const auto token = TextMember(answer, "DeviceToken"); token.isNotEmpty())
            Config().SetDeviceToken(token.toStdString());
    }
    else
    {
        // Only a well-formed answer that says no turns down what the user typed; a server error, a cut or
        // garbled answer is no verdict on it.
        logOnRefused = head.status >= 200 && head.status < 300 && answer.hasProperty("Result");
    }
    Config().SetApiSessionKey(key);
    if (Config().IsOpen())
        Config().SetUserId(userId);
    return key;
}

Result CloudSync::LogIn(const std::string& user, const std::string& password, bool checkStatus)
{
    // A job of this client, joined before the client goes; the result reaches the controller on the message
    // thread while this client lives.
    const bool started =
        startJob("AccountCreation",
                 [this, user, password, checkStatus](BackgroundJob& job)
                 {
                     INRController* owner = controller.load();
                     int result = kLogin_Failed;
                     // While the service asked for a pause nothing is sent: the answer is the one it gave.
                     const auto waiting = [this] {
                         return GetLogOnWaitMs() > 0 ? (logOnWaitBusy.load() ? kLogin_Busy : kLogin_TooManyAttempts)
                                                     : 0;
                     };
                     if (const int held = waiting())
                         result = held;
                     else if (owner != nullptr && !job.ShouldStop() && owner->Login(user, password, checkStatus))
                         result = kLogin_Succeeded;
                     else if (const int refused = waiting())
                         result = refused; // too many attempts or busy is not a wrong password
                     else if (!job.ShouldStop() && !IsCloudReachable())
                         result = kLogin_Unreachable; // no answer at all is not a wrong password
                     else if (!job.ShouldStop() && !logOnRefused.load())
                         result = kLogin_ServiceError; // nor is an answer that is no verdict on it

                     link.Post(
                         [result](CloudSync& c)
                         {
                             if (INRController* now = c.controller.load())
                                 now->OnLoginResult(result);
                         });
                 }) != nullptr;
    return started ? kResult_Success : kResult_Error;
}

std::int64_t CloudSync::GetLogOnWaitMs()
{
    return std::max<std::int64_t>(0, logOnWaitUntilMs.load() - now());
}

Result CloudSync::CreateAccount(const std::string& firstName, const std::string& lastName, const std::string& email,
                                const std::string& userName, const std::string& password, const std::string& country,
                                int languageId, bool newsletter)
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

    request.openRequests = &openRequests;

    const bool started =
        startJob("AccountCreation",
                 [this, request](BackgroundJob&)
                 {
                     // Sent directly: the address is not logged and no request timer runs.
                     juce::String answer;
                     int status = -1;
                     if (!SendRequest(request, answer))
                         dbg_message(
                             std::string("ERROR: Couldn't create input stream to POST account creation request\n"));
                     else
                     {
                         const auto parsed = ParseServiceAnswer(answer);
                         if (ReadResult(parsed) == 0)
                             status = IntMember(parsed, "AccountCreationStatus", -1);
                     }
                     link.Post(
                         [status](CloudSync& c)
                         {
                             if (INRController* owner = c.controller.load())
                                 owner->OnAccountCreated(status);
                         });
                 }) != nullptr;
    return started ? kResult_Success : kResult_Error;
}

Result CloudSync::RequestLanguagesAndCountries()
{
    const bool started = startJob("LanguageAndCountry",
                                  [this](BackgroundJob& job)
                                  {
                                      std::map<int, std::string> languages;
                                      std::map<std::string, std::string> countries;
                                      GetLanguages(languages);
                                      if (!job.ShouldStop())
                                          GetCountries(countries);
                                      link.Post(
                                          [languages, countries](CloudSync& c)
                                          {
                                              if (INRController* owner = c.controller.load())
                                                  owner->OnLanguagesAndCountries(languages, countries);
                                          });
                                  }) != nullptr;
    return started ? kResult_Success : kResult_Error;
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

void CloudSync::resetAccountStatusCache()
{
    SetStatusCache({});
}

Result CloudSync::SyncIdeasWithChecks(const juce::Uuid& idea, bool includeFiles, std::int64_t sinceMs, bool checkStatus)
{
    if (!juce::MessageManager::existsAndIsCurrentThread())
        return finishSyncChecks(runSyncChecks(checkStatus), idea, includeFiles, sinceMs);
    if (Config().GetApiSessionKey().empty())
    {
        // Logged off there is nothing to ask the service: the status check only forgets the cached status.
        if (checkStatus)
            resetAccountStatusCache();
        return finishSyncChecks(SyncChecks{}, idea, includeFiles, sinceMs);
    }
    // The sync button: the message thread never waits for the service, so a job asks it; the message thread then
    // tells what it found, in the same order, and starts the sync.
    const bool started = startJob("SyncIdeasWithChecks",
                                  [this, idea, includeFiles, sinceMs, checkStatus](BackgroundJob&)
                                  {
                                      const SyncChecks found = runSyncChecks(checkStatus);
                                      link.Post([idea, includeFiles, sinceMs, found](CloudSync& c)
                                                { (void)c.finishSyncChecks(found, idea, includeFiles, sinceMs); });
                                  }) != nullptr;
    return started ? kResult_Success : kResult_Error;
}

CloudSync::SyncChecks CloudSync::runSyncChecks(bool checkStatus)
{
    SyncChecks found;
    if (checkStatus)
    {
        juce::var status;
        found.unapproved =
            GetAccountStatus(status, true) == kResult_Success && !BoolMember(status, "IsAccountApproved", true);
    }
    found.loggedOn = !Config().GetApiSessionKey().empty();
    found.reachable = found.loggedOn && IsCloudReachable();
    return found;
}

Result CloudSync::finishSyncChecks(const SyncChecks& found, const juce::Uuid& idea, bool includeFiles,
                                   std::int64_t sinceMs)
{
    INRController* const owner = controller.load();
    if (found.unapproved)
        ShowWarning(owner, "Account Validation Incomplete",
                    "You must activate your Norvane account before downloading ideas from the cloud.\n"
                    "For instructions, please refer to the e-mail you received when you created your account.");
    if (!found.loggedOn)
    {
        ShowWarning(owner, "Not Logged In", "Please log in to your Norvane account to sync ideas with the cloud.");
        return kResult_Configuration;
    }
    if (!found.reachable)
    {
        ShowWarning(owner, "Norvane Cloud Unavailable",
                    "Device offline or server may be down for maintenance. If offline, please connect to the "
                    "internet in order to sync ideas with the cloud.");
        return kResult_Configuration;
    }
    return SyncIdeasWithCloud(idea, includeFiles, true, sinceMs);
}

} // namespace nr
