/*
 * Turns a STATIC control into a clickable link. Create or Subclass runs Prepare, which adds
 * SS_NOTIFY so clicks come back as STN_CLICKED, makes a plain and an underlined copy of the
 * control's font, fits the window to its text and adds a tooltip showing the target. A mouse move
 * switches to the underlined font and starts a timer that polls for the cursor leaving, since the
 * static gets no leave notice. The reflected WM_CTLCOLORSTATIC picks the colour for the normal,
 * hover and visited states, and a reflected click opens the target, marking the link visited when
 * the open succeeds.
 */
#include "kestrel/win32/hyperlink.h"

#include "kestrel/win32/url_opener.h"
#include "ui/win32/tooltip.h"

namespace {

// While the mouse is over the link, it is looked for this often: a static hears no leave.
constexpr UINT_PTR kLeaveTimer = 100;
constexpr UINT kLeavePollMs = 100;

}  // namespace

CHyperLink::~CHyperLink() {
    Destroy();
    // Destroy comes first, so the window no longer uses the fonts when they are deleted.
    if (m_normalFont != nullptr) {
        DeleteObject(m_normalFont);
    }
    if (m_underlineFont != nullptr) {
        DeleteObject(m_underlineFont);
    }
}

bool CHyperLink::Create(HWND parent, int id, const std::wstring& text, const RECT& place) {
    if (!CreateControl(L"STATIC", text, WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, place, parent, id)) {
        return false;
    }
    // The parent's font is copied in, so Prepare builds its two fonts from it.
    SendMessageW(hwnd(), WM_SETFONT, SendMessageW(parent, WM_GETFONT, 0, 0), FALSE);
    Prepare();
    return true;
}

bool CHyperLink::Subclass(HWND control) {
    if (!Attach(control)) {
        return false;
    }
    Prepare();
    return true;
}

void CHyperLink::Prepare() {
    // SS_NOTIFY makes the static send STN_CLICKED, which OnReflected handles.
    SetWindowLongPtrW(hwnd(), GWL_STYLE, GetWindowLongPtrW(hwnd(), GWL_STYLE) | SS_NOTIFY);
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(hwnd(), WM_GETFONT, 0, 0));
    if (font == nullptr) {
        // A static with no font set reports null; the fonts are then built from DEFAULT_GUI_FONT.
        font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    }
    LOGFONTW logFont{};
    GetObjectW(font, sizeof(logFont), &logFont);
    // Both fonts are this object's own copies, so the destructor can delete them whatever becomes
    // of the original.
    m_normalFont = CreateFontIndirectW(&logFont);
    logFont.lfUnderline = TRUE;
    m_underlineFont = CreateFontIndirectW(&logFont);
    SendMessageW(hwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(m_normalFont), FALSE);
    // An empty text shows the target itself.
    if (win32ui::WindowText(hwnd()).empty() && !m_target.empty()) {
        SetWindowTextW(hwnd(), win32ui::Wide(m_target).c_str());
    }
    FitToText();
    m_toolTip = win32ui::CreateToolTip(hwnd(), win32ui::Wide(m_target));
}

void CHyperLink::SetLinkTarget(const std::string& target) {
    m_target = target;
    if (hwnd() == nullptr) {
        return;
    }
    if (win32ui::WindowText(hwnd()).empty()) {
        SetWindowTextW(hwnd(), win32ui::Wide(target).c_str());
    }
    // SetOver drops the hover look if the new target makes IsLink false, and changes nothing
    // otherwise.
    SetOver(m_over && IsLink());
    FitToText();
    if (m_toolTip != nullptr) {
        win32ui::SetToolTipText(m_toolTip, hwnd(), win32ui::Wide(target));
    }
    InvalidateRect(hwnd(), nullptr, TRUE);
}

void CHyperLink::FitToText() {
    if (hwnd() == nullptr) {
        return;
    }
    const HWND parent = GetParent(hwnd());
    RECT place = win32ui::ChildRect(hwnd(), parent);
    RECT client{};
    GetClientRect(hwnd(), &client);
    const std::wstring text = win32ui::WindowText(hwnd());
    const HDC dc = GetDC(hwnd());
    const HGDIOBJ previous = SelectObject(dc, m_underlineFont);
    SIZE size{};
    // The text is measured in the underlined font, the one shown while hovered.
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, previous);
    ReleaseDC(hwnd(), dc);
    const LONG_PTR style = GetWindowLongPtrW(hwnd(), GWL_STYLE);
    // The text's height plus the frame, taken as window height less client height: a 20-high
    // window with an 18-high client and 14-high text becomes 16 high.
    const int height = size.cy + (place.bottom - place.top) - client.bottom;
    // With SS_CENTERIMAGE the change is split above and below: growing from 20 to 26 moves the top
    // up by 3.
    if ((style & SS_CENTERIMAGE) != 0) {
        const int grow = height - (place.bottom - place.top);
        place.top -= grow / 2;
        place.bottom = place.top + height;
    } else {
        place.bottom = place.top + height;
    }
    const int width = size.cx + (place.right - place.left) - client.right;
    // The alignment fixes the anchor: centred text grows both ways, right-aligned text keeps its
    // right edge, and anything else keeps its left edge.
    switch (style & SS_TYPEMASK) {
        case SS_CENTER: {
            const int grow = width - (place.right - place.left);
            place.left -= grow / 2;
            place.right = place.left + width;
            break;
        }
        case SS_RIGHT:
            place.left = place.right - width;
            break;
        default:
            place.right = place.left + width;
            break;
    }
    SetWindowPos(hwnd(), nullptr, place.left, place.top, place.right - place.left,
                 place.bottom - place.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

COLORREF CHyperLink::TextColour() const {
    // A non-link is drawn as ordinary window text; for a link, hover wins over visited.
    if (!IsLink()) {
        return GetSysColor(COLOR_WINDOWTEXT);
    }
    if (m_over) {
        return kHoverColour;
    }
    return m_visited ? kVisitedColour : kLinkColour;
}

void CHyperLink::SetOver(bool over) {
    // A non-link never takes the hover look.
    over = over && IsLink();
    if (over == m_over) {
        return;
    }
    m_over = over;
    SendMessageW(hwnd(), WM_SETFONT,
                 reinterpret_cast<WPARAM>(over ? m_underlineFont : m_normalFont), FALSE);
    if (over) {
        SetTimer(hwnd(), kLeaveTimer, kLeavePollMs, nullptr);
        InvalidateRect(hwnd(), nullptr, TRUE);
    } else {
        KillTimer(hwnd(), kLeaveTimer);
        // The underline may reach below the text's box.
        RECT below{};
        GetClientRect(hwnd(), &below);
        below.bottom += 10;
        InvalidateRect(hwnd(), &below, TRUE);
    }
}

void CHyperLink::Open() {
    if (!IsLink()) {
        return;
    }
    SetOver(false);
    // A failed open shows nothing: the link only stays unvisited.
    m_visited = OpenUrl(m_target);
    InvalidateRect(hwnd(), nullptr, TRUE);
}

bool CHyperLink::OnReflected(UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
    if (message == WM_CTLCOLORSTATIC) {
        const HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, TextColour());
        SetBkMode(dc, TRANSPARENT);
        // A brush set in m_background fills behind the text; without one, the button-face colour
        // does.
        result = reinterpret_cast<LRESULT>(
            m_background != nullptr ? m_background : GetSysColorBrush(COLOR_BTNFACE));
        return true;
    }
    // STN_CLICKED reaches here only because Prepare set SS_NOTIFY.
    if (message == WM_COMMAND && HIWORD(wParam) == STN_CLICKED) {
        Open();
        result = 0;
        return true;
    }
    return false;
}

LRESULT CHyperLink::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_MOUSEMOVE:
            // Every move asks for hover; SetOver returns early when nothing changes, so repeated
            // moves cause no repaint.
            SetOver(true);
            break;
        case WM_TIMER:
            if (wParam == kLeaveTimer) {
                POINT at{};
                GetCursorPos(&at);
                ScreenToClient(hwnd(), &at);
                RECT client{};
                GetClientRect(hwnd(), &client);
                // Once the cursor is outside the client area, hover ends and SetOver stops the
                // timer.
                if (!PtInRect(&client, at)) {
                    SetOver(false);
                }
                return 0;
            }
            break;
        case WM_SETCURSOR:
            if (!IsLink()) {
                break;
            }
            SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32649)));  // the hand
            return TRUE;
        case WM_DESTROY:
            // The timer is killed here in case the window is destroyed while hovered.
            KillTimer(hwnd(), kLeaveTimer);
            break;
        default:
            break;
    }
    return Default(message, wParam, lParam);
}
