#include "cloud/CloudSync.h"

#include "cloud/CloudJson.h"
#include "cloud/NRJuceThread.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ViewKinds.h"
#include "interfaces/ResultCodes.h"
#include "model/IdeasCache.h"

#include <chrono>
#include <future>
#include <optional>

namespace nr
{

namespace
{

constexpr int kDefaultTimeoutMs = 30000; // what a time-out of 0 stands for
constexpr int kMaxRedirects = 5;
constexpr std::int64_t kSlowRequestMs = 15000;
/** How long the client's end waits for its jobs and sync threads (their requests are cancelled first). */
constexpr int kEndWaitLimitMs = 10000;
/** How long a sync waits for the answer to the "Slow Network" question; no answer counts as No. */
constexpr int kSlowNetworkAnswerMs = 60000;

/** Open "Slow Network" questions of every client in the process; at most one is asked at a time. */
std::atomic<int> gOpenSlowNetworkQuestions{0};


/** True on the message thread, or while no message manager exists: then a request gets a thread of its
    own and the caller waits for it. */
bool NeedsOwnThread()
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager == nullptr || manager->isThisTheMessageThread();
}

/** The address for the log: never the query, which carries the session key. */
juce::String ForLog(const juce::URL& url) { return url.toString(false); }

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
    return host == "localhost" || host == "::1" || host == "[::1]"
        || (host.startsWith("127.") && host.containsOnly("0123456789."));
}

} // namespace

// ---------------------------------------------------------------------------------------------------------

CloudSync::RequestTimer::RequestTimer(CloudSync& o) : owner(o), startMs(o.now()) {}

CloudSync::RequestTimer::~RequestTimer() { owner.noteRequestDuration(owner.now() - startMs); }

CloudSync::CloudSync() = default;

CloudSync::~CloudSync()
{
    link.Cut();
    CancelRequests();
    if (!jobs.CancelAndJoin(kEndWaitLimitMs))
    {
        dbg_message("ERROR: CloudSync -- jobs still running after the wait limit; waiting on");
        (void)jobs.CancelAndJoin(-1);
    }
    // Every sync thread ends before the client goes, whether or not a session key is stored meanwhile; a sync
    // waiting to be let go of an idea is released, and its requests fail at once.
    // The release is repeated while waiting, because a sync may reach its hand-shake after the first one. After
    // the limit the wait goes on (logged): the threads use this object. It is short by construction: every
    // request in flight was cancelled and later ones are refused, and each sync step checks its cancel flag,
    // so a thread ends at its next step.
    const auto deadline = juce::Time::getMillisecondCounter() + juce::uint32(kEndWaitLimitMs);
    bool late = false;
    for (;;)
    {
        SignalIdeaReloaded(juce::Uuid::null());
        if (waitForThreadTable({}, true, 50))
            break;
        if (!late && juce::Time::getMillisecondCounter() > deadline)
        {
            dbg_message("ERROR: CloudSync -- sync threads still running after the wait limit; waiting on");
            late = true;
        }
    }
    stopDownloads();
}

void CloudSync::CancelRequests()
{
    openRequests.CancelAll();
    (void)CancelIdeaSync(juce::Uuid::null());
    SignalIdeaReloaded(juce::Uuid::null());
}

bool CloudSync::OpenRequests::Add(juce::WebInputStream& stream)
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (cancelled)
        return false;
    streams.insert(&stream);
    return true;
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
    for (auto* stream : streams)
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

void CloudSync::SetClock(Clock c) { clock = std::move(c); }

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

int CloudSync::ReadResult(const juce::var& answer) { return IntMember(answer, "Result", 1); }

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
            dbg_message("ERROR: CloudSync -- not sent: only https, or http to this machine, is allowed: "
                        + ForLog(*url).toStdString());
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
        if (request.openRequests != nullptr && !request.openRequests->Add(stream))
            return false;
        const Registration registration{request.openRequests, stream};
        // JUCE's curl backend "connects" to a connection that dropped: no status or an error is no answer.
        if (!stream.connect(nullptr) || stream.isError() || stream.getStatusCode() == 0)
            return false;

        const int status = stream.getStatusCode();
        const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (!redirect)
        {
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
            location = url->getScheme() + "://" + url->getDomain()
                + (url->getPort() != 0 ? ":" + juce::String(url->getPort()) : juce::String()) + location;
        const juce::URL next(location);
        if (location.isEmpty() || !(OriginOf(next) == origin))
        {
            dbg_message("ERROR: CloudSync -- redirect away from the service not followed: " + ForLog(next).toStdString());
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

juce::String CloudSync::fetch(const Request& request, const char* threadName, const char* failure)
{
    juce::String answer;
    Request cancellable(request);
    cancellable.openRequests = &openRequests;
    auto work = [&cancellable, &answer, failure] {
        if (!SendRequest(cancellable, answer))
            dbg_message(std::string("ERROR: ") + failure + "\n");
    };
    if (NeedsOwnThread())
        MakeJuceThread(threadName, work).RunAndWait();
    else
        work();
    return answer;
}

juce::String CloudSync::postToCloud(const juce::URL& url, const juce::var& body)
{
    Request request(url.withPOSTData(juce::JSON::toString(body, false, 20)));
    request.command = "POST";
    request.extraHeaders = "Content-Type: application/json";
    request.hasBody = true;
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
    juce::String answer;
    const auto timeMs = std::int64_t(juce::Time::currentTimeMillis());
    MakeJuceThread("CloudIdeaUuidsResponse", [this, &answer, timeMs] {
        answer = getCloudIdeaUuidsResponse({}, timeMs, 0);
    }).RunAndWait();
    return answer.isNotEmpty();
}

bool CloudSync::CheckCloudReachable(std::function<void(bool reachable)> done)
{
    // A job of this client, joined before the client goes; the answer is delivered while the client lives.
    return jobs.Start([this, done = std::move(done)] {
        const bool reachable = !jobs.ShouldStop() && IsCloudReachable();
        link.Post([reachable, done](CloudSync&) { done(reachable); });
    });
}

bool CloudSync::IsAutoSyncEnabled()
{
    if (!Config().IsOpen())
        return true;
    return unsigned(Config().GetCloudSyncMode()) <= 1u;
}

void CloudSync::UpdateApiSessionKey(std::string& key, const std::string& user, const std::string& password)
{
    std::string newKey;
    MakeJuceThread("UpdateApiSessionKey", [this, &newKey, &user, &password] {
        newKey = getApiSessionKey(user, password);
    }).RunAndWait();
    key = newKey;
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

bool CloudSync::waitForThreadTable(const std::string& id, bool all, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(threadTableLock);
    const auto done = [&] { return all ? syncThreads.empty() : syncThreads.count(id) == 0; };
    if (timeoutMs < 0)
    {
        threadTableChanged.wait(lock, done);
        return true;
    }
    return threadTableChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

Result CloudSync::OnSyncThreadFinished(const juce::Uuid& idea)
{
    const std::lock_guard<std::mutex> lock(threadTableLock);
    const auto it = syncThreads.find(idea.toString().toStdString());
    if (it == syncThreads.end())
        return kResult_Success;
    it->second->waitForThreadToExit(-1); // short: called once the thread's body has returned
    dbg_message(std::string("CloudSync thread completed"));
    syncThreads.erase(it);
    threadTableChanged.notify_all();
    return kResult_Success;
}

void CloudSync::RunAsync(const juce::Uuid& idea)
{
    try
    {
        // The calling sync thread is remembered, so that the task erases its own entry only: a newer
        // request for the same idea may have replaced it by then.
        juce::Thread* const thread = juce::Thread::getCurrentThread();
        futureDestructor.Add(std::async(std::launch::async, [this, idea, thread] {
            (void)finishSyncThread(idea.toString().toStdString(), thread);
        }));
    }
    catch (const std::exception& e)
    {
        dbg_message(std::string("ERROR: CloudSync::RunAsync -- no task could be started: ") + e.what());
    }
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
    auto finish = [answer](int reply) {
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
    const bool asked = owner->ShowMessageBox(kBoxButtons_YesNo, kBoxIcon_Warning, "Slow Network",
                                             "Cloud Sync is taking longer than expected.\nDisable syncing automatically?",
                                             finish);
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
            if (openRequests.IsCancelled() || IsSyncCancelled(juce::Uuid::null())
                || juce::Time::getMillisecondCounter() - start >= juce::uint32(kSlowNetworkAnswerMs))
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
