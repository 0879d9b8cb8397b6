#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nrserver
{

/** A request's line and headers checked as strictly as HTTP/1.1 asks before anything else reads them: a head
    that two readers (a proxy in front and this server) could split into different requests is refused whole.
    Refused: a bare CR or LF, a line folded onto the next, white space before a header's colon, a name that
    is not a token, a value holding NUL or another control, a length given twice or with a transfer coding,
    a length that is not a plain number, a transfer coding other than one final "chunked" (501 for a coding
    this server does not know), a body on any method but POST, two Host headers, and an expectation other than
    "100-continue" (417). */
struct RequestHead
{
    int status = 0;   // 0: the head may be served; else the HTTP status to refuse it with
    std::string path; // the target without its query
    std::int64_t contentLength = 0;
    bool chunked = false;
    bool expectsContinue = false; // the client waits for "100 Continue" before it sends the body

    /** Checks a head: the request line and header lines, each ending in CRLF, and the empty line. */
    static RequestHead Check(std::string_view head);
};

} // namespace nrserver
