/*
 * Accepts HTTP connections on the loopback interface and gives each a thread of its own, which
 * reads one whole request, notes its arrival, then writes either a forced answer or whatever the
 * sync server sends back. The forced answers, the arrivals and the connection threads are shared
 * under one mutex, which is not held while a socket is read or written. The server's port has to
 * be set before a request can be passed on.
 */
#include "ComeBackLaterProxy.h"

namespace nr::test
{

namespace
{

constexpr int kWaitMs = 10000;
constexpr size_t kLongestHead = 64 * 1024;

/** Reads until the blank line that ends the head; what came after it stays in rest. False on a time-out. */
bool ReadHead(juce::StreamingSocket& socket, std::string& head, std::string& rest)
{
    std::string data;
    char buffer[4096];
    while (data.find("\r\n\r\n") == std::string::npos)
    {
        // The size is checked before each read, so the data can pass the limit by at most one
        // buffer.
        if (data.size() > kLongestHead || socket.waitUntilReady(true, kWaitMs) != 1)
            return false;
        const int n = socket.read(buffer, sizeof buffer, false);
        if (n <= 0)
            return false;
        data.append(buffer, size_t(n));
    }
    // The 4 keeps the blank line in head, so each header line there, the last included, ends with
    // a line break that HeaderValue can find.
    const auto end = data.find("\r\n\r\n") + 4;
    head = data.substr(0, end);
    rest = data.substr(end);
    return true;
}

// size is the total wanted, so body bytes that arrived with the head count towards it. The
// time-out applies to each wait, not to the whole body.
bool ReadMore(juce::StreamingSocket& socket, std::string& data, size_t size)
{
    char buffer[65536];
    while (data.size() < size)
    {
        if (socket.waitUntilReady(true, kWaitMs) != 1)
            return false;
        const int n = socket.read(buffer, int(std::min(sizeof buffer, size - data.size())), false);
        if (n <= 0)
            return false;
        data.append(buffer, size_t(n));
    }
    return true;
}

bool WriteAll(juce::StreamingSocket& socket, const std::string& data)
{
    return socket.write(data.data(), int(data.size())) == int(data.size());
}

/** A header's value (name compared without regard to case); empty when missing. */
std::string HeaderValue(const std::string& head, const std::string& name)
{
    const auto lower = juce::String(head).toLowerCase().toStdString();
    // The leading line break ties the name to the start of a line, so it cannot match inside
    // another header's value.
    const auto at = lower.find("\r\n" + juce::String(name).toLowerCase().toStdString() + ":");
    if (at == std::string::npos)
        return {};
    // The 3 covers the line break and the colon: "Expect" found at 20 has its value from 29.
    const auto start = at + 3 + name.size();
    return juce::String(head.substr(start, head.find("\r\n", start) - start)).trim().toStdString();
}

} // namespace

ComeBackLaterProxy::ComeBackLaterProxy()
{
    // Port 0 lets the system choose a free port, which Port() reads back.
    listening = listener.createListener(0, "127.0.0.1");
    if (listening)
        acceptor = std::thread([this] { Accept(); });
}

ComeBackLaterProxy::~ComeBackLaterProxy()
{
    // Set before the listener closes, so the accept loop ends when its wait returns. The acceptor
    // is joined before the connections are taken, so none can be added afterwards.
    stopping = true;
    listener.close();
    if (acceptor.joinable())
        acceptor.join();
    // Joined outside the lock, because a connection still in Serve may need the mutex to finish.
    std::vector<std::thread> running;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        running.swap(connections);
    }
    for (auto& thread : running)
        thread.join();
}

juce::String ComeBackLaterProxy::ApiUrl() const
{
    return "http://127.0.0.1:" + juce::String(Port()) + "/api";
}

void ComeBackLaterProxy::Answer(const std::string& endpoint, int status, const std::string& retryAfter, int times)
{
    const std::lock_guard<std::mutex> lock(mutex);
    // Replaces what was left of an earlier answer for this endpoint; times of 0 forces nothing.
    forced[endpoint] = Forced{status, retryAfter, times};
}

void ComeBackLaterProxy::Clear()
{
    const std::lock_guard<std::mutex> lock(mutex);
    forced.clear();
    arrivals.clear();
}

std::vector<ComeBackLaterProxy::Arrival> ComeBackLaterProxy::Arrivals(const std::string& endpoint)
{
    const std::lock_guard<std::mutex> lock(mutex);
    return arrivals[endpoint];
}

double ComeBackLaterProxy::GapToRepeat(const std::string& endpoint)
{
    const auto list = Arrivals(endpoint);
    // Only repeats of the first target count: A, B, A at 0, 50 and 1200 ms gives 1200.
    for (size_t i = 1; i < list.size(); ++i)
        if (list[i].target == list[0].target)
            return list[i].ms - list[0].ms;
    return -1;
}

std::int64_t ComeBackLaterProxy::RepeatedAt(const std::string& endpoint)
{
    const auto list = Arrivals(endpoint);
    for (size_t i = 1; i < list.size(); ++i)
        if (list[i].target == list[0].target)
            return list[i].wallMs;
    return -1;
}

void ComeBackLaterProxy::Accept()
{
    while (!stopping)
    {
        std::unique_ptr<juce::StreamingSocket> client(listener.waitForNextConnection());
        if (client == nullptr || stopping)
            return;
        const std::lock_guard<std::mutex> lock(mutex);
        // A finished thread stays in the list until the destructor joins it.
        connections.emplace_back([this, c = std::move(client)]() mutable { Serve(std::move(c)); });
    }
}

void ComeBackLaterProxy::Serve(std::unique_ptr<juce::StreamingSocket> client)
{
    std::string head, body;
    if (!ReadHead(*client, head, body))
        return;
    const auto line = head.substr(0, head.find("\r\n"));
    const auto method = line.substr(0, line.find(' '));
    auto target = line.substr(method.size() + 1);
    target = target.substr(0, target.find(' '));
    // "GET /api/Norvane/Ideas?x=1 HTTP/1.1" gives the endpoint "GET /api/Norvane/Ideas"; the query
    // stays in target only.
    const std::string endpoint = method + " " + target.substr(0, target.find('?'));

    // The whole body is taken first (after a "100 Continue" when the client waits for one), so that closing
    // the connection never resets it before the client has read the answer.
    if (juce::String(HeaderValue(head, "Expect")).equalsIgnoreCase("100-continue") &&
        !WriteAll(*client, "HTTP/1.1 100 Continue\r\n\r\n"))
        return;
    // Without the header this is 0, and no more is read.
    const auto length = size_t(juce::String(HeaderValue(head, "Content-Length")).getLargeIntValue());
    if (!ReadMore(*client, body, length))
        return;

    Forced answer;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // Noted before any answer goes out, so a client that has its answer already finds its
        // request in Arrivals.
        arrivals[endpoint].push_back(
            {juce::Time::getMillisecondCounterHiRes(), target, juce::Time::currentTimeMillis()});
        if (auto it = forced.find(endpoint); it != forced.end() && it->second.times > 0)
        {
            // Copied and counted down under one lock, so two simultaneous requests cannot both
            // take the last forced answer.
            answer = it->second;
            --it->second.times;
        }
    }
    // Status 0 is the default and means that nothing was forced.
    if (answer.status != 0)
    {
        const std::string json =
            answer.status == 429 ? R"({"Result":1,"Message":"too many attempts"})" : R"({"Result":1,"Message":"busy"})";
        // Not the first header: JUCE's curl backend drops the line after the status line.
        WriteAll(*client, "HTTP/1.1 " + std::to_string(answer.status) + " Come Back Later\r\n" +
                              "Content-Type: application/json\r\n" +
                              (answer.retryAfter.empty() ? "" : "Retry-After: " + answer.retryAfter + "\r\n") +
                              "Content-Length: " + std::to_string(json.size()) + "\r\nConnection: close\r\n\r\n" +
                              json);
        return;
    }
    WriteAll(*client, PassOn(head, body));
}

std::string ComeBackLaterProxy::PassOn(const std::string& head, const std::string& body)
{
    // The same request on a connection that closes after its answer; the body is sent along at once.
    std::string rewritten;
    for (const auto& line : juce::StringArray::fromTokens(juce::String(head).trimEnd(), "\r\n", ""))
    {
        const auto lower = line.toLowerCase();
        // Splitting at either character of a line break leaves empty tokens between the lines,
        // dropped here with the headers that concern only the client's connection.
        if (line.isEmpty() || lower.startsWith("connection:") || lower.startsWith("expect:") ||
            lower.startsWith("keep-alive:"))
            continue;
        rewritten += line.toStdString() + "\r\n";
    }
    // The server's closing then marks the end of the answer, so the loop below needs no length or
    // chunk parsing.
    rewritten += "Connection: close\r\n\r\n";

    juce::StreamingSocket server;
    if (!server.connect("127.0.0.1", serverPort, kWaitMs) || !WriteAll(server, rewritten + body))
        return {};
    std::string answer;
    char buffer[65536];
    // A wait that runs out ends the loop too, and what has come so far is returned.
    while (server.waitUntilReady(true, 30000) == 1)
    {
        const int n = server.read(buffer, sizeof buffer, false);
        if (n <= 0)
            break;
        answer.append(buffer, size_t(n));
    }
    return answer;
}

} // namespace nr::test
