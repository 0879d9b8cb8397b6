// The sync server's cost of a small authenticated request (GET Norvane/Status: the session looked up in
// SQLite, a JSON answer) beside a minimal cpp-httplib server doing the same work with the same store and
// libraries (the library's own connection handling, no limits, no checks of its own). Both run in this
// process; one client sends requests to the two alternately, one by one, on kept-alive connections (or on a
// new connection each, `new_connection:1`), so both see the same machine load. `ratio` is the reference's
// time per request over ours (its rate relative to ours: 0.8 means we serve 80 % of its rate);
// `us_per_request` and `reference_us_per_request` are the round trips. Run it pinned to one core
// (`taskset -c 0 build/bench/bench/bench_cloud_server`) to compare the servers' CPU cost as the client shares it.
// BM_ConcurrentStatus has many clients (each from a loopback address of its own, as devices are) send the same
// request at once, in rounds that go to the two servers in turn: there `ratio` is our rate over the reference's;
// pin it to two or four cores (`taskset -c 0,1`) to see how the servers use them.
#include "CloudServer.h"
#include "ServerStore.h"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

/** A blocking keep-alive client: one request, its whole answer (head and Content-Length body). */
class Client
{
public:
    explicit Client(int p, std::string from = {}) : port(p), source(std::move(from)) {}
    ~Client() { Close(); }

    bool Exchange(const std::string& request, bool reconnect)
    {
        if (reconnect)
            Close();
        if (fd < 0 && !Connect())
            return false;
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
            return false;
        std::string answer;
        char buffer[8192];
        for (;;)
        {
            const auto headEnd = answer.find("\r\n\r\n");
            if (headEnd != std::string::npos)
            {
                const auto at = answer.find("Content-Length: ");
                const size_t length = at == std::string::npos ? 0 : size_t(std::atoll(answer.c_str() + at + 16));
                if (answer.size() >= headEnd + 4 + length)
                    return answer.compare(0, 12, "HTTP/1.1 200") == 0 &&
                           answer.find("\"Result\":0") != std::string::npos;
            }
            const auto got = ::recv(fd, buffer, sizeof(buffer), 0);
            if (got <= 0)
                return false;
            answer.append(buffer, size_t(got));
        }
    }

private:
    bool Connect()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(std::uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int noDelay = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
        if (!source.empty())
        {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
            ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        }
        timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    void Close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    int port;
    std::string source; // the loopback address it connects from; empty: any
    int fd = -1;
};

/** The library's server; it listens with a backlog of 5, which drops connection requests of many clients that
    reconnect at once (each then waits a second to try again): it gets the backlog ours has. */
class ReferenceServer : public httplib::Server
{
public:
    void WideBacklog() { ::listen(svr_sock_, SOMAXCONN); }
};

/** A data folder with one account and its session, both servers listening on 127.0.0.1. */
struct Servers
{
    Servers()
    {
        folder = std::filesystem::temp_directory_path() / ("nr-cloud-bench-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::string error;
        if (!store.Open(folder.string(), error) ||
            !store.CreateAccount("alice", "alice-pw-1", "a@example.com", {}, {}, {}, 0, false, true, error) ||
            !store.PrepareLogOn(error))
            return;
        std::optional<nrserver::Account> account;
        if (!store.CheckPassword("alice", "alice-pw-1", account))
            return;
        sessionKey = store.CreateSession(account->rowId, 3600);

        nrserver::ServerOptions options;
        options.dataFolder = folder.string();
        options.port = 0;
        options.portFile = (folder / "port").string();
        ours = std::make_unique<nrserver::CloudServer>(options, store);
        oursThread = std::thread(
            [this]
            {
                std::string runError;
                ours->Run(runError);
            });

        // The reference: the library's server with the same handler work.
        reference.Get("/api/Norvane/Status",
                      [this](const httplib::Request& req, httplib::Response& res)
                      {
                          const auto found = store.FindSession(req.get_param_value("sessionKey"));
                          const nlohmann::json answer = found ? nlohmann::json{{"Result", 0},
                                                                               {"IsAccountApproved", found->approved},
                                                                               {"UserName", found->userName},
                                                                               {"Email", found->email}}
                                                              : nlohmann::json{{"Result", 2}};
                          res.set_content(answer.dump(), "application/json");
                      });
        reference.set_keep_alive_max_count(20); // as ours: both reconnect after as many requests
        // As many threads as ours has workers: the library's default (8 here) holds a kept-alive connection per
        // thread, and many clients would wait for others' connections to time out.
        reference.new_task_queue = [workers = options.limits.workers]
        { return new httplib::ThreadPool(size_t(workers)); };
        reference.set_tcp_nodelay(true); // as ours: an answer is not held back waiting for an ACK
        referencePort = reference.bind_to_any_port("127.0.0.1");
        reference.WideBacklog();
        referenceThread = std::thread([this] { reference.listen_after_bind(); });

        for (int i = 0; i < 500 && oursPort <= 0; ++i)
        {
            std::ifstream in(options.portFile);
            in >> oursPort;
            if (oursPort <= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    ~Servers()
    {
        if (ours)
            ours->Stop();
        reference.stop();
        if (oursThread.joinable())
            oursThread.join();
        if (referenceThread.joinable())
            referenceThread.join();
        ours.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    bool Ready() const { return oursPort > 0 && referencePort > 0 && !sessionKey.empty(); }

    std::filesystem::path folder;
    nrserver::ServerStore store;
    std::string sessionKey;
    std::unique_ptr<nrserver::CloudServer> ours;
    std::thread oursThread;
    int oursPort = 0;
    ReferenceServer reference;
    std::thread referenceThread;
    int referencePort = 0;
};

void BM_AuthenticatedStatus(benchmark::State& state)
{
    const bool reconnect = state.range(0) != 0;
    Servers servers;
    if (!servers.Ready())
    {
        state.SkipWithError("the servers did not start");
        return;
    }
    const std::string request = "GET /api/Norvane/Status?sessionKey=" + servers.sessionKey +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\nUser-Agent: bench\r\n\r\n";
    Client ours(servers.oursPort), reference(servers.referencePort);
    // Kept-alive connections of the servers close after some requests: both clients reconnect then.
    const auto send = [&](Client& client, std::int64_t& ns, bool fresh)
    {
        const auto start = Clock::now();
        bool ok = client.Exchange(request, fresh);
        if (!ok)
            ok = client.Exchange(request, true);
        ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        return ok;
    };
    std::int64_t oursNs = 0, referenceNs = 0, count = 0;
    for (int i = 0; i < 200; ++i) // warm-up: threads started, pages touched
    {
        std::int64_t ignored = 0;
        send(ours, ignored, reconnect);
        send(reference, ignored, reconnect);
    }
    for (auto _ : state)
    {
        // The order alternates too, so neither always follows the other.
        const bool oursFirst = (count & 1) == 0;
        bool ok = send(oursFirst ? ours : reference, oursFirst ? oursNs : referenceNs, reconnect);
        ok = send(oursFirst ? reference : ours, oursFirst ? referenceNs : oursNs, reconnect) && ok;
        if (!ok)
        {
            state.SkipWithError("a request failed");
            break;
        }
        ++count;
    }
    if (count > 0)
    {
        state.counters["us_per_request"] = double(oursNs) / 1000.0 / double(count);
        state.counters["reference_us_per_request"] = double(referenceNs) / 1000.0 / double(count);
        state.counters["ratio"] = double(referenceNs) / double(std::max<std::int64_t>(1, oursNs));
    }
}
BENCHMARK(BM_AuthenticatedStatus)
    ->ArgName("new_connection")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);

/** Clients on threads of their own, each with a kept-alive connection to both servers from its own loopback
    address; a round has every client send `perClient` requests to one server, all at once. */
class Crowd
{
public:
    Crowd(const Servers& servers, int clients, const std::string& request) : request(request)
    {
        for (int i = 0; i < clients; ++i)
        {
            const std::string from = "127.0.1." + std::to_string(1 + i);
            members.push_back(
                std::make_unique<Member>(Client(servers.oursPort, from), Client(servers.referencePort, from)));
        }
        for (auto& member : members)
            member->thread = std::thread([this, m = member.get()] { Run(*m); });
    }
    ~Crowd()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        start.notify_all();
        for (auto& member : members)
            member->thread.join();
    }

    /** One round against ours or the reference: its wall time, or -1 when a request failed. */
    std::int64_t Round(bool toOurs, int perClient)
    {
        std::unique_lock<std::mutex> lock(mutex);
        target = toOurs;
        count = perClient;
        running = int(members.size());
        failed = false;
        ++generation;
        const auto begun = Clock::now();
        start.notify_all();
        done.wait(lock, [this] { return running == 0; });
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - begun).count();
        return failed ? -1 : ns;
    }

private:
    struct Member
    {
        Member(Client o, Client r) : ours(std::move(o)), reference(std::move(r)) {}
        Client ours, reference;
        std::thread thread;
    };

    void Run(Member& member)
    {
        std::uint64_t seen = 0;
        for (;;)
        {
            bool toOurs = false;
            int n = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                start.wait(lock, [&] { return stopping || generation != seen; });
                if (stopping)
                    return;
                seen = generation;
                toOurs = target;
                n = count;
            }
            Client& client = toOurs ? member.ours : member.reference;
            bool ok = true;
            for (int i = 0; i < n && ok; ++i)
                ok = client.Exchange(request, false) || client.Exchange(request, true);
            const std::lock_guard<std::mutex> lock(mutex);
            failed = failed || !ok;
            if (--running == 0)
                done.notify_one();
        }
    }

    const std::string request;
    std::vector<std::unique_ptr<Member>> members;
    std::mutex mutex;
    std::condition_variable start, done;
    std::uint64_t generation = 0;
    bool target = false;
    int count = 0;
    int running = 0;
    bool failed = false;
    bool stopping = false;
};

/** The process's CPU time (every thread: the clients' and both servers') and context switches so far. */
struct Usage
{
    std::int64_t cpuUs = 0;
    std::int64_t switches = 0;
    static Usage Now()
    {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        return {std::int64_t(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000 + u.ru_utime.tv_usec + u.ru_stime.tv_usec,
                std::int64_t(u.ru_nvcsw + u.ru_nivcsw)};
    }
};

void BM_ConcurrentStatus(benchmark::State& state)
{
    const int clients = int(state.range(0));
    constexpr int kPerClient = 50;
    Servers servers;
    if (!servers.Ready())
    {
        state.SkipWithError("the servers did not start");
        return;
    }
    const std::string request = "GET /api/Norvane/Status?sessionKey=" + servers.sessionKey +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\nUser-Agent: bench\r\n\r\n";
    Crowd crowd(servers, clients, request);
    for (int i = 0; i < 4; ++i) // warm-up: workers started, connections made
    {
        crowd.Round(true, kPerClient);
        crowd.Round(false, kPerClient);
    }
    std::int64_t oursNs = 0, referenceNs = 0, rounds = 0;
    Usage oursUse, referenceUse;
    for (auto _ : state)
    {
        // The order alternates, so neither always follows the other.
        for (const bool toOurs : {(rounds & 1) == 0, (rounds & 1) != 0})
        {
            const auto before = Usage::Now();
            const auto ns = crowd.Round(toOurs, kPerClient);
            const auto after = Usage::Now();
            if (ns < 0)
            {
                state.SkipWithError("a request failed");
                return;
            }
            (toOurs ? oursNs : referenceNs) += ns;
            auto& use = toOurs ? oursUse : referenceUse;
            use.cpuUs += after.cpuUs - before.cpuUs;
            use.switches += after.switches - before.switches;
        }
        ++rounds;
    }
    if (rounds > 0)
    {
        const double requests = double(rounds) * clients * kPerClient;
        state.counters["us_per_request"] = double(oursNs) / 1000.0 / requests;
        state.counters["reference_us_per_request"] = double(referenceNs) / 1000.0 / requests;
        state.counters["ratio"] = double(referenceNs) / double(std::max<std::int64_t>(1, oursNs));
        state.counters["cpu_us_per_request"] = double(oursUse.cpuUs) / requests;
        state.counters["reference_cpu_us_per_request"] = double(referenceUse.cpuUs) / requests;
        state.counters["switches_per_request"] = double(oursUse.switches) / requests;
        state.counters["reference_switches_per_request"] = double(referenceUse.switches) / requests;
    }
}
BENCHMARK(BM_ConcurrentStatus)
    ->ArgName("clients")
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
