// The downloader's window: the status line, the bar, the figures, the rate limit, retry and
// exit/stop, and the notification-area icon it hides to. It presents the controller of
// quillon/core and holds no download logic.
#pragma once

#include <QDialog>
#include <QIcon>
#include <cstdio>
#include <memory>
#include <string>

#include "quillon/core/program.h"
#include "quillon/core/view.h"
#include "quillon/ui/tray.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class CQuillonDlg : public QDialog, public IQuillonView {
    Q_OBJECT

public:
    // `log`, when given, receives the run's log (see CQuillonProgram).
    CQuillonDlg(const QIcon& icon, IQuillonTray& tray, std::FILE* log = nullptr,
                QuillonServices services = {});
    ~CQuillonDlg() override;

    // Starts the first run; the window shows unless the command line is "hide".
    void OnInitDialog(const std::string& commandLine);
    // The program ends: a run under way is stopped (its bytes stay), the tray icon goes.
    void Shutdown();
    // A stop request from outside (Ctrl+C, SIGTERM): stops a run and then ends, as a terminal
    // does; without a run, ends at once.
    void StopAndEnd();

    // The program's exit status (see CQuillonProgram).
    int ExitCode() const { return m_program->ExitStatus(); }
    bool trayIconShown() const { return m_bTrayIcon; }
    CQuillonController& controller() { return m_program->controller(); }
    // The control with this id (see QuillonControl), for tests.
    QWidget* Item(int id) const;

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

Q_SIGNALS:
    // The program is done: leave the event loop.
    void QuitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void CreateControls();
    void HideToTray();
    void RestoreFromTray();
    void SetPercent(int percent);

    IQuillonTray& m_tray;
    std::unique_ptr<CQuillonProgram> m_program;
    bool m_bTrayIcon = false;
    bool m_noTraySaid = false;
    bool m_shuttingDown = false;
    bool m_quitting = false;

    QLabel* m_status = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_downloaded = nullptr;
    QLabel* m_percent = nullptr;
    QLabel* m_total = nullptr;
    QLabel* m_speed = nullptr;
    QLabel* m_remaining = nullptr;
    QLineEdit* m_rate = nullptr;
    QPushButton* m_retry = nullptr;
    QPushButton* m_exit = nullptr;
};
