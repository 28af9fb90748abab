// Whether the shell holds a window's icon in the notification area, asked the only way another
// program can: changing an icon that is not there fails.
#pragma once

#include <windows.h>
// The shell's declarations need windows.h first.
#include <shellapi.h>

namespace testing_support {

inline bool TrayHolds(HWND owner, UINT id) {
    NOTIFYICONDATAW probe{};
    probe.cbSize = NOTIFYICONDATAW_V3_SIZE;
    probe.hWnd = owner;
    probe.uID = id;
    return Shell_NotifyIconW(NIM_MODIFY, &probe) != FALSE;
}

}  // namespace testing_support
