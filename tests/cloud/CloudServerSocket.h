#pragma once

#include <string>

namespace nr::test
{

/** A plain TCP connection to the sync server on 127.0.0.1 for the tests that need what an HTTP library hides:
    slow or silent clients, bodies that are never finished, chosen headers, status lines and answer headers.
    Every send and receive is bounded by a time-out; the socket closes with the object. It may come from
    another loopback address (127.x.y.z: Linux routes all of 127.0.0.0/8 to this machine), so that tests can
    play several clients. */
class CloudServerSocket
{
public:
    explicit CloudServerSocket(int port, const std::string& fromAddress = {});
    ~CloudServerSocket();
    CloudServerSocket(const CloudServerSocket&) = delete;
    CloudServerSocket& operator=(const CloudServerSocket&) = delete;

    bool Connected() const { return fd >= 0; }
    /** Sends all bytes, each wait bounded by timeoutMs; false when the peer stopped taking them. */
    bool Send(const std::string& bytes, int timeoutMs = 5000);
    /** One whole answer (headers, and the body its Content-Length or its chunks give), or what came before
        the peer closed or timeoutMs passed. */
    std::string ReadAnswer(int timeoutMs);
    /** What one read brings once bytes are there, waiting up to timeoutMs; empty when none came. */
    std::string ReadSome(int timeoutMs);
    /** True when the server closes the connection within timeoutMs (what it still sends is skipped); 0 looks
        without waiting. */
    bool ClosedByServer(int timeoutMs);

    /** One request on a new connection and its answer; empty when nothing came. */
    static std::string Exchange(int port, const std::string& request, int timeoutMs = 10000,
                                const std::string& fromAddress = {});
    /** A request with the standard headers and, when given, a body with its length. */
    static std::string Request(const std::string& method, const std::string& pathAndQuery, const std::string& body = {},
                               const std::string& extraHeaders = {});
    /** A file upload as the program sends it: one multipart part holding the bytes. */
    static std::string Upload(const std::string& pathAndQuery, const std::string& fileName, const std::string& bytes);

    static int Status(const std::string& answer);
    static std::string Header(const std::string& answer, const std::string& name);
    /** The answer's body, its chunks joined when it was sent in chunks. */
    static std::string Body(const std::string& answer);

private:
    int fd = -1;
    std::string pending;
};

} // namespace nr::test
