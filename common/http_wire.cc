// What travels on the wire for a request of the transfer layer: the URL as a request line can
// carry it (and an entry name as a URL path), and the reading of an answer's header lines into
// what the transfers go by.
#include "common/http_wire.h"

#include <cstdlib>

#include "common/http.h"
#include "common/text.h"

namespace {

// Writes "%" and two uppercase hex digits, high half first: a space (0x20) becomes "%20", and each
// byte of a UTF-8 sequence is escaped on its own, so 0xC3 becomes "%C3".
void AppendEscaped(std::string& out, unsigned char c) {
    static const char kDigits[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0x0F]);
}

// Space, control characters, DEL and every byte from 0x80 up; "%", "#" and "?" pass here and are
// escaped only by EntryNameToUrlPath.
bool CannotTravelInRequestLine(unsigned char c) { return c <= 0x20 || c >= 0x7F; }

}  // namespace

namespace http_wire {

std::string RequestUrl(const std::string& url) {
    std::string out;
    out.reserve(url.size() + 16);
    const size_t schemeEnd = url.find("://");
    bool inPath = false;
    bool inQuery = false;
    for (size_t i = 0; i < url.size(); ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        if (!inPath && schemeEnd != std::string::npos && i > schemeEnd + 2 && c == '/') {
            inPath = true;
        }
        // Once set, this stays set, so later backslashes are kept as they are.
        if (c == '?' || c == '#') {
            inQuery = true;
        }
        if (CannotTravelInRequestLine(c)) {
            AppendEscaped(out, c);
        } else if (c == '\\' && inPath && !inQuery) {
            out.push_back('/');
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

bool NamesHttpScheme(std::string_view url) {
    return StartsWithIgnoringCase(url, "http://") || StartsWithIgnoringCase(url, "https://");
}

// "bytes 100-199/1000" gives {100, 199, 1000}. "bytes 0-1000/1000" fails because last must stay
// below total, and a slash before the dash fails too.
std::optional<ResponseHead::Range> ParseContentRange(std::string_view text) {
    if (!StartsWithIgnoringCase(text, "bytes ")) {
        return std::nullopt;
    }
    text.remove_prefix(6);
    const size_t dash = text.find('-');
    const size_t slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
        return std::nullopt;
    }
    const auto first = ParseDigits(Trim(text.substr(0, dash)));
    const auto last = ParseDigits(Trim(text.substr(dash + 1, slash - dash - 1)));
    const auto total = ParseDigits(Trim(text.substr(slash + 1)));
    if (!first || !last || !total || *first > *last || *last >= *total) {
        return std::nullopt;
    }
    return ResponseHead::Range{*first, *last, *total};
}

// An empty tag or a weak "W/" tag falls back to the Last-Modified text.
std::string ValidatorOf(const ResponseHead& head) {
    if (head.etag && !head.etag->empty() && !StartsWithIgnoringCase(*head.etag, "W/")) {
        return *head.etag;
    }
    return head.lastModified.value_or(std::string());
}

// A redirect status without a usable Location is taken as the final answer.
bool IsFollowedRedirect(const ResponseHead& head) {
    switch (head.status) {
        case 301:
        case 302:
        case 303:
        case 307:
        case 308:
            return head.hasLocation;
        default:
            return false;
    }
}

// Each status line clears everything read so far, so the headers of an interim answer or a
// followed redirect never leak into the final answer. "HTTP/1.1 206 Partial" reads the three
// characters after the first space and gives 206.
bool TakeHeaderLine(ResponseHead& head, std::string_view line) {
    if (head.complete) {
        return false;  // trailers after a chunked body change nothing
    }
    if (StartsWithIgnoringCase(line, "HTTP/")) {
        head = ResponseHead{};
        const size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            head.status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
        }
        return false;
    }
    if (Trim(line).empty()) {
        if (head.status >= 100 && head.status < 200) {
            head = ResponseHead{};  // an interim answer; the real one follows
            return false;
        }
        if (IsFollowedRedirect(head)) {
            head = ResponseHead{};  // the library asks the new location; its answer follows
            return false;
        }
        // A blank line with no status line before it does not complete the answer.
        head.complete = head.status != 0;
        return head.complete;
    }
    // Each substr skips exactly the name with its colon, so "Location:" is 9 characters long.
    if (StartsWithIgnoringCase(line, "Location:")) {
        head.hasLocation = !Trim(line.substr(9)).empty();
    } else if (StartsWithIgnoringCase(line, "Content-Length:")) {
        head.contentLength = ParseDigits(Trim(line.substr(15)));
    } else if (StartsWithIgnoringCase(line, "Last-Modified:")) {
        head.lastModified = std::string(Trim(line.substr(14)));
    } else if (StartsWithIgnoringCase(line, "ETag:")) {
        head.etag = std::string(Trim(line.substr(5)));
    } else if (StartsWithIgnoringCase(line, "Content-Range:")) {
        head.contentRange = ParseContentRange(Trim(line.substr(14)));
    }
    return false;
}

}  // namespace http_wire

// "dir\a#1 %.txt" becomes "dir/a%231%20%25.txt", so the server sees a file name instead of a
// fragment or an escape.
std::string EntryNameToUrlPath(std::string_view entryName) {
    std::string out;
    out.reserve(entryName.size() + 16);
    for (const char ch : entryName) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out.push_back('/');
        } else if (CannotTravelInRequestLine(c) || c == '%' || c == '#' || c == '?') {
            AppendEscaped(out, c);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}
