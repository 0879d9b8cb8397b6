#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nr::test
{

/** A proxy on 127.0.0.1 in front of the sync server, for the client's tests of "come back later": every request
    is passed to the server on a connection of its own, except that the next requests to an endpoint set with
    Answer are answered here with that HTTP status and Retry-After header (and the body the server's limits
    send). It notes when each request came. One answer per connection; every wait is bounded. */
class ComeBackLaterProxy
{
public:
    ComeBackLaterProxy();
    ~ComeBackLaterProxy();

    bool IsListening() const { return listening; }
    int Port() const { return listener.getBoundPort(); }
    /** "http://127.0.0.1:<port>/api" */
    juce::String ApiUrl() const;
    void SetServerPort(int port) { serverPort = port; }

    /** endpoint: the method and the path, "GET /api/Norvane/Ideas". retryAfter empty: no such header. */
    void Answer(const std::string& endpoint, int status, const std::string& retryAfter, int times = 1);
    /** Forgets the answers set and the arrivals. */
    void Clear();
    struct Arrival
    {
        double ms;           // when it came (juce::Time::getMillisecondCounterHiRes)
        std::string target;  // the path with its query
        std::int64_t wallMs; // when it came, in ms since 1970
    };
    /** The requests to the endpoint, in order. */
    std::vector<Arrival> Arrivals(const std::string& endpoint);
    /** The milliseconds between the first request to the endpoint and the next one to the same target (the
        same request sent again); -1 when there is none. */
    double GapToRepeat(const std::string& endpoint);
    /** When (ms since 1970) that request came again; -1 when it did not. */
    std::int64_t RepeatedAt(const std::string& endpoint);

private:
    struct Forced
    {
        int status = 0;
        std::string retryAfter;
        int times = 0;
    };
    void Accept();
    void Serve(std::unique_ptr<juce::StreamingSocket> client);
    std::string PassOn(const std::string& head, const std::string& body);

    juce::StreamingSocket listener;
    bool listening = false;
    std::atomic<int> serverPort{0};
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    std::mutex mutex;
    std::map<std::string, Forced> forced;
    std::map<std::string, std::vector<Arrival>> arrivals;
    std::vector<std::thread> connections;
};

} // namespace nr::test
