// Every request the launcher makes to its servers goes through these few operations: a file
// download with progress and cancellation, the download of an UpdateItem, a query of a URL's
// Last-Modified time, a request whose answer does not matter, and the resolution of the update
// host into a shuffled list of server addresses. None of them keeps state between calls.
//
// Each request is a GET over a direct connection (no proxy, whatever the environment says), with
// no user agent. When `host` is not empty it is sent as the request's Host header instead of the
// URL's own host: callers connect to a literal address of the update host and name the virtual
// host this way.
//
// Only URLs that start with "http://" or "https://" (letter case aside) are requested; any
// other text fails at once without a request, so that nothing guesses a scheme or a host.
// Redirects (301, 302, 303, 307, 308) are followed, at most ten in a row and only to http or
// https; the given Host header goes along only while the location stays on the URL's own host.
//
// URLs: every operation sends the URL as the Windows HTTP client would. Backslashes in the path
// become "/", and what a request line cannot carry (space, control characters, bytes outside
// ASCII) is percent-encoded; "%", "#" and "?" keep their URL meaning. So a query text built by a
// caller is sent as built. An entry name from a file list is a path, not URL text: a caller that
// appends one to a server URL passes it through EntryNameToUrlPath first, so that names holding
// "%", "#" or "?" reach the server as file names.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/deployment.h"
#include "common/status_callback.h"
#include "common/update_item.h"

// A calendar time in the form the Windows date-time record has (GMT when it comes from HTTP).
struct DateTimeRecord {
    uint16_t year = 0;
    uint16_t month = 0;      // 1..12
    uint16_t dayOfWeek = 0;  // 0 = Sunday
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
};

// Bounds of one download beyond the stall guard and the speed floor, for the small files a session
// reads whole (signatures, the server configuration, the file list, the probe): without them a
// server could send one of them without end, or just fast enough to pass the floor for hours.
struct DownloadLimits {
    uint64_t maxBytes = 0;            // a larger Content-Length fails before the body; 0: none
    std::chrono::seconds maxTime{0};  // the whole request, redirects included; 0: none
};

// How long a request for a small file, or one whose answer's headers are all that matters, may
// take in all; the file list, which may hold some megabytes for a player on a slow line, gets
// longer. Past it the request fails as a broken server's does.
constexpr std::chrono::seconds kSmallRequestTime{120};
constexpr std::chrono::seconds kFileListRequestTime{600};

// Downloads `url` to `localPath` in 64 KiB blocks. The callback (may be null) first gets
// OnProgress(0, 0); false there fails at once without touching the network. The answer must be
// 200 or 206 with a Content-Length (within `limits.maxBytes` when set), or the download fails
// before the local file is created (an existing file is then left as it was). The file is created
// or truncated only after that check, and the callback gets OnProgress(received, total) after
// every block written; false cancels. True only when exactly Content-Length bytes were written to
// the file (it is not flushed to the disk). After a failure in the body the partial file stays on
// disk, except when a write failed (no file system is filled past its free-space reserve,
// disk_reserve.h) or the body ran past Content-Length: a file that the download created is then
// removed. A cancelled download, one past `limits.maxTime` and a failed one look the same.
[[nodiscard]] bool DownloadFile(const std::string& localPath, const std::string& host,
                                const std::string& url, IStatusCallback* callback,
                                const DownloadLimits& limits = {});

// Bytes of a file that an earlier, broken download left, to be continued.
struct PartialDownload {
    uint64_t size = 0;      // bytes the local file holds (0: nothing to continue)
    std::string validator;  // the server's ETag or Last-Modified for those bytes
};
// What a download learned of the file from the server's answer.
struct DownloadAnswer {
    uint64_t total = 0;      // the whole file's size
    std::string validator;   // a strong ETag, else the Last-Modified text; empty when neither
    bool continued = false;  // the answer continues the partial bytes (206)
};

// Downloads like DownloadFile, but continues `partial` when it holds bytes of the file: the
// request asks for the rest ("Range: bytes=N-") only if the file is still the one those bytes
// came from ("If-Range: <validator>"). A 206 whose Content-Range starts at N and runs to the
// whole size appends the rest; a 200 (a server that ignores ranges, or a file that changed since)
// writes the whole file from its start; a 416 or a 206 of another range asks once more for the
// whole file. `onAnswer` (may be empty) hears of the file once the answer is taken, before the
// first byte is written, so that the caller can record where a later attempt would go on.
// Progress counts the bytes kept from before.
[[nodiscard]] bool DownloadFileContinuing(
    const std::string& localPath, const std::string& host, const std::string& url,
    IStatusCallback* callback, const PartialDownload& partial,
    const std::function<void(const DownloadAnswer&)>& onAnswer, const DownloadLimits& limits = {});

// Creates the folders of item.localPath (the text before its last backslash), makes an existing
// read-only file writable and downloads item.url over it with the item's callback. The result is
// also stored in item.result (1 or 0).
bool DownloadItem(UpdateItem& item, const std::string& host, const DownloadLimits& limits = {});
// The same with DownloadFileContinuing.
bool DownloadItemContinuing(UpdateItem& item, const std::string& host,
                            const PartialDownload& partial,
                            const std::function<void(const DownloadAnswer&)>& onAnswer,
                            const DownloadLimits& limits = {});

// The Last-Modified time of `url` in GMT, read from the response headers (any status). It asks
// with HEAD, so that the server never sends the body; a server that refuses HEAD (405, 501) is
// asked with a GET that is closed once the headers are in. False, with the record zeroed, when
// there is no answer or no readable Last-Modified header, or none within kSmallRequestTime.
[[nodiscard]] bool QueryLastModified(const std::string& host, const std::string& url,
                                     DateTimeRecord& record);

// The Last-Modified time of `url` as 14 digits, year month day hour minute second
// ("20090305070809"); empty text when QueryLastModified fails.
std::string GetLastModifiedStamp(const std::string& url, const std::string& host);

// Requests `url` and closes the connection once the answer's headers are in, without reading the
// body. True when an answer came within kSmallRequestTime, whatever its status.
bool HitUrl(const std::string& url, const std::string& host);

// How a streamed request ended.
enum class StreamResult {
    NoAnswer,  // no final answer came: no connection, a stall, a malformed answer
    Stopped,   // a callback returned false
    Broken,    // the answer's body ended early or the connection failed in it
    Complete,  // the whole body arrived (as many bytes as Content-Length announced, if it did)
};

// Called once the final answer's headers are in: its status, and its Content-Length when it has
// a readable one. False ends the request there, before any of the body is read.
using StreamResponseHandler =
    std::function<bool(long status, bool hasLength, uint64_t contentLength)>;
// Called with every block of the body: 64 KiB, the last one shorter. False ends the request.
using StreamBlockHandler = std::function<bool(const char* data, size_t size)>;

// A GET of `url` (no Host override) whose answer the caller takes as it arrives, whatever its
// status: the downloader writes and paces its package this way. `extraHeaderLines` are sent as
// given, each a whole "Name: value" line without its line end ("Range: bytes=1024-"). Bytes that
// arrived before a failure in the body are still handed over (as a last, shorter block) before
// the result says Broken, so that a resumable download keeps them.
[[nodiscard]] StreamResult HttpGetStream(const std::string& url,
                                         const std::vector<std::string>& extraHeaderLines,
                                         const StreamResponseHandler& onResponse,
                                         const StreamBlockHandler& onBlock);

// Fills `addresses` with the addresses of the update host, each as dotted text followed by the
// host's ":port" when it has one, at most 16, in random order. A name (first character a letter)
// is looked up; anything else must be a dotted address and is used as it is. Empty when the
// lookup fails or the text is not an address.
void ResolveHostAddresses(const UpdateHost& host, std::vector<std::string>& addresses);

// The URL form of a file-list entry name, to append to a server URL: backslashes become "/";
// space, "%", "#", "?", control characters and bytes outside ASCII are percent-encoded (UTF-8).
std::string EntryNameToUrlPath(std::string_view entryName);

// Seams for tests.
// The name lookup behind ResolveHostAddresses: (name, limit) -> dotted addresses. An empty
// function puts the system's resolver back.
using HostResolver = std::function<std::vector<std::string>(const std::string&, size_t)>;
void SetHostResolverForTesting(HostResolver resolver);

// A request that receives nothing for this long (while connecting, waiting for the answer or in
// the body) fails, so that a server that accepts and never answers cannot hold a session forever.
constexpr std::chrono::seconds kDefaultStallTimeout{60};
// Zero puts the default back.
void SetStallTimeoutForTesting(std::chrono::seconds timeout);

// A body slower than this on average over a whole window fails, so that a server that trickles
// a byte now and then cannot hold a session for hours; no real connection falls so low. Time the
// receiver of the body takes itself (the downloader's rate limit) does not count.
constexpr uint64_t kSpeedFloorBytesPerSecond = 1024;
constexpr std::chrono::seconds kDefaultSpeedFloorWindow{60};
// Zero puts the default back.
void SetSpeedFloorWindowForTesting(std::chrono::milliseconds window);

// Replaces every request's total time bound (DownloadLimits::maxTime, kSmallRequestTime) with
// `bound`, so that tests need not wait minutes; zero puts the real bounds back.
void SetRequestTimeBoundForTesting(std::chrono::milliseconds bound);

// While an object of this class lives, every request made on the thread that created it watches
// `stopRequested`: once it is set, a request under way ends within a second and no new one is
// sent (each fails as cancelled). The update session installs its stop flag on its worker this
// way, so that a stop reaches the configuration downloads and the reports too.
class TransferStopScope {
public:
    explicit TransferStopScope(const std::atomic<int>& stopRequested);
    ~TransferStopScope();
    TransferStopScope(const TransferStopScope&) = delete;
    TransferStopScope& operator=(const TransferStopScope&) = delete;

private:
    const std::atomic<int>* m_previous;
};
