/*
 * Fills the shell's record once, in the constructor, and hands that same record to
 * Shell_NotifyIconW for both adding and deleting. m_shown makes a repeated Add or Remove do
 * nothing, and the destructor removes the icon.
 */
#include "quillon/win32/tray.h"

#include <string>

#include "quillon/core/texts.h"

namespace {

// The record as every shell version since the one with balloons reads it.
constexpr DWORD kRecordSize = NOTIFYICONDATAW_V3_SIZE;

// lstrcpynW cuts a text that is longer than the field and always ends it with a null; capacity
// counts that null.
void CopyText(wchar_t* to, size_t capacity, const char* utf8) {
    const std::wstring text = win32ui::Wide(utf8);
    lstrcpynW(to, text.c_str(), static_cast<int>(capacity));
}

}  // namespace

CTrayIcon::CTrayIcon(HWND owner, HICON icon) {
    m_record.cbSize = kRecordSize;
    m_record.hWnd = owner;
    m_record.uID = kTrayIconId;
    m_record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
    m_record.uCallbackMessage = kTrayMessage;
    m_record.hIcon = icon;
    CopyText(m_record.szTip, std::size(m_record.szTip), quillon_texts::kTrayTip);
    CopyText(m_record.szInfoTitle, std::size(m_record.szInfoTitle), quillon_texts::kBalloonTitle);
    CopyText(m_record.szInfo, std::size(m_record.szInfo), quillon_texts::kBalloonText);
    m_record.uTimeout = 10000;
    m_record.dwInfoFlags = NIIF_INFO;
}

CTrayIcon::~CTrayIcon() { (void)Remove(); }

bool CTrayIcon::Add() {
    if (!m_shown) {
        m_shown = Shell_NotifyIconW(NIM_ADD, &m_record) != FALSE;
    }
    return m_shown;
}

bool CTrayIcon::Remove() {
    if (m_shown) {
        // A failed delete keeps m_shown true, so Remove returns false and a later call tries
        // again.
        m_shown = Shell_NotifyIconW(NIM_DELETE, &m_record) == FALSE;
    }
    return !m_shown;
}
