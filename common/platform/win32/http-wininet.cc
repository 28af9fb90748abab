// HTTP through the system's own client, so that its certificate settings apply. The blocking
// reads run on a helper thread; the caller's thread hands the answer on and checks at least once
// a second whether to go on, and ends a transfer by closing its handles, which cuts through a
// read that waits for the network.
// clang-format off
#include <windows.h>
#include <wininet.h>
// clang-format on

#include <condition_variable>
#include <deque>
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

struct Transfer {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> headerLines;
    bool headersIn = false;
    std::deque<std::vector<char>> blocks;
    bool finished = false;
    bool ok = false;
    bool abandoned = false;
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

void Read(HINTERNET session, const HttpRequest& request, Transfer& transfer) {
    std::string headers;
    for (const std::string& line : request.headerLines) {
        headers += line + "\r\n";
    }
    const std::wstring wideHeaders = win32::Wide(headers);
    HINTERNET url = InternetOpenUrlW(session, win32::Wide(request.url).c_str(),
                                     wideHeaders.empty() ? nullptr : wideHeaders.c_str(),
                                     static_cast<DWORD>(wideHeaders.size()), kRequestFlags, 0);
    bool ok = false;
    if (url != nullptr) {
        {
            std::lock_guard<std::mutex> lock(transfer.mutex);
            transfer.headerLines = RawHeaderLines(url);
            transfer.headersIn = true;
        }
        transfer.changed.notify_all();
        for (;;) {
            std::vector<char> block(kBlockSize);
            DWORD got = 0;
            if (InternetReadFile(url, block.data(), kBlockSize, &got) == 0) {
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
        InternetCloseHandle(url);
    }
    std::lock_guard<std::mutex> lock(transfer.mutex);
    transfer.finished = true;
    transfer.ok = ok;
    transfer.changed.notify_all();
}

}  // namespace

bool PerformHttpRequest(const HttpRequest& request, IHttpReceiver& receiver) {
    HINTERNET session = InternetOpenW(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    if (session == nullptr) {
        return false;
    }
    DWORD timeout = static_cast<DWORD>(request.stallSeconds) * 1000;
    for (const DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT,
                               INTERNET_OPTION_SEND_TIMEOUT}) {
        (void)InternetSetOptionW(session, option, &timeout, sizeof timeout);
    }
    Transfer transfer;
    std::thread reader;
    try {
        reader = std::thread([&] { Read(session, request, transfer); });
    } catch (const std::system_error&) {
        InternetCloseHandle(session);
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
    lock.unlock();
    // Closing the session ends whatever the reader still waits for.
    InternetCloseHandle(session);
    reader.join();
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
