#include "RequestHead.h"

#include <string>
#include <vector>

namespace nrserver
{

namespace
{

bool IsTokenChar(unsigned char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    switch (c)
    {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

bool IsToken(std::string_view text)
{
    if (text.empty())
        return false;
    for (const unsigned char c : text)
        if (!IsTokenChar(c))
            return false;
    return true;
}

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

RequestHead Refuse(int status)
{
    RequestHead head;
    head.status = status;
    return head;
}

} // namespace

RequestHead RequestHead::Check(std::string_view text)
{
    // Every line ends in CRLF: a CR or LF on its own is read as a line end by some readers and not by others.
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\n')
            return Refuse(400);
        if (text[i] != '\r')
            continue;
        if (i + 1 >= text.size() || text[i + 1] != '\n')
            return Refuse(400);
        lines.push_back(text.substr(start, i - start));
        start = i + 2;
        ++i;
    }
    if (start != text.size() || lines.size() < 2 || !lines.back().empty())
        return Refuse(400);
    lines.pop_back();

    // method SP target SP version, one space each.
    const auto requestLine = lines.front();
    const auto firstSpace = requestLine.find(' ');
    const auto lastSpace = requestLine.rfind(' ');
    if (firstSpace == std::string_view::npos || firstSpace == lastSpace)
        return Refuse(400);
    const auto method = requestLine.substr(0, firstSpace);
    const auto target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    const auto version = requestLine.substr(lastSpace + 1);
    if (!IsToken(method) || target.empty() || (version != "HTTP/1.1" && version != "HTTP/1.0"))
        return Refuse(400);
    for (const unsigned char c : target)
        if (c <= ' ' || c >= 0x7f)
            return Refuse(400);

    RequestHead head;
    int lengths = 0, hosts = 0, expects = 0;
    std::string codings;
    std::string expectation;
    for (size_t n = 1; n < lines.size(); ++n)
    {
        const auto line = lines[n];
        // A line starting with white space continues the one before (obsolete folding): refused.
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || !IsToken(line.substr(0, colon)))
            return Refuse(400);
        const auto rawValue = line.substr(colon + 1);
        for (const unsigned char c : rawValue)
            if ((c < ' ' && c != '\t') || c == 0x7f)
                return Refuse(400);
        const auto name = Lower(line.substr(0, colon));
        const auto value = Trim(rawValue);
        if (name == "content-length")
        {
            ++lengths;
            if (value.empty() || value.size() > 18)
                return Refuse(400);
            std::int64_t length = 0;
            for (const char c : value)
            {
                if (c < '0' || c > '9')
                    return Refuse(400);
                length = length * 10 + (c - '0');
            }
            head.contentLength = length;
        }
        else if (name == "transfer-encoding")
        {
            codings += codings.empty() ? "" : ",";
            codings += std::string(value);
        }
        else if (name == "host")
            ++hosts;
        else if (name == "expect")
        {
            ++expects;
            expectation = Lower(value);
        }
    }
    if (lengths > 1 || hosts > 1)
        return Refuse(400);
    if (!codings.empty())
    {
        if (lengths > 0 || version == "HTTP/1.0")
            return Refuse(400);
        // A list of codings: the last must be chunked (else the body's end is unknown), and chunked only once.
        std::vector<std::string> list;
        size_t from = 0;
        for (;;)
        {
            const auto comma = codings.find(',', from);
            list.push_back(Lower(Trim(std::string_view(codings).substr(from, comma - from))));
            if (comma == std::string::npos)
                break;
            from = comma + 1;
        }
        if (list.back() != "chunked")
            return Refuse(400);
        for (size_t k = 0; k + 1 < list.size(); ++k)
            if (list[k] == "chunked" || list[k].empty())
                return Refuse(400);
        if (list.size() > 1)
            return Refuse(501); // a coding this server does not decode
        head.chunked = true;
    }
    // Only a POST has its body read (the library reads none for GET, HEAD, DELETE, OPTIONS, TRACE or CONNECT, and
    // would take the body for the next request): a body on any other method is refused, and the connection closes.
    if (method != "POST" && (head.chunked || head.contentLength > 0))
        return Refuse(400);
    if (expects > 1 || (expects == 1 && expectation != "100-continue"))
        return Refuse(417);
    head.expectsContinue = expects == 1;
    head.path = std::string(target.substr(0, target.find('?')));
    return head;
}

} // namespace nrserver
