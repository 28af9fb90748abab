// The downloader as a program, whatever presents it (its window, or the text view of a terminal):
// how it ends and what it writes as the run's log. It owns the controller and stands between it
// and the front end's view, so that every front end follows the same rules:
//   - the log: a line for every change of the status and one for every display update of the
//     figures (QuillonTextLines), unless the command line is exactly "hide";
//   - the exit status: 0 when the program ends because the package is complete and checked or
//     the server no longer has it, 1 for every other end (the user's exit, a stop, a failed run
//     where no retry is offered);
//   - a stop from outside (Ctrl+C, SIGTERM) stops a run under way, keeping its bytes, and ends
//     the program once the run has made its report; without a run the program ends at once;
//   - a front end that offers no retry (a terminal) ends after a failed or stopped run.
//
// Threads: the owner's thread calls Start, OnWorkerDone and StopFromOutside, and learns that the
// program ends from the view's Quit (or from ended() after each call); the worker reaches the
// view through this object from its own thread.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "quillon/core/downloader.h"
#include "quillon/core/text_lines.h"
#include "quillon/core/view.h"

// The program's exit statuses, and what a windowed front end returns when it could make no
// window (nothing was started then; the terminal form runs instead).
inline constexpr int kQuillonExitComplete = 0;
inline constexpr int kQuillonExitOther = 1;
inline constexpr int kQuillonNoWindow = -1;

enum class QuillonRetry { kOffered, kNotOffered };

class CQuillonProgram : private IQuillonView {
public:
    // `view` is the front end's; `log` receives the run's lines (nullptr: nowhere).
    CQuillonProgram(IQuillonView& view, std::FILE* log, QuillonRetry retry,
                    QuillonServices services = {});
    CQuillonProgram(const CQuillonProgram&) = delete;
    CQuillonProgram& operator=(const CQuillonProgram&) = delete;

    // The window opens with the program's command line and the first run starts.
    void Start(const std::string& commandLine);
    // The worker's report, on the owner's thread.
    void OnWorkerDone(int result);
    // A stop request from outside (Ctrl+C, SIGTERM).
    void StopFromOutside();

    // The program has ended (the view's Quit was called); ExitStatus then holds.
    bool ended() const { return m_ended; }
    int ExitStatus() const { return m_exitStatus; }
    CQuillonController& controller() { return m_controller; }

private:
    // IQuillonView, as the controller calls it: the log's line, then the front end's view.
    void ShowStatus(const std::string& text) override;
    void ShowTotal(const std::string& text) override;
    void ShowFigures(const QuillonFigures& figures) override;
    void ShowPercent(int percent) override;
    void ShowButtons(const QuillonButtons& buttons) override;
    void ShowRateLimit(const std::string& text) override;
    void ShowWindow(bool shown) override;
    void PostWorkerDone(int result) override;
    void Quit() override;

    IQuillonView& m_view;
    std::FILE* const m_log;
    const QuillonRetry m_retry;
    // Made by Start, before the worker that writes to it.
    std::unique_ptr<QuillonTextLines> m_lines;
    bool m_inWorkerDone = false;
    bool m_endAfterRun = false;
    bool m_ended = false;
    int m_exitStatus = 1;
    // Last, so that it is destroyed first: its destructor joins a worker that may still call
    // this object.
    CQuillonController m_controller;
};
