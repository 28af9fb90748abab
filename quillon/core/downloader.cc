#include "quillon/core/downloader.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>
#include <vector>

#include "common/disk_reserve.h"
#include "common/entry_name.h"
#include "common/files.h"
#include "common/format.h"
#include "common/http.h"
#include "common/ini.h"
#include "common/md5.h"
#include "common/platform/fs.h"
#include "common/text.h"
#include "quillon/core/figures.h"
#include "quillon/core/state_file.h"
#include "quillon/core/texts.h"

namespace {

constexpr uint64_t kShowIntervalMs = 1000;
// The longest wait after a failed round over the servers.
constexpr std::chrono::milliseconds kMaxFailedRoundWait{60000};

// Label 1005: the byte-size text of the rate and "/s".
std::string SpeedText(uint64_t bytesPerSecond) { return FormatByteSize(bytesPerSecond) + "/s"; }

}  // namespace

bool IsHideCommandLine(const std::string& commandLine) { return commandLine == "hide"; }

CQuillonController::CQuillonController(IQuillonView& view, QuillonServices services)
    : m_view(view), m_services(std::move(services)) {}

CQuillonController::~CQuillonController() {
    if (m_thread.joinable()) {
        RequestStop();
        m_thread.join();
    }
}

void CQuillonController::RequestStop() {
    m_bStopRequested = 1;
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stopSignalled = true;
    }
    m_stopChanged.notify_all();
}

void CQuillonController::Shutdown(const std::function<void()>& serveEvents) {
    if (!m_thread.joinable()) {
        return;
    }
    RequestStop();
    while (m_bWorkerFinished == 0) {
        serveEvents();
    }
    m_thread.join();
}

void CQuillonController::OnInitDialog(const std::string& commandLine) {
    m_bShown = IsHideCommandLine(commandLine) ? 0 : 1;
    if (m_bShown == 0) {
        m_view.ShowWindow(false);
    }
    const std::string rateLimit = ReadState("LimitRate");
    m_view.ShowRateLimit(rateLimit);
    m_strSaveFile = ReadState("SaveFile");
    StartWorker(rateLimit);
}

void CQuillonController::StartWorker(const std::string& rateLimitText) {
    if (m_thread.joinable()) {
        return;  // the last run has not been collected yet
    }
    m_strRateText = rateLimitText;
    m_bWorkerFinished = 0;
    m_bRunning = 0;
    m_bStopRequested = 0;
    m_bNotFound = 0;
    m_bWriteRefused = 0;
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stopSignalled = false;
    }
    m_thread = std::thread([this] { (void)DownloadThreadProc(); });
}

void CQuillonController::OnStopOrExit() {
    if (m_bRunning == 0) {
        m_view.Quit();
        return;
    }
    RequestStop();
}

void CQuillonController::OnWorkerDone(int result) {
    if (m_thread.joinable()) {
        m_thread.join();
    }
    // The stamp lets the next start, and the launcher, tell an untouched package.
    if (IsSafeEntryName(m_strSaveFile) && platform::Exists(m_strSaveFile)) {
        (void)WriteState("DateTime", GetFileTimeText(m_strSaveFile));  // a lost stamp only
                                                                       // costs a new download
    }
    if (result == 1 || m_bNotFound != 0) {
        m_view.Quit();
        return;
    }
    m_bShown = 1;
    m_view.ShowWindow(true);
    m_view.ShowStatus(quillon_texts::Failed(m_strSaveFile));
    m_bRunning = 0;
    SetButtons(true, quillon_texts::kExit);
}

QuillonButtons CQuillonController::buttons() const {
    std::lock_guard<std::mutex> lock(m_buttonsMutex);
    return m_buttons;
}

void CQuillonController::SetButtons(bool retryEnabled, const std::string& exitText) {
    QuillonButtons buttons;
    {
        std::lock_guard<std::mutex> lock(m_buttonsMutex);
        m_buttons.retryEnabled = retryEnabled;
        m_buttons.exitText = exitText;
        buttons = m_buttons;
    }
    m_view.ShowButtons(buttons);
}

uint64_t CQuillonController::Now() const {
    if (m_services.tickCount) {
        return m_services.tickCount();
    }
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

double CQuillonController::NowPrecise() const {
    if (m_services.tickCount) {
        return static_cast<double>(m_services.tickCount());
    }
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool CQuillonController::WaitStopEvent(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_stopMutex);
    const bool signalled = m_stopChanged.wait_for(lock, timeout, [&] { return m_stopSignalled; });
    m_stopSignalled = false;
    return signalled;
}

void CQuillonController::Pause(uint64_t milliseconds) {
    if (milliseconds == 0) {
        return;
    }
    std::unique_lock<std::mutex> lock(m_stopMutex);
    (void)m_stopChanged.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                 [&] { return m_bStopRequested.load() != 0; });
}

int CQuillonController::DownloadThreadProc() {
    // The stop button ends a request under way within a second, not only between blocks.
    const TransferStopScope stopScope(m_bStopRequested);
    int ok = RunDownload();
    if (ok == 1) {
        // The completion notice to the server that served the package; its answer does not
        // matter.
        (void)HitUrl(m_strUrl + "?", std::string());
        ok = VerifyPackage();
    }
    m_view.PostWorkerDone(ok);
    m_bWorkerFinished = 1;
    return ok;
}

int CQuillonController::VerifyPackage() {
    const std::string checkSum = ReadState("CheckSum");
    m_view.ShowStatus(quillon_texts::Checking(m_strSaveFile));
    CQuillonStatusCallback callback(m_view);
    const std::string digest = MD5File(m_strSaveFile, &callback);
    // A digest that cannot be computed is empty and never matches, not even an empty CheckSum.
    if (digest.empty() || !EqualsIgnoringCase(digest, checkSum)) {
        (void)platform::RemoveFile(m_strSaveFile);  // a file that stays is checked again
        return 0;
    }
    // Verified counts only once it is recorded: the launcher knows the package by this key.
    return WriteState("Completed", "1") ? 1 : 0;
}

int CQuillonController::RunDownload() {
    m_bRunning = 1;
    SetButtons(false, quillon_texts::kStop);

    // A change in the edit counts from the next run.
    (void)WriteState("LimitRate", m_strRateText);  // unwritable: the old limit
    m_nLimitRate = static_cast<uint32_t>(ReadStateInt("LimitRate"));

    if (!IsSafeEntryName(m_strSaveFile)) {
        return 0;
    }
    // A package changed while no run was under way is not continued but fetched afresh.
    if (platform::Exists(m_strSaveFile)) {
        const std::string stamp = ReadState("DateTime");
        if (!stamp.empty() && stamp != GetFileTimeText(m_strSaveFile)) {
            (void)platform::RemoveFile(m_strSaveFile);
        }
    }
    (void)WriteState("DateTime", "");
    // What a run changes is no longer the verified package: were the run to end early, the
    // stamp it records at its end would vouch for a partial file beside Completed=1.
    if (ReadStateInt("Completed") == 1) {
        (void)WriteState("Completed", "0");
    }

    const std::string address = ReadState("Address");
    std::vector<std::string> servers;
    SortServersByEcho(address, servers, m_services.echo);
    if (servers.empty()) {
        return 0;
    }
    const size_t slash = address.find('/');
    const std::string path = slash == std::string::npos ? std::string() : address.substr(slash);

    uint16_t i = 0;
    // Every round over the servers that brings nothing waits longer than the last, so that
    // servers that fail every request are not hammered; a round that brings bytes starts again
    // from the shortest wait.
    std::chrono::milliseconds failedRoundWait = m_services.failedRoundWait;
    bool roundGotBytes = false;
    for (;;) {
        if (i >= servers.size()) {
            i = 0;
        }
        m_strUrl = "http://" + servers[i] + path;
        uint64_t before = 0;
        if (DownloadRange(before) == 1) {
            return 1;
        }
        if (m_bStopRequested != 0 || m_bNotFound != 0 || m_bWriteRefused != 0) {
            return 0;
        }
        roundGotBytes = roundGotBytes || QueryFileSize64(m_strSaveFile) > before;
        if (EchoOnce(m_strUrl, m_services.echo) != 0) {
            ++i;  // the server is there but failed: the next one
            if (i >= servers.size()) {
                if (roundGotBytes) {
                    failedRoundWait = m_services.failedRoundWait;
                } else {
                    (void)WaitStopEvent(failedRoundWait);
                    if (m_bStopRequested != 0) {
                        return 0;
                    }
                    failedRoundWait = std::min(failedRoundWait * 2, kMaxFailedRoundWait);
                }
                roundGotBytes = false;
            }
        } else {
            // The network itself seems gone: wait, then the same server again.
            (void)WaitStopEvent(m_services.retryWait);
            if (m_bStopRequested != 0) {
                return 0;
            }
        }
    }
}

int CQuillonController::DownloadRange(uint64_t& existingAtStart) {
    existingAtStart = 0;
    const uint64_t attemptStart = Now();
    uint64_t lastShow = attemptStart;

    const bool created = !platform::Exists(m_strSaveFile);
    platform::File file = platform::File::OpenWrite(m_strSaveFile);
    if (!file.IsOpen()) {
        return 0;
    }
    // A failed attempt leaves no empty package behind that it made itself (a package gone from
    // the server then leaves nothing at all).
    const auto removeIfMadeEmpty = [&] {
        uint64_t size = 0;
        if (created && file.Size(size) && size == 0) {
            (void)file.Close();
            (void)platform::RemoveFile(m_strSaveFile);
        }
    };
    uint64_t existing = 0;
    if (!file.Size(existing)) {
        return 0;
    }
    existingAtStart = existing;
    std::vector<std::string> headers;
    if (existing > 0) {
        if (!file.Seek(existing)) {
            return 0;
        }
        headers.push_back("Range: bytes=" + std::to_string(existing) + "-");
    }

    const std::string address = ReadState("Address");
    m_view.ShowStatus(quillon_texts::Connecting(address.substr(0, address.find('/'))));

    int early = 0;  // the result when the answer ends the attempt before any body
    bool transferring = false;
    bool writeFailed = false;
    uint64_t contentLength = 0;
    uint64_t received = 0;
    uint64_t receivedAtLastShow = 0;
    double transferStart = 0;
    uint64_t interval = 0;

    const auto bytesLeft = [&] { return received < contentLength ? contentLength - received : 0; };
    // The figures of the package so far; speed and time left where they can be told.
    const auto figures = [&] {
        QuillonFigures shown;
        shown.downloaded = FormatByteSize(received + existing);
        shown.percent = PercentOf(received + existing, contentLength + existing);
        return shown;
    };
    const auto showFigures = [&](uint64_t now) {
        QuillonFigures shown = figures();
        shown.speed = SpeedText(SpeedOf(received - receivedAtLastShow, interval));
        shown.remaining =
            FormatRemaining(RemainingSeconds(bytesLeft(), now - attemptStart, received));
        m_view.ShowFigures(shown);
    };

    const auto onResponse = [&](long status, bool hasLength, uint64_t length) {
        if (status == 416) {
            early = 1;  // the file already holds everything the server has
            return false;
        }
        if (status != 200 && status != 206) {
            if (status == 404) {
                m_bNotFound = 1;
            }
            return false;
        }
        if (!hasLength) {
            return false;
        }
        if (length == 0) {
            early = 1;
            return false;
        }
        if (status == 200 && existing > 0) {
            // The server ignored the range and sends the whole package: start the file afresh
            // instead of appending it behind the part already held.
            if (!file.SetLength(0) || !file.Seek(0)) {
                return false;
            }
            existing = 0;
        }
        contentLength = length;
        m_view.ShowTotal(FormatByteSize(contentLength + existing));
        m_view.ShowStatus(quillon_texts::Downloading(m_strSaveFile));
        transferStart = NowPrecise();
        transferring = true;
        return true;
    };

    const auto onBlock = [&](const char* data, size_t size) {
        // More than announced is no part of the package; a disk at its free-space reserve takes
        // no more. Either way the partial package is worthless and a new attempt would only
        // repeat it.
        if (size > contentLength - received || !WriteKeepingReserve(file, data, size)) {
            writeFailed = true;
            return false;
        }
        received += size;
        if (m_nLimitRate > 0) {
            // The average since the first block, not the block's own rate: bursts reach one
            // block, and the long-run average stays at the limit.
            Pause(RatePauseMs(received, NowPrecise() - transferStart, m_nLimitRate));
        }
        const uint64_t now = Now();
        interval = now - lastShow;
        if (interval > kShowIntervalMs) {
            showFigures(now);
            lastShow = now;
            receivedAtLastShow = received;
        }
        return m_bStopRequested == 0;
    };

    const StreamResult result = HttpGetStream(m_strUrl, headers, onResponse, onBlock);
    if (!transferring) {
        if (early == 0) {
            removeIfMadeEmpty();
        }
        return early;
    }
    if (writeFailed) {
        (void)file.Close();
        (void)platform::RemoveFile(m_strSaveFile);
        m_bWriteRefused = 1;
        return 0;
    }
    if (result == StreamResult::Broken) {
        removeIfMadeEmpty();
        return 0;
    }

    QuillonFigures last = figures();
    if (interval > 0) {
        last.speed = SpeedText(SpeedOf(received - receivedAtLastShow, interval));
    }
    if (received > 0) {
        last.remaining =
            FormatRemaining(RemainingSeconds(bytesLeft(), Now() - attemptStart, received));
    }
    m_view.ShowFigures(last);

    (void)file.Sync();  // the bytes are written; a failed flush is found by the digest
    (void)file.Close();
    return received == contentLength ? 1 : 0;
}

bool CQuillonStatusCallback::OnCheckFile(const std::string&) { return true; }

bool CQuillonStatusCallback::OnProgress(uint64_t done, uint64_t total) {
    if (total == 0) {
        m_view.ShowPercent(0);
        return true;
    }
    const int percent = PercentOf(done, total);
    if (percent != m_nLastPercent) {
        m_nLastPercent = percent;
        m_view.ShowPercent(percent);
    }
    return true;
}
