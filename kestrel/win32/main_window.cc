/*
 * Builds the launcher's main window as a layered pop-up the size of the skin window and over it,
 * creates every control at the place the skin gives its id, and hands the status controls to a
 * Win32SessionView before making the LauncherController that runs sessions. The controller calls
 * back through the ILauncherHost methods to change buttons, queue errors, serve events and quit.
 * Window messages pass first to control reflection, then to the cases here: button clicks go to
 * the controller or the dialogs, queued errors are shown from a posted message, and the exit timer
 * repeats the quit message. Shutdown must stop the controller before the window is destroyed.
 */
#include "kestrel/win32/main_window.h"

#include "common/deployment.h"
#include "kestrel/skin_ids.h"
#include "kestrel/texts.h"
#include "kestrel/win32/about_dialog.h"
#include "kestrel/win32/option_dialog.h"
#include "kestrel/win32/url_opener.h"
#include "ui/win32/dialog_units.h"

namespace {

// Registered by Create with the system button-face brush as the class background.
constexpr const wchar_t* kClassName = L"KestrelDialog";
// Posted by ShowError: the message box comes from the main loop, not from inside the caller.
constexpr UINT kShowErrors = WM_APP + 2;
// With 1000 ms, a message loop still running one second after Quit receives another WM_QUIT, and
// again every second after that.
constexpr UINT kExitTimerMs = 1000;
// Both progress bars get this bar colour and this background.
constexpr COLORREF kBarColour = RGB(128, 0, 0);
constexpr COLORREF kBarBackground = RGB(253, 233, 205);

// Turns UTF-8 text into the wide form the W-suffixed Win32 calls take.
std::wstring Text(const char* utf8) { return win32ui::Wide(utf8); }

// Turns a skin place given as origin and size into a RECT whose right and bottom edges lie just
// past the control: x 10, y 20, width 100, height 30 give {10, 20, 110, 50}.
RECT ControlRect(int id) {
    const skin::Place place = skin::ControlPlace(id);
    return RECT{place.x, place.y, place.x + place.width, place.y + place.height};
}

}  // namespace

CKestrelDlg::CKestrelDlg(CBackgroundWnd* skin, LauncherOptions options)
    : m_skin(skin), m_launcherOptions(std::move(options)) {}

// Shutdown comes first so no session work is left waiting on a window that is going away; the font
// and icons are freed only after Destroy, because the window and its controls use them until then.
CKestrelDlg::~CKestrelDlg() {
    Shutdown();
    Destroy();
    if (m_font != nullptr) {
        DeleteObject(m_font);
    }
    for (HICON icon : {m_icon, m_smallIcon}) {
        if (icon != nullptr) {
            DestroyIcon(icon);
        }
    }
}

// The font is made before the window because OnInitDialog gives it to the labels. When window
// creation fails, false is returned and OnInitDialog never runs, which leaves m_controller null.
bool CKestrelDlg::Create() {
    RegisterWindowClass(kClassName, 0, GetSysColorBrush(COLOR_BTNFACE));
    m_font = win32ui::CreateDialogFont(8);
    RECT skinPlace{};
    GetWindowRect(m_skin->hwnd(), &skinPlace);
    // An owned pop-up of the skin window: always above it, with no task bar button of its own.
    if (!Window::Create(kClassName, L"", WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU, WS_EX_LAYERED,
                        skinPlace.left, skinPlace.top, m_skin->m_nWidth, m_skin->m_nHeight,
                        m_skin->hwnd())) {
        return false;
    }
    // Controls, view and controller all come into being here, right after the window exists.
    OnInitDialog();
    return true;
}

// The order matters: the controls exist before the view takes their handles, the view exists
// before the controller (View() dereferences it), every child exists before the region is cut from
// them, and the session starts last.
void CKestrelDlg::OnInitDialog() {
    // kAboutCommand (0x0010) has its low four bits clear, so the WM_SYSCOMMAND test that masks
    // wParam with 0xFFF0 still recognises it.
    const HMENU menu = GetSystemMenu(hwnd(), FALSE);
    if (menu != nullptr) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, kAboutCommand, Text(kestrel_texts::kAboutMenuEntry).c_str());
    }
    const HINSTANCE module = GetModuleHandleW(nullptr);
    // One icon resource loaded at the system's large and small icon sizes; both handles are
    // destroyed in the destructor.
    m_icon =
        static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(skin::kIconImage), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    m_smallIcon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(skin::kIconImage),
                                                IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                GetSystemMetrics(SM_CYSMICON), 0));
    SendMessageW(hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
    SendMessageW(hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_smallIcon));
    // Alpha 250 of 255 leaves the window almost fully opaque.
    SetLayeredWindowAttributes(hwnd(), 0, kAlpha, LWA_ALPHA);
    SetWindowPos(hwnd(), nullptr, 0, 0, m_skin->m_nWidth, m_skin->m_nHeight,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    m_news.Create(hwnd(), skin::kNewsPage, ControlRect(skin::kNewsPage), GetDeployment().newsUrl);

    // Only the top-left corner of the skin place is used for a button. The tip becomes both the
    // window text and the tooltip; Retry and Play start disabled until ButtonsChanged enables
    // them.
    const auto button = [this](CImageButton& created, int id, int image, const char* tip,
                               bool enabled) {
        const RECT place = ControlRect(id);
        created.Create(hwnd(), id, place.left, place.top);
        created.SetImage(image);
        SetWindowTextW(created.hwnd(), Text(tip).c_str());
        created.SetToolTipText(Text(tip));
        EnableWindow(created.hwnd(), enabled ? TRUE : FALSE);
    };
    button(m_retry, skin::kRetryButton, skin::kRetryImage, kestrel_texts::kRetryTip, false);
    button(m_play, skin::kPlayButton, skin::kPlayImage, kestrel_texts::kPlayTip, false);
    button(m_options, skin::kOptionsButton, skin::kOptionsImage, kestrel_texts::kOptionsTip, true);
    button(m_stopExit, skin::kStopExitButton, skin::kStopImage, kestrel_texts::kStopTip, true);
    // A deployment without a support page leaves its button disabled.
    button(m_report, skin::kReportButton, skin::kReportImage, kestrel_texts::kReportTip,
           !GetDeployment().supportUrl.empty());

    m_current.Create(hwnd(), skin::kCurrentBar, ControlRect(skin::kCurrentBar), kBarColour,
                     kBarBackground);
    m_overall.Create(hwnd(), skin::kOverallBar, ControlRect(skin::kOverallBar), kBarColour,
                     kBarBackground);

    // A label created with painted set names the skin window as the one to notify; the home-page
    // caption gets no such window.
    const auto label = [this](CLabel& created, int id, const char* text, bool painted) {
        created.Create(hwnd(), id, Text(text), ControlRect(id));
        SendMessageW(created.hwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
        created.SetNotify(painted ? m_skin->hwnd() : nullptr);
    };
    label(m_line1, skin::kStatusLine1, "", true);
    label(m_line2, skin::kStatusLine2, "", true);
    label(m_currentCaption, skin::kCurrentCaption, kestrel_texts::kCurrentCaption, true);
    label(m_overallCaption, skin::kOverallCaption, kestrel_texts::kOverallCaption, true);
    // The check box's caption is painted once, at attach time; it never changes.
    label(m_homePageCaption, skin::kHomePageCaption, kestrel_texts::kHomePageCaption, false);

    // Unlike the buttons, the check box takes the full width and height of its skin place.
    const RECT box = ControlRect(skin::kHomePageCheck);
    m_homePage.Create(hwnd(), skin::kHomePageCheck, box.left, box.top, box.right - box.left,
                      box.bottom - box.top);
    m_homePage.SetBackground(m_skin);
    m_homePage.SetChecked(false);
    // SetChecked(false) runs before the callback is set, so it reaches no controller; later
    // changes go to m_controller, which is created a few lines below.
    m_homePage.SetOnChanged([this](bool checked) { m_controller->SetHomePageChecked(checked); });

    // The view keeps only raw handles; the controls themselves stay members of this window.
    m_view = std::make_unique<Win32SessionView>(StatusControls{
        m_line1.hwnd(), m_line2.hwnd(), m_current.hwnd(), m_overall.hwnd(), m_homePage.hwnd()});
    m_controller = std::make_unique<LauncherController>(*this, m_launcherOptions);
    m_skin->SetAboutHandler(hwnd());
    UpdateWindowRegion();
    m_controller->StartUpdateSession();
}

// Starts from an empty region and adds each control's rectangle in client coordinates, so two
// buttons at {0,0,50,20} and {60,0,110,20} leave the gap between them to the skin window below.
void CKestrelDlg::UpdateWindowRegion() {
    // Only the controls take the mouse and cover the picture; the labels are the skin's.
    const HRGN region = CreateRectRgn(0, 0, 0, 0);
    for (HWND child = GetWindow(hwnd(), GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        switch (GetDlgCtrlID(child)) {
            case skin::kStatusLine1:
            case skin::kStatusLine2:
            case skin::kCurrentCaption:
            case skin::kOverallCaption:
            case skin::kHomePageCaption:
                continue;
            default:
                break;
        }
        // Each piece is deleted right after being merged, since CombineRgn writes the union into
        // region and needs the piece no longer.
        const RECT place = win32ui::ChildRect(child, hwnd());
        const HRGN piece = CreateRectRgnIndirect(&place);
        CombineRgn(region, region, piece, RGN_OR);
        DeleteObject(piece);
    }
    // The window owns the region from here on.
    SetWindowRgn(hwnd(), region, FALSE);
}

// m_controller is null when Create failed before OnInitDialog; the destructor calls this whether
// or not the launcher did already.
void CKestrelDlg::Shutdown() {
    if (m_controller != nullptr) {
        m_controller->Shutdown();
    }
}

// Delivers the session's exit code as a posted message to this window, so the controller handles
// it on the window's thread.
void CKestrelDlg::PostSessionFinished(int code) {
    Win32SessionView::PostSessionFinished(hwnd(), code);
}

void CKestrelDlg::ServeEvents() {
    // The main loop has ended when the launcher shuts down: a quit message found here is spent.
    (void)win32ui::PumpMessages(100);
}

// m_quitting is what Quitting() reports; the timer makes sure a loop that missed the first WM_QUIT
// still ends.
void CKestrelDlg::Quit() {
    m_quitting = true;
    PostQuitMessage(0);
    SetTimer(hwnd(), EXIT_TIMER_ID, kExitTimerMs, nullptr);
}

// Reads one snapshot of the controller's button state. The stop/exit button switches image, text
// and tooltip together, and Play and Retry are redrawn at once so a change in their enabled state
// shows without waiting for the next paint.
void CKestrelDlg::ButtonsChanged() {
    const LauncherButtons buttons = m_controller->Buttons();
    if (buttons.quitting) {
        return;  // the buttons stay as they are while the launcher ends
    }
    EnableWindow(m_play.hwnd(), buttons.playEnabled ? TRUE : FALSE);
    EnableWindow(m_retry.hwnd(), buttons.retryEnabled ? TRUE : FALSE);
    m_stopExit.SetImage(buttons.stopMode ? skin::kStopImage : skin::kExitImage);
    const std::wstring tip =
        Text(buttons.stopMode ? kestrel_texts::kStopTip : kestrel_texts::kExitTip);
    SetWindowTextW(m_stopExit.hwnd(), tip.c_str());
    m_stopExit.SetToolTipText(tip);
    RedrawWindow(m_play.hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    RedrawWindow(m_retry.hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

// The text is queued and a message posted; several calls before the loop runs leave several posts,
// and the first one to arrive shows every queued text, so the later ones find the queue empty.
void CKestrelDlg::ShowError(const std::string& text) {
    m_errors.push_back(Text(text.c_str()));
    PostMessageW(hwnd(), kShowErrors, 0, 0);
}

void CKestrelDlg::OnOptions() {
    COptionDlg options;
    (void)options.DoModal(hwnd());  // the dialog writes what the player accepts itself
}

void CKestrelDlg::OnReportProblem() {
    const std::string page = GetDeployment().supportUrl;
    if (!page.empty()) {
        (void)OpenUrl(page);
    }
}

void CKestrelDlg::OnAbout() {
    const Deployment deployment = GetDeployment();
    CAboutDlg about(deployment.portalUrl, deployment.homeUrl);
    (void)about.DoModal(hwnd());
}

// Receives the control id of a clicked button.
void CKestrelDlg::OnCommand(int id) {
    switch (id) {
        case skin::kStopExitButton:
            m_controller->OnStopOrExit();
            break;
        case skin::kPlayButton:
            // A game that cannot be started is shown (ShowError); the window stays as it was.
            (void)m_controller->OnPlay();
            break;
        case skin::kOptionsButton:
            OnOptions();
            break;
        case skin::kRetryButton:
            m_controller->OnRetry();
            break;
        case skin::kReportButton:
            OnReportProblem();
            break;
        default:
            break;  // Enter and Escape (IDOK, IDCANCEL) never close the window
    }
}

// A message that ReflectToControl claims for a child control is answered with the child's result
// and never reaches the cases below.
LRESULT CKestrelDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT reflected = 0;
    if (win32ui::ReflectToControl(message, wParam, lParam, reflected)) {
        return reflected;
    }
    switch (message) {
        case WM_COMMAND:
            // Notifications other than clicks are dropped.
            if (HIWORD(wParam) == BN_CLICKED) {
                OnCommand(LOWORD(wParam));
            }
            return 0;
        case kShowErrors:
            // Each text is taken off the queue before its message box opens, because the box's
            // modal loop can deliver another kShowErrors; that nested pass then shows the rest and
            // no text appears twice.
            while (!m_errors.empty()) {
                const std::wstring text = m_errors.front();
                m_errors.erase(m_errors.begin());
                MessageBoxW(hwnd(), text.c_str(), CBackgroundWnd::kTitle, MB_OK | MB_ICONWARNING);
            }
            return 0;
        case WM_UPDATE_FINISHED:
            // The session's exit code travels in lParam.
            m_controller->OnUpdateFinished(static_cast<int>(lParam));
            return 0;
        case WM_TIMER:
            // Timers other than the exit timer go on to default handling.
            if (wParam == EXIT_TIMER_ID) {
                PostQuitMessage(0);
                return 0;
            }
            break;
        case WM_SYSCOMMAND:
            // The system keeps the low four bits of wParam for its own use, so they are masked off
            // before comparing.
            if ((wParam & 0xFFF0) == kAboutCommand) {
                OnAbout();
                return 0;
            }
            break;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(m_font);
        case WM_QUERYDRAGICON:
            return reinterpret_cast<LRESULT>(m_icon);
        case WM_ERASEBKGND:
            return 1;  // the skin and the controls draw everything
        // BeginPaint and EndPaint validate the update region; without them Windows would keep
        // sending WM_PAINT.
        case WM_PAINT: {
            PAINTSTRUCT paint;
            BeginPaint(hwnd(), &paint);
            EndPaint(hwnd(), &paint);
            return 0;
        }
        // Closing from the system menu or with Alt+F4 does nothing.
        case WM_CLOSE:
            return 0;  // only exit, play or a restart end the launcher
        default:
            break;
    }
    return Default(message, wParam, lParam);
}
