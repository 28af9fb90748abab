/*
 * Carries out one HTTP or HTTPS request through libcurl's easy interface, with no proxy, a bounded
 * number of redirects and a stall limit. Header lines, body blocks and a progress tick about once
 * a second all go to an IHttpReceiver, and any of its callbacks can stop the transfer by returning
 * false. A separate helper turns an HTTP date text into Unix seconds.
 */
#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "common/platform/http_client.h"

namespace platform {

namespace {

// The receive buffer size asked of libcurl, which bounds the size of a body block.
constexpr long kBlockSize = 64 * 1024;

struct CurlCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

struct HeaderListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListFree>;

// The global setup runs once per process and is thread-safe through call_once. If it fails,
// curl_easy_init fails in turn.
void InitialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { (void)curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Returning a count other than `bytes` makes libcurl abort the transfer, which is how a false from
// the receiver stops it.
size_t OnHeaderLine(char* data, size_t size, size_t count, void* receiver) {
    const size_t bytes = size * count;
    return static_cast<IHttpReceiver*>(receiver)->OnHeaderLine(std::string_view(data, bytes))
               ? bytes
               : 0;
}

size_t OnBody(char* data, size_t size, size_t count, void* receiver) {
    const size_t bytes = size * count;
    return static_cast<IHttpReceiver*>(receiver)->OnBody(data, bytes) ? bytes : 0;
}

// `received` is the number of body bytes so far. A nonzero return aborts the transfer.
int OnTransferInfo(void* receiver, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    return static_cast<IHttpReceiver*>(receiver)->OnTick(static_cast<uint64_t>(received)) ? 0 : 1;
}

}  // namespace

bool PerformHttpRequest(const HttpRequest& request, IHttpReceiver& receiver) {
    InitialiseCurlOnce();
    CurlHandle handle(curl_easy_init());
    if (!handle) {
        return false;
    }
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    if (request.headOnly) {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    }
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed as the Windows client follows them. The library sends a given Host
    // header only while the location stays on the first URL's host.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    // Going past this number of redirects fails the request.
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.maxRedirects);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A direct connection: the environment's proxy settings do not apply.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    // The connection must be made within stallSeconds, and a transfer slower than 1 byte per
    // second for stallSeconds is aborted.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, request.stallSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, request.stallSeconds);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kBlockSize);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &receiver);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &receiver);
    // Called at least once a second whatever the transfer does.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnTransferInfo);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &receiver);
    HeaderList headers;
    for (const std::string& line : request.headerLines) {
        // With a null list, curl_slist_append starts a new one. A failure returns null and leaves
        // the held list for HeaderList to free.
        curl_slist* list = curl_slist_append(headers.get(), line.c_str());
        if (list == nullptr) {
            return false;
        }
        (void)headers.release();  // the list grew in place
        headers.reset(list);
    }
    if (headers) {
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    }
    // Any failure, including an abort by the receiver, gives false. The handle and header list are
    // freed on every return.
    return curl_easy_perform(h) == CURLE_OK;
}

std::optional<int64_t> ParseHttpDate(const std::string& text) {
    // curl_getdate returns -1 for a text it cannot parse.
    const time_t seconds = curl_getdate(text.c_str(), nullptr);
    if (seconds == -1) {
        return std::nullopt;
    }
    return static_cast<int64_t>(seconds);
}

}  // namespace platform
