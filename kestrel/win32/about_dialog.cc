/*
 * Builds the About box's layout in code, then fills it in at init. The template places every
 * control at fixed dialog-unit positions. OnInitDialog loads the icon, turns the two link statics
 * into CHyperLink controls with their URLs, and moves the dash and the home link to sit after the
 * portal link. OnMessage ends the dialog on a click of the button or on Escape.
 */
#include "kestrel/win32/about_dialog.h"

#include "kestrel/skin_ids.h"
#include "kestrel/texts.h"

namespace {

// Control ids that are used only to find the icon and the dash again in OnInitDialog.
constexpr int kIconId = 1050;
constexpr int kDashId = 1051;

std::wstring Text(const char* utf8) { return win32ui::Wide(utf8); }

}  // namespace

CAboutDlg::CAboutDlg(std::string portalUrl, std::string homeUrl)
    : m_portalUrl(std::move(portalUrl)), m_homeUrl(std::move(homeUrl)) {}

// Both the icon control and the window's small icon use this one handle, so it is freed only here,
// after the window is gone.
CAboutDlg::~CAboutDlg() {
    if (m_icon != nullptr) {
        DestroyIcon(m_icon);
    }
}

win32ui::DialogTemplate CAboutDlg::Template() const {
    // A thin border and the system menu, no caption text.
    win32ui::DialogTemplate dialog(
        WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_MODALFRAME | DS_CENTER, 212, 87);
    dialog.Add(kIconId, L"STATIC", L"", SS_ICON, 10, 12, 21, 20);
    dialog.Add(-1, L"BUTTON", L"", BS_GROUPBOX, 38, 4, 167, 58);
    dialog.Add(-1, L"STATIC", Text(kestrel_texts::kAboutVersion), SS_LEFT | SS_NOPREFIX, 46, 12,
               152, 8);
    dialog.Add(-1, L"STATIC", Text(kestrel_texts::kAboutBuildPrefix) + Text(KESTREL_VERSION),
               SS_LEFT | SS_NOPREFIX, 46, 22, 152, 8);
    dialog.Add(-1, L"STATIC", Text(kestrel_texts::kAboutNotice), SS_LEFT | SS_NOPREFIX, 46, 32, 152,
               8);
    dialog.Add(-1, L"STATIC", Text(kestrel_texts::kAboutWebSite), SS_LEFT | SS_NOPREFIX, 46, 46, 34,
               8);
    dialog.Add(kPortalLink, L"STATIC", Text(kestrel_texts::kAboutPortalText), SS_LEFT | SS_NOPREFIX,
               82, 46, 50, 8);
    dialog.Add(kDashId, L"STATIC", L"-", SS_LEFT, 136, 46, 6, 8);
    dialog.Add(kHomeLink, L"STATIC", Text(kestrel_texts::kAboutHomeText), SS_LEFT | SS_NOPREFIX,
               145, 46, 50, 8);
    dialog.Add(IDOK, L"BUTTON", Text(kestrel_texts::kAboutClose), BS_DEFPUSHBUTTON | WS_TABSTOP,
               155, 67, 50, 14);
    return dialog;
}

bool CAboutDlg::OnInitDialog() {
    // The handle is loaded at 32 by 32 pixels and is not shared, so this dialog owns it.
    m_icon = static_cast<HICON>(LoadImageW(
        GetModuleHandleW(nullptr), MAKEINTRESOURCEW(skin::kIconImage), IMAGE_ICON, 32, 32, 0));
    SendDlgItemMessageW(hwnd(), kIconId, STM_SETICON, reinterpret_cast<WPARAM>(m_icon), 0);
    SendMessageW(hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));
    m_portal.Subclass(Item(kPortalLink));
    m_portal.SetLinkTarget(m_portalUrl);
    m_home.Subclass(Item(kHomeLink));
    m_home.SetLinkTarget(m_homeUrl);
    // The dash and the second link follow the first one as it fits its text.
    const win32ui::DialogUnits units(
        reinterpret_cast<HFONT>(SendMessageW(hwnd(), WM_GETFONT, 0, 0)));
    const RECT portal = win32ui::ChildRect(m_portal.hwnd(), hwnd());
    const RECT dash = win32ui::ChildRect(Item(kDashId), hwnd());
    // Positions are measured from the portal link's right edge after it has fitted its text: the
    // dash starts 3 dialog units after that edge.
    const int dashX = portal.right + units.X(3);
    SetWindowPos(Item(kDashId), nullptr, dashX, dash.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    const RECT home = win32ui::ChildRect(m_home.hwnd(), hwnd());
    // The home link starts 6 dialog units after the dash's left edge, which is where the
    // 6-unit-wide dash ends.
    SetWindowPos(m_home.hwnd(), nullptr, dashX + units.X(6), home.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return true;
}

bool CAboutDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    // Escape arrives as IDCANCEL with notification code 0, which equals BN_CLICKED, so it closes
    // the box the same way the button does.
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) &&
        HIWORD(wParam) == BN_CLICKED) {
        End(LOWORD(wParam));
        result = 0;
        return true;
    }
    return Dialog::OnMessage(message, wParam, lParam, result);
}
