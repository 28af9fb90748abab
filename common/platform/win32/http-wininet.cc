// HTTP through the system's own client, so that its certificate settings apply. The blocking
// reads run on a helper thread; the caller's thread hands the answer on and checks at least once
// a second whether to go on, and leaves a read that still waits for the network to end by itself.
// The helper thread also closes the request: closing one whose body has not all arrived makes
// the client read what the server still sends (to use the connection again), which for a large
// or endless body takes minutes or for ever, and a stop must not wait for that. With much of the
// body still to come, the helper does not even close it at once: left unread, the connection
// goes quiet as soon as the buffers on its way are full, the server ends it after its own
// time-out, and only then is the request closed.
// clang-format off
#include <windows.h>
#include <wininet.h>
// clang-format on

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "common/platform/http_client.h"
#include "common/platform/win32/wide.h"

namespace platform {

namespace {

constexpr DWORD kBlockSize = 64 * 1024;
constexpr size_t kQueuedBlocks = 16;  // what the reader may get ahead of the receiver
// A stopped request with more of its body to come than this is left unread for a while before it
// is closed (see above); a smaller rest is read at once.
constexpr uint64_t kReadableRest = 1 << 20;
constexpr auto kQuietTime = std::chrono::minutes(2);
// A fresh copy from the server, kept out of the client's cache: reload, no cache write, keep
// the connection, and "Pragma: no-cache".
constexpr DWORD kRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                                INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_PRAGMA_NOCACHE;

// What the reader and the caller share. The reader may outlive the call: a read that waits for
// the network is not always ended by closing its handle, and the caller does not wait for it.
struct Transfer {
    std::mutex mutex;
    std::condition_variable changed;
    HttpRequest request;
    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;  // a HEAD request's; GET opens its URL in one call
    HINTERNET url = nullptr;
    std::vector<std::string> headerLines;
    bool headersIn = false;
    std::deque<std::vector<char>> blocks;
    bool finished = false;
    bool ok = false;
    bool abandoned = false;

    ~Transfer() {
        CloseUrl();
        if (connection != nullptr) {
            InternetCloseHandle(connection);
        }
        InternetCloseHandle(session);
    }
    // Closes the request: the reader does, before it says it has finished, so that whatever the
    // client still reads then is never waited for by the caller of a stopped transfer.
    void CloseUrl() {
        HINTERNET open = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            std::swap(open, url);
        }
        if (open != nullptr) {
            InternetCloseHandle(open);
        }
    }
};

std::vector<std::string> RawHeaderLines(HINTERNET url) {
    DWORD size = 0;
    (void)HttpQueryInfoW(url, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &size, nullptr);
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (size == 0 ||
        HttpQueryInfoW(url, HTTP_QUERY_RAW_HEADERS_CRLF, text.data(), &size, nullptr) == 0) {
        return {};
    }
    text.resize(size / sizeof(wchar_t));
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L"\r\n", start);
        if (end == std::wstring::npos) {
            end = text.size();
        }
        if (end > start) {
            lines.push_back(win32::Narrow(std::wstring_view(text).substr(start, end - start)));
        }
        start = end + 2;
    }
    lines.emplace_back();  // the empty line that ends the headers
    return lines;
}

// The body's announced length, from the final answer's header lines.
std::optional<uint64_t> ContentLength(const std::vector<std::string>& lines) {
    constexpr std::string_view kName = "content-length:";
    for (const std::string& line : lines) {
        if (line.size() > kName.size() &&
            std::equal(kName.begin(), kName.end(), line.begin(), [](char a, char b) {
                return a == static_cast<char>(std::tolower(static_cast<unsigned char>(b)));
            })) {
            return std::strtoull(line.c_str() + kName.size(), nullptr, 10);
        }
    }
    return std::nullopt;
}

// HEAD has no one-call form: the URL is taken apart and the request sent on a connection of its
// own (kept in the transfer, which closes it). Null when any step fails.
HINTERNET OpenHead(Transfer& transfer, const std::wstring& headers) {
    const std::wstring url = win32::Wide(transfer.request.url);
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    // A length of 1 asks for pointers into `url` instead of copies.
    parts.dwHostNameLength = 1;
    parts.dwUrlPathLength = 1;
    parts.dwExtraInfoLength = 1;
    if (InternetCrackUrlW(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) == 0 ||
        parts.lpszHostName == nullptr) {
        return nullptr;
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring object;
    if (parts.lpszUrlPath != nullptr) {
        object.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    }
    if (parts.lpszExtraInfo != nullptr) {
        object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    }
    if (object.empty()) {
        object = L"/";
    }
    const HINTERNET connection = InternetConnectW(transfer.session, host.c_str(), parts.nPort,
                                                  nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    if (connection == nullptr) {
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(transfer.mutex);
        transfer.connection = connection;
    }
    const DWORD secure = parts.nScheme == INTERNET_SCHEME_HTTPS ? INTERNET_FLAG_SECURE : 0;
    HINTERNET request = HttpOpenRequestW(connection, L"HEAD", object.c_str(), nullptr, nullptr,
                                         nullptr, kRequestFlags | secure, 0);
    if (request == nullptr) {
        return nullptr;
    }
    if (HttpSendRequestW(request, headers.empty() ? nullptr : headers.c_str(),
                         static_cast<DWORD>(headers.size()), nullptr, 0) == 0) {
        InternetCloseHandle(request);
        return nullptr;
    }
    return request;
}

void Read(const std::shared_ptr<Transfer>& shared) {
    Transfer& transfer = *shared;
    std::string headers;
    for (const std::string& line : transfer.request.headerLines) {
        headers += line + "\r\n";
    }
    const std::wstring wideHeaders = win32::Wide(headers);
    HINTERNET url =
        transfer.request.headOnly
            ? OpenHead(transfer, wideHeaders)
            : InternetOpenUrlW(transfer.session, win32::Wide(transfer.request.url).c_str(),
                               wideHeaders.empty() ? nullptr : wideHeaders.c_str(),
                               static_cast<DWORD>(wideHeaders.size()), kRequestFlags, 0);
    bool ok = false;
    std::optional<uint64_t> length;
    uint64_t bodyRead = 0;
    if (url != nullptr && transfer.request.headOnly) {
        std::lock_guard<std::mutex> lock(transfer.mutex);
        transfer.url = url;
        transfer.headerLines = RawHeaderLines(url);
        transfer.headersIn = true;
        ok = true;  // the answer to HEAD has no body
        url = nullptr;
    }
    if (url != nullptr) {
        {
            std::lock_guard<std::mutex> lock(transfer.mutex);
            transfer.url = url;
            transfer.headerLines = RawHeaderLines(url);
            transfer.headersIn = true;
            length = ContentLength(transfer.headerLines);
        }
        transfer.changed.notify_all();
        for (;;) {
            // As much as has arrived (waiting for at least a byte), so that the caller hears of
            // a slow body in small pieces and the reader looks at the caller's wish often.
            DWORD available = 0;
            if (InternetQueryDataAvailable(url, &available, 0, 0) == 0) {
                break;
            }
            std::vector<char> block(available == 0 ? 1 : std::min(available, kBlockSize));
            DWORD got = 0;
            if (InternetReadFile(url, block.data(), static_cast<DWORD>(block.size()), &got) == 0) {
                break;
            }
            if (got == 0) {
                ok = true;
                break;
            }
            block.resize(got);
            bodyRead += got;
            std::unique_lock<std::mutex> lock(transfer.mutex);
            transfer.changed.wait(
                lock, [&] { return transfer.abandoned || transfer.blocks.size() < kQueuedBlocks; });
            if (transfer.abandoned) {
                break;
            }
            transfer.blocks.push_back(std::move(block));
            transfer.changed.notify_all();
        }
    }
    bool abandoned = false;
    {
        std::lock_guard<std::mutex> lock(transfer.mutex);
        abandoned = transfer.abandoned;
    }
    if (abandoned && length && *length > bodyRead && *length - bodyRead > kReadableRest) {
        std::this_thread::sleep_for(kQuietTime);
    }
    transfer.CloseUrl();
    std::lock_guard<std::mutex> lock(transfer.mutex);
    transfer.finished = true;
    transfer.ok = ok;
    transfer.changed.notify_all();
}

}  // namespace

bool PerformHttpRequest(const HttpRequest& request, IHttpReceiver& receiver) {
    auto shared = std::make_shared<Transfer>();
    Transfer& transfer = *shared;
    transfer.request = request;
    transfer.session = InternetOpenW(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    if (transfer.session == nullptr) {
        return false;
    }
    DWORD timeout = static_cast<DWORD>(request.stallSeconds) * 1000;
    for (const DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT,
                               INTERNET_OPTION_SEND_TIMEOUT}) {
        (void)InternetSetOptionW(transfer.session, option, &timeout, sizeof timeout);
    }
    std::thread reader;
    try {
        reader = std::thread([shared] { Read(shared); });
    } catch (const std::system_error&) {
        return false;
    }
    bool go = true;
    bool headersGiven = false;
    uint64_t bodyBytes = 0;
    std::unique_lock<std::mutex> lock(transfer.mutex);
    while (go) {
        transfer.changed.wait_for(lock, std::chrono::seconds(1), [&] {
            return transfer.finished || !transfer.blocks.empty() ||
                   (transfer.headersIn && !headersGiven);
        });
        if (transfer.headersIn && !headersGiven) {
            headersGiven = true;
            const std::vector<std::string> lines = transfer.headerLines;
            lock.unlock();
            for (const std::string& line : lines) {
                if (go && !receiver.OnHeaderLine(line)) {
                    go = false;
                }
            }
            lock.lock();
        }
        while (go && !transfer.blocks.empty()) {
            std::vector<char> block = std::move(transfer.blocks.front());
            transfer.blocks.pop_front();
            transfer.changed.notify_all();
            lock.unlock();
            bodyBytes += block.size();
            go = receiver.OnBody(block.data(), block.size());
            lock.lock();
        }
        if (!go || (transfer.finished && transfer.blocks.empty())) {
            break;
        }
        lock.unlock();
        go = receiver.OnTick(bodyBytes);
        lock.lock();
    }
    const bool ok = go && transfer.finished && transfer.ok;
    transfer.abandoned = true;
    transfer.changed.notify_all();
    const bool readerDone = transfer.finished;
    lock.unlock();
    if (readerDone) {
        reader.join();
    } else {
        // A reader still waiting for the network ends by itself at the latest when the stall
        // guard's time-out ends its read; the handles close when it lets go of the transfer.
        reader.detach();
    }
    return ok;
}

std::optional<int64_t> ParseHttpDate(const std::string& text) {
    SYSTEMTIME time{};
    FILETIME fileTime{};
    if (InternetTimeToSystemTimeW(win32::Wide(text).c_str(), &time, 0) == 0 ||
        SystemTimeToFileTime(&time, &fileTime) == 0) {
        return std::nullopt;
    }
    const auto ticks = static_cast<int64_t>(win32::FromFileTimeStruct(fileTime));
    return ticks / win32::kTicksPerSecond - win32::kEpochDifference;
}

}  // namespace platform
