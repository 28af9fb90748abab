/*
 * Skinned controls built on the system BUTTON and STATIC classes, plus one class registered here
 * for the progress bar. Each class's OnMessage handles the control's own messages and passes the
 * rest to Default, while OnReflected takes the notices the parent hands back, such as WM_DRAWITEM
 * and WM_CTLCOLORBTN. The image button picks one of four equal-width frames of its strip from its
 * enabled, hover and pressed state. The check box copies an opaque face once from the skin
 * window's picture under it, then frames it and draws the tick. The label posts WM_SKIN_REDRAW on
 * each text change, and the progress bar keeps its state in a ProgressModel and paints two filled
 * rectangles.
 */
#include "kestrel/win32/controls.h"

#include "kestrel/win32/background_wnd.h"
#include "ui/win32/tooltip.h"

namespace {

// Every CProgressCtrl window is created with this class; it is registered with no background
// brush, so the control paints every pixel itself.
constexpr const wchar_t* kProgressClass = L"KestrelProgress";

// Copies `picture`'s rectangle at (fromX, fromY) of size w x h to (toX, toY) of `dc`, as it is.
void CopyPicture(HDC dc, int toX, int toY, int w, int h, const win32ui::Picture& picture, int fromX,
                 int fromY) {
    // A memory DC holds the picture's bitmap for BitBlt; the previous object is put back before
    // the DC is deleted, so the DC is never deleted with the picture's bitmap still selected.
    const HDC memory = CreateCompatibleDC(dc);
    const HGDIOBJ previous = SelectObject(memory, picture.Bitmap());
    // SRCCOPY takes the pixels as stored, with no blending against what dc already holds.
    BitBlt(dc, toX, toY, w, h, memory, fromX, fromY, SRCCOPY);
    SelectObject(memory, previous);
    DeleteDC(memory);
}

}  // namespace

bool CImageButton::Create(HWND parent, int id, int x, int y) {
    // An owner-drawn push button: the parent hands its WM_DRAWITEM back (OnReflected).
    return CreateControl(L"BUTTON", L"", WS_VISIBLE | WS_CLIPSIBLINGS | BS_OWNERDRAW, 0,
                         RECT{x, y, x + 1, y + 1}, parent, id);
}

void CImageButton::SetImage(int id) {
    win32ui::Picture image = win32ui::Picture::FromResource(id);
    // A failed decode clears any earlier strip, so DrawItem draws nothing, while the window keeps
    // the size of the old frame.
    if (!image) {
        m_image = win32ui::Picture();
        return;
    }
    m_image = std::move(image);
    // The strip holds four frames side by side: a 400 x 30 strip makes a 100 x 30 button, and a
    // 402-wide one also gives 100, the remainder dropped.
    SetWindowPos(hwnd(), nullptr, 0, 0, m_image.Width() / 4, m_image.Height(),
                 SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
    InvalidateRect(hwnd(), nullptr, TRUE);
}

bool CImageButton::Subclass(HWND button) {
    if (!Attach(button)) {
        return false;
    }
    // The template's push button becomes one its parent draws, the rest of its style kept.
    const LONG_PTR style = GetWindowLongPtrW(button, GWL_STYLE);
    // BS_TYPEMASK clears the button-type field before BS_OWNERDRAW goes in, since the types are
    // values of one field, not separate flags; TRUE asks the button to redraw.
    SendMessageW(button, BM_SETSTYLE, (style & ~static_cast<LONG_PTR>(BS_TYPEMASK)) | BS_OWNERDRAW,
                 TRUE);
    return true;
}

void CImageButton::SetToolTipText(const std::wstring& text) {
    // The first call creates the tooltip for this button and later calls only change its text;
    // hwnd() is used, so Create or Subclass must come first.
    if (m_toolTip == nullptr) {
        m_toolTip = win32ui::CreateToolTip(hwnd(), text);
    } else {
        win32ui::SetToolTipText(m_toolTip, hwnd(), text);
    }
}

int CImageButton::Frame() const {
    // Disabled wins over every mouse state; pressed shows only while the mouse is also over the
    // button, so a press dragged off it shows frame 0.
    if (!IsWindowEnabled(hwnd())) {
        return 3;
    }
    if (m_pressed && m_hover) {
        return 2;
    }
    return m_hover ? 1 : 0;
}

void CImageButton::DrawItem(const DRAWITEMSTRUCT& item) const {
    if (!m_image) {
        return;
    }
    // Frame() * frameWidth is the frame's column in the strip: with a 400-wide strip, the pressed
    // frame 2 starts at x 200.
    const int frameWidth = m_image.Width() / 4;
    const RECT& r = item.rcItem;
    CopyPicture(item.hDC, 0, 0, r.right - r.left, r.bottom - r.top, m_image, Frame() * frameWidth,
                0);
}

bool CImageButton::OnReflected(UINT message, WPARAM, LPARAM lParam, LRESULT& result) {
    if (message != WM_DRAWITEM) {
        return false;
    }
    // A reflected WM_DRAWITEM carries its DRAWITEMSTRUCT in lParam; TRUE tells the parent the item
    // was drawn.
    DrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
    result = TRUE;
    return true;
}

LRESULT CImageButton::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_MOUSEMOVE: {
            if (!m_tracking) {
                TRACKMOUSEEVENT track{};
                track.cbSize = sizeof(track);
                track.dwFlags = TME_HOVER | TME_LEAVE;
                track.hwndTrack = hwnd();
                // A hover time of 1 ms makes WM_MOUSEHOVER follow almost at once after the mouse
                // enters, and that notice repaints in the hover frame.
                track.dwHoverTime = 1;
                m_tracking = TrackMouseEvent(&track) != FALSE;
            }
            // A move only notes where the mouse is; the hover notice repaints.
            POINT at{};
            GetCursorPos(&at);
            // WindowFromPoint yields the topmost window at the cursor, so a window covering the
            // button leaves m_hover false.
            m_hover = WindowFromPoint(at) == hwnd();
            break;
        }
        case WM_MOUSEHOVER:
            m_tracking = true;
            m_hover = true;
            InvalidateRect(hwnd(), nullptr, TRUE);
            return 0;
        case WM_MOUSELEAVE:
            // Clearing m_tracking at leave makes the next WM_MOUSEMOVE ask TrackMouseEvent again.
            m_tracking = false;
            m_hover = false;
            InvalidateRect(hwnd(), nullptr, TRUE);
            return 0;
        case WM_LBUTTONDBLCLK:
            // A quick second click is a click of its own, not a double click.
            message = WM_LBUTTONDOWN;
            // Default then receives WM_LBUTTONDOWN, so the system button treats the second click
            // as a press of its own.
            [[fallthrough]];
        case WM_LBUTTONDOWN:
            m_pressed = true;
            break;
        case WM_LBUTTONUP:
            m_pressed = false;
            break;
        case WM_ERASEBKGND:
            return 1;  // the frame covers the whole button
        default:
            break;
    }
    return Default(message, wParam, lParam);
}

bool CCheckBox::Create(HWND parent, int id, int x, int y, int width, int height) {
    return CreateControl(L"BUTTON", L"", WS_VISIBLE | WS_CLIPSIBLINGS | BS_OWNERDRAW, 0,
                         RECT{x, y, x + width, y + height}, parent, id);
}

void CCheckBox::Toggle() {
    // SetChecked repaints before the callback runs, so the callback sees the box already drawn in
    // its new state.
    SetChecked(!m_bChecked);
    if (m_changed) {
        m_changed(m_bChecked);
    }
}

void CCheckBox::SetChecked(bool checked) {
    m_bChecked = checked;
    InvalidateRect(hwnd(), nullptr, TRUE);
    // UpdateWindow paints at once instead of waiting for the queue, so the new state shows before
    // the caller goes on.
    UpdateWindow(hwnd());
}

void CCheckBox::MakeFace() {
    // An existing face, no skin window, or a skin with no picture leaves things as they are;
    // nothing here resets m_face, so once made it is never remade, even if the box moves.
    if (m_face || m_hBackground == nullptr || !m_hBackground->Picture()) {
        return;
    }
    // The face is the skin picture under the box as it shows over black: its premultiplied
    // colours, opaque.
    const RECT at = win32ui::ChildRect(hwnd(), m_hBackground->hwnd());
    const win32ui::Picture& skin = m_hBackground->Picture();
    const int w = at.right - at.left;
    const int h = at.bottom - at.top;
    m_face = win32ui::Picture::Blank(w, h);
    if (!m_face) {
        return;
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int sx = at.left + x;
            const int sy = at.top + y;
            // Pixels beyond the picture, e.g. for a box reaching past its right edge, become
            // opaque black.
            const bool inside = sx >= 0 && sy >= 0 && sx < skin.Width() && sy < skin.Height();
            // Setting the top byte makes the premultiplied colour opaque: a half-transparent red
            // 0x80800000 becomes 0xFF800000, the red it shows over black.
            m_face.Pixels()[y * w + x] = 0xFF000000u | (inside ? skin.Pixel(sx, sy) : 0u);
        }
    }
}

void CCheckBox::DrawFace(HDC dc) const {
    if (!m_face) {
        return;
    }
    RECT client{};
    GetClientRect(hwnd(), &client);
    // The face goes two pixels in on each side, inside the two-pixel frame DrawItem draws: a 20 x
    // 20 box gets 16 x 16 of face at (2, 2).
    CopyPicture(dc, 2, 2, client.right - 4, client.bottom - 4, m_face, 0, 0);
}

void CCheckBox::DrawItem(const DRAWITEMSTRUCT& item) const {
    const HDC dc = item.hDC;
    const RECT& r = item.rcItem;
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    if (!m_bChecked) {
        DrawFace(dc);
    }
    // A frame two pixels wide: the outer rectangle and the one inside it.
    const HBRUSH frame = CreateSolidBrush(kFrameColour);
    RECT outer{0, 0, w, h};
    FrameRect(dc, &outer, frame);
    RECT inner{1, 1, w - 1, h - 1};
    FrameRect(dc, &inner, frame);
    DeleteObject(frame);
    if (m_bChecked) {
        const HPEN pen = CreatePen(PS_SOLID, 2, kTickColour);
        const HGDIOBJ previous = SelectObject(dc, pen);
        // The tick runs from the left middle down to the bottom middle and up to the top right:
        // for a 20 x 20 box, (4,10), (10,16), (16,4).
        const POINT tick[] = {{4, h / 2}, {w / 2, h - 4}, {w - 4, 4}};
        Polyline(dc, tick, 3);
        SelectObject(dc, previous);
        DeleteObject(pen);
    }
}

bool CCheckBox::OnReflected(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (message == WM_DRAWITEM) {
        DrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        result = TRUE;
        return true;
    }
    if (message == WM_CTLCOLORBTN) {
        // A transparent mode and a null brush keep the system from filling the box's background
        // with a colour.
        SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
        result = reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
        return true;
    }
    return false;
}

LRESULT CCheckBox::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SET_CHECK:
            // WM_SET_CHECK goes through SetChecked, so a state set by message never calls the
            // OnChanged callback.
            SetChecked(wParam != 0);
            return 0;
        case WM_ERASEBKGND:
            // The face is made here, at the first erase where the skin's picture is ready.
            MakeFace();
            DrawFace(reinterpret_cast<HDC>(wParam));
            return TRUE;
        case WM_LBUTTONDBLCLK:
            message = WM_LBUTTONDOWN;  // every click counts
            break;
        case WM_LBUTTONUP: {
            // Every left-button release toggles the box; the space bar only clicks it.
            const LRESULT result = Default(message, wParam, lParam);
            Toggle();
            return result;
        }
        default:
            break;
    }
    return Default(message, wParam, lParam);
}

bool CLabel::Create(HWND parent, int id, const std::wstring& text, const RECT& place) {
    return CreateControl(L"STATIC", text, SS_LEFT | SS_NOPREFIX, 0, place, parent, id);
}

LRESULT CLabel::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETTEXT) {
        // Default stores the text before the notice is posted, so the skin window reads the new
        // text when it handles WM_SKIN_REDRAW, later, from its queue.
        const LRESULT result = Default(message, wParam, lParam);
        if (m_hNotify != nullptr) {
            // lParam is this label's id; the skin window paints only the ids in its own list.
            PostMessageW(m_hNotify, WM_SKIN_REDRAW, 0, GetDlgCtrlID(hwnd()));
        }
        return result;
    }
    return Default(message, wParam, lParam);
}

bool CProgressCtrl::Create(HWND parent, int id, const RECT& place, COLORREF bar,
                           COLORREF background) {
    RegisterWindowClass(kProgressClass, 0, nullptr);
    m_bar = bar;
    m_background = background;
    // A child window's id is passed in the HMENU argument.
    return Window::Create(kProgressClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0,
                          place.left, place.top, place.right - place.left, place.bottom - place.top,
                          parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)));
}

void CProgressCtrl::Paint(HDC dc) const {
    RECT client{};
    GetClientRect(hwnd(), &client);
    // The model is asked how many of the client's pixels are filled; [0, filled) takes the bar
    // colour and [filled, right) the background.
    const int filled = static_cast<int>(m_model.Filled(static_cast<unsigned>(client.right)));
    const HBRUSH bar = CreateSolidBrush(m_bar);
    const HBRUSH background = CreateSolidBrush(m_background);
    const RECT done{0, 0, filled, client.bottom};
    const RECT rest{filled, 0, client.right, client.bottom};
    FillRect(dc, &done, bar);
    FillRect(dc, &rest, background);
    DeleteObject(bar);
    DeleteObject(background);
}

LRESULT CProgressCtrl::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // The position is read before any change, so PBM_SETPOS and PBM_STEPIT return the position
    // held before this message.
    const unsigned before = m_model.Position();
    switch (message) {
        case PBM_SETRANGE: {
            const unsigned maximum = m_model.Maximum();
            // PBM_SETRANGE packs the maximum in lParam's high word, so it is 65535 at most; the
            // minimum in the low word is not kept, and the reply gives 0 as the old minimum.
            m_model.SetRange(HIWORD(lParam));
            // FALSE skips the erase, since Paint covers the whole client area.
            InvalidateRect(hwnd(), nullptr, FALSE);
            return MAKELRESULT(0, maximum);
        }
        case PBM_SETRANGE32: {
            const unsigned maximum = m_model.Maximum();
            // The whole lParam is the maximum; the minimum in wParam is not kept.
            m_model.SetRange(static_cast<unsigned>(lParam));
            InvalidateRect(hwnd(), nullptr, FALSE);
            return MAKELRESULT(0, maximum);
        }
        case PBM_SETPOS:
            m_model.SetPosition(static_cast<unsigned>(wParam));
            InvalidateRect(hwnd(), nullptr, FALSE);
            return before;
        case PBM_SETSTEP: {
            const unsigned step = m_model.Step();
            m_model.SetStep(static_cast<unsigned>(wParam));
            return step;
        }
        case PBM_STEPIT:
            m_model.StepIt();
            InvalidateRect(hwnd(), nullptr, FALSE);
            return before;
        case PBM_GETPOS:
            return before;
        case PBM_SETBARCOLOR: {
            const COLORREF colour = m_bar;
            m_bar = static_cast<COLORREF>(lParam);
            InvalidateRect(hwnd(), nullptr, FALSE);
            return colour;
        }
        case PBM_SETBKCOLOR: {
            const COLORREF colour = m_background;
            m_background = static_cast<COLORREF>(lParam);
            InvalidateRect(hwnd(), nullptr, FALSE);
            return colour;
        }
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            // BeginPaint validates the update region, so no further WM_PAINT arrives until the
            // next InvalidateRect.
            const HDC dc = BeginPaint(hwnd(), &paint);
            Paint(dc);
            EndPaint(hwnd(), &paint);
            return 0;
        }
        default:
            return Default(message, wParam, lParam);
    }
}
