#include "common/platform/log.h"

#include "common/platform/win32/wide.h"

namespace platform {

LocalTime ReadLocalTime() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    LocalTime t;
    t.year = now.wYear;
    t.month = now.wMonth;
    t.day = now.wDay;
    t.hour = now.wHour;
    t.minute = now.wMinute;
    t.second = now.wSecond;
    return t;
}

// Appends only, and only one writer at a time: a second program that logs to the same file
// gets no log rather than interleaved lines.
File OpenLogForAppend(const std::string& path) {
    HANDLE h = CreateFileW(win32::WidePath(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return File();
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return File();
    }
    return File(win32::FromHandle(h));
}

}  // namespace platform
