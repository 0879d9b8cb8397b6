/*
 * Drives raw HTTP/1.1 exchanges with a server on this machine over one blocking IPv4 socket, with
 * waits done by poll so that time-outs hold. Request and Upload build the text, Send writes it,
 * and ReadAnswer collects bytes until the head and its framing show one complete answer. Bytes
 * read beyond that answer stay in pending, which the next ReadAnswer or ReadSome takes before it
 * touches the socket. Status, Header and Body work on the returned text alone and need no
 * connection.
 */
#include "CloudServerSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

namespace nr::test
{

namespace
{

using Clock = std::chrono::steady_clock;

/** Waits for the events until the deadline; a deadline already passed still looks once, without waiting. */
bool WaitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;)
    {
        // Recomputed on each pass, so interrupted waits do not extend the deadline. The cast drops
        // fractions: with 0.4 ms left it gives 0, which counts as passed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd entry{fd, events, 0};
        // A negative time-out would make poll wait without limit, hence the floor of 0.
        const int ready = ::poll(&entry, 1, int(std::max<long long>(0, left)));
        // poll also reports errors and hang-ups that were not asked for; the send or recv that
        // follows then tells which it was.
        if (ready > 0)
            return true;
        if ((ready < 0 && errno != EINTR) || (ready == 0 && left <= 0))
            return false;
    }
}

std::string Lower(std::string text)
{
    // The unsigned char parameter matters, since tolower is undefined for negative values. The
    // length stays the same, which Header relies on.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

/** Walks the chunks of a chunked body from `at` (the start of a chunk's size line): appends each whole one's
    bytes to body (when given) and moves `at` past it. True once the last chunk and its empty line are passed. */
bool WalkChunks(const std::string& text, size_t& at, std::string* body)
{
    for (;;)
    {
        const auto lineEnd = text.find("\r\n", at);
        if (lineEnd == std::string::npos)
            return false;
        // The size is hexadecimal and parsing stops at the first other character, so "1a;x=1"
        // gives 26.
        const auto size = size_t(std::strtoull(text.substr(at, lineEnd - at).c_str(), nullptr, 16));
        if (size == 0)
        {
            const auto trailerEnd = text.find("\r\n", lineEnd + 2);
            if (trailerEnd == std::string::npos)
                return false;
            at = trailerEnd + 2;
            return true;
        }
        // For "5\r\nhello\r\n" at offset 0, lineEnd is 1 and 1 + 2 + 5 + 2 = 10 bytes are needed.
        // When they are not all there, `at` still points to this chunk's size line, so a later
        // call can resume here.
        if (text.size() < lineEnd + 2 + size + 2)
            return false;
        if (body != nullptr)
            body->append(text, lineEnd + 2, size);
        at = lineEnd + 2 + size + 2;
    }
}

} // namespace

CloudServerSocket::CloudServerSocket(int port, const std::string& fromAddress)
{
    // Close-on-exec keeps child processes from inheriting the descriptor, which would hold the
    // connection open after this object closes it.
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && !fromAddress.empty())
    {
        // The port stays 0, so the system picks a free one at the chosen address.
        sockaddr_in source{};
        source.sin_family = AF_INET;
        if (::inet_pton(AF_INET, fromAddress.c_str(), &source.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof(source)) != 0)
        {
            ::close(fd);
            // -1 skips the connect below and keeps the destructor from closing the descriptor
            // twice.
            fd = -1;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    {
        ::close(fd);
        fd = -1;
    }
}

CloudServerSocket::~CloudServerSocket()
{
    if (fd >= 0)
        ::close(fd);
}

bool CloudServerSocket::Send(const std::string& bytes, int timeoutMs)
{
    size_t sent = 0;
    while (fd >= 0 && sent < bytes.size())
    {
        if (!WaitFor(fd, POLLOUT, Clock::now() + std::chrono::milliseconds(timeoutMs)))
            return false;
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
        // process. MSG_DONTWAIT is needed because the socket is blocking: a large send could
        // otherwise outlast the time-out although poll saw room.
        const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return fd >= 0;
}

std::string CloudServerSocket::ReadAnswer(int timeoutMs)
{
    // One deadline covers the whole answer, unlike Send, where each wait starts afresh.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string answer = std::move(pending);
    pending.clear();
    size_t chunkAt = 0; // where the next chunk of a chunked body starts
    for (;;)
    {
        const auto headEnd = answer.find("\r\n\r\n");
        if (headEnd != std::string::npos && Status(answer) >= 100 && Status(answer) < 200)
        {
            // An interim answer ("100 Continue") is its head alone.
            pending = answer.substr(headEnd + 4);
            answer.resize(headEnd + 4);
            return answer;
        }
        if (headEnd != std::string::npos && Lower(Header(answer, "Transfer-Encoding")) == "chunked")
        {
            // The first pass starts right after the head; later passes go on from the first
            // incomplete chunk instead of walking all of them again.
            chunkAt = std::max(chunkAt, headEnd + 4);
            if (WalkChunks(answer, chunkAt, nullptr))
            {
                pending = answer.substr(chunkAt);
                answer.resize(chunkAt);
                return answer;
            }
        }
        else if (headEnd != std::string::npos)
        {
            const auto length = Header(answer.substr(0, headEnd + 4), "Content-Length");
            // With headEnd 36 and a length of 5, the answer is complete at 45 bytes. Without a
            // length, only the peer's close or the deadline ends the reading.
            const size_t total = headEnd + 4 + (length.empty() ? 0 : size_t(std::stoull(length)));
            if (!length.empty() && answer.size() >= total)
            {
                pending = answer.substr(total);
                answer.resize(total);
                return answer;
            }
        }
        if (fd < 0 || !WaitFor(fd, POLLIN, deadline))
            return answer;
        char buffer[65536];
        const auto n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return answer;
        answer.append(buffer, size_t(n));
    }
}

std::string CloudServerSocket::ReadSome(int timeoutMs)
{
    std::string bytes = std::move(pending);
    pending.clear();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Ends with the first bytes received; a close and a time-out both give an empty result.
    while (bytes.empty() && fd >= 0 && WaitFor(fd, POLLIN, deadline))
    {
        char buffer[65536];
        const auto n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            break;
        bytes.assign(buffer, size_t(n));
    }
    return bytes;
}

bool CloudServerSocket::ClosedByServer(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (fd >= 0 && WaitFor(fd, POLLIN, deadline))
    {
        char buffer[65536];
        const auto n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // An error such as a reset counts as closed too. A socket that never connected skips the
        // loop and gives false.
        if (n <= 0)
            return true;
    }
    return false;
}

std::string CloudServerSocket::Exchange(int port, const std::string& request, int timeoutMs,
                                        const std::string& fromAddress)
{
    CloudServerSocket socket(port, fromAddress);
    if (!socket.Send(request, timeoutMs))
        return {};
    return socket.ReadAnswer(timeoutMs);
}

std::string CloudServerSocket::Request(const std::string& method, const std::string& pathAndQuery,
                                       const std::string& body, const std::string& extraHeaders)
{
    // extraHeaders is inserted as it is, so each header in it must bring its own "\r\n".
    std::string request = method + " " + pathAndQuery + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders;
    // A POST without a body still states a length of 0, so the server need not guess where it
    // ends.
    if (!body.empty() || method == "POST")
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return request + "\r\n" + body;
}

std::string CloudServerSocket::Upload(const std::string& pathAndQuery, const std::string& fileName,
                                      const std::string& bytes)
{
    // The bytes must not contain this delimiter, and fileName goes in unescaped, so a quote or
    // line break in it would alter the part's header.
    const std::string boundary = "----nr-test-boundary-7d9c";
    const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"\"; filename=\"" + fileName +
                             "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--" + boundary +
                             "--\r\n";
    return Request("POST", pathAndQuery, body, "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n");
}

int CloudServerSocket::Status(const std::string& answer)
{
    // The version and space take 9 characters and the code 3, hence 12: "HTTP/1.1 404 Not Found"
    // gives 404.
    if (answer.compare(0, 9, "HTTP/1.1 ") != 0 || answer.size() < 12)
        return 0;
    return std::atoi(answer.substr(9, 3).c_str());
}

std::string CloudServerSocket::Header(const std::string& answer, const std::string& name)
{
    const auto head = Lower(answer.substr(0, answer.find("\r\n\r\n")));
    // The leading line break ties the name to a line's start, so "Length" does not match inside
    // "Content-Length". Of repeated headers the first wins.
    const auto key = "\r\n" + Lower(name) + ":";
    const auto at = head.find(key);
    if (at == std::string::npos)
        return {};
    // Offsets found in the lowered copy fit the original, from which the value is taken with its
    // case kept.
    const auto start = answer.find_first_not_of(' ', at + key.size());
    return answer.substr(start, answer.find("\r\n", start) - start);
}

std::string CloudServerSocket::Body(const std::string& answer)
{
    const auto headEnd = answer.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return {};
    if (Lower(Header(answer, "Transfer-Encoding")) != "chunked")
        return answer.substr(headEnd + 4);
    std::string body;
    size_t at = headEnd + 4;
    // The result is ignored: an answer cut short gives the chunks that arrived whole.
    WalkChunks(answer, at, &body);
    return body;
}

} // namespace nr::test
