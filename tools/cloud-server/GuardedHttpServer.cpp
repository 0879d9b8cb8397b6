#include "GuardedHttpServer.h"

#include "RequestHead.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace nrserver
{

namespace
{

using Clock = std::chrono::steady_clock;

/** Stop checks and idle workers look up at least this often, so Stop and shutdown take a bounded time. */
constexpr int kSliceMs = 200;
/** After an answer whose request body was left unread: how long and how much of the rest is drained, so
    that closing does not reset the connection before the peer has read the answer. */
constexpr int kLingerMs = 1000;
constexpr size_t kLingerBytes = size_t(1) << 20;
/** The longest request line and headers taken; a longer head is answered with 431. */
constexpr size_t kMaxHeadBytes = 64 * 1024;
/** This much of a body is gathered before a worker takes the request: every small body whole (log-on, account,
    deletion), and enough of a large one for its handler to check the session it names. */
constexpr std::int64_t kGatheredBodyBytes = 64 * 1024;
/** Socket reads take up to this much at a time. */
constexpr size_t kReadBytes = 16 * 1024;
/** Workers are started this many at a time when a ready request finds none idle. */
constexpr size_t kWorkersStartedAtOnce = 8;
/** Samples of a body's progress for its rate check: one per this many milliseconds at most. */
constexpr int kSampleMs = 100;
/** At the connection bound a connection gives up its place for a new client only when nothing of a request is
    on its way on it (a request whose head or body is coming is never cut), the longest idle first; a kept-alive
    one only once it has been idle this long since its last answer, so that a client between two requests of a
    sync is not cut as it sends the next; */
constexpr auto kEvictableIdle = std::chrono::milliseconds(1000);
/** a new one that has brought nothing yet this long after it was accepted when its address is the one asked to
    give one up (a client's first request follows its connection at once, but a lost first packet is sent again
    only some hundred milliseconds later: a client holding a few connections, the most of any address among
    strangers holding one each, would have its new ones cut), and this long, the longest silent first, when it
    is taken for another address that has nothing idle to give. */
constexpr auto kEvictableSilent = std::chrono::milliseconds(1000);
constexpr auto kEvictableSilentElsewhere = std::chrono::milliseconds(100);

int MsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::max<std::int64_t>(0, std::min<std::int64_t>(left, 1 << 30)));
}

void AddressOf(const sockaddr_storage& address, std::string& ip, int& port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET)
    {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof(text));
        port = ntohs(v4.sin_port);
    }
    else if (address.ss_family == AF_INET6)
    {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof(text));
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

const char* StatusText(int status)
{
    switch (status)
    {
    case 400:
        return "Bad Request";
    case 417:
        return "Expectation Failed";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    default:
        return "Error";
    }
}

} // namespace

struct GuardedHttpServer::TlsContext
{
    SSL_CTX* ctx = nullptr;
    ~TlsContext()
    {
        if (ctx != nullptr)
            SSL_CTX_free(ctx);
    }
};

/** One accepted connection: a non-blocking socket (with TLS when configured) and what has been read from it
    and not yet taken. While it is not served, the watching thread advances it without waiting (handshake,
    head, the first part of the body) until its request is ready; a worker then reads it as cpp-httplib's
    stream, every wait with a deadline. */
class GuardedHttpServer::Connection : public httplib::Stream
{
public:
    enum class Step
    {
        Pending, // waits for more bytes (or the peer to take bytes) until Deadline()
        Ready,   // a whole checked head and the first part of its body are buffered
        Close,   // done: closed by the peer, a deadline passed, or a refusal was drained
    };

    Connection(int socketFd, SSL* ssl, std::string peer, const ConnectionLimits& l,
               const std::set<std::string>& streamedPaths, const std::atomic<socket_t>& listening)
        : address(std::move(peer)), fd(socketFd), tls(ssl), limits(l), streamed(streamedPaths), serverSocket(listening)
    {
        accepted = Clock::now();
        handshaken = tls == nullptr;
        // The handshake and the first request's head must arrive within the header time-out from acceptance.
        requestStart = accepted;
        requestStarted = true;
        deadline = accepted + std::chrono::milliseconds(limits.headerTimeoutMs);
    }

    ~Connection() override
    {
        if (tls != nullptr)
        {
            if (handshaken && !draining)
                SSL_shutdown(tls); // tells the peer the end is meant (one try: the socket does not wait)
            SSL_free(tls);
        }
        if (fd >= 0)
            ::close(fd);
    }

    const std::string address;
    int requestsLeft = 1;
    int requestsServed = 0;               // requests taken on this connection
    std::atomic<int>* served = nullptr;   // the pool's count of its address's connections being served
    std::atomic<int>* evicting = nullptr; // the pool's count of its address's connections asked to close

    /** The poll events the connection waits for, and until when. */
    short Events() const { return wantEvents; }
    /** Nothing of a request has arrived (a new connection, or a kept-alive one between requests), and since when. */
    bool Idle() const { return !draining && Buffered() == 0; }
    Clock::time_point IdleSince() const { return requestStart; }
    Clock::time_point Deadline() const { return deadline; }
    /** It ends after an answer: what the peer still sends is read and dropped. */
    bool Draining() const { return draining; }
    bool ServerStopped() const { return serverSocket == INVALID_SOCKET; }

    /** Without waiting: takes what has arrived and says where the connection stands. */
    Step Advance()
    {
        if (Clock::now() >= deadline)
            return Step::Close;
        if (!handshaken)
        {
            const int done = SSL_accept(tls);
            if (done != 1)
                return WantsMore(done) ? Step::Pending : Step::Close;
            handshaken = true;
        }
        if (draining)
            return Drain();
        while (Buffered() < Wanted())
        {
            char buffer[kReadBytes]; // read here, not into the string, which would be cleared first
            const auto got = ReceiveSome(buffer, kReadBytes);
            if (got == kWouldBlock)
                break;
            if (got <= 0)
                return Step::Close;
            in.append(buffer, size_t(got));
        }
        return Evaluate();
    }

    /** After an answer on a kept-alive connection: forgets the request, and waits for the next one until the
        keep-alive time; once its first bytes are here, its head has the header time-out. */
    void NextRequest()
    {
        in.erase(0, at);
        at = 0;
        headChecked = false;
        scanned = 0;
        wantEvents = POLLIN;
        requestStarted = Buffered() > 0;
        requestStart = Clock::now();
        deadline = requestStart +
                   std::chrono::milliseconds(requestStarted ? limits.headerTimeoutMs : limits.keepAliveTimeoutMs);
    }

    /** Sends a refusal without reading on and lets the peer read it: what it still sends is drained. */
    void Refuse(int status)
    {
        const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) +
                                   "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: "
                                   "12\r\n\r\n{\"Result\":1}";
        SendSome(answer.data(), answer.size()); // a small answer fits the socket's buffer
        StartDrain();
    }

    /** The connection ends after its answer: reads what the peer still sends for a while, then closes. */
    void StartDrain()
    {
        if (tls != nullptr)
            SSL_shutdown(tls);
        ::shutdown(fd, SHUT_WR);
        draining = true;
        drained = 0;
        wantEvents = POLLIN;
        deadline = Clock::now() + std::chrono::milliseconds(kLingerMs);
    }

    // The request a worker serves.

    /** Its head is read from the buffer; the body's clock starts once it is read (EndHead). */
    void BeginServing()
    {
        inHead = true;
        bodyDeadline = Clock::time_point::max();
    }
    void EndHead()
    {
        inHead = false;
        bodyStart = Clock::now();
        delivered = 0;
        samples.clear();
        samples.push_back({bodyStart, 0});
    }
    bool InHead() const { return inHead; }
    /** The body, at most bodyBytes, must be in by the request's start plus the header time-out plus the
        time those bytes take at the minimum rate. */
    void SetBodyDeadline(std::int64_t bodyBytes)
    {
        const auto rate = std::max<std::int64_t>(1, limits.minBodyBytesPerSecond);
        const auto bytes = std::min<std::int64_t>(std::max<std::int64_t>(0, bodyBytes), std::int64_t(1) << 40);
        bodyDeadline = requestStart + std::chrono::milliseconds(limits.headerTimeoutMs + bytes * 1000 / rate);
    }

    bool is_readable() const override
    {
        return Buffered() > 0 || const_cast<Connection*>(this)->Wait(POLLIN, Clock::now() + ReadTimeout());
    }

    bool is_writable() const override
    {
        return const_cast<Connection*>(this)->Wait(POLLOUT,
                                                   Clock::now() + std::chrono::milliseconds(limits.writeTimeoutMs));
    }

    ssize_t read(char* ptr, size_t size) override
    {
        if (Buffered() > 0)
        {
            const size_t n = std::min(size, Buffered());
            std::memcpy(ptr, in.data() + at, n);
            at += n;
            if (!inHead)
                Delivered(n);
            return ssize_t(n);
        }
        // A worker gets a connection with its whole head buffered: a head that reads on is broken.
        if (inHead)
            return Broken();
        for (;;)
        {
            if (TooSlow())
                return Broken();
            const auto got = ReceiveSome(ptr, std::min<size_t>(size, 1 << 30));
            if (got > 0)
            {
                Delivered(size_t(got));
                return got;
            }
            if (got != kWouldBlock || !WaitForBody())
                return Broken();
        }
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        const auto until = Clock::now() + std::chrono::milliseconds(limits.writeTimeoutMs);
        for (;;)
        {
            const auto sent = SendSome(ptr, size);
            if (sent > 0)
                return sent;
            if (sent != kWouldBlock || !Wait(wantEvents, until))
                return -1;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage peer{};
        socklen_t length = sizeof(peer);
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0)
            AddressOf(peer, ip, port);
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage local{};
        socklen_t length = sizeof(local);
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
            AddressOf(local, ip, port);
    }

    socket_t socket() const override { return fd; }

    bool closeAfterAnswer = false;
    /** A read failed (an error, the peer gone, a deadline passed or the body came too slowly): what is left of
        the request is not read, and the connection ends after the answer without reading more. */
    bool broken = false;

private:
    static constexpr ssize_t kWouldBlock = -2;

    size_t Buffered() const { return in.size() - at; }

    /** How much the watching thread gathers: a head of at most kMaxHeadBytes, then the first part of the body. */
    size_t Wanted() const { return headChecked ? headBytes + gatherBytes : kMaxHeadBytes + 1; }

    Step Evaluate()
    {
        if (!requestStarted && Buffered() > 0)
        {
            requestStarted = true;
            requestStart = Clock::now();
            deadline = requestStart + std::chrono::milliseconds(limits.headerTimeoutMs);
        }
        if (!headChecked)
        {
            const auto from = at + (scanned > 3 ? scanned - 3 : 0);
            const auto end = in.find("\r\n\r\n", from);
            if (end == std::string::npos)
            {
                scanned = Buffered();
                if (Buffered() > kMaxHeadBytes)
                    Refuse(431);
                return Step::Pending;
            }
            headBytes = end + 4 - at;
            if (headBytes > kMaxHeadBytes)
            {
                Refuse(431);
                return Step::Pending;
            }
            const auto head = RequestHead::Check(std::string_view(in).substr(at, headBytes));
            if (head.status != 0)
            {
                Refuse(head.status);
                return Step::Pending;
            }
            headChecked = true;
            // Not gathered: a body its handler reads alone, a chunked one (only uploads may be), and one the
            // client sends only after "100 Continue".
            const bool handlerReads = head.chunked || head.expectsContinue || streamed.count(head.path) != 0;
            gatherBytes = handlerReads ? 0 : size_t(std::min(head.contentLength, kGatheredBodyBytes));
            const auto rate = std::max<std::int64_t>(1, limits.minBodyBytesPerSecond);
            deadline = requestStart +
                       std::chrono::milliseconds(limits.headerTimeoutMs + std::int64_t(gatherBytes) * 1000 / rate);
        }
        return Buffered() >= headBytes + gatherBytes ? Step::Ready : Step::Pending;
    }

    /** Reads a little of what the peer still sends (the watching thread serves every connection in turn). */
    Step Drain()
    {
        char buffer[16384];
        for (int reads = 0; reads < 4; ++reads)
        {
            const auto got = ::recv(fd, buffer, sizeof(buffer), 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return Step::Pending;
            if (got <= 0)
                return Step::Close;
            drained += size_t(got);
            if (drained >= kLingerBytes)
                return Step::Close;
        }
        return Step::Pending;
    }

    /** One read without waiting: bytes read, 0 at the peer's end, -1 on an error, kWouldBlock with wantEvents
        set to what to wait for. */
    ssize_t ReceiveSome(char* ptr, size_t size)
    {
        for (;;)
        {
            if (tls != nullptr)
            {
                const int got = SSL_read(tls, ptr, int(std::min<size_t>(size, 1 << 30)));
                if (got > 0)
                    return got;
                return WantsMore(got) ? kWouldBlock : -1;
            }
            const auto got = ::recv(fd, ptr, size, 0);
            if (got >= 0)
                return got;
            if (errno == EINTR)
                continue;
            wantEvents = POLLIN;
            return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : -1;
        }
    }

    ssize_t SendSome(const char* ptr, size_t size)
    {
        for (;;)
        {
            if (tls != nullptr)
            {
                const int sent = SSL_write(tls, ptr, int(std::min<size_t>(size, 1 << 30)));
                if (sent > 0)
                    return sent;
                return WantsMore(sent) ? kWouldBlock : -1;
            }
            const auto sent = ::send(fd, ptr, size, MSG_NOSIGNAL);
            if (sent >= 0)
                return sent;
            if (errno == EINTR)
                continue;
            wantEvents = POLLOUT;
            return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : -1;
        }
    }

    /** After a TLS call returned `returned` (<= 0): whether it waits for the socket (wantEvents set to what). */
    bool WantsMore(int returned)
    {
        const int error = SSL_get_error(tls, returned);
        if (error == SSL_ERROR_WANT_READ)
            wantEvents = POLLIN;
        else if (error == SSL_ERROR_WANT_WRITE)
            wantEvents = POLLOUT;
        else
            return false;
        return true;
    }

    ssize_t Broken()
    {
        broken = true;
        return -1;
    }

    std::chrono::milliseconds ReadTimeout() const { return std::chrono::milliseconds(limits.readTimeoutMs); }

    /** Counts body bytes as the handler takes them, for the rate check. */
    void Delivered(size_t bytes)
    {
        delivered += std::int64_t(bytes);
        const auto now = Clock::now();
        if (now - samples.back().first < std::chrono::milliseconds(kSampleMs))
            samples.back().second = delivered;
        else
            samples.push_back({now, delivered});
        // Samples older than the window are dropped, keeping one at or before its start.
        const auto windowStart = now - std::chrono::milliseconds(limits.rateWindowMs);
        while (samples.size() > 2 && samples[1].first <= windowStart)
            samples.pop_front();
    }

    /** Once the body has been read for the grace time: whether the last rate window (or the time since the
        body started, when shorter) brought less than the minimum rate. */
    bool TooSlow() const
    {
        const auto now = Clock::now();
        if (inHead || now - bodyStart < std::chrono::milliseconds(limits.bodyGraceMs))
            return false;
        const auto windowStart = std::max(bodyStart, now - std::chrono::milliseconds(limits.rateWindowMs));
        std::int64_t before = 0;
        for (const auto& [time, total] : samples)
            if (time <= windowStart)
                before = total;
        const auto spanMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - windowStart).count();
        return (delivered - before) * 1000 < limits.minBodyBytesPerSecond * spanMs;
    }

    /** Waits for more of a body: each wait up to the read time-out and never past the body's deadline; false
        when the body comes too slowly meanwhile. */
    bool WaitForBody()
    {
        const auto until = std::min(bodyDeadline, Clock::now() + ReadTimeout());
        for (;;)
        {
            if (Wait(wantEvents, std::min(until, Clock::now() + std::chrono::milliseconds(kSampleMs))))
                return true;
            if (serverSocket == INVALID_SOCKET || Clock::now() >= until || TooSlow())
                return false;
        }
    }

    /** Polls in slices so a stopping server is noticed; false at the deadline or when the server stops. */
    bool Wait(short events, Clock::time_point until)
    {
        for (;;)
        {
            if (serverSocket == INVALID_SOCKET)
                return false;
            const int left = MsUntil(until);
            pollfd entry{fd, events, 0};
            const int ready = ::poll(&entry, 1, std::min(left, kSliceMs));
            if (ready > 0)
                return true;
            if (ready < 0 && errno != EINTR)
                return false;
            if (left <= kSliceMs && ready == 0)
                return false;
        }
    }

    int fd;
    SSL* tls;
    const ConnectionLimits& limits;
    const std::set<std::string>& streamed;
    const std::atomic<socket_t>& serverSocket;
    std::string in; // bytes read and not yet taken start at `at`
    size_t at = 0;
    short wantEvents = POLLIN;
    bool handshaken = false;
    bool draining = false;
    size_t drained = 0;
    Clock::time_point accepted;
    Clock::time_point deadline;     // of the current step on the watching thread
    bool requestStarted = false;    // the next request's first bytes (or, for the first, the connection) are here
    Clock::time_point requestStart; // its deadlines count from here
    bool headChecked = false;
    size_t scanned = 0; // bytes already searched for the head's end
    size_t headBytes = 0;
    size_t gatherBytes = 0;
    bool inHead = false;
    Clock::time_point bodyStart;
    Clock::time_point bodyDeadline = Clock::time_point::max();
    std::int64_t delivered = 0;
    std::deque<std::pair<Clock::time_point, std::int64_t>> samples; // (time, bytes delivered by then)
};

/** The workers and the watching thread. New and kept-alive connections are watched by one thread (poll over
    all of them) until a request is ready; ready ones wait in the order they became ready, and a worker takes
    the first whose address has fewer than addressWorkers served. Workers start when a ready request waits
    and none is idle, up to ConnectionLimits::workers; idle ones stay (they are few) and end on shutdown.
    After an answer on a kept-alive connection, a worker that no waiting request needs holds the connection
    and waits for its next request itself, so a client sending one request after another wakes one thread
    per request, as a thread per connection would; a holder hands its connection to the watching thread as
    soon as a ready request finds no idle worker (one holder for each such request), when only a part of the
    next request has come, and at the keep-alive time. */
class GuardedHttpServer::Pool
{
public:
    Pool(GuardedHttpServer& s, const ConnectionLimits& l) : server(s), limits(l)
    {
        wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        yieldFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC | EFD_SEMAPHORE);
    }
    ~Pool()
    {
        Shutdown();
        if (wakeFd >= 0)
            ::close(wakeFd);
        if (yieldFd >= 0)
            ::close(yieldFd);
    }

    /** On the accepting thread: watches the connection, or closes it when its address holds too many, or the
        server does and no address holding more than this one would has an idle one to give up for it. */
    void Add(int fd)
    {
        sockaddr_storage peer{};
        socklen_t length = sizeof(peer);
        std::string address;
        int port = 0;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0)
            AddressOf(peer, address, port);
        const char* why = nullptr;
        bool evictionAsked = false;
        std::atomic<int>* servedPointer = nullptr;
        std::atomic<int>* evictingPointer = nullptr;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            auto& use = addresses[address];
            servedPointer = &use.served; // these stay while the address has a connection
            evictingPointer = &use.evicting;
            if (stopping)
                why = "";
            else if (use.open >= std::max(1, limits.addressConnections))
                why = "closed: its address holds its most connections";
            else if (limits.connections > 0 && total >= limits.connections)
            {
                // At the bound: the address holding the most (less those it is giving up already) gives up a
                // connection when it holds more than this one's would after it, so a few addresses holding many
                // connections cannot keep a new client out.
                // Only idle ones are ever given up (see Evict): until one is, the new client waits, and past the
                // bound's margin new clients are refused.
                std::map<std::string, AddressUse>::iterator most = addresses.end();
                for (auto it = addresses.begin(); it != addresses.end(); ++it)
                    if (most == addresses.end() ||
                        it->second.open - it->second.evicting > most->second.open - most->second.evicting)
                        most = it;
                const bool mostGivesUp =
                    most != addresses.end() && most->second.open - most->second.evicting > use.open + 1;
                // Among addresses holding about as many, the new one takes the place of whichever connection
                // is idle long enough, within a small margin; past it, it waits its turn.
                if (total >= limits.connections + kConnectionsOverBound ||
                    (!mostGivesUp && total >= limits.connections + kConnectionsOverBoundAmongEquals))
                    why = "closed: the server holds its most connections";
                else
                {
                    if (mostGivesUp)
                        ++most->second.evicting;
                    else
                        ++anyEvicting;
                    ++evictionsAsked;
                    evictionAsked = true;
                }
            }
            if (why != nullptr)
            {
                if (use.open == 0)
                    addresses.erase(address);
                ::close(fd);
            }
            else
            {
                ++use.open;
                ++total;
                if (!watcher.joinable())
                    watcher = std::thread([this] { Watch(); });
            }
        }
        if (why != nullptr)
        {
            if (*why != '\0' && server.refused)
                server.refused(address, why);
            return;
        }
        if (evictionAsked)
            Signal(); // the watching thread closes a watched one at once; a held one goes within a slice
        auto connection = server.MakeConnection(fd, address);
        if (connection == nullptr)
        {
            Closed(address);
            return;
        }
        connection->requestsLeft = std::max(1, limits.keepAliveRequests);
        connection->served = servedPointer;
        connection->evicting = evictingPointer;
        // A client often sends its request as soon as it has connected: when it is here whole already, it goes to
        // a worker at once (the watching thread would be woken only to hand it on).
        if (server.UsesTls() || connection->Advance() != Connection::Step::Ready)
            ToWatcher(std::move(connection));
        else
            ToWorkers(std::move(connection));
    }

    void Shutdown()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        Signal();
        if (watcher.joinable())
            watcher.join();
        // Each worker ends once its connection's deadlines run out or the server's socket is closed.
        for (auto& thread : threads)
            if (thread.joinable())
                thread.join();
        threads.clear();
        workerCount = 0;
        ready.clear();
        readyCount = 0;
        incoming.clear();
    }

private:
    struct AddressUse
    {
        int open = 0;               // watched, ready or served; guarded by the mutex
        std::atomic<int> served{0}; // changed by the worker that takes or lets go one of its connections
        // Connections asked to close for new clients taken at the bound, not closed yet: the watching thread
        // closes a watched one, a worker holding an idle one closes it, and any that closes meanwhile counts.
        std::atomic<int> evicting{0};
    };

    void Signal()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof(one));
    }

    void ToWatcher(std::unique_ptr<Connection> connection)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            incoming.push_back(std::move(connection));
        }
        Signal();
    }

    /** A connection of the address is closed; evicted: for a new client, else of itself (which also makes the
        place an eviction of its address, or of any, was asked for). */
    void Closed(const std::string& address, bool evicted = false)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        --total;
        const auto it = addresses.find(address);
        if (it == addresses.end())
            return;
        if (!evicted && !TakeEviction(it->second.evicting))
            TakeEviction(anyEvicting);
        if (--it->second.open <= 0)
        {
            // Its evictions not taken yet still make places for the new clients that asked: any address's.
            anyEvicting += it->second.evicting.exchange(0);
            addresses.erase(it);
        }
    }

    /** Takes one of the evictions asked of an address, if any is left. */
    bool TakeEviction(std::atomic<int>& evicting)
    {
        int asked = evicting.load();
        while (asked > 0 && !evicting.compare_exchange_weak(asked, asked - 1))
        {
        }
        if (asked <= 0)
            return false;
        --evictionsAsked;
        return true;
    }

    /** On the watching thread: for each eviction asked and not taken yet, closes a watched connection idle long
        enough (see kEvictableIdle): one of the asked address's own, the longest idle first, else, when that
        address has none (its connections are moving requests, or are served), another address's. Connections
        with a request on its way are never closed for a new client; with none idle long enough the new clients
        wait for a place (those over the bound's margin were refused), and an address whose connections are held
        by workers has its eviction taken by a holder idle long enough, or by the next connection that closes. */
    void Evict(std::vector<std::unique_ptr<Connection>>& watched)
    {
        if (evictionsAsked.load() <= 0)
            return;
        const auto now = Clock::now();
        const auto longestIdleFirst = [&watched](size_t a, size_t b)
        { return watched[a]->IdleSince() < watched[b]->IdleSince(); };
        std::vector<size_t> own, elsewhere;
        for (size_t i = 0; i < watched.size(); ++i)
        {
            if (watched[i]->evicting->load() > 0 && Evictable(*watched[i], now, kEvictableSilent))
                own.push_back(i);
            if (Evictable(*watched[i], now, kEvictableSilentElsewhere))
                elsewhere.push_back(i);
        }
        std::stable_sort(own.begin(), own.end(), longestIdleFirst);
        std::stable_sort(elsewhere.begin(), elsewhere.end(), longestIdleFirst);
        std::vector<std::unique_ptr<Connection>> evicted;
        for (const auto i : own)
            if (TakeEviction(*watched[i]->evicting))
                evicted.push_back(std::move(watched[i]));
        for (const auto i : elsewhere)
        {
            if (watched[i] == nullptr)
                continue;
            if (!TakeAnyEviction())
                break;
            evicted.push_back(std::move(watched[i]));
        }
        if (evicted.empty())
            return;
        watched.erase(std::remove(watched.begin(), watched.end(), nullptr), watched.end());
        for (auto& connection : evicted)
            CloseEvicted(std::move(connection));
    }

    static bool Evictable(const Connection& connection, Clock::time_point now, Clock::duration silentFor)
    {
        if (!connection.Idle())
            return false;
        return now - connection.IdleSince() >= (connection.requestsServed > 0 ? kEvictableIdle : silentFor);
    }

    /** Takes one eviction asked of no address in particular, else one asked of any address, if any is left. */
    bool TakeAnyEviction()
    {
        if (evictionsAsked.load() <= 0)
            return false;
        if (TakeEviction(anyEvicting))
            return true;
        const std::lock_guard<std::mutex> lock(mutex);
        for (auto& entry : addresses)
            if (TakeEviction(entry.second.evicting))
                return true;
        return false;
    }

    void CloseEvicted(std::unique_ptr<Connection> connection)
    {
        const std::string address = connection->address;
        connection.reset();
        Closed(address, true);
        if (server.refused)
            server.refused(address, "closed for a new client: the server holds its most connections");
    }

    /** The watching thread: advances every connection not being served, without waiting on any one. */
    void Watch()
    {
        std::vector<std::unique_ptr<Connection>> watched;
        std::vector<pollfd> polled;
        for (;;)
        {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                if (stopping)
                    break;
                for (auto& connection : incoming)
                    watched.push_back(std::move(connection));
                incoming.clear();
            }
            Evict(watched);
            // Each newly handed connection is advanced at once: it may hold a whole request already.
            polled.assign(1, pollfd{wakeFd, POLLIN, 0});
            auto soonest = Clock::now() + std::chrono::milliseconds(kSliceMs);
            for (const auto& connection : watched)
            {
                polled.push_back(pollfd{connection->socket(), connection->Events(), 0});
                soonest = std::min(soonest, connection->Deadline());
            }
            const int ready = ::poll(polled.data(), polled.size(), MsUntil(soonest) + 1);
            if (ready < 0 && errno != EINTR)
                break;
            if (polled[0].revents != 0)
            {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto got = ::read(wakeFd, &count, sizeof(count));
            }
            const auto now = Clock::now();
            size_t kept = 0;
            for (size_t i = 0; i < watched.size(); ++i)
            {
                auto& connection = watched[i];
                auto step = Connection::Step::Pending;
                if (polled[i + 1].revents != 0 || now >= connection->Deadline())
                    step = connection->Advance();
                if (step == Connection::Step::Pending)
                    watched[kept++] = std::move(connection);
                else if (step == Connection::Step::Ready)
                    ToWorkers(std::move(connection));
                else
                    Finish(std::move(connection));
            }
            watched.resize(kept);
            // Connections handed over while polling have not been advanced yet: the next round's poll sees them
            // readable at once when they are.
        }
        for (auto& connection : watched)
            Finish(std::move(connection));
    }

    void Finish(std::unique_ptr<Connection> connection)
    {
        const std::string address = connection->address;
        connection.reset();
        Closed(address);
    }

    /** On the watching thread or the accepting one (these alone start workers, and neither runs once the pool
        shuts down). */
    void ToWorkers(std::unique_ptr<Connection> connection)
    {
        size_t started = 0;
        bool startOne = false;
        bool yieldOne = false;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            ready.push_back(std::move(connection));
            readyCount = ready.size(); // before holders is read: a worker about to hold sees one or the other
            started = threads.size();
            startOne = idle < ready.size() && started < size_t(std::max(1, limits.workers));
            yieldOne = idle < ready.size() && !startOne && holders.load() > 0;
        }
        wake.notify_one();
        if (yieldOne)
        {
            // One holder lets its connection go and takes this request.
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(yieldFd, &one, sizeof(one));
        }
        if (!startOne)
            return;
        // Started outside the lock (a thread start can take milliseconds), a few at once for a burst.
        std::vector<std::thread> more;
        const size_t count = std::min<size_t>(size_t(std::max(1, limits.workers)) - started, kWorkersStartedAtOnce);
        for (size_t i = 0; i < count; ++i)
            more.emplace_back([this] { Work(); });
        const std::lock_guard<std::mutex> lock(mutex);
        for (auto& thread : more)
            threads.push_back(std::move(thread));
        workerCount = threads.size();
    }

    void Work()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping)
        {
            const int perAddress = std::max(1, limits.addressWorkers);
            const auto next = std::find_if(ready.begin(), ready.end(),
                                           [&](const std::unique_ptr<Connection>& entry)
                                           { return entry->served->load() < perAddress; });
            if (next == ready.end())
            {
                ++idle;
                wake.wait_for(lock, std::chrono::milliseconds(kSliceMs));
                --idle;
                continue;
            }
            auto connection = std::move(*next);
            ready.erase(next);
            readyCount = ready.size();
            connection->served->fetch_add(1);
            lock.unlock();
            ServeWhileHeld(std::move(connection));
            lock.lock();
            // A request held back by its address's worker cap may be next: this worker looks itself, and when
            // more wait, the idle ones look too. With none waiting no one is woken.
            if (!ready.empty())
                wake.notify_all();
        }
    }

    /** Without the lock: serves the connection's requests, and between two waits for its next one itself
        while no other request waits for a worker; then the watching thread takes it on, or it waits in line
        (its address has its share of workers), or it is closed. */
    void ServeWhileHeld(std::unique_ptr<Connection> connection)
    {
        auto& served = *connection->served;
        const int perAddress = std::max(1, limits.addressWorkers);
        for (;;)
        {
            const bool stays = server.Serve(*connection);
            served.fetch_sub(1);
            if (!stays || connection->Draining())
                return Release(std::move(connection), stays);
            // Counted before the line is looked at, so that a request joining it meanwhile sees this holder.
            holders.fetch_add(1);
            if (WorkersShort())
            {
                holders.fetch_sub(1);
                return Release(std::move(connection), true); // its next request waits like theirs
            }
            bool evicted = false;
            const auto step = Hold(*connection, evicted);
            holders.fetch_sub(1);
            if (evicted)
                return CloseEvicted(std::move(connection));
            if (step != Connection::Step::Ready)
                return Release(std::move(connection), step == Connection::Step::Pending);
            if (served.fetch_add(1) < perAddress)
                continue;
            served.fetch_sub(1);
            {
                const std::lock_guard<std::mutex> lock(mutex);
                ready.push_back(std::move(connection));
                readyCount = ready.size();
            }
            wake.notify_one();
            return;
        }
    }

    /** Whether requests wait that neither an idle worker nor a new one will take: holders let their
        connections go for them. */
    bool WorkersShort() const
    {
        return readyCount.load() > idle.load() && workerCount.load() >= size_t(std::max(1, limits.workers));
    }

    /** Without the lock: the watching thread takes the connection on (stays), or it is closed. */
    void Release(std::unique_ptr<Connection> connection, bool stays)
    {
        if (stays)
            return ToWatcher(std::move(connection));
        const std::string address = connection->address;
        connection.reset();
        Closed(address);
    }

    /** Waits on a kept-alive connection for its next request: Ready when it is here whole, Pending when only
        a part came or a waiting request needs this worker (the watching thread takes it on), Close when the
        peer ended it, its keep-alive time ran out or the server stops; Close with evicted set when a new client
        taken at the bound asked its address for a connection and this one has been idle long enough to give up
        its place (a holder looks at least once a slice). */
    Connection::Step Hold(Connection& connection, bool& evicted)
    {
        for (;;)
        {
            if (connection.ServerStopped())
                return Connection::Step::Close;
            if (evictionsAsked.load() > 0 && Evictable(connection, Clock::now(), kEvictableSilent) &&
                (TakeEviction(*connection.evicting) || TakeEviction(anyEvicting)))
            {
                evicted = true;
                return Connection::Step::Close;
            }
            pollfd entries[2] = {{connection.socket(), connection.Events(), 0}, {yieldFd, POLLIN, 0}};
            const int ready = ::poll(entries, 2, std::min(MsUntil(connection.Deadline()) + 1, kSliceMs));
            if (ready < 0 && errno != EINTR)
                return Connection::Step::Close;
            if (entries[1].revents != 0)
            {
                std::uint64_t token = 0;
                if (::read(yieldFd, &token, sizeof(token)) == ssize_t(sizeof(token)))
                    return Connection::Step::Pending;
            }
            if (entries[0].revents == 0 && Clock::now() < connection.Deadline())
                continue;
            const auto step = connection.Advance();
            if (step != Connection::Step::Pending || entries[0].revents != 0)
                return step;
        }
    }

    GuardedHttpServer& server;
    const ConnectionLimits& limits;
    int wakeFd = -1;
    int yieldFd = -1; // a token for each holder asked to let its connection go
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::unique_ptr<Connection>> incoming; // for the watching thread
    std::deque<std::unique_ptr<Connection>> ready;     // for the workers
    std::map<std::string, AddressUse> addresses;
    int total = 0;                      // connections open: watched, ready or served
    std::atomic<int> evictionsAsked{0}; // the sum of every address's evicting and anyEvicting
    std::atomic<int> anyEvicting{0};    // connections asked to close for new clients, of whichever address
    std::thread watcher;
    std::vector<std::thread> threads;
    // Changed under the lock, read by workers that do not take it:
    std::atomic<size_t> idle{0};        // workers waiting for a ready request
    std::atomic<size_t> workerCount{0}; // threads.size()
    std::atomic<size_t> readyCount{0};  // ready.size()
    std::atomic<size_t> holders{0};     // workers waiting on a kept-alive connection of their own
    bool stopping = false;
};

/** The library's task queue: it runs what the accepting thread hands it at once, which is to hand the new
    connection to the pool; its shutdown ends the pool's threads. */
class GuardedHttpServer::InlineQueue : public httplib::TaskQueue
{
public:
    explicit InlineQueue(Pool& p) : pool(p) {}
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override { pool.Shutdown(); }

private:
    Pool& pool;
};

thread_local GuardedHttpServer::Connection* GuardedHttpServer::currentConnection = nullptr;

GuardedHttpServer::GuardedHttpServer(const ConnectionLimits& l) : limits(l), pool(std::make_unique<Pool>(*this, limits))
{
    new_task_queue = [this] { return new InlineQueue(*pool); };
}

GuardedHttpServer::~GuardedHttpServer() = default;

bool GuardedHttpServer::UseTls(const std::string& certFile, const std::string& keyFile, std::string& error)
{
    auto context = std::make_unique<TlsContext>();
    context->ctx = SSL_CTX_new(TLS_server_method());
    if (context->ctx == nullptr || SSL_CTX_set_min_proto_version(context->ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate_chain_file(context->ctx, certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context->ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context->ctx) != 1)
    {
        error = "the certificate or key cannot be read";
        return false;
    }
    SSL_CTX_set_mode(context->ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    tls = std::move(context);
    return true;
}

int GuardedHttpServer::Bind(const std::string& host, int port)
{
    const int bound = port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : -1);
    if (bound > 0)
        ::listen(svr_sock_, SOMAXCONN); // a listening socket takes a new backlog
    return bound;
}

void GuardedHttpServer::CloseAfterAnswer()
{
    if (currentConnection != nullptr)
        currentConnection->closeAfterAnswer = true;
}

void GuardedHttpServer::SetBodyDeadline(std::int64_t bodyBytes)
{
    if (currentConnection != nullptr)
        currentConnection->SetBodyDeadline(bodyBytes);
}

bool GuardedHttpServer::process_and_close_socket(socket_t sock)
{
    pool->Add(sock);
    return true;
}

std::unique_ptr<GuardedHttpServer::Connection> GuardedHttpServer::MakeConnection(int sock, const std::string& address)
{
    ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
    const int noDelay = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
    SSL* ssl = nullptr;
    if (tls != nullptr)
    {
        ssl = SSL_new(tls->ctx);
        if (ssl == nullptr || SSL_set_fd(ssl, sock) != 1)
        {
            if (ssl != nullptr)
                SSL_free(ssl);
            ::close(sock);
            return nullptr;
        }
    }
    return std::make_unique<Connection>(sock, ssl, address, limits, streamedPaths, svr_sock_);
}

bool GuardedHttpServer::Serve(Connection& connection)
{
    currentConnection = &connection;
    bool stays = false;
    for (;;)
    {
        connection.BeginServing();
        bool closedByPeer = false;
        const bool last = --connection.requestsLeft <= 0;
        ++connection.requestsServed;
        const bool served =
            process_request(connection, last, closedByPeer, [&connection](httplib::Request&) { connection.EndHead(); });
        if (!served || last || closedByPeer || connection.closeAfterAnswer || connection.broken || connection.InHead())
            break;
        // Kept alive: the next request is served here when it is here already, else the pool waits for it.
        connection.NextRequest();
        const auto step = connection.Advance();
        if (step == Connection::Step::Ready)
            continue;
        stays = step == Connection::Step::Pending;
        break;
    }
    currentConnection = nullptr;
    // After an answer whose body was left unread, the watching thread lets the peer read it before closing.
    if (!stays && connection.closeAfterAnswer && !connection.broken)
    {
        connection.StartDrain();
        connection.closeAfterAnswer = false;
        return true;
    }
    return stays;
}

} // namespace nrserver
