#include "common/http.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <utility>

#include "common/deployment.h"
#include "common/disk_reserve.h"
#include "common/files.h"
#include "common/http_wire.h"
#include "common/platform/fs.h"
#include "common/platform/http_client.h"
#include "common/platform/net.h"

using namespace http_wire;

namespace {

constexpr size_t kBlockSize = 64 * 1024;
constexpr size_t kMaxAddresses = 16;
// Redirects followed for one request: enough for a CDN's hops, few enough to end a loop at once.
constexpr long kMaxRedirects = 10;

std::atomic<long> g_stallSeconds{kDefaultStallTimeout.count()};
std::atomic<int64_t> g_floorWindowMs{
    std::chrono::duration_cast<std::chrono::milliseconds>(kDefaultSpeedFloorWindow).count()};
std::atomic<int64_t> g_timeBoundForTestingMs{0};

// The stop flag of the thread's TransferStopScope; null when it has none.
thread_local const std::atomic<int>* t_stopFlag = nullptr;

std::mutex g_resolverMutex;
HostResolver g_resolver;

// One request of its own. `onHeaders` runs once the final answer's headers are in and returns
// false to end the transfer there.
class Request : private platform::IHttpReceiver {
public:
    Request(const std::string& host, const std::string& url,
            const std::vector<std::string>& extraHeaderLines = {}) {
        if (!NamesHttpScheme(url)) {
            return;  // no request: Perform fails without one
        }
        m_request.url = RequestUrl(url);
        m_request.stallSeconds = g_stallSeconds.load();
        m_request.maxRedirects = kMaxRedirects;
        m_request.headerLines = extraHeaderLines;
        if (!host.empty()) {
            // Replaces the Host header that the URL would give.
            m_request.headerLines.push_back("Host: " + host);
        }
    }

    void SetHeadOnly() { m_request.headOnly = true; }
    void SetHeadersDone(std::function<bool(const ResponseHead&)> onHeaders) {
        m_onHeaders = std::move(onHeaders);
    }
    void SetBodySink(std::function<bool(const char*, size_t)> onBody) {
        m_onBody = std::move(onBody);
    }

    // Bounds the whole request, from its start to its last byte; zero for none.
    void SetTimeBound(std::chrono::seconds bound) {
        const int64_t testing = g_timeBoundForTestingMs.load();
        m_timeBound = bound.count() == 0 ? std::chrono::milliseconds(0)
                      : testing > 0      ? std::chrono::milliseconds(testing)
                                         : std::chrono::milliseconds(bound);
    }

    // Runs the request; true when the whole transfer succeeded.
    bool Perform() {
        if (m_request.url.empty() || StopRequested()) {
            return false;  // a stopped session sends nothing more
        }
        m_windowStart = std::chrono::steady_clock::now();
        m_deadline = m_timeBound.count() > 0 ? m_windowStart + m_timeBound
                                             : std::chrono::steady_clock::time_point::max();
        return platform::PerformHttpRequest(m_request, *this);
    }

    const ResponseHead& head() const { return m_head; }

private:
    bool OnHeaderLine(std::string_view line) override {
        if (PastDeadline()) {
            return false;  // header lines without end are no answer either
        }
        return !(TakeHeaderLine(m_head, line) && m_onHeaders && !m_onHeaders(m_head));
    }

    bool OnBody(const char* data, size_t size) override {
        if (!m_onBody) {
            return false;  // nobody wants a body: stop reading
        }
        // Time the receiver takes (a rate limiter's pause, a slow disk) is not the network's.
        const auto start = std::chrono::steady_clock::now();
        const bool taken = m_onBody(data, size);
        m_receiverTime += std::chrono::steady_clock::now() - start;
        return taken;
    }

    bool StopRequested() const { return m_stop != nullptr && m_stop->load() != 0; }
    bool PastDeadline() const { return std::chrono::steady_clock::now() > m_deadline; }

    // A stop ends the transfer, and so does the end of its time; so does a body slower than the
    // floor over a whole window.
    bool OnTick(uint64_t received) override {
        if (StopRequested() || PastDeadline()) {
            return false;
        }
        const auto window = std::chrono::milliseconds(g_floorWindowMs.load());
        const auto now = std::chrono::steady_clock::now();
        const auto elapsed = now - m_windowStart - m_receiverTime;
        if (elapsed < window) {
            return true;
        }
        const double seconds = std::chrono::duration<double>(elapsed).count();
        const auto bytes = static_cast<double>(received - m_windowBytes);
        if (bytes < static_cast<double>(kSpeedFloorBytesPerSecond) * seconds) {
            return false;
        }
        m_windowStart = now;
        m_windowBytes = received;
        m_receiverTime = {};
        return true;
    }

    platform::HttpRequest m_request;
    ResponseHead m_head;
    std::function<bool(const ResponseHead&)> m_onHeaders;
    std::function<bool(const char*, size_t)> m_onBody;
    const std::atomic<int>* m_stop = t_stopFlag;
    // The speed floor's current window: where it started, the body bytes by then, and the time
    // spent in the receiver since.
    std::chrono::steady_clock::time_point m_windowStart;
    uint64_t m_windowBytes = 0;
    std::chrono::steady_clock::duration m_receiverTime{};
    std::chrono::milliseconds m_timeBound{0};
    std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::time_point::max();
};

// Gathers a body into 64 KiB blocks and hands each full one to `emit` (false: stop).
class BlockBuffer {
public:
    BlockBuffer() : m_block(kBlockSize) {}

    template <typename Emit>
    bool Take(const char* data, size_t size, Emit&& emit) {
        while (size > 0) {
            const size_t n = std::min(size, kBlockSize - m_filled);
            std::memcpy(m_block.data() + m_filled, data, n);
            m_filled += n;
            data += n;
            size -= n;
            if (m_filled == kBlockSize && !Flush(emit)) {
                return false;
            }
        }
        return true;
    }
    // Hands over the part block gathered so far; true at once when there is none.
    template <typename Emit>
    bool Flush(Emit&& emit) {
        const size_t size = m_filled;
        m_filled = 0;
        return size == 0 || emit(m_block.data(), size);
    }

private:
    std::vector<char> m_block;
    size_t m_filled = 0;
};

// Receives the body into 64 KiB blocks, writes each full block and reports it.
class BlockWriter {
public:
    explicit BlockWriter(IStatusCallback* callback) : m_callback(callback) {}

    bool Open(const std::string& path, uint64_t total) {
        m_total = total;
        m_path = path;
        m_created = !platform::Stat(path).exists;
        m_file = platform::File::Create(path);
        return m_file.IsOpen();
    }
    // Continues the file after its first `offset` bytes (anything beyond them goes).
    bool OpenAt(const std::string& path, uint64_t offset, uint64_t total) {
        m_total = total;
        m_path = path;
        m_file = platform::File::OpenWrite(path);
        if (!m_file.IsOpen() || !m_file.SetLength(offset) || !m_file.Seek(offset)) {
            m_file.Close();
            return false;
        }
        m_received = offset;
        m_taken = offset;
        return true;
    }
    bool IsOpen() const { return m_file.IsOpen(); }

    bool Take(const char* data, size_t size) {
        // A body longer than announced (a chunked one beside a Content-Length) is not the file.
        m_taken += size;
        if (m_taken > m_total) {
            m_overrun = true;
            return false;
        }
        return m_buffer.Take(
            data, size, [&](const char* block, size_t n) { return WriteBlock(block, n, true); });
    }

    // Writes what is left of the last block; progress is reported only for a complete body.
    bool Finish(bool report) {
        return m_buffer.Flush(
            [&](const char* block, size_t n) { return WriteBlock(block, n, report); });
    }

    uint64_t received() const { return m_received; }
    uint64_t total() const { return m_total; }
    platform::File& file() { return m_file; }
    // A write failed (the disk reached its free-space reserve) or the body ran past its length:
    // what was written is not worth keeping, in a file this download made.
    bool Spoiled() const { return m_created && (m_writeFailed || m_overrun); }
    const std::string& path() const { return m_path; }

private:
    bool WriteBlock(const char* block, size_t size, bool report) {
        if (!WriteKeepingReserve(m_file, block, size)) {
            m_writeFailed = true;
            return false;
        }
        m_received += size;
        return !report || m_callback == nullptr || m_callback->OnProgress(m_received, m_total);
    }

    IStatusCallback* m_callback;
    BlockBuffer m_buffer;
    uint64_t m_received = 0;
    uint64_t m_total = 0;
    uint64_t m_taken = 0;
    bool m_writeFailed = false;
    bool m_overrun = false;
    bool m_created = false;
    std::string m_path;
    platform::File m_file;
};

// Opens the URL and stops once the final answer's headers are in.
bool ReadHeadersOnly(const std::string& host, const std::string& url, ResponseHead& head) {
    Request request(host, url);
    request.SetTimeBound(kSmallRequestTime);
    request.SetHeadersDone([](const ResponseHead&) { return false; });
    (void)request.Perform();  // ends with a write error by design; the headers tell the outcome
    head = request.head();
    return head.complete;
}

// Asks for the headers alone with HEAD, so that the server never sends the body; a server that
// refuses the method (405, 501) is asked as ReadHeadersOnly asks.
bool ReadHeadersWithHead(const std::string& host, const std::string& url, ResponseHead& head) {
    Request request(host, url);
    request.SetHeadOnly();
    request.SetTimeBound(kSmallRequestTime);
    (void)request.Perform();
    head = request.head();
    if (head.complete && (head.status == 405 || head.status == 501)) {
        return ReadHeadersOnly(host, url, head);
    }
    return head.complete;
}

bool ToDateTimeRecord(time_t seconds, DateTimeRecord& record) {
    using namespace std::chrono;
    const sys_seconds point{std::chrono::seconds{seconds}};
    const sys_days day = floor<days>(point);
    const year_month_day date{day};
    const hh_mm_ss<std::chrono::seconds> time{point - day};
    if (!date.ok() || static_cast<int>(date.year()) < 1601 ||
        static_cast<int>(date.year()) > 30827) {
        return false;
    }
    record.year = static_cast<uint16_t>(static_cast<int>(date.year()));
    record.month = static_cast<uint16_t>(static_cast<unsigned>(date.month()));
    record.dayOfWeek = static_cast<uint16_t>(weekday{day}.c_encoding());
    record.day = static_cast<uint16_t>(static_cast<unsigned>(date.day()));
    record.hour = static_cast<uint16_t>(time.hours().count());
    record.minute = static_cast<uint16_t>(time.minutes().count());
    record.second = static_cast<uint16_t>(time.seconds().count());
    record.milliseconds = 0;
    return true;
}

std::vector<std::string> LookUp(const std::string& name, size_t limit) {
    HostResolver resolver;
    {
        std::lock_guard<std::mutex> lock(g_resolverMutex);
        resolver = g_resolver;
    }
    return resolver ? resolver(name, limit) : platform::ResolveIPv4(name, limit);
}

}  // namespace

bool DownloadFile(const std::string& localPath, const std::string& host, const std::string& url,
                  IStatusCallback* callback, const DownloadLimits& limits) {
    return DownloadFileContinuing(localPath, host, url, callback, PartialDownload{}, nullptr,
                                  limits);
}

namespace {

enum class Attempt { Done, Failed, StartOver };

// One request of DownloadFileContinuing. StartOver: the server would not continue the bytes in
// a way that fits them (416, or a 206 of another range); nothing was written.
Attempt DownloadAttempt(const std::string& localPath, const std::string& host,
                        const std::string& url, IStatusCallback* callback,
                        const PartialDownload& partial,
                        const std::function<void(const DownloadAnswer&)>& onAnswer,
                        const DownloadLimits& limits) {
    const bool continuing = partial.size > 0 && !partial.validator.empty();
    std::vector<std::string> headerLines;
    if (continuing) {
        headerLines = {"Range: bytes=" + std::to_string(partial.size) + "-",
                       "If-Range: " + partial.validator};
    }
    Request request(host, url, headerLines);
    request.SetTimeBound(limits.maxTime);
    BlockWriter writer(callback);
    bool stopped = false;  // a block could not be written, or the user cancelled
    bool startOver = false;
    request.SetHeadersDone([&](const ResponseHead& head) {
        if (continuing && head.status == 416) {
            startOver = true;
            return false;
        }
        if ((head.status != 200 && head.status != 206) || !head.contentLength) {
            return false;
        }
        if (limits.maxBytes != 0 && *head.contentLength > limits.maxBytes) {
            return false;
        }
        DownloadAnswer answer;
        answer.validator = ValidatorOf(head);
        bool opened = false;
        if (continuing && head.status == 206) {
            // Only the rest asked for is taken, and only as the part of the same whole.
            const auto& range = head.contentRange;
            if (!range || range->first != partial.size || range->last + 1 != range->total ||
                *head.contentLength != range->total - range->first) {
                startOver = true;
                return false;
            }
            answer.total = range->total;
            answer.continued = true;
            if (answer.validator.empty()) {
                answer.validator = partial.validator;
            }
            if (onAnswer) {
                onAnswer(answer);
            }
            opened = writer.OpenAt(localPath, partial.size, range->total);
        } else {
            // A whole answer: a server that ignores ranges, or content that changed since.
            answer.total = *head.contentLength;
            if (onAnswer) {
                onAnswer(answer);
            }
            opened = writer.Open(localPath, *head.contentLength);
        }
        return opened;
    });
    request.SetBodySink([&](const char* data, size_t size) {
        if (!writer.IsOpen() || !writer.Take(data, size)) {
            stopped = true;
            return false;
        }
        return true;
    });
    const bool performed = request.Perform();
    if (!writer.IsOpen()) {
        return startOver ? Attempt::StartOver : Attempt::Failed;
    }
    const bool complete = performed && !stopped;
    // What arrived before a failure stays on disk.
    bool ok = writer.Finish(complete) && complete;
    ok = ok && writer.received() == writer.total();
    // No flush to the disk: every download is a work file that is unpacked or rebuilt, and
    // checked, right away, and a crash before that only costs the download again. A flush per
    // file would make a large update wait on the disk for every file.
    ok = writer.file().Close() && ok;
    if (writer.Spoiled()) {
        (void)platform::RemoveFile(writer.path());
    }
    return ok ? Attempt::Done : Attempt::Failed;
}

}  // namespace

bool DownloadFileContinuing(const std::string& localPath, const std::string& host,
                            const std::string& url, IStatusCallback* callback,
                            const PartialDownload& partial,
                            const std::function<void(const DownloadAnswer&)>& onAnswer,
                            const DownloadLimits& limits) {
    if (callback != nullptr && !callback->OnProgress(0, 0)) {
        return false;
    }
    const Attempt attempt =
        DownloadAttempt(localPath, host, url, callback, partial, onAnswer, limits);
    if (attempt != Attempt::StartOver) {
        return attempt == Attempt::Done;
    }
    // The bytes held cannot be continued: the file is asked for whole, once.
    return DownloadAttempt(localPath, host, url, callback, PartialDownload{}, onAnswer, limits) ==
           Attempt::Done;
}

StreamResult HttpGetStream(const std::string& url, const std::vector<std::string>& extraHeaderLines,
                           const StreamResponseHandler& onResponse,
                           const StreamBlockHandler& onBlock) {
    Request request(std::string(), url, extraHeaderLines);
    BlockBuffer buffer;
    bool stopped = false;  // a handler said no
    const auto emit = [&](const char* data, size_t size) {
        stopped = !onBlock(data, size);
        return !stopped;
    };
    request.SetHeadersDone([&](const ResponseHead& head) {
        if (!onResponse(head.status, head.contentLength.has_value(),
                        head.contentLength.value_or(0))) {
            stopped = true;
        }
        return !stopped;
    });
    request.SetBodySink(
        [&](const char* data, size_t size) { return buffer.Take(data, size, emit); });
    const bool performed = request.Perform();
    if (stopped) {
        return StreamResult::Stopped;
    }
    if (!request.head().complete) {
        return StreamResult::NoAnswer;
    }
    if (!buffer.Flush(emit)) {
        return StreamResult::Stopped;
    }
    return performed ? StreamResult::Complete : StreamResult::Broken;
}

bool DownloadItem(UpdateItem& item, const std::string& host, const DownloadLimits& limits) {
    return DownloadItemContinuing(item, host, PartialDownload{}, nullptr, limits);
}

bool DownloadItemContinuing(UpdateItem& item, const std::string& host,
                            const PartialDownload& partial,
                            const std::function<void(const DownloadAnswer&)>& onAnswer,
                            const DownloadLimits& limits) {
    const size_t slash = item.localPath.rfind('\\');
    if (slash != std::string::npos) {
        CreateFolderPath(item.localPath.substr(0, slash));
    }
    // A file that stays read-only makes the download fail when it is created; no need to ask.
    (void)ClearReadOnly(item.localPath);
    const bool ok = DownloadFileContinuing(item.localPath, host, item.url, item.callback, partial,
                                           onAnswer, limits);
    item.result = ok ? 1 : 0;
    return ok;
}

bool QueryLastModified(const std::string& host, const std::string& url, DateTimeRecord& record) {
    record = DateTimeRecord{};
    ResponseHead head;
    if (!ReadHeadersWithHead(host, url, head) || !head.lastModified) {
        return false;
    }
    const std::optional<int64_t> seconds = platform::ParseHttpDate(*head.lastModified);
    if (!seconds || !ToDateTimeRecord(static_cast<time_t>(*seconds), record)) {
        record = DateTimeRecord{};
        return false;
    }
    return true;
}

std::string GetLastModifiedStamp(const std::string& url, const std::string& host) {
    DateTimeRecord record;
    if (!QueryLastModified(host, url, record)) {
        return {};
    }
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%u%02u%02u%02u%02u%02u", record.year, record.month,
                  record.day, record.hour, record.minute, record.second);
    return stamp;
}

bool HitUrl(const std::string& url, const std::string& host) {
    ResponseHead head;
    return ReadHeadersOnly(host, url, head);
}

void ResolveHostAddresses(const UpdateHost& host, std::vector<std::string>& addresses) {
    addresses.clear();
    const std::string& text = host.name;
    // The port stays with every address, so that callers can build "http://" + address + "/".
    const std::string& port = host.port;
    if (text.empty()) {
        return;
    }

    std::vector<std::string> found;
    const auto first = static_cast<unsigned char>(text[0]);
    if (first < 0x80 && std::isalpha(first) != 0) {
        found = LookUp(text, kMaxAddresses);
        if (found.size() > kMaxAddresses) {
            found.resize(kMaxAddresses);
        }
    } else {
        uint32_t address = 0;
        if (!platform::ParseDottedIPv4(text, address)) {
            return;
        }
        found.push_back(platform::FormatDottedIPv4(address));
    }
    if (found.size() == 1) {
        addresses.push_back(found[0] + port);
        return;
    }
    // Every address once, in an order drawn afresh each second, so that players spread over the
    // servers.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    for (size_t k = found.size(); k > 0; --k) {
        const size_t r = static_cast<size_t>(std::rand()) % k;
        addresses.push_back(found[r] + port);
        found[r] = found[k - 1];
    }
}

void SetHostResolverForTesting(HostResolver resolver) {
    std::lock_guard<std::mutex> lock(g_resolverMutex);
    g_resolver = std::move(resolver);
}

TransferStopScope::TransferStopScope(const std::atomic<int>& stopRequested)
    : m_previous(t_stopFlag) {
    t_stopFlag = &stopRequested;
}

TransferStopScope::~TransferStopScope() { t_stopFlag = m_previous; }

void SetSpeedFloorWindowForTesting(std::chrono::milliseconds window) {
    g_floorWindowMs =
        window.count() > 0
            ? window.count()
            : std::chrono::duration_cast<std::chrono::milliseconds>(kDefaultSpeedFloorWindow)
                  .count();
}

void SetRequestTimeBoundForTesting(std::chrono::milliseconds bound) {
    g_timeBoundForTestingMs = bound.count();
}

void SetStallTimeoutForTesting(std::chrono::seconds timeout) {
    g_stallSeconds = timeout.count() > 0 ? timeout.count() : kDefaultStallTimeout.count();
}
