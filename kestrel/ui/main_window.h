// The launcher's working window, laid over the skin window: the news page, the five buttons, the
// status lines, both progress bars and the home-page check box. It starts a session as soon as it
// opens and offers stop, retry, options, the support page, play and exit as the launcher's state
// allows. Only its controls take the mouse; the rest of the picture belongs to the skin, which
// paints the labels and moves when dragged.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "kestrel/session/launcher.h"
#include "kestrel/ui/background_wnd.h"
#include "kestrel/ui/controls.h"
#include "kestrel/ui/status_area.h"

class CNewsView;
class QtSessionView;

class CKestrelDlg : public QWidget, public ILauncherHost {
    Q_OBJECT

public:
    CKestrelDlg(CBackgroundWnd* skin, LauncherOptions options);
    ~CKestrelDlg() override;

    // Places the controls, loads the news page and starts the first session.
    void OnInitDialog();
    // Stops a running session for good (LauncherController::Shutdown), so the window can go
    // away without waiting on a worker that waits on the window.
    void Shutdown();

    // ILauncherHost: called by the controller.
    ISessionView& View() override;
    void PostSessionFinished(int code) override;
    void ServeEvents() override;
    void Quit() override;
    void ButtonsChanged() override;
    void ShowError(const std::string& text) override;

    // The actions behind the buttons and the skin's menu.
    void OnOptions();
    void OnReportProblem();
    void OnAbout();

    LauncherController& Controller() { return *m_controller; }
    bool SessionRunning() const { return m_controller != nullptr && m_controller->Busy(); }
    CImageButton* RetryButton() const { return m_retry; }
    CImageButton* PlayButton() const { return m_play; }
    CImageButton* OptionsButton() const { return m_options; }
    CImageButton* StopExitButton() const { return m_stopExit; }
    CImageButton* ReportButton() const { return m_report; }
    CNewsView* NewsView() const { return m_news; }
    const StatusArea& Status() const { return m_status; }
    bool Quitting() const { return m_quitting; }

Q_SIGNALS:
    // The launcher is done; repeated every second until the event loop has ended.
    void QuitRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateWindowRegion();
    void ShowSkinMenu(const QPoint& at);

    CBackgroundWnd* m_skin;
    CNewsView* m_news = nullptr;
    CImageButton* m_retry = nullptr;
    CImageButton* m_play = nullptr;
    CImageButton* m_options = nullptr;
    CImageButton* m_stopExit = nullptr;
    CImageButton* m_report = nullptr;
    StatusArea m_status{};
    QtSessionView* m_view = nullptr;
    std::unique_ptr<LauncherController> m_controller;
    LauncherOptions m_launcherOptions;
    QTimer m_exitTimer;
    bool m_quitting = false;
};
