// The downloader's logic: one worker thread that fetches the package named by the state file
// with byte-range requests, rotating over the host's servers in echo order and holding the
// average rate under the user's limit, then checks it against its digest; and the owner's side
// (start, stop, retry, the end of a run) that a window or a console program presents.
//
// Threads: the owner's thread calls OnInitDialog, StartWorker, OnStopOrExit, OnWorkerDone and
// Shutdown; the worker reaches the owner only through the view (IQuillonView), whose calls may
// wait for the owner, and ends each run with exactly one PostWorkerDone. The owner reaches the
// worker only through the stop flag and the stop event.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "common/status_receiver.h"
#include "quillon/core/echo.h"
#include "quillon/core/view.h"

// What the worker takes from the system; tests replace parts.
struct QuillonServices {
    EchoServices echo = DefaultEchoServices();
    // Milliseconds from any fixed point, as the tick count; empty: the steady clock.
    std::function<uint64_t()> tickCount;
    // How long a failed attempt on a server that no longer answers echo waits before the same
    // server is tried again; a stop ends the wait at once.
    std::chrono::milliseconds retryWait{5000};
    // The wait after the first round over the servers in which every attempt failed although the
    // servers answer echo; it doubles with every further such round, up to a minute. A stop ends
    // the wait at once.
    std::chrono::milliseconds failedRoundWait{1000};
};

// True for the command line that starts the program in the tray: exactly "hide".
bool IsHideCommandLine(const std::string& commandLine);

class CQuillonController {
public:
    explicit CQuillonController(IQuillonView& view, QuillonServices services = {});
    // Stops and joins a worker that still runs. An owner whose view makes the worker wait for
    // it calls Shutdown first.
    ~CQuillonController();
    CQuillonController(const CQuillonController&) = delete;
    CQuillonController& operator=(const CQuillonController&) = delete;

    // The window opens: hidden for the command line "hide", the rate edit gets LimitRate, the
    // target comes from SaveFile, and the first run starts with the state file's limit.
    void OnInitDialog(const std::string& commandLine);
    // Starts a run (the retry button) with the rate limit the user typed (KB/s; empty: none),
    // which the run stores as LimitRate. Nothing happens while a worker has not been joined.
    void StartWorker(const std::string& rateLimitText);
    // The exit/stop button: stops a run under way, else quits.
    void OnStopOrExit();
    // The worker's report: joins it, records the package's stamp, then quits (complete, or
    // missing on the server) or shows the failure and offers retry.
    void OnWorkerDone(int result);
    // The program ends while a run may be under way: asks the worker to stop and calls
    // `serveEvents` until it has finished, so that a view waiting for the owner's thread gets
    // its answer; then joins it. `serveEvents` handles what is pending and may wait briefly.
    void Shutdown(const std::function<void()>& serveEvents);

    bool shown() const { return m_bShown.load() != 0; }
    // The user brought the window back from the tray.
    void SetShown(bool shown) { m_bShown = shown ? 1 : 0; }
    bool running() const { return m_bRunning.load() != 0; }
    bool notFound() const { return m_bNotFound.load() != 0; }
    QuillonButtons buttons() const;
    const std::string& saveFile() const { return m_strSaveFile; }

private:
    // The worker's three levels: the thread (rotation, completion notice, check, report), the
    // rotation over servers, one attempt against one server. 1 for success, else 0.
    int DownloadThreadProc();
    int RunDownload();
    // One attempt against one server (range_attempt.cc).
    class RangeAttempt;
    int VerifyPackage();

    void SetButtons(bool retryEnabled, const std::string& exitText);
    void RequestStop();
    uint64_t Now() const;
    // The same clock with the fraction of a millisecond, for the rate limiter: a package that
    // arrives within one tick is held to the limit too.
    double NowPrecise() const;
    // Waits on the stop event (auto-reset) for at most `timeout`; true when it was signalled.
    bool WaitStopEvent(std::chrono::milliseconds timeout);
    // The rate limiter's pause; a stop request ends it early.
    void Pause(uint64_t milliseconds);

    IQuillonView& m_view;
    QuillonServices m_services;

    std::string m_strUrl;         // the current attempt's URL (worker only)
    std::string m_strSaveFile;    // the target, from SaveFile
    std::string m_strRateText;    // the limit the run was started with (worker only)
    std::string m_strServerName;  // host[:port] of the state file's Address (worker only)
    uint32_t m_nLimitRate = 0;    // bytes per millisecond; 0: no limit (worker only)
    std::atomic<int> m_bRunning{0};
    std::atomic<int> m_bStopRequested{0};
    std::atomic<int> m_bNotFound{0};
    // A write was refused (the disk reached its reserve, or the server sent more than it
    // announced): the run ends, as retrying would do the same.
    std::atomic<int> m_bWriteRefused{0};
    std::atomic<int> m_bShown{1};
    // The worker has made its report and touches nothing more.
    std::atomic<int> m_bWorkerFinished{0};
    std::thread m_thread;

    std::mutex m_stopMutex;
    std::condition_variable m_stopChanged;
    bool m_stopSignalled = false;  // the stop event

    mutable std::mutex m_buttonsMutex;
    QuillonButtons m_buttons;
};

// The digest's observer during the package check: the percentage on the progress bar and its
// label, updated only when the whole percent changes.
class CQuillonStatusCallback : public IStatusCallback {
public:
    explicit CQuillonStatusCallback(IQuillonView& view) : m_view(view) {}
    bool OnCheckFile(const std::string& name) override;
    bool OnProgress(uint64_t done, uint64_t total) override;

private:
    IQuillonView& m_view;
    int m_nLastPercent = 0;
};
