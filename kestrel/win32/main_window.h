// The launcher's working window, laid exactly over the skin window: the news page, the five
// buttons, the status lines, both progress bars and the home-page check box. It starts a session
// as soon as it opens and offers stop, retry, options, the support page, play and exit as the
// launcher's state allows. It is cut to its controls (a window region), so the rest of the
// picture belongs to the skin, which paints the labels and moves when dragged.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kestrel/session/launcher.h"
#include "kestrel/win32/background_wnd.h"
#include "kestrel/win32/controls.h"
#include "kestrel/win32/news_view.h"
#include "kestrel/win32/win32_session_view.h"
#include "ui/win32/window.h"

class CKestrelDlg : public win32ui::Window, public ILauncherHost {
public:
    // Posts the quit message; every expiry posts it again until the loop has ended.
    static constexpr UINT_PTR EXIT_TIMER_ID = 16;
    static constexpr UINT kAboutCommand = 0x0010;
    static constexpr BYTE kAlpha = 250;

    CKestrelDlg(CBackgroundWnd* skin, LauncherOptions options);
    ~CKestrelDlg() override;

    // Makes the window over the skin, places the controls, loads the news page and starts the
    // first session.
    bool Create();
    // Stops a running session for good (LauncherController::Shutdown), so the window can go
    // away without waiting on a worker that waits on the window.
    void Shutdown();

    // ILauncherHost: called by the controller.
    ISessionView& View() override { return *m_view; }
    void PostSessionFinished(int code) override;
    void ServeEvents() override;
    void Quit() override;
    void ButtonsChanged() override;
    void ShowError(const std::string& text) override;

    // The actions behind the buttons and the menus.
    void OnOptions();
    void OnReportProblem();
    void OnAbout();

    LauncherController& Controller() { return *m_controller; }
    CImageButton& RetryButton() { return m_retry; }
    CImageButton& PlayButton() { return m_play; }
    CImageButton& OptionsButton() { return m_options; }
    CImageButton& StopExitButton() { return m_stopExit; }
    CImageButton& ReportButton() { return m_report; }
    CCheckBox& HomePageBox() { return m_homePage; }
    CNewsView& NewsView() { return m_news; }
    CProgressCtrl& CurrentBar() { return m_current; }
    CProgressCtrl& OverallBar() { return m_overall; }
    bool Quitting() const { return m_quitting; }

protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void OnInitDialog();
    void OnCommand(int id);
    void UpdateWindowRegion();

    CBackgroundWnd* m_skin;
    LauncherOptions m_launcherOptions;
    CNewsView m_news;
    CImageButton m_retry;
    CImageButton m_play;
    CImageButton m_options;
    CImageButton m_stopExit;
    CImageButton m_report;
    CLabel m_line1;
    CLabel m_line2;
    CLabel m_currentCaption;
    CLabel m_overallCaption;
    CLabel m_homePageCaption;
    CCheckBox m_homePage;
    CProgressCtrl m_current;
    CProgressCtrl m_overall;
    HFONT m_font = nullptr;
    HICON m_icon = nullptr;
    HICON m_smallIcon = nullptr;
    std::unique_ptr<Win32SessionView> m_view;
    std::unique_ptr<LauncherController> m_controller;
    // Messages waiting to be shown, oldest first (ShowError returns before they are).
    std::vector<std::wstring> m_errors;
    bool m_quitting = false;
};
