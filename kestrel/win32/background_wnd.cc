#include "kestrel/win32/background_wnd.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "kestrel/skin_ids.h"
#include "kestrel/texts.h"
#include "kestrel/win32/controls.h"

namespace {

// The labels whose texts the skin paints, in the order they are painted at attach time.
constexpr std::array kPaintedLabels{skin::kOverallCaption, skin::kCurrentCaption,
                                    skin::kStatusLine1, skin::kStatusLine2, skin::kHomePageCaption};
// Texts are read into a buffer of 260 characters: at most 259 are shown.
constexpr int kTextBuffer = 260;
// The command of the About box in the window's menus.
constexpr UINT kAboutCommand = 0x0010;

double ScreenScale() {
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi / 96.0 : 1.0;
}

// White text at `alpha` out of 255 over the premultiplied pixel `under`, for a pixel the text
// covers to `coverage` out of 255.
uint32_t BlendWhite(uint32_t under, uint32_t coverage, uint32_t alpha) {
    const uint32_t a = coverage * alpha / 255;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t channel = (under >> shift) & 0xFF;
        out |= (a + channel * (255 - a) / 255) << shift;
    }
    return out;
}

}  // namespace

CBackgroundWnd::CBackgroundWnd() : m_dScale(ScreenScale()) {}

CBackgroundWnd::~CBackgroundWnd() {
    Destroy();
    if (m_memory != nullptr) {
        DeleteDC(m_memory);
    }
}

bool CBackgroundWnd::CreateBackground() {
    return CreateBackground(win32ui::Picture::FromResource(skin::kBackgroundImage));
}

bool CBackgroundWnd::CreateBackground(win32ui::Picture picture) {
    if (!picture) {
        return false;
    }
    m_dScale = ScreenScale();
    m_constantAlpha = 250;
    m_image = std::move(picture);
    m_nWidth = m_image.Width();
    m_nHeight = m_image.Height();
    const HINSTANCE module = GetModuleHandleW(nullptr);
    const auto icon = [module](int size) {
        return static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(skin::kIconImage), IMAGE_ICON,
                                             size, size, LR_SHARED));
    };
    RegisterWindowClass(kClassName, CS_HREDRAW | CS_VREDRAW,
                        reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1),
                        icon(GetSystemMetrics(SM_CXICON)), icon(GetSystemMetrics(SM_CXSMICON)));
    const int x = (GetSystemMetrics(SM_CXSCREEN) - m_nWidth) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - m_nHeight) / 2;
    if (!Create(kClassName, kTitle, WS_POPUP | WS_VISIBLE | WS_SYSMENU, WS_EX_LAYERED, x, y,
                m_nWidth, m_nHeight, nullptr)) {
        return false;
    }
    // The window's menu (the task bar's) offers the About box.
    const HMENU menu = GetSystemMenu(hwnd(), FALSE);
    if (menu != nullptr) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, kAboutCommand,
                    win32ui::Wide(kestrel_texts::kAboutMenuEntry).c_str());
    }
    // RenderBackground: the surface starts as the picture itself.
    const HDC screen = GetDC(hwnd());
    m_memory = CreateCompatibleDC(screen);
    ReleaseDC(hwnd(), screen);
    m_surface = win32ui::Picture::Blank(m_nWidth, m_nHeight);
    if (m_surface) {
        std::copy_n(m_image.Pixels(), static_cast<size_t>(m_nWidth) * m_nHeight,
                    m_surface.Pixels());
    }
    Push();
    return true;
}

void CBackgroundWnd::Push() {
    if (hwnd() == nullptr || m_memory == nullptr || !m_surface) {
        return;
    }
    RECT place{};
    GetWindowRect(hwnd(), &place);
    POINT to{place.left, place.top};
    SIZE size{m_nWidth, m_nHeight};
    POINT from{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, m_constantAlpha, AC_SRC_ALPHA};
    const HDC screen = GetDC(nullptr);
    const HGDIOBJ previous = SelectObject(m_memory, m_surface.Bitmap());
    UpdateLayeredWindow(hwnd(), screen, &to, &size, m_memory, &from, 0, &blend, ULW_ALPHA);
    SelectObject(m_memory, previous);
    ReleaseDC(nullptr, screen);
}

void CBackgroundWnd::AttachDialog(HWND dialog) {
    m_hDialog = dialog;
    const auto font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    LOGFONTW logFont{};
    if (font != nullptr && GetObjectW(font, sizeof(logFont), &logFont) == sizeof(logFont)) {
        m_fontFace = logFont.lfFaceName;
        m_fontSize = std::abs(logFont.lfHeight) * 72.0 / (m_dScale * 96.0);
    }
    for (const int id : kPaintedLabels) {
        DrawControlText(id);
    }
}

int CBackgroundWnd::TextPixelSize() const {
    // The picture has a fixed number of pixels: the text keeps its size in them whatever the
    // screen's scale (the size at this screen's density, divided by its scale).
    const double pixelsOnScreen = m_fontSize * m_dScale * 96.0 / 72.0;
    return std::max(1, static_cast<int>(std::lround(pixelsOnScreen / m_dScale)));
}

void CBackgroundWnd::DrawControlText(int id) {
    if (m_hDialog == nullptr || !m_surface ||
        std::find(kPaintedLabels.begin(), kPaintedLabels.end(), id) == kPaintedLabels.end()) {
        return;
    }
    const HWND label = GetDlgItem(m_hDialog, id);
    if (label == nullptr) {
        return;
    }
    wchar_t text[kTextBuffer] = {};
    const int length = GetDlgItemTextW(m_hDialog, id, text, kTextBuffer);
    const RECT picture{0, 0, m_nWidth, m_nHeight};
    const RECT place = win32ui::ChildRect(label, hwnd());
    RECT area{};
    IntersectRect(&area, &place, &picture);
    const int w = area.right - area.left;
    const int h = area.bottom - area.top;
    if (w <= 0 || h <= 0) {
        return;
    }
    // The picture under the label comes back exactly, pixel for pixel.
    for (int y = area.top; y < area.bottom; ++y) {
        std::copy_n(m_image.Pixels() + static_cast<size_t>(y) * m_nWidth + area.left, w,
                    m_surface.Pixels() + static_cast<size_t>(y) * m_nWidth + area.left);
    }
    if (length > 0) {
        // The text is drawn white on black into a mask of its own, whose grey is how much of
        // each pixel the text covers; the picture then takes white at that share of the
        // constant alpha (GDI's text would wipe the picture's alpha).
        win32ui::Picture mask = win32ui::Picture::Blank(w, h);
        const HFONT font = CreateFontW(-TextPixelSize(), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                       ANTIALIASED_QUALITY, DEFAULT_PITCH, m_fontFace.c_str());
        if (mask && font != nullptr) {
            const HDC dc = CreateCompatibleDC(nullptr);
            const HGDIOBJ previousBitmap = SelectObject(dc, mask.Bitmap());
            const HGDIOBJ previousFont = SelectObject(dc, font);
            SetTextColor(dc, RGB(255, 255, 255));
            SetBkMode(dc, TRANSPARENT);
            RECT box{0, 0, w, h};
            DrawTextW(dc, text, length, &box, DT_LEFT | DT_TOP | DT_WORDBREAK | DT_NOPREFIX);
            GdiFlush();
            SelectObject(dc, previousFont);
            SelectObject(dc, previousBitmap);
            DeleteDC(dc);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const uint32_t m = mask.Pixel(x, y);
                    const uint32_t coverage =
                        std::max({(m >> 16) & 0xFF, (m >> 8) & 0xFF, m & 0xFF});
                    if (coverage != 0) {
                        uint32_t& pixel =
                            m_surface.Pixels()[static_cast<size_t>(area.top + y) * m_nWidth +
                                               area.left + x];
                        pixel = BlendWhite(pixel, coverage, m_constantAlpha);
                    }
                }
            }
        }
        if (font != nullptr) {
            DeleteObject(font);
        }
    }
    Push();
}

void CBackgroundWnd::ShowMenu(POINT at) {
    const HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, kAboutCommand,
                win32ui::Wide(kestrel_texts::kAboutMenuEntry).c_str());
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd(), nullptr));
    DestroyMenu(menu);
    if (chosen == kAboutCommand && m_aboutTarget != nullptr) {
        PostMessageW(m_aboutTarget, WM_SYSCOMMAND, kAboutCommand, 0);
    }
}

LRESULT CBackgroundWnd::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_LBUTTONDOWN: {
            // The system moves the window with the mouse, as if its caption had been taken.
            POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            ClientToScreen(hwnd(), &at);
            ReleaseCapture();
            PostMessageW(hwnd(), WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
            break;
        }
        case WM_MOVE:
            if (m_hDialog != nullptr) {
                RECT place{};
                GetWindowRect(hwnd(), &place);
                SetWindowPos(m_hDialog, nullptr, place.left, place.top, m_nWidth, m_nHeight,
                             SWP_NOZORDER | SWP_NOACTIVATE);
                ShowWindow(m_hDialog, SW_SHOWNA);
            }
            break;
        case WM_SIZE:
            if (m_hDialog != nullptr) {
                SetWindowPos(m_hDialog, nullptr, 0, 0, m_nWidth, m_nHeight,
                             SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
            }
            break;
        case WM_SKIN_REDRAW:
            if (wParam == 0) {
                DrawControlText(static_cast<int>(lParam));
            }
            return 1;
        case WM_CONTEXTMENU: {
            POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            if (lParam == -1) {  // from the keyboard: at the window's middle
                at = POINT{m_nWidth / 2, m_nHeight / 2};
                ClientToScreen(hwnd(), &at);
            }
            ShowMenu(at);
            return 0;
        }
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == kAboutCommand) {
                if (m_aboutTarget != nullptr) {
                    PostMessageW(m_aboutTarget, WM_SYSCOMMAND, kAboutCommand, 0);
                }
                return 0;
            }
            break;
        case WM_CLOSE:
            return 0;  // only exit, play or a restart end the launcher
        default:
            break;
    }
    return Default(message, wParam, lParam);
}
