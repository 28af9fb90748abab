// What travels on the wire for a request of the transfer layer (common/http.cc): the URL as a
// request line can carry it, and the reading of an answer's header lines, one at a time as the
// client hands them over, into what the transfers go by.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace http_wire {

// What the headers of the final answer said; 1xx interim answers are forgotten.
struct ResponseHead {
    long status = 0;
    bool complete = false;
    bool hasLocation = false;
    std::optional<uint64_t> contentLength;
    std::optional<std::string> lastModified;
    std::optional<std::string> etag;
    // Content-Range "bytes first-last/total" of a 206; absent when missing or not in that form.
    struct Range {
        uint64_t first = 0;
        uint64_t last = 0;
        uint64_t total = 0;
    };
    std::optional<Range> contentRange;
};

// The URL as the Windows HTTP client sends it: backslashes of the path turned into "/", and the
// characters a request line cannot carry percent-encoded. Everything else is left as the caller
// built it, so that "%XX", "?" and "#" keep their meaning.
std::string RequestUrl(const std::string& url);

// Only a URL that names its scheme is requested: the library would otherwise take the first
// path segment for a host name and guess a scheme for it.
bool NamesHttpScheme(std::string_view url);

// "bytes first-last/total" with first <= last < total.
std::optional<ResponseHead::Range> ParseContentRange(std::string_view text);

// What names the content of an answer for a later "If-Range": a strong entity tag, else the
// Last-Modified date; empty when the answer has neither (a weak tag cannot guard a range).
std::string ValidatorOf(const ResponseHead& head);

// The answers whose location the client follows. When it does not (too many hops, a scheme
// other than http or https), the transfer ends without a final answer.
bool IsFollowedRedirect(const ResponseHead& head);

// Feeds one header line; true when it ended the final answer's headers.
bool TakeHeaderLine(ResponseHead& head, std::string_view line);

}  // namespace http_wire
