/*
 * Carries the session's progress to the window's controls: each call sends one message to the
 * control chosen by StatusLine or ProgressBar, and PostSessionFinished posts the result to the
 * window instead.
 */
#include "kestrel/win32/win32_session_view.h"

void Win32SessionView::SetLine(StatusLine line, const std::string& text) {
    const std::wstring wide = win32ui::Wide(text);
    SendMessageW(line == StatusLine::First ? m_controls.line1 : m_controls.line2, WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>(wide.c_str()));
}

// E.g. a maximum of 70000 becomes 70000 & 0xFFFF = 4464.
void Win32SessionView::SetRange(ProgressBar bar, unsigned maximum) {
    // A bar keeps its limits in 16 bits.
    SendMessageW(Bar(bar), PBM_SETRANGE, 0, MAKELPARAM(0, maximum & 0xFFFF));
}

void Win32SessionView::SetPosition(ProgressBar bar, unsigned position) {
    SendMessageW(Bar(bar), PBM_SETPOS, position, 0);
}

void Win32SessionView::SetStep(ProgressBar bar, unsigned step) {
    SendMessageW(Bar(bar), PBM_SETSTEP, step, 0);
}

void Win32SessionView::StepIt(ProgressBar bar) { SendMessageW(Bar(bar), PBM_STEPIT, 0, 0); }

void Win32SessionView::SetHomePageChecked(bool checked) {
    // wParam 1 checks the box and 0 clears it.
    SendMessageW(m_controls.homePage, CCheckBox::WM_SET_CHECK, checked ? 1 : 0, 0);
}

void Win32SessionView::PostSessionFinished(HWND window, int code) {
    PostMessageW(window, WM_UPDATE_FINISHED, 0, code);
}
