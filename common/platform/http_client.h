// One HTTP request through the system's client: libcurl on POSIX, WinINet on Windows. What the
// answers mean (redirects, lengths, the body's blocks) is decided above this, the same for both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct HttpRequest {
    std::string url;                       // http:// or https://, as it goes on the request line
    bool headOnly = false;                 // HEAD instead of GET: the answer has no body
    std::vector<std::string> headerLines;  // extra header lines ("Host: ..." replaces the URL's)
    long stallSeconds = 60;  // a connection not made, or no byte arriving, for this long ends it
    long maxRedirects = 10;  // redirects to http or https that are followed
};

class IHttpReceiver {
public:
    virtual ~IHttpReceiver() = default;
    // Every header line of every answer, its status line first and an empty line last; the
    // answers of followed redirects come before the final one. False ends the transfer.
    virtual bool OnHeaderLine(std::string_view line) = 0;
    // A piece of the final answer's body. False ends the transfer.
    virtual bool OnBody(const char* data, size_t size) = 0;
    // Called at least once a second while the transfer runs, with the body bytes received so
    // far. False ends the transfer.
    virtual bool OnTick(uint64_t bodyBytes) = 0;
};

// Runs the request without a proxy; true when the whole answer arrived, false when it failed or
// a receiver call ended it.
bool PerformHttpRequest(const HttpRequest& request, IHttpReceiver& receiver);

// The seconds since 1970-01-01 UTC that an HTTP date (a Last-Modified value) names.
std::optional<int64_t> ParseHttpDate(const std::string& text);

}  // namespace platform
