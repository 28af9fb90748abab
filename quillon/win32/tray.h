// The downloader's icon in the notification area, through the shell: added with its tip and the
// balloon that tells the user that a download runs, removed when the window comes back or the
// program ends. A left click on it reaches the owner window as kTrayMessage.
#pragma once

#include "ui/win32/win32.h"

#include <shellapi.h>

// The owner window's message for the icon's mouse events (lParam: the mouse message).
inline constexpr UINT kTrayMessage = WM_USER + 1;
// The icon's identifier among the owner window's icons.
inline constexpr UINT kTrayIconId = 1;

class CTrayIcon {
public:
    // The icon of window `owner`; nothing shows until Add.
    CTrayIcon(HWND owner, HICON icon);
    ~CTrayIcon();
    CTrayIcon(const CTrayIcon&) = delete;
    CTrayIcon& operator=(const CTrayIcon&) = delete;

    // Adds the icon and shows the balloon; true when the icon is there (also when it was).
    bool Add();
    // Removes the icon; true when it is gone (also when it was not there).
    bool Remove();
    bool shown() const { return m_shown; }

    // What the shell is given: the owner and identifier, the callback message, the icon, the tip
    // "Quillon", and the balloon (title "Quillon", the text, information sign, 10 seconds).
    const NOTIFYICONDATAW& record() const { return m_record; }

private:
    NOTIFYICONDATAW m_record{};
    bool m_shown = false;
};
