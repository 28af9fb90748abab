// HTTP through the system's own client, so that its certificate settings apply. The blocking
// reads run on a helper thread; the caller's thread hands the answer on and checks at least once
// a second whether to go on, and leaves a read that still waits for the network to end by itself.
// clang-format off
#include <windows.h>
#include <wininet.h>
// clang-format on

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "common/platform/http_client.h"
#include "common/platform/win32/wide.h"

namespace platform {

namespace {

constexpr DWORD kBlockSize = 64 * 1024;
constexpr size_t kQueuedBlocks = 16;  // what the reader may get ahead of the receiver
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
        if (url != nullptr) {
            InternetCloseHandle(url);
        }
        if (connection != nullptr) {
            InternetCloseHandle(connection);
        }
        InternetCloseHandle(session);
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
