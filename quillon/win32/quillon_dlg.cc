#include "quillon/win32/quillon_dlg.h"

#include <algorithm>

#include "quillon/core/texts.h"

namespace {

using win32ui::Wide;

// A call for the window's thread: lParam points at the function, which runs before SendMessage
// returns to the caller.
constexpr UINT kRunMessage = WM_APP + 1;
// A stop request from outside (posted from any thread).
constexpr UINT kStopMessage = WM_APP + 2;

// The captions and the unit have no id of their own.
constexpr int kNoId = -1;

// The window's face: the system's dialog face where it has every Vietnamese letter (as on
// Windows), else DejaVu Sans, the face of the Qt window, whose proportions the labels were given
// room for (a condensed face's dialog units shrink faster than its Vietnamese words).
const std::wstring& QuillonFace() {
    static const std::wstring face = [] {
        for (const wchar_t* candidate : {L"MS Shell Dlg 2", L"Tahoma", L"DejaVu Sans"}) {
            if (win32ui::FaceCoversVietnamese(candidate)) {
                return std::wstring(candidate);
            }
        }
        return win32ui::DialogFace();
    }();
    return face;
}

// A caption that the face draws wider than its place takes the free room up to the next control
// on its right (or the window's edge), so that no letter is cut: the places were made for the
// system's face, and a stand-in face may run a few pixels longer.
void FitCaptions(HWND dialog) {
    const HDC dc = GetDC(dialog);
    const HGDIOBJ previous =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
    RECT client{};
    GetClientRect(dialog, &client);
    for (HWND caption = GetWindow(dialog, GW_CHILD); caption != nullptr;
         caption = GetWindow(caption, GW_HWNDNEXT)) {
        if (GetDlgCtrlID(caption) != kNoId) {
            continue;
        }
        const std::wstring text = win32ui::WindowText(caption);
        RECT needed{};
        DrawTextW(dc, text.c_str(), -1, &needed, DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS);
        const RECT place = win32ui::ChildRect(caption, dialog);
        if (needed.right <= place.right - place.left) {
            continue;
        }
        LONG limit = client.right;
        for (HWND other = GetWindow(dialog, GW_CHILD); other != nullptr;
             other = GetWindow(other, GW_HWNDNEXT)) {
            const RECT next = win32ui::ChildRect(other, dialog);
            if (other != caption && next.left >= place.right && next.top < place.bottom &&
                next.bottom > place.top) {
                limit = std::min(limit, next.left);
            }
        }
        const LONG width = std::min(needed.right, limit - place.left);
        SetWindowPos(caption, nullptr, 0, 0, width, place.bottom - place.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    SelectObject(dc, previous);
    ReleaseDC(dialog, dc);
}

}  // namespace

CQuillonDlg::CQuillonDlg(HICON icon, std::string commandLine, std::FILE* log,
                         QuillonServices services)
    : m_icon(icon),
      m_commandLine(std::move(commandLine)),
      m_program(std::make_unique<CQuillonProgram>(*this, log, QuillonRetry::kOffered,
                                                  std::move(services))) {}

CQuillonDlg::~CQuillonDlg() {
    Shutdown();
    m_tray.reset();
    End(0);
}

win32ui::DialogTemplate CQuillonDlg::Template() const {
    // A popup with caption, system menu and minimise box; as an owner-less window it has its
    // button on the task bar.
    win32ui::DialogTemplate dialog(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_CENTER,
                                   244, 99, Wide(quillon_texts::kCaption), QuillonFace());
    const auto label = [&](const char* text, int x, int y, int w, int h, int id = kNoId) {
        dialog.Add(id, L"STATIC", Wide(text), SS_LEFTNOWORDWRAP | SS_NOPREFIX, x, y, w, h);
    };
    label(quillon_texts::kUnknown, 7, 4, 208, 8, kIdStatus);
    dialog.Add(kIdProgress, PROGRESS_CLASSW, L"", 0, 6, 18, 231, 9);
    label(quillon_texts::kDownloadedCaption, 6, 32, 60, 8);
    label(quillon_texts::kUnknown, 72, 32, 46, 8, kIdDownloaded);
    label(quillon_texts::kPercentCaption, 128, 32, 60, 8);
    label("0 %", 192, 32, 43, 8, kIdPercent);
    label(quillon_texts::kTotalCaption, 6, 44, 58, 8);
    label(quillon_texts::kUnknown, 72, 44, 46, 8, kIdTotal);
    label(quillon_texts::kSpeedCaption, 128, 44, 60, 8);
    label(quillon_texts::kUnknown, 192, 45, 43, 8, kIdSpeed);
    label(quillon_texts::kRemainingCaption, 6, 56, 64, 8);
    label(quillon_texts::kUnknown, 72, 56, 46, 8, kIdRemaining);
    label(quillon_texts::kRateCaption, 128, 56, 62, 20);
    dialog.Add(kIdRate, L"EDIT", L"", WS_TABSTOP | WS_BORDER | ES_NUMBER | ES_AUTOHSCROLL, 192, 58,
               25, 12);
    label(quillon_texts::kRateUnit, 221, 60, 15, 8);
    dialog.Add(kIdRetry, L"BUTTON", Wide(quillon_texts::kRetry), WS_TABSTOP | BS_PUSHBUTTON, 148,
               78, 43, 16);
    dialog.Add(kIdExit, L"BUTTON", Wide(quillon_texts::kExit), WS_TABSTOP | BS_PUSHBUTTON, 195, 78,
               43, 16);
    label(quillon_texts::kCredit, 6, 86, 137, 8);
    return dialog;
}

bool CQuillonDlg::Create() { return Dialog::Create(nullptr); }

bool CQuillonDlg::OnInitDialog() {
    SendMessageW(hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
    SendMessageW(hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));
    m_tray = std::make_unique<CTrayIcon>(hwnd(), m_icon);
    SendMessageW(Item(kIdProgress), PBM_SETRANGE32, 0, 100);
    SendMessageW(Item(kIdProgress), PBM_SETPOS, 0, 0);
    SendMessageW(Item(kIdRate), EM_SETLIMITTEXT, 4, 0);
    FitCaptions(hwnd());
    // The rate limit, the target and the first run; "hide" keeps the window in the tray.
    m_program->Start(m_commandLine);
    if (controller().shown()) {
        ::ShowWindow(hwnd(), SW_SHOWNORMAL);
    }
    return true;
}

void CQuillonDlg::Shutdown() {
    if (m_shuttingDown) {
        return;
    }
    m_shuttingDown = true;
    // The worker's calls wait for this thread: keep answering them until it has ended.
    controller().Shutdown([] { (void)win32ui::PumpMessages(10); });
    if (m_tray) {
        (void)m_tray->Remove();
    }
}

void CQuillonDlg::StopAndEnd() {
    if (hwnd() != nullptr) {
        PostMessageW(hwnd(), kStopMessage, 0, 0);
    }
}

void CQuillonDlg::HideToTray() {
    ::ShowWindow(hwnd(), SW_HIDE);
    (void)m_tray->Add();
}

void CQuillonDlg::RestoreFromTray() {
    controller().SetShown(true);
    ::ShowWindow(hwnd(), IsIconic(hwnd()) ? SW_RESTORE : SW_SHOWNORMAL);
    SetForegroundWindow(hwnd());
    (void)m_tray->Remove();
}

void CQuillonDlg::OnWindowThread(const std::function<void()>& apply) {
    // A sent message runs on the window's thread and returns once it has been handled; from
    // that thread itself the handler is simply called.
    SendMessageW(hwnd(), kRunMessage, 0, reinterpret_cast<LPARAM>(&apply));
}

void CQuillonDlg::SetText(int id, const std::string& text) {
    SetWindowTextW(Item(id), Wide(text).c_str());
}

void CQuillonDlg::SetPercent(int percent) {
    SendMessageW(Item(kIdProgress), PBM_SETPOS, static_cast<WPARAM>(percent), 0);
    SetText(kIdPercent, quillon_texts::Percent(percent));
}

void CQuillonDlg::ShowStatus(const std::string& text) {
    OnWindowThread([&] { SetText(kIdStatus, text); });
}

void CQuillonDlg::ShowTotal(const std::string& text) {
    OnWindowThread([&] { SetText(kIdTotal, text); });
}

void CQuillonDlg::ShowFigures(const QuillonFigures& figures) {
    OnWindowThread([&] {
        SetText(kIdDownloaded, figures.downloaded);
        SetPercent(figures.percent);
        if (figures.speed) {
            SetText(kIdSpeed, *figures.speed);
        }
        if (figures.remaining) {
            SetText(kIdRemaining, *figures.remaining);
        }
    });
}

void CQuillonDlg::ShowPercent(int percent) {
    OnWindowThread([&] { SetPercent(percent); });
}

void CQuillonDlg::ShowButtons(const QuillonButtons& buttons) {
    OnWindowThread([&] {
        EnableWindow(Item(kIdRetry), buttons.retryEnabled ? TRUE : FALSE);
        SetText(kIdExit, buttons.exitText);
    });
}

void CQuillonDlg::ShowRateLimit(const std::string& text) {
    OnWindowThread([&] { SetText(kIdRate, text); });
}

void CQuillonDlg::ShowWindow(bool shown) {
    OnWindowThread([&] {
        if (shown) {
            RestoreFromTray();
        } else {
            HideToTray();
        }
    });
}

void CQuillonDlg::PostWorkerDone(int result) {
    PostMessageW(hwnd(), kWorkerDoneMessage, 0, static_cast<LPARAM>(result));
}

void CQuillonDlg::Quit() {
    (void)m_tray->Remove();
    PostQuitMessage(ExitCode());
}

bool CQuillonDlg::OnCommand(int id, int code) {
    switch (id) {
        case kIdExit:
            if (code == BN_CLICKED) {
                controller().OnStopOrExit();
            }
            return true;
        case kIdRetry:
            if (code == BN_CLICKED) {
                controller().StartWorker(win32ui::Narrow(win32ui::WindowText(Item(kIdRate))));
            }
            return true;
        case IDCANCEL:  // Escape, and the system's close
            HideToTray();
            return true;
        case IDOK:  // Enter does nothing
            return true;
        default:
            return false;
    }
}

void CQuillonDlg::PaintIcon() {
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(hwnd(), &paint);
    SendMessageW(hwnd(), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client{};
    GetClientRect(hwnd(), &client);
    const int x = (client.right - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, m_icon);
    EndPaint(hwnd(), &paint);
}

bool CQuillonDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    result = 0;
    switch (message) {
        case kRunMessage:
            (*reinterpret_cast<const std::function<void()>*>(lParam))();
            return true;
        case kStopMessage:
            m_program->StopFromOutside();
            return true;
        case kWorkerDoneMessage:
            if (!m_shuttingDown) {  // else Shutdown collects the worker
                m_program->OnWorkerDone(static_cast<int>(lParam));
            }
            return true;
        case kTrayMessage:
            if (lParam == WM_LBUTTONDOWN) {
                RestoreFromTray();
            }
            result = 1;
            return true;
        case WM_COMMAND:
            return OnCommand(LOWORD(wParam), HIWORD(wParam));
        case WM_SYSCOMMAND:
            // The close box, Alt+F4 and the minimise box hide the window to the tray.
            if (wParam == SC_CLOSE || wParam == SC_MINIMIZE) {
                HideToTray();
                return true;
            }
            return false;
        case WM_WINDOWPOSCHANGING: {
            // Started with "hide", nothing shows the window until the user restores it.
            auto* position = reinterpret_cast<WINDOWPOS*>(lParam);
            if (!controller().shown() && (position->flags & SWP_SHOWWINDOW) != 0) {
                position->flags &= ~static_cast<UINT>(SWP_SHOWWINDOW);
                (void)m_tray->Add();
            }
            return false;
        }
        case WM_PAINT:
            // Minimised (where the system still draws the window), the icon stands for it.
            if (IsIconic(hwnd())) {
                PaintIcon();
                return true;
            }
            return false;
        case WM_QUERYDRAGICON:
            result = reinterpret_cast<LRESULT>(m_icon);
            return true;
        default:
            return Dialog::OnMessage(message, wParam, lParam, result);
    }
}
