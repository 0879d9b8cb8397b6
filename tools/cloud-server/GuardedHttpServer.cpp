#include "GuardedHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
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

int MsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::max<std::int64_t>(0, left));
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

/** The workers: up to ConnectionLimits::workers threads, started when a connection waits and none is idle.
    Connections wait in the order they were accepted, but a worker takes the first one whose address has
    fewer than addressWorkers connections served, so a crowd from one address never stands in front of
    another address. A connection that waited has used that time of its deadlines already, so a queue of
    silent or slow clients drains at once when its turn comes. Idle workers stay (they are few) and end on
    shutdown. */
class GuardedHttpServer::Pool
{
public:
    Pool(GuardedHttpServer& s, const ConnectionLimits& l) : server(s), limits(l) {}
    ~Pool() { Shutdown(); }

    /** On the accepting thread: queues the connection, or closes it when its address holds too many. */
    void Add(int fd)
    {
        sockaddr_storage peer{};
        socklen_t length = sizeof(peer);
        std::string address;
        int port = 0;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0)
            AddressOf(peer, address, port);
        bool refused = false;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            auto& use = addresses[address];
            refused = stopping || use.open >= std::max(1, limits.addressConnections);
            if (refused)
            {
                if (use.open == 0)
                    addresses.erase(address);
            }
            else
            {
                ++use.open;
                waiting.push_back({fd, std::move(address), Clock::now()});
                if (idle < waiting.size() && threads.size() < size_t(std::max(1, limits.workers)))
                    threads.emplace_back([this] { Work(); });
            }
        }
        if (refused)
            ::close(fd);
        else
            wake.notify_all();
    }

    void Shutdown()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        // Each worker ends once its connection's deadlines run out or the server's socket is closed.
        for (auto& thread : threads)
            if (thread.joinable())
                thread.join();
        threads.clear();
        for (const auto& entry : waiting)
            ::close(entry.fd);
        waiting.clear();
    }

private:
    struct Waiting
    {
        int fd;
        std::string address;
        Clock::time_point accepted;
    };
    struct AddressUse
    {
        int open = 0; // served or waiting
        int served = 0;
    };

    void Work()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping)
        {
            const int perAddress = std::max(1, limits.addressWorkers);
            const auto next =
                std::find_if(waiting.begin(), waiting.end(),
                             [&](const Waiting& entry) { return addresses[entry.address].served < perAddress; });
            if (next == waiting.end())
            {
                ++idle;
                wake.wait_for(lock, std::chrono::milliseconds(kSliceMs));
                --idle;
                continue;
            }
            const Waiting job = *next;
            waiting.erase(next);
            ++addresses[job.address].served;
            lock.unlock();
            server.Serve(job.fd, job.accepted);
            lock.lock();
            auto& use = addresses[job.address];
            --use.served;
            if (--use.open == 0)
                addresses.erase(job.address);
            wake.notify_all(); // a connection of this address may be next
        }
    }

    GuardedHttpServer& server;
    const ConnectionLimits& limits;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Waiting> waiting;
    std::map<std::string, AddressUse> addresses;
    std::vector<std::thread> threads;
    size_t idle = 0;
    bool stopping = false;
};

/** The library's task queue: it runs what the accepting thread hands it at once, which is to queue the new
    connection in the pool; its shutdown ends the pool's workers. */
class GuardedHttpServer::InlineQueue : public httplib::TaskQueue
{
public:
    explicit InlineQueue(Pool& p) : pool(p) {}
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override { pool.Shutdown(); }

private:
    Pool& pool;
};

/** One accepted connection as cpp-httplib's stream: a non-blocking socket (with TLS when configured) whose
    every wait has a deadline. While a request's line and headers are read, the deadline is the one for the
    whole head; after them each read may wait the read time-out, and never past the deadline of the whole
    request once its body's length is known. */
class GuardedHttpServer::Connection : public httplib::Stream
{
public:
    Connection(int socketFd, SSL* ssl, const ConnectionLimits& l, const std::atomic<socket_t>& listening)
        : fd(socketFd), tls(ssl), limits(l), serverSocket(listening)
    {
    }

    bool Handshake(Clock::time_point deadline)
    {
        for (;;)
        {
            const int done = SSL_accept(tls);
            if (done == 1)
                return true;
            if (!WaitToRetryTls(done, deadline))
                return false;
        }
    }

    /** Waits for the next request's first bytes until the deadline; false when none come or the server stops. */
    bool NextRequestArrives(Clock::time_point deadline)
    {
        if (tls != nullptr && SSL_pending(tls) > 0)
            return true;
        return Wait(POLLIN, deadline);
    }

    /** A request that started at `start` is read from now on; its line and headers must be there by the
        deadline. */
    void StartHead(Clock::time_point start, Clock::time_point deadline)
    {
        inHead = true;
        requestStart = start;
        headDeadline = deadline;
        bodyDeadline = Clock::time_point::max();
    }
    /** The request's body, at most bodyBytes, must be in by its start plus the header time-out plus the
        time those bytes take at the minimum rate. */
    void SetBodyDeadline(std::int64_t bodyBytes)
    {
        const auto rate = std::max<std::int64_t>(1, limits.minBodyBytesPerSecond);
        const auto bytes = std::min<std::int64_t>(std::max<std::int64_t>(0, bodyBytes), std::int64_t(1) << 40);
        const auto ms = bytes * 1000 / rate;
        bodyDeadline = requestStart + std::chrono::milliseconds(limits.headerTimeoutMs + ms);
    }
    void EndHead() { inHead = false; }
    bool InHead() const { return inHead; }

    /** Ends the connection; after an answer whose request body was left unread, first lets the peer read it. */
    void Close(bool drain)
    {
        if (tls != nullptr)
        {
            SSL_shutdown(tls);
            SSL_free(tls);
            tls = nullptr;
        }
        ::shutdown(fd, SHUT_WR);
        if (drain)
        {
            const auto deadline = Clock::now() + std::chrono::milliseconds(kLingerMs);
            char buffer[16384];
            size_t drained = 0;
            while (drained < kLingerBytes && Wait(POLLIN, deadline))
            {
                const auto got = ::recv(fd, buffer, sizeof(buffer), 0);
                if (got <= 0)
                    break;
                drained += size_t(got);
            }
        }
        ::close(fd);
    }

    bool is_readable() const override
    {
        if (tls != nullptr && SSL_pending(tls) > 0)
            return true;
        return const_cast<Connection*>(this)->Wait(POLLIN, ReadDeadline());
    }

    bool is_writable() const override
    {
        return const_cast<Connection*>(this)->Wait(POLLOUT,
                                                   Clock::now() + std::chrono::milliseconds(limits.writeTimeoutMs));
    }

    ssize_t read(char* ptr, size_t size) override
    {
        const auto deadline = ReadDeadline();
        for (;;)
        {
            if (tls != nullptr)
            {
                const int got = SSL_read(tls, ptr, int(std::min<size_t>(size, 1 << 30)));
                if (got > 0)
                    return got;
                if (!WaitToRetryTls(got, deadline))
                    return Broken();
                continue;
            }
            const auto got = ::recv(fd, ptr, size, 0);
            if (got >= 0)
                return got;
            if (errno == EINTR)
                continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !Wait(POLLIN, deadline))
                return Broken();
        }
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(limits.writeTimeoutMs);
        for (;;)
        {
            if (tls != nullptr)
            {
                const int sent = SSL_write(tls, ptr, int(std::min<size_t>(size, 1 << 30)));
                if (sent > 0)
                    return sent;
                if (!WaitToRetryTls(sent, deadline))
                    return -1;
                continue;
            }
            const auto sent = ::send(fd, ptr, size, MSG_NOSIGNAL);
            if (sent >= 0)
                return sent;
            if (errno == EINTR)
                continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !Wait(POLLOUT, deadline))
                return -1;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage address{};
        socklen_t length = sizeof(address);
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            AddressOf(address, ip, port);
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage address{};
        socklen_t length = sizeof(address);
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            AddressOf(address, ip, port);
    }

    socket_t socket() const override { return fd; }

    bool closeAfterAnswer = false;
    /** A read failed (an error, the peer gone or a deadline passed): what is left of the request is not read,
        and the connection ends after the answer without reading more. */
    bool broken = false;

private:
    ssize_t Broken()
    {
        broken = true;
        return -1;
    }

    Clock::time_point ReadDeadline() const
    {
        if (inHead)
            return headDeadline;
        return std::min(bodyDeadline, Clock::now() + std::chrono::milliseconds(limits.readTimeoutMs));
    }

    /** After a TLS call returned `returned` (<= 0): waits for what TLS needs next and says whether to call again
        (false on an error, the peer's close, the deadline or a stopping server). */
    bool WaitToRetryTls(int returned, Clock::time_point deadline)
    {
        const int error = SSL_get_error(tls, returned);
        return (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) &&
               Wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
    }

    /** Polls in slices so a stopping server is noticed; false at the deadline or when the server stops. */
    bool Wait(short events, Clock::time_point deadline)
    {
        for (;;)
        {
            if (serverSocket == INVALID_SOCKET)
                return false;
            const int left = MsUntil(deadline);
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
    const std::atomic<socket_t>& serverSocket;
    bool inHead = false;
    Clock::time_point requestStart;
    Clock::time_point headDeadline;
    Clock::time_point bodyDeadline = Clock::time_point::max();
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

void GuardedHttpServer::Serve(int sock, Clock::time_point accepted)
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
            return;
        }
    }
    Connection connection(sock, ssl, limits, svr_sock_);
    const auto firstHeadDeadline = accepted + std::chrono::milliseconds(limits.headerTimeoutMs);
    if (ssl != nullptr && !connection.Handshake(firstHeadDeadline))
    {
        connection.Close(false);
        return;
    }

    currentConnection = &connection;
    bool served = false;
    for (int left = std::max(1, limits.keepAliveRequests); left > 0; --left)
    {
        // The handshake and the first request's head must arrive within the header time-out from the
        // connection's start; a later request within the keep-alive time, and its head within the header one.
        if (!connection.NextRequestArrives(served ? Clock::now() + std::chrono::milliseconds(limits.keepAliveTimeoutMs)
                                                  : firstHeadDeadline))
            break;
        const auto start = served ? Clock::now() : accepted;
        connection.StartHead(start, start + std::chrono::milliseconds(limits.headerTimeoutMs));
        bool closedByPeer = false;
        served = process_request(connection, left == 1, closedByPeer,
                                 [&connection](httplib::Request&) { connection.EndHead(); });
        // A head that never completed (too slow, or malformed) ends the connection as well.
        if (!served || closedByPeer || connection.closeAfterAnswer || connection.broken || connection.InHead())
            break;
    }
    currentConnection = nullptr;
    connection.Close(connection.closeAfterAnswer && !connection.broken);
}

} // namespace nrserver
