// The session's view on the launcher's Win32 window. The session calls it on its worker thread;
// every call is a message sent to a control of the window, so it is carried out on the window's
// thread before it returns.
#pragma once

#include "kestrel/updater/session_view.h"
#include "kestrel/win32/controls.h"
// Posted by the worker to the main window as its last action; lParam is the session's result.
inline constexpr UINT WM_UPDATE_FINISHED = WM_USER + 1;

struct StatusControls {
    HWND line1 = nullptr;     // 1006
    HWND line2 = nullptr;     // 1005
    HWND current = nullptr;   // 1004
    HWND overall = nullptr;   // 1003
    HWND homePage = nullptr;  // 1043
};

class Win32SessionView : public ISessionView {
public:
    explicit Win32SessionView(const StatusControls& controls) : m_controls(controls) {}

    void SetLine(StatusLine line, const std::string& text) override;
    void SetRange(ProgressBar bar, unsigned maximum) override;
    void SetPosition(ProgressBar bar, unsigned position) override;
    void SetStep(ProgressBar bar, unsigned step) override;
    void StepIt(ProgressBar bar) override;
    void SetHomePageChecked(bool checked) override;

    // The worker's last action: posts the result to `window` without waiting, where it arrives
    // after every earlier call.
    static void PostSessionFinished(HWND window, int code);

private:
    HWND Bar(ProgressBar bar) const {
        return bar == ProgressBar::Overall ? m_controls.overall : m_controls.current;
    }

    StatusControls m_controls;
};
