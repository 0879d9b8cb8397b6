#pragma once

#include <httplib.h>

#include <cstdint>
#include <memory>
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
};

/** cpp-httplib's server with connection handling of its own: every connection is a socket this class reads
    and writes with deadlines (plain or TLS), so a peer that sends its headers slowly or not at all is
    dropped after the header time-out instead of holding a worker, and a handler that answers without
    reading a body can have the connection closed after its answer. Workers start when needed, up to
    ConnectionLimits::workers; the library's own connection handling (per-read time-outs only) is not used.
    Stop() ends every connection within a fraction of a second: each wait looks at the listening socket. */
class GuardedHttpServer : public httplib::Server
{
public:
    explicit GuardedHttpServer(const ConnectionLimits& limits);
    ~GuardedHttpServer() override;

    /** Serves TLS with the certificate chain and key in these PEM files; false with a reason otherwise. */
    bool UseTls(const std::string& certFile, const std::string& keyFile, std::string& error);
    bool UsesTls() const { return tls != nullptr; }

    /** Called from a handler: the connection closes after this answer (the request's body was not read,
        so what follows on the connection is not a request). */
    static void CloseAfterAnswer();

private:
    class Pool;
    class Connection;

    bool process_and_close_socket(socket_t sock) override;

    /** The connection the calling worker thread serves, for CloseAfterAnswer. */
    static thread_local Connection* currentConnection;

    ConnectionLimits limits;
    struct TlsContext;
    std::unique_ptr<TlsContext> tls;
};

} // namespace nrserver
