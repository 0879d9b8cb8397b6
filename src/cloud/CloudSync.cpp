#include "cloud/CloudSync.h"

#include "cloud/CloudJson.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ResultCodes.h"
#include "interfaces/ViewKinds.h"
#include "model/IdeaUuid.h"
#include "model/IdeasCache.h"

#include <chrono>
#include <ctime>
#include <optional>

namespace nr
{

namespace
{

constexpr int kDefaultTimeoutMs = 30000; // what a time-out of 0 stands for
constexpr int kMaxRedirects = 5;
constexpr std::int64_t kSlowRequestMs = 15000;
/** How long the client's end waits for its jobs (their requests are cancelled first). */
constexpr int kEndWaitLimitMs = 10000;
/** How long a caller without a message manager waits for a request made for it: the longest a request can take
    without its connection stalling for longer than the time-out. */
constexpr int kWaitedRequestLimitMs = kDefaultTimeoutMs + 10000;
/** How long a waiting caller gives a job thread to take its request up before it makes it itself. */
constexpr int kTakeUpMs = 100;
/** How long a sync waits for the controller to answer on the message thread (a conflict's copy of an idea
    included). */
constexpr int kControllerAnswerLimitMs = 60000;
/** How long a sync waits for the preview render it asked for before an upload. */
constexpr int kPreviewLimitMs = 600000;
/** How long a sync waits for the answer to the "Slow Network" question; no answer counts as No. */
constexpr int kSlowNetworkAnswerMs = 60000;

/** A request answered 429 or 503 is sent at most this many times in all. */
constexpr int kServiceAttempts = 3;
/** The longest wait a request takes when the service asks it to come back later; a longer one stops the sync. */
constexpr std::int64_t kLongestServiceWaitMs = 60000;
/** What a 429 or 503 answer without a readable Retry-After stands for, and the longest wait taken from one. */
constexpr std::int64_t kTooManyDefaultMs = 60000;
constexpr std::int64_t kBusyDefaultMs = 5000;
constexpr std::int64_t kLongestRetryAfterMs = 3600 * 1000;

/** Open "Slow Network" questions of every client in the process; at most one is asked at a time. */
std::atomic<int> gOpenSlowNetworkQuestions{0};

/** The client's job the calling thread runs, if any: its requests are registered with it, so that cancelling
    the job breaks them. */
thread_local BackgroundJob* tCurrentJob = nullptr;

/** Set on a job thread whose work a caller waits for (one without a message manager): that work never waits out
    the service's "come back later", since its caller would wait with it. */
thread_local bool tCallerWaits = false;

/** Makes a job the calling thread's current one for its work. */
class CurrentJobScope
{
public:
    explicit CurrentJobScope(BackgroundJob& job) : outer(tCurrentJob) { tCurrentJob = &job; }
    ~CurrentJobScope() { tCurrentJob = outer; }
    CurrentJobScope(const CurrentJobScope&) = delete;
    CurrentJobScope& operator=(const CurrentJobScope&) = delete;

private:
    BackgroundJob* const outer;
};

/** True on the message thread, where a request is refused (it must not wait), or while no message manager
    exists: then a request gets a thread of its own and the caller waits for it. */
bool NeedsOwnThread()
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager == nullptr || manager->isThisTheMessageThread();
}

/** The address for the log: never the query, which carries the session key. */
juce::String ForLog(const juce::URL& url)
{
    return url.toString(false);
}

struct Origin
{
    juce::String scheme, host;
    int port = 0;
    bool operator==(const Origin& other) const
    {
        return scheme == other.scheme && host == other.host && port == other.port;
    }
};

Origin OriginOf(const juce::URL& url)
{
    Origin origin{url.getScheme().toLowerCase(), url.getDomain().toLowerCase(), url.getPort()};
    if (origin.port == 0)
        origin.port = origin.scheme == "https" ? 443 : 80;
    return origin;
}

bool IsLoopbackHost(const juce::String& host)
{
    return host == "localhost" || host == "::1" || host == "[::1]" ||
           (host.startsWith("127.") && host.containsOnly("0123456789."));
}

} // namespace

// ---------------------------------------------------------------------------------------------------------

CloudSync::RequestTimer::RequestTimer(CloudSync& o) : owner(o), startMs(o.now()) {}

CloudSync::RequestTimer::~RequestTimer()
{
    owner.noteRequestDuration(owner.now() - startMs);
}

CloudSync::CloudSync() : ownJobs(std::make_unique<BackgroundJobs>("CloudSync", 4))
{
    jobs = ownJobs.get();
}

CloudSync::~CloudSync()
{
    link.Cut();
    CancelRequests();
    stopDownloads();
    // Every job of this client ends before it goes, whether or not a session key is stored meanwhile: their
    // requests in flight were broken and later ones are refused, a sync waiting to be let go of an idea or for
    // an answer of the controller sees its cancel at its next look (every 50 ms), and each sync step checks it.
    // After the limit the wait goes on (logged): the jobs use this object.
    BackgroundJobs& list = GetJobs();
    if (!list.WaitForOwner(this, kEndWaitLimitMs))
    {
        dbg_message("ERROR: CloudSync -- jobs still running after the wait limit; waiting on");
        while (!list.WaitForOwner(this, kEndWaitLimitMs))
            SignalIdeaReloaded(juce::Uuid::null());
    }
}

void CloudSync::UseJobs(BackgroundJobs& shared)
{
    jobs = &shared;
    if (ownJobs != nullptr && ownJobs->Pending() == 0)
        ownJobs.reset(); // nothing ran in it: it has no thread to join
}

std::shared_ptr<BackgroundJob> CloudSync::startJob(std::string name, std::function<void(BackgroundJob&)> work)
{
    return GetJobs().Start(std::move(name), this,
                           [work = std::move(work)](BackgroundJob& job)
                           {
                               const CurrentJobScope current(job);
                               work(job);
                           });
}

void CloudSync::cancelJob(BackgroundJob& job)
{
    job.Cancel();
    openRequests.CancelJob(&job);
}

void CloudSync::cancelAllJobs()
{
    (void)GetJobs().CancelOwner(this);
    std::vector<std::shared_ptr<BackgroundJob>> running;
    {
        const std::lock_guard<std::recursive_mutex> lock(transferLock);
        for (const auto& [id, job] : syncJobs)
            running.push_back(job);
    }
    for (const auto& job : running)
        openRequests.CancelJob(job.get());
}

bool CloudSync::currentJobStopping() const
{
    return (tCurrentJob != nullptr && tCurrentJob->ShouldStop()) || openRequests.IsCancelled();
}

int CloudSync::runWaited(const char* jobName, std::function<int()> work, int limitMs)
{
    if (!NeedsOwnThread())
        return work();
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        // The message thread never waits for the service: its callers ask through a job (CheckCloudReachable, the
        // sync button's checks, the log-on, the controller's jobs). One that still gets here is a fault.
        dbg_message(std::string("ERROR: CloudSync -- \"") + jobName +
                    "\" asked for on the message thread, which must not wait for the service: not sent");
        jassertfalse;
        return kResult_Incomplete;
    }
    // Whoever claims the work first does it: a job thread, or this caller when none took it up at once.
    struct Shared
    {
        std::atomic<int> claim{0}; // 0 open, 1 the job's, 2 the caller's
        std::atomic<int> result{kResult_Incomplete};
        std::function<int()> work;
    };
    auto shared = std::make_shared<Shared>();
    shared->work = std::move(work);
    const auto job = startJob(jobName,
                              [shared](BackgroundJob&)
                              {
                                  int open = 0;
                                  if (shared->claim.compare_exchange_strong(open, 1))
                                  {
                                      struct CallerWaits
                                      {
                                          CallerWaits() { tCallerWaits = true; }
                                          ~CallerWaits() { tCallerWaits = false; }
                                      } const scope;
                                      shared->result = shared->work();
                                  }
                              });
    BackgroundJobs& list = GetJobs();
    if (job == nullptr || !list.Wait(*job, kTakeUpMs))
    {
        int open = 0;
        if (shared->claim.compare_exchange_strong(open, 2))
        {
            if (job != nullptr)
                job->Cancel();
            return shared->work();
        }
        if (!list.Wait(*job, limitMs))
        {
            // The job shares nothing with this caller's stack: it ends on its own once its request is broken.
            cancelJob(*job);
            dbg_message(std::string("ERROR: CloudSync -- \"") + jobName + "\" gave no answer within the wait limit");
            return kResult_Incomplete;
        }
    }
    return shared->result.load();
}

bool CloudSync::askController(std::function<void(INRController&)> ask, int limitMs)
{
    INRController* const owner = controller.load();
    if (owner == nullptr)
        return false;
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    if (manager == nullptr)
        return false;
    if (manager->isThisTheMessageThread())
    {
        ask(*owner);
        return true;
    }
    auto answered = std::make_shared<juce::WaitableEvent>(true);
    if (!owner->CallOnMessageThread(
            [ask = std::move(ask), answered](INRController& c)
            {
                ask(c);
                answered->signal();
            }))
        return false;
    const auto start = juce::Time::getMillisecondCounter();
    while (!answered->wait(50))
        if (currentJobStopping() || juce::Time::getMillisecondCounter() - start >= juce::uint32(limitMs))
            return false;
    return true;
}

Result CloudSync::duplicateIdea(const std::string& documentPath)
{
    // On the message thread: the idea may be the open one, which the copy then replaces.
    auto answer = std::make_shared<std::atomic<int>>(kResult_Incomplete);
    if (!askController(
            [answer, documentPath](INRController& c)
            {
                std::string copy;
                *answer = int(c.DuplicateIdea(documentPath, copy));
            },
            kControllerAnswerLimitMs))
        return kResult_Incomplete;
    return Result(answer->load());
}

Result CloudSync::requestPreview(const std::string& documentPath)
{
    INRController* const owner = controller.load();
    if (owner == nullptr)
        return kResult_Interface;
    struct Answer
    {
        juce::WaitableEvent done{true};
        std::atomic<int> result{kResult_Incomplete};
    };
    auto answer = std::make_shared<Answer>();
    if (!owner->RequestPreviewRender(documentPath,
                                     [answer](Result r)
                                     {
                                         answer->result = int(r);
                                         answer->done.signal();
                                     }))
        return kResult_Incomplete;
    // A render is an offline bounce of the idea: its length bounds it.
    const auto start = juce::Time::getMillisecondCounter();
    while (!answer->done.wait(50))
        if (currentJobStopping() || juce::Time::getMillisecondCounter() - start >= juce::uint32(kPreviewLimitMs))
        {
            dbg_message("ERROR: CloudSync -- no preview render of " + documentPath + " in time");
            return kResult_Incomplete;
        }
    return Result(answer->result.load());
}

void CloudSync::CancelRequests()
{
    openRequests.CancelAll();
    (void)CancelIdeaSync(juce::Uuid::null());
    cancelAllJobs();
    SignalIdeaReloaded(juce::Uuid::null());
}

bool CloudSync::OpenRequests::Add(juce::WebInputStream& stream, const BackgroundJob* job)
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (cancelled || (job != nullptr && job->ShouldStop()))
        return false;
    streams.emplace(&stream, job);
    return true;
}

void CloudSync::OpenRequests::CancelJob(const BackgroundJob* job)
{
    const std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [stream, madeBy] : streams)
        if (madeBy == job)
            stream->cancel();
}

void CloudSync::OpenRequests::Remove(juce::WebInputStream& stream)
{
    const std::lock_guard<std::mutex> lock(mutex);
    streams.erase(&stream);
}

void CloudSync::OpenRequests::CancelAll()
{
    const std::lock_guard<std::mutex> lock(mutex);
    cancelled = true;
    for (const auto& [stream, job] : streams)
        stream->cancel();
}

bool CloudSync::OpenRequests::IsCancelled() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return cancelled;
}

void CloudSync::SetController(INRController* newController)
{
    controller = newController;
}

void CloudSync::SetClock(Clock c)
{
    clock = std::move(c);
}

std::int64_t CloudSync::now() const
{
    return clock ? clock() : std::int64_t(juce::Time::currentTimeMillis());
}

void CloudSync::noteRequestDuration(std::int64_t ms)
{
    auto longest = longestRequestMs.load();
    while (ms > longest && !longestRequestMs.compare_exchange_weak(longest, ms))
    {
    }
}

juce::URL CloudSync::ApiUrl(std::initializer_list<const char*> segments)
{
    juce::String address = ToJuceString(Config().GetApiUrl());
    while (address.endsWithChar('/'))
        address = address.dropLastCharacters(1);
    for (const char* segment : segments)
    {
        auto part = juce::String::fromUTF8(segment);
        while (part.startsWithChar('/'))
            part = part.substring(1);
        address << "/" << part;
    }
    return juce::URL(address);
}

bool CloudSync::IsAllowedServiceUrl(const juce::URL& url)
{
    const auto origin = OriginOf(url);
    if (origin.host.isEmpty())
        return false;
    return origin.scheme == "https" || (origin.scheme == "http" && IsLoopbackHost(origin.host));
}

int CloudSync::ReadResult(const juce::var& answer)
{
    return IntMember(answer, "Result", 1);
}

bool CloudSync::SendRequest(const Request& request, juce::String& answer)
{
    answer = {};
    const auto origin = OriginOf(request.url);
    std::optional<juce::URL> url; // emplaced, never assigned (see Request)
    url.emplace(request.url);
    juce::String command = request.command;
    bool withBody = request.hasBody;
    for (int hop = 0; hop <= kMaxRedirects; ++hop)
    {
        if (!IsAllowedServiceUrl(*url))
        {
            dbg_message("ERROR: CloudSync -- not sent: only https, or http to this machine, is allowed: " +
                        ForLog(*url).toStdString());
            return false;
        }
        juce::WebInputStream stream(*url, withBody);
        stream.withExtraHeaders(request.extraHeaders)
            .withConnectionTimeout(request.timeoutMs > 0 ? request.timeoutMs : kDefaultTimeoutMs)
            .withNumRedirectsToFollow(0);
        if (command != "GET" && command != "POST")
            stream.withCustomRequestCommand(command);
        struct Registration
        {
            OpenRequests* open;
            juce::WebInputStream& stream;
            ~Registration()
            {
                if (open != nullptr)
                    open->Remove(stream);
            }
        };
        if (tCurrentJob != nullptr && tCurrentJob->ShouldStop())
            return false;
        if (request.openRequests != nullptr && !request.openRequests->Add(stream, tCurrentJob))
            return false;
        const Registration registration{request.openRequests, stream};
        // JUCE's curl backend "connects" to a connection that dropped: no status or an error is no answer.
        if (!stream.connect(nullptr) || stream.isError() || stream.getStatusCode() == 0)
            return false;

        const int status = stream.getStatusCode();
        const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (!redirect)
        {
            if (request.answerHead != nullptr)
                *request.answerHead = {status, stream.getResponseHeaders().getValue("Retry-After", {}).trim()};
            answer = stream.readEntireStreamAsString();
            if (stream.isError())
            {
                answer = {}; // cut off mid-answer: a part of a body is no answer
                return false;
            }
            return true;
        }
        // The redirect is ours to follow, so that the session key and the password never leave the
        // service's own scheme, host and port.
        juce::String location = stream.getResponseHeaders().getValue("Location", {}).trim();
        if (location.startsWithChar('/'))
            location = url->getScheme() + "://" + url->getDomain() +
                       (url->getPort() != 0 ? ":" + juce::String(url->getPort()) : juce::String()) + location;
        const juce::URL next(location);
        if (location.isEmpty() || !(OriginOf(next) == origin))
        {
            dbg_message("ERROR: CloudSync -- redirect away from the service not followed: " +
                        ForLog(next).toStdString());
            return false;
        }
        if (status == 307 || status == 308)
        {
            if (withBody && request.url.getPostData().isEmpty())
                return false; // a file upload is not replayed to another address
            if (withBody)
                url.emplace(next.withPOSTData(request.url.getPostDataAsMemoryBlock()));
            else
                url.emplace(next);
        }
        else
        {
            url.emplace(next);
            command = command == "POST" ? juce::String("GET") : command;
            withBody = false;
        }
    }
    dbg_message(std::string("ERROR: CloudSync -- too many redirects"));
    return false;
}

juce::String CloudSync::fetch(const Request& request, const char* jobName, const char* failure)
{
    struct Exchange
    {
        explicit Exchange(const Request& r) : request(r) {}
        Request request;
        juce::String answer;
        AnswerHead head;
    };
    auto exchange = std::make_shared<Exchange>(request);
    exchange->request.openRequests = &openRequests;
    exchange->request.answerHead = &exchange->head; // the caller's is written only once the job is through
    const int sent = runWaited(
        jobName,
        [this, exchange, failure]
        {
            const bool answered = exchange->request.honoursServiceWait
                                      ? sendToService(exchange->request, exchange->answer)
                                      : SendRequest(exchange->request, exchange->answer);
            if (answered)
                return int(kResult_Success);
            dbg_message(std::string("ERROR: ") + failure + "\n");
            return int(kResult_NotReadable);
        },
        kWaitedRequestLimitMs);
    if (request.answerHead != nullptr && sent != kResult_Incomplete)
        *request.answerHead = exchange->head;
    return sent == kResult_Success ? exchange->answer : juce::String();
}

bool CloudSync::sendToService(const Request& request, juce::String& answer)
{
    answer = {};
    const bool mayWait = !NeedsOwnThread() && !tCallerWaits;
    AnswerHead head;
    Request sent(request);
    sent.answerHead = &head;
    for (int attempt = 1;; ++attempt)
    {
        if (!waitForService(mayWait))
        {
            dbg_message(std::string("CloudSync -- not sent: the service asked to wait ") +
                        std::to_string((GetServiceWaitMs() + 999) / 1000) + " s more");
            return false;
        }
        const bool answered = SendRequest(sent, answer);
        if (request.answerHead != nullptr)
            *request.answerHead = head;
        if (!answered)
            return false;
        if (head.status != 429 && head.status != 503)
            return true;
        const auto waitMs = RetryAfterMs(head, now());
        answer = {}; // "come back later" is no answer
        noteServiceWait(waitMs, head.status);
        if (attempt >= kServiceAttempts)
            return false;
    }
}

bool CloudSync::waitForService(bool mayWait)
{
    const auto remaining = GetServiceWaitMs();
    if (remaining <= 0)
        return true;
    if (!mayWait || remaining > kLongestServiceWaitMs)
        return false;
    // Only a job that nothing waits for gets here (mayWait: never the message thread, nor a job the message thread
    // is waiting for). The wait is bounded twice: by the service's time, at most kLongestServiceWaitMs, and by the
    // real time (whatever the client's clock says). A job's cancel is a flag with no event to wait on, so it is
    // looked at every 50 ms: a quit or a cancelled sync ends the wait within that.
    const auto start = juce::Time::getMillisecondCounter();
    for (auto left = remaining; left > 0; left = GetServiceWaitMs())
    {
        if (currentJobStopping() ||
            juce::Time::getMillisecondCounter() - start > juce::uint32(kLongestServiceWaitMs + 1000))
            return false;
        juce::Thread::sleep(int(std::min<std::int64_t>(left, 50)));
    }
    return true;
}

void CloudSync::noteServiceWait(std::int64_t waitMs, int status)
{
    const auto until = now() + waitMs;
    auto current = serviceWaitUntilMs.load();
    while (until > current && !serviceWaitUntilMs.compare_exchange_weak(current, until))
    {
    }
    dbg_message("CloudSync -- the service answered " + std::to_string(status) +
                " (come back later): nothing is sent for " + std::to_string(waitMs) + " ms");
}

std::int64_t CloudSync::GetServiceWaitMs()
{
    // The clock is read only once the service asked for a wait.
    const auto until = serviceWaitUntilMs.load();
    return until == 0 ? 0 : std::max<std::int64_t>(0, until - now());
}

bool CloudSync::serviceHoldsOff()
{
    return GetServiceWaitMs() > kLongestServiceWaitMs;
}

std::int64_t CloudSync::RetryAfterMs(const AnswerHead& head, std::int64_t nowMs)
{
    if (head.status != 429 && head.status != 503)
        return -1;
    // One value: seconds, or an HTTP date.
    const auto read = [nowMs](const juce::String& value) -> std::int64_t
    {
        const auto text = value.trim();
        if (text.isNotEmpty() && text.length() <= 12 && text.containsOnly("0123456789"))
            return text.getLargeIntValue() * 1000;
        if (const auto date = ParseHttpDate(text); date >= 0)
            return std::max<std::int64_t>(0, date - nowMs);
        return -1;
    };
    // A header an answer repeats arrives joined with commas ("2,2"), and a date holds a comma of its own
    // ("Sun, 06 Nov ..."): the pieces are read one by one, a day name joined to what follows it, and the
    // longest wait is taken. One piece that is no value makes the whole header unreadable.
    std::int64_t waitMs = read(head.retryAfter);
    if (waitMs < 0 && head.retryAfter.containsChar(','))
    {
        juce::StringArray pieces;
        pieces.addTokens(head.retryAfter, ",", {});
        juce::String dayName;
        for (const auto& piece : pieces)
        {
            const auto value = dayName.isEmpty() ? piece : dayName + "," + piece;
            const auto ms = read(value);
            if (ms >= 0)
                waitMs = std::max(waitMs, ms), dayName.clear();
            else if (dayName.isEmpty() && piece.trim().isNotEmpty() &&
                     piece.trim().containsOnly("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"))
                dayName = piece;
            else
            {
                waitMs = -1;
                break;
            }
        }
        if (dayName.isNotEmpty())
            waitMs = -1;
    }
    if (waitMs < 0)
        waitMs = head.status == 429 ? kTooManyDefaultMs : kBusyDefaultMs;
    return std::min(waitMs, kLongestRetryAfterMs);
}

std::int64_t CloudSync::ParseHttpDate(const juce::String& text)
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The day name goes; then "06 Nov 1994 08:49:37 GMT", "06-Nov-94 08:49:37 GMT" or "Nov  6 08:49:37 1994".
    const auto t = text.trim();
    const bool asctime = !t.containsChar(',');
    const auto rest = asctime ? t.fromFirstOccurrenceOf(" ", false, false) : t.fromFirstOccurrenceOf(",", false, false);
    juce::StringArray parts;
    parts.addTokens(rest.replaceCharacter('-', ' ').replaceCharacter(':', ' '), " ", {});
    parts.removeEmptyStrings();
    if (parts.size() != (asctime ? 6 : 7))
        return -1;
    int dayAt = 0, monthAt = 1, yearAt = 2, timeAt = 3;
    if (asctime)
        monthAt = 0, dayAt = 1, timeAt = 2, yearAt = 5;
    else if (parts[6] != "GMT")
        return -1;
    for (const int at : {dayAt, yearAt, timeAt, timeAt + 1, timeAt + 2})
        if (!parts[at].containsOnly("0123456789") || parts[at].length() > 4)
            return -1;
    int month = -1;
    for (int m = 0; m < 12; ++m)
        if (parts[monthAt] == months[m])
            month = m;
    int year = parts[yearAt].getIntValue();
    if (parts[yearAt].length() == 2)
        year += year < 70 ? 2000 : 1900; // the obsolete form's two-digit year
    const int day = parts[dayAt].getIntValue(), hour = parts[timeAt].getIntValue(),
              minute = parts[timeAt + 1].getIntValue(), second = parts[timeAt + 2].getIntValue();
    if (month < 0 || year < 1970 || year > 9999 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return -1;
    std::tm parsed{};
    parsed.tm_year = year - 1900;
    parsed.tm_mon = month;
    parsed.tm_mday = day;
    parsed.tm_hour = hour;
    parsed.tm_min = minute;
    parsed.tm_sec = second;
    const std::time_t seconds = ::timegm(&parsed);
    return seconds < 0 ? -1 : std::int64_t(seconds) * 1000;
}

juce::String CloudSync::postToCloud(const juce::URL& url, const juce::var& body, AnswerHead* head)
{
    Request request(url.withPOSTData(juce::JSON::toString(body, false, 20)));
    request.command = "POST";
    request.extraHeaders = "Content-Type: application/json";
    request.hasBody = true;
    request.answerHead = head;
    request.honoursServiceWait = head == nullptr; // a caller reading the status keeps its own wait
    dbg_message("CloudSync::postToCloud -- " + ForLog(url).toStdString());
    return fetch(request, "createInputStream", "Couldn't create input stream to POST to cloud");
}

juce::String CloudSync::getFromCloud(const juce::URL& url, int timeoutMs)
{
    Request request(url);
    request.timeoutMs = timeoutMs;
    if (NeedsOwnThread())
        dbg_message("CloudSync::getFromCloud -- " + ForLog(url).toStdString());
    return fetch(request, "readEntireStreamAsString", "Couldn't create input stream to GET from cloud");
}

juce::String CloudSync::getCloudIdeaUuidsResponse(const std::string& sessionKey, std::int64_t sinceMs, int timeoutMs)
{
    const RequestTimer timer(*this);
    auto url = ApiUrl({"Norvane", "IdeaId"}).withParameter("sessionKey", ToJuceString(sessionKey));
    if (sinceMs > 0)
        url = url.withParameter("lastSyncTime", juce::String(sinceMs));
    return getFromCloud(url, timeoutMs);
}

bool CloudSync::IsCloudReachable()
{
    const auto timeMs = std::int64_t(juce::Time::currentTimeMillis());
    return runWaited(
               "CloudIdeaUuidsResponse",
               [this, timeMs] {
                   return getCloudIdeaUuidsResponse({}, timeMs, 0).isNotEmpty() ? int(kResult_Success)
                                                                                : int(kResult_NotReadable);
               },
               kWaitedRequestLimitMs) == kResult_Success;
}

bool CloudSync::CheckCloudReachable(std::function<void(bool reachable)> done)
{
    // A job of this client, ended before the client goes; the answer is delivered while the client lives.
    return startJob("CloudIdeaUuidsResponse",
                    [this, done = std::move(done)](BackgroundJob& job)
                    {
                        const bool reachable = !job.ShouldStop() && IsCloudReachable();
                        link.Post([reachable, done](CloudSync&) { done(reachable); });
                    }) != nullptr;
}

bool CloudSync::IsAutoSyncEnabled()
{
    if (!Config().IsOpen())
        return true;
    return unsigned(Config().GetCloudSyncMode()) <= 1u;
}

void CloudSync::UpdateApiSessionKey(std::string& key, const std::string& user, const std::string& password)
{
    auto newKey = std::make_shared<std::string>();
    const int answered = runWaited(
        "UpdateApiSessionKey",
        [this, newKey, user, password]
        {
            *newKey = getApiSessionKey(user, password);
            return int(kResult_Success);
        },
        kWaitedRequestLimitMs);
    key = answered == kResult_Success ? *newKey : std::string(); // a log-on given up on may still write it
}

void CloudSync::SignalIdeaReloaded(const juce::Uuid& idea)
{
    {
        const std::lock_guard<std::mutex> lock(reloadMutex);
        if (idea.isNull())
            ++releasesOfAll;
        else
            releasedIdeas.insert(idea.toString().toStdString());
    }
    reloadChanged.notify_all();
}

Result CloudSync::OnSyncThreadFinished(const juce::Uuid& idea)
{
    const std::lock_guard<std::recursive_mutex> lock(transferLock);
    const auto it = syncJobs.find(UuidToHex(idea));
    if (it != syncJobs.end() && it->second->IsFinished())
        syncJobs.erase(it);
    return kResult_Success;
}

void CloudSync::RunAsync(const juce::Uuid& idea)
{
    // A job needs nobody to join it: its table entry goes at once.
    (void)OnSyncThreadFinished(idea);
}

Result CloudSync::GetCloudIdeaRevision(const std::string& documentFile, bool cloudState, int& revision, bool* modified)
{
    return ReadCloudIdeaRevision(documentFile, cloudState, revision, modified);
}

bool CloudSync::promptSlowNetwork()
{
    const int mode = Config().IsOpen() ? Config().GetCloudSyncMode() : 0;
    INRController* const owner = controller.load();
    if (owner == nullptr || mode == 2 || longestRequestMs.load() <= kSlowRequestMs)
        return false;
    if (++gOpenSlowNetworkQuestions > 1)
    {
        --gOpenSlowNetworkQuestions;
        return false;
    }

    // The answer reaches a shared record, never this client: the box may outlive it on screen.
    struct Answer
    {
        juce::WaitableEvent done;
        std::atomic<bool> finished{false};
        std::atomic<bool> disable{false};
    };
    auto answer = std::make_shared<Answer>();
    auto finish = [answer](int reply)
    {
        if (answer->finished.exchange(true))
            return;
        if (reply != 0)
        {
            Config().SetCloudSyncMode(2);
            answer->disable = true;
        }
        --gOpenSlowNetworkQuestions;
        answer->done.signal();
    };
    const bool asked =
        owner->ShowMessageBox(kBoxButtons_YesNo, kBoxIcon_Warning, "Slow Network",
                              "Cloud Sync is taking longer than expected.\nDisable syncing automatically?", finish);
    if (!asked)
    {
        // No view can show the question, so no answer will come: it counts as No.
        finish(0);
        longestRequestMs = 0;
        return false;
    }
    // A sync waits for the answer with a bound; no answer in time (or the client ending) counts as No, and
    // a later answer still switches automatic syncing off for the syncs after it.
    if (!NeedsOwnThread())
    {
        const auto start = juce::Time::getMillisecondCounter();
        while (!answer->done.wait(50))
            if (currentJobStopping() || IsSyncCancelled(juce::Uuid::null()) ||
                juce::Time::getMillisecondCounter() - start >= juce::uint32(kSlowNetworkAnswerMs))
                break;
    }
    longestRequestMs = 0;
    return answer->disable.load();
}

std::string CloudSync::LocalTimeText(std::int64_t ms)
{
    return juce::Time(ms).toString(true, true, true, true).toStdString();
}

} // namespace nr
