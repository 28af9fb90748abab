// Looks at a running quillon.exe from outside, as a player would, and says what it saw: its window
// hidden with the icon in the notification area, the status line during the download, and the
// window back after a click on the icon with the icon gone. Exit status 0 when all of that held.
//
//   quillon_probe PROGRAM [SECONDS]
//
// PROGRAM is the Windows path of the quillon.exe to look at (another program's windows of the same
// name are not its); SECONDS how long to wait for its window (60 by default).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/windows/tray_holds.h"

namespace {

// What the downloader's window is (a dialog, of the system's dialog class) and how its icon reaches
// it.
constexpr const wchar_t* kClass = L"#32770";
constexpr const wchar_t* kCaption = L"Quillon 1.5";
constexpr UINT kTrayMessage = WM_USER + 1;
constexpr UINT kTrayIconId = 1;
constexpr int kStatusLine = 1003;

std::string Utf8(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

std::wstring Wide(const char* text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
    out.resize(out.size() - 1);
    return out;
}

// The program file of the process that made `window`.
std::wstring ProgramOf(HWND window) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    const HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
    if (handle == nullptr) {
        return {};
    }
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    const bool read = QueryFullProcessImageNameW(handle, 0, path, &size) != FALSE;
    CloseHandle(handle);
    return read ? std::wstring(path, size) : std::wstring();
}

// The downloader's window of `program`, hidden or shown; null when there is none.
HWND FindDownloaderWindow(const std::wstring& program) {
    for (HWND window = FindWindowExW(nullptr, nullptr, kClass, kCaption); window != nullptr;
         window = FindWindowExW(nullptr, window, kClass, kCaption)) {
        if (lstrcmpiW(ProgramOf(window).c_str(), program.c_str()) == 0) {
            return window;
        }
    }
    return nullptr;
}

std::wstring TextOf(HWND window) {
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

bool TrayHolds(HWND owner) { return testing_support::TrayHolds(owner, kTrayIconId); }

// Polls `done` every 50 ms for up to `seconds`.
template <typename Done>
bool Within(int seconds, Done done) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (done()) {
            return true;
        }
        Sleep(50);
    }
    return done();
}

int Fail(const char* what) {
    std::printf("probe: FAILED: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("usage: quillon_probe PROGRAM [SECONDS]\n");
        return 2;
    }
    const std::wstring program = Wide(argv[1]);
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    HWND window = nullptr;
    if (!Within(seconds, [&] { return (window = FindDownloaderWindow(program)) != nullptr; })) {
        for (HWND other = FindWindowExW(nullptr, nullptr, kClass, kCaption); other != nullptr;
             other = FindWindowExW(nullptr, other, kClass, kCaption)) {
            std::printf("probe: a window of %s\n", Utf8(ProgramOf(other)).c_str());
        }
        return Fail("no window of the downloader");
    }
    std::printf("probe: window found, %s\n", IsWindowVisible(window) ? "shown" : "hidden");
    if (IsWindowVisible(window)) {
        return Fail("started with \"hide\", the window shows");
    }
    if (!Within(10, [&] { return TrayHolds(window); })) {
        return Fail("no icon in the notification area");
    }
    std::printf("probe: icon in the notification area\n");
    const HWND status = GetDlgItem(window, kStatusLine);
    const std::wstring downloading = L"Đang tải tập tin [";
    if (!Within(seconds, [&] { return TextOf(status).rfind(downloading, 0) == 0; })) {
        return Fail("the status line never showed the download");
    }
    std::printf("probe: status line: %s\n", Utf8(TextOf(status)).c_str());
    // The user's left click on the icon.
    SendMessageW(window, kTrayMessage, kTrayIconId, WM_LBUTTONDOWN);
    if (!Within(10, [&] { return IsWindowVisible(window) != FALSE; })) {
        return Fail("a click on the icon did not bring the window back");
    }
    if (TrayHolds(window)) {
        return Fail("the icon stayed with the window shown");
    }
    std::printf("probe: window restored by a click on the icon, icon removed\n");
    return 0;
}
