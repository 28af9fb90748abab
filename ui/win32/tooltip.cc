/*
 * Makes a tooltip with a single tool covering a control's client area, sets the dialog font on it,
 * and reads or replaces the tool's text. Every call names the tool by the control's handle and the
 * same tool id.
 */
#include "ui/win32/tooltip.h"

#include "ui/win32/dialog_units.h"

namespace win32ui {

namespace {

constexpr UINT_PTR kToolId = 1;

TTTOOLINFOW ToolInfo(HWND tool, const std::wstring* text) {
    TTTOOLINFOW info{};
    info.cbSize = sizeof(info);
    info.hwnd = tool;
    info.uId = kToolId;
    info.lpszText = text != nullptr ? const_cast<wchar_t*>(text->c_str()) : nullptr;
    return info;
}

// The tooltips' font: the dialog face, since the system's tooltip font may lack Vietnamese. One
// for the program's life.
HFONT ToolTipFont() {
    // Made on first use and never deleted; every tooltip shares it.
    static const HFONT font = CreateDialogFont(8);
    return font;
}

}  // namespace

HWND CreateToolTip(HWND tool, const std::wstring& text) {
    const HWND tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                     WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                                     CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, tool, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
    if (tip == nullptr) {
        return nullptr;
    }
    SendMessageW(tip, WM_SETFONT, reinterpret_cast<WPARAM>(ToolTipFont()), FALSE);
    SendMessageW(tip, TTM_ACTIVATE, TRUE, 0);
    TTTOOLINFOW info = ToolInfo(tool, &text);
    info.uFlags = TTF_SUBCLASS;
    // The rectangle is taken once, in the tool's client coordinates, so it stays the size the
    // control had at creation.
    GetClientRect(tool, &info.rect);
    SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
    return tip;
}

void SetToolTipText(HWND tip, HWND tool, const std::wstring& text) {
    TTTOOLINFOW info = ToolInfo(tool, &text);
    SendMessageW(tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&info));
}

std::wstring ToolTipText(HWND tip, HWND tool) {
    wchar_t buffer[512] = {};
    TTTOOLINFOW info = ToolInfo(tool, nullptr);
    info.lpszText = buffer;
    // wParam gives the buffer's length in characters, 512.
    SendMessageW(tip, TTM_GETTEXTW, sizeof(buffer) / sizeof(buffer[0]),
                 reinterpret_cast<LPARAM>(&info));
    return buffer;
}

}  // namespace win32ui
