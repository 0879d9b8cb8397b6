#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace nrserver
{

/** Time limits and sizes of the connection handling; filled from the command line. */
struct ConnectionLimits
{
    int headerTimeoutMs = 10000;   // from its acceptance, a connection's TLS handshake and first request head must
                                   // arrive within this (time spent waiting for a worker counts); later heads too
    int readTimeoutMs = 10000;     // longest wait for the next bytes of a body
    int writeTimeoutMs = 10000;    // longest wait for the peer to take more of an answer
    int keepAliveTimeoutMs = 5000; // an idle kept-alive connection closes after this
    int keepAliveRequests = 20;    // requests on one connection before it closes
    int workers = 64;              // connections served at once; more wait for a free worker
    int addressWorkers = 8;        // connections of one client address served at once; its others wait, and
                                   // connections of other addresses go first
    int addressConnections = 64;   // connections one client address may hold open, served or waiting; a further
                                   // one is closed at once
    int connections = 0; // connections held open in all (0: no bound); at the bound a new one takes the place of
                         // an idle one of the address holding the most, or is closed at once
    std::int64_t minBodyBytesPerSecond = 16 * 1024; // a whole request (head and body) must arrive within the
                                                    // header time-out plus its body's length at this rate;
    int bodyGraceMs = 5000;   // and once a body has been read for this long, every stretch of the last
    int rateWindowMs = 10000; // rateWindowMs must have brought it at that rate too
};

/** cpp-httplib's server with connection handling of its own: every connection is a socket this class reads
    and writes with deadlines (plain or TLS), buffered. One thread watches every connection that is not being
    served: it takes the TLS handshake, the request's line and headers (checked strictly, see RequestHead)
    and the first 64 KiB of its body, and only then hands the request to a worker; so slow or silent clients,
    from any number of addresses, never hold a worker, and idle kept-alive connections neither. A worker reads
    the rest of a body with a deadline and a minimum rate over a sliding window, so a trickled large body is
    dropped after a short grace. Workers start when needed, up to ConnectionLimits::workers; one client address
    gets at most ConnectionLimits::addressWorkers of them, and holds at most ConnectionLimits::addressConnections
    connections; the server holds at most ConnectionLimits::connections, a new client taking the place of an
    idle connection of the address that holds the most (so that many idle connections from a few addresses
    neither exhaust the descriptors nor keep others out). A handler that answers without reading a body can
    have the connection closed after its answer. The library's own connection handling (per-read time-outs
    only, one byte a call for heads) is not used. Stop() ends every connection within a fraction of a second:
    each wait looks at the listening socket. */
class GuardedHttpServer : public httplib::Server
{
public:
    /** Connections that may be open beyond ConnectionLimits::connections for a moment: each new one at the bound
        is taken while an idle one of another address is being closed. */
    static constexpr int kConnectionsOverBound = 64;
    /** Of those, new clients from addresses holding about as many as the most: each takes the place of any
        connection idle long enough, so a client's new connection is not refused for holding two or three. */
    static constexpr int kConnectionsOverBoundAmongEquals = 8;

    explicit GuardedHttpServer(const ConnectionLimits& limits);
    ~GuardedHttpServer() override;

    /** Told of every connection closed for a limit, on the accepting or the watching thread or a worker: the
        client's address and why. Set before Bind. */
    void OnRefusedConnection(std::function<void(const std::string& address, const char* why)> callback)
    {
        refused = std::move(callback);
    }

    /** Serves TLS with the certificate chain and key in these PEM files; false with a reason otherwise. */
    bool UseTls(const std::string& certFile, const std::string& keyFile, std::string& error);
    bool UsesTls() const { return tls != nullptr; }

    /** Binds as the library does (port 0: any free one) and lets many connections wait to be accepted: the
        library listens with a backlog of 5, and a burst of connections beyond it would make other clients'
        connection requests be dropped and retried a second later. The bound port, or -1. */
    int Bind(const std::string& host, int port);

    /** Requests to this path have their bodies read by their handler alone (it checks the request before it
        reads any): the watching thread hands them to a worker once their head is in. Set before Bind. */
    void StreamBodiesOf(const std::string& path) { streamedPaths.insert(path); }

    /** Called from a handler: the connection closes after this answer (the request's body was not read,
        so what follows on the connection is not a request). */
    static void CloseAfterAnswer();
    /** Called once a request's head is read, with the longest body it may bring (its Content-Length, or the
        largest its endpoint takes): the body must be in by the request's start plus the header time-out plus
        that many bytes at the minimum rate. */
    static void SetBodyDeadline(std::int64_t bodyBytes);

private:
    class Pool;
    class Connection;
    class InlineQueue;

    /** Called on the accepting thread: hands the connection to the pool (or closes it when its address
        holds too many). */
    bool process_and_close_socket(socket_t sock) override;
    /** A new connection's state (a non-blocking socket, TLS when configured); null when it cannot be set up. */
    std::unique_ptr<Connection> MakeConnection(int sock, const std::string& address);
    /** On a worker: serves the connection's ready requests; true when it stays open for another. */
    bool Serve(Connection& connection);

    /** The connection the calling worker thread serves, for CloseAfterAnswer and SetBodyDeadline. */
    static thread_local Connection* currentConnection;

    ConnectionLimits limits;
    std::function<void(const std::string&, const char*)> refused;
    std::set<std::string> streamedPaths;
    struct TlsContext;
    std::unique_ptr<TlsContext> tls;
    std::unique_ptr<Pool> pool;
};

} // namespace nrserver
