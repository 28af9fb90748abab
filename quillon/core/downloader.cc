#include "quillon/core/downloader.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/entry_name.h"
#include "common/files.h"
#include "common/http.h"
#include "common/ini.h"
#include "common/md5.h"
#include "common/platform/fs.h"
#include "common/text.h"
#include "quillon/core/figures.h"
#include "quillon/core/range_attempt.h"
#include "quillon/core/state_file.h"
#include "quillon/core/texts.h"

namespace {

// The longest wait after a failed round over the servers.
constexpr std::chrono::milliseconds kMaxFailedRoundWait{60000};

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
    const std::string rateLimit = ReadState(kStateLimitRate);
    m_view.ShowRateLimit(rateLimit);
    m_strSaveFile = ReadState(kStateSaveFile);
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
    // The stamp lets the next start, and the launcher, tell an untouched package (a lost stamp
    // only costs a new download).
    if (IsSafeEntryName(m_strSaveFile) && platform::Exists(m_strSaveFile)) {
        (void)WriteState(kStateDateTime, GetFileTimeText(m_strSaveFile));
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
    const std::string checkSum = ReadState(kStateCheckSum);
    m_view.ShowStatus(quillon_texts::Checking(m_strSaveFile));
    CQuillonStatusCallback callback(m_view);
    const std::string digest = MD5File(m_strSaveFile, &callback);
    // A digest that cannot be computed is empty and never matches, not even an empty CheckSum.
    if (digest.empty() || !EqualsIgnoringCase(digest, checkSum)) {
        (void)platform::RemoveFile(m_strSaveFile);  // a file that stays is checked again
        return 0;
    }
    // Verified counts only once it is recorded: the launcher knows the package by this key.
    return WriteState(kStateCompleted, "1") ? 1 : 0;
}

int CQuillonController::RunDownload() {
    m_bRunning = 1;
    SetButtons(false, quillon_texts::kStop);

    // A change in the edit counts from the next run; a state file that takes no writes keeps
    // the old limit, and the run goes by what the file holds.
    m_nLimitRate = static_cast<uint32_t>(WriteState(kStateLimitRate, m_strRateText)
                                             ? ParseIniInt(m_strRateText, 0)
                                             : ReadStateInt(kStateLimitRate));

    if (!IsSafeEntryName(m_strSaveFile)) {
        return 0;
    }
    // A package changed while no run was under way is not continued but fetched afresh.
    if (platform::Exists(m_strSaveFile)) {
        const std::string stamp = ReadState(kStateDateTime);
        if (!stamp.empty() && !IsStampCurrent(GetFileTimeText(m_strSaveFile), stamp)) {
            (void)platform::RemoveFile(m_strSaveFile);
        }
    }
    (void)WriteState(kStateDateTime, "");
    // What a run changes is no longer the verified package: were the run to end early, the
    // stamp it records at its end would vouch for a partial file beside Completed=1.
    if (ReadStateInt(kStateCompleted) == 1) {
        (void)WriteState(kStateCompleted, "0");
    }

    const std::string address = ReadState(kStateAddress);
    std::vector<std::string> servers;
    SortServersByEcho(address, servers, m_services.echo);
    if (servers.empty()) {
        return 0;
    }
    const size_t slash = address.find('/');
    const std::string path = slash == std::string::npos ? std::string() : address.substr(slash);
    m_strServerName = address.substr(0, slash);  // what every attempt shows while it connects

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
        if (RangeAttempt(*this, m_strUrl).Run(before) == 1) {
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
