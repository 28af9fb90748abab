// The downloader's window on Windows: the status line, the bar, the figures, the rate limit, retry
// and exit/stop, and the notification-area icon it hides to. It presents CQuillonProgram
// (quillon/core) and holds no download logic; the Qt window of quillon/ui is its sibling.
//
// A dialog from a template laid out in dialog units (244 by 99), run modeless under the program's
// own message loop, which passes every message through PreTranslate first so that the keys work as
// in any dialog: Tab moves between the controls, Enter does nothing and Escape hides the window.
#pragma once

#include "ui/win32/dialog.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "quillon/core/program.h"
#include "quillon/core/view.h"
#include "quillon/win32/tray.h"

// The worker's report: lParam carries the result.
inline constexpr UINT kWorkerDoneMessage = WM_USER + 2;

class CQuillonDlg : public win32ui::Dialog, public IQuillonView {
public:
    // `commandLine` is the program's ("hide" starts in the tray); `log`, when given, receives the
    // run's log (see CQuillonProgram).
    CQuillonDlg(HICON icon, std::string commandLine, std::FILE* log = nullptr,
                QuillonServices services = {});
    ~CQuillonDlg() override;

    // Makes the window, which starts the first run at once: shown, or only the tray icon for
    // "hide". False when the system refuses to make it.
    bool Create();
    // The program ends: a run under way is stopped (its bytes stay), the tray icon goes.
    void Shutdown();
    // A stop request from outside, from any thread: stops a run and then ends, as a terminal
    // does; without a run, ends at once.
    void StopAndEnd();
    // Takes a message of the thread's queue as a dialog does (Tab, Enter, Escape) before it is
    // dispatched; true when it was handled here.
    bool PreTranslate(MSG& msg) { return IsDialogMessageW(hwnd(), &msg) != FALSE; }

    // The program has ended, with the exit status of CQuillonProgram. The window stays until the
    // object goes.
    bool ended() const { return m_program->ended(); }
    int ExitCode() const { return m_program->ExitStatus(); }
    bool trayIconShown() const { return m_tray && m_tray->shown(); }
    const CTrayIcon* tray() const { return m_tray.get(); }
    CQuillonController& controller() { return m_program->controller(); }

    // IQuillonView: from any thread; each returns once the window has applied it.
    void ShowStatus(const std::string& text) override;
    void ShowTotal(const std::string& text) override;
    void ShowFigures(const QuillonFigures& figures) override;
    void ShowPercent(int percent) override;
    void ShowButtons(const QuillonButtons& buttons) override;
    void ShowRateLimit(const std::string& text) override;
    void ShowWindow(bool shown) override;
    void PostWorkerDone(int result) override;
    void Quit() override;

protected:
    win32ui::DialogTemplate Template() const override;
    bool OnInitDialog() override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    void HideToTray();
    void RestoreFromTray();
    void SetPercent(int percent);
    void SetText(int id, const std::string& text);
    // Runs `apply` on the window's thread and returns once it has run.
    void OnWindowThread(const std::function<void()>& apply);
    bool OnCommand(int id, int code);
    void PaintIcon();

    HICON m_icon;
    const std::string m_commandLine;
    std::unique_ptr<CQuillonProgram> m_program;
    std::unique_ptr<CTrayIcon> m_tray;
    bool m_shuttingDown = false;
};
