// Looks at the launcher's windows from another process, as a test sees what a player sees: the
// texts and states of the main window's controls, a click on a button, a message box.
//
//   window_probe wait running|idle|gone SECONDS   until the main window's session runs, is over
//                                                 (play enabled), or no launcher window is left
//   window_probe state                            the status lines and the buttons, one a line
//   window_probe click ID                         presses the main window's button ID
//   window_probe message-box TITLE SECONDS        prints the text of the message box with that
//                                                 caption and presses its button
//   window_probe close PROGRAM SECONDS            presses the main window's exit button when the
//                                                 window is PROGRAM's (its full Windows path), and
//                                                 waits until that process has ended
//
// Exit status 0, or 1 when the windows were not found or the wait ran out (close: 3 when the
// window is another program's, which is left alone).
#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

constexpr int kPlay = 1000;
constexpr int kRetry = 1031;
constexpr int kStopExit = 1026;
constexpr int kLine1 = 1006;
constexpr int kLine2 = 1005;

std::string Utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

std::wstring Wide(const char* utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n - 1 : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out.data(), n);
    return out;
}

std::wstring Text(HWND window) {
    wchar_t buffer[512] = {};
    SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buffer), SMTO_BLOCK, 5000,
                        nullptr);
    return buffer;
}

// The launcher's main window: the one of its class owned by the skin window.
HWND MainWindow() {
    const HWND skin = FindWindowW(L"ZR4Launcher", nullptr);
    HWND dialog = nullptr;
    while ((dialog = FindWindowExW(nullptr, dialog, L"KestrelDialog", nullptr)) != nullptr) {
        if (GetWindow(dialog, GW_OWNER) == skin) {
            return dialog;
        }
    }
    return nullptr;
}

bool WaitFor(int seconds, bool (*done)()) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

bool Running() {
    const HWND main = MainWindow();
    return main != nullptr && !IsWindowEnabled(GetDlgItem(main, kPlay));
}

bool Idle() {
    const HWND main = MainWindow();
    return main != nullptr && IsWindowEnabled(GetDlgItem(main, kPlay));
}

bool Gone() { return FindWindowW(L"ZR4Launcher", nullptr) == nullptr && MainWindow() == nullptr; }

int State() {
    const HWND main = MainWindow();
    if (main == nullptr) {
        std::fprintf(stderr, "window_probe: no launcher window\n");
        return 1;
    }
    const auto enabled = [main](int id) {
        return IsWindowEnabled(GetDlgItem(main, id)) ? "enabled" : "disabled";
    };
    std::printf("line1=%s\n", Utf8(Text(GetDlgItem(main, kLine1))).c_str());
    std::printf("line2=%s\n", Utf8(Text(GetDlgItem(main, kLine2))).c_str());
    std::printf("play=%s\n", enabled(kPlay));
    std::printf("retry=%s\n", enabled(kRetry));
    std::printf("stopexit=%s\n", Utf8(Text(GetDlgItem(main, kStopExit))).c_str());
    return 0;
}

int MessageBoxText(const std::wstring& title, int seconds) {
    HWND box = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while ((box = FindWindowW(L"#32770", title.c_str())) == nullptr) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "window_probe: no message box\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    HWND button = nullptr;
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t kind[32] = {};
        GetClassNameW(child, kind, 32);
        if (lstrcmpiW(kind, L"Static") == 0 && !Text(child).empty()) {
            std::printf("text=%s\n", Utf8(Text(child)).c_str());
        } else if (lstrcmpiW(kind, L"Button") == 0) {
            button = child;
        }
    }
    std::fflush(stdout);
    if (button != nullptr) {
        PostMessageW(button, BM_CLICK, 0, 0);
    }
    return 0;
}

// Presses exit on PROGRAM's window only. Its process is opened before the click, so that its end is
// seen however soon it comes.
int Close(const std::wstring& program, int seconds) {
    const HWND main = MainWindow();
    if (main == nullptr) {
        std::fprintf(stderr, "window_probe: no launcher window\n");
        return 1;
    }
    DWORD id = 0;
    GetWindowThreadProcessId(main, &id);
    const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process == nullptr) {
        std::fprintf(stderr, "window_probe: the window's process cannot be opened\n");
        return 1;
    }
    wchar_t path[MAX_PATH * 2] = {};
    DWORD size = MAX_PATH * 2;
    const bool named = QueryFullProcessImageNameW(process, 0, path, &size) != 0;
    if (!named || lstrcmpiW(path, program.c_str()) != 0) {
        std::fprintf(stderr, "window_probe: the window is %s's, not %s's\n", Utf8(path).c_str(),
                     Utf8(program).c_str());
        CloseHandle(process);
        return 3;
    }
    PostMessageW(GetDlgItem(main, kStopExit), BM_CLICK, 0, 0);
    const DWORD waited = WaitForSingleObject(process, static_cast<DWORD>(seconds) * 1000);
    CloseHandle(process);
    if (waited != WAIT_OBJECT_0) {
        std::fprintf(stderr, "window_probe: the launcher did not end\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "wait" && argc == 4) {
        const std::string what = argv[2];
        bool (*done)() = what == "running" ? Running : what == "idle" ? Idle : Gone;
        return WaitFor(std::atoi(argv[3]), done) ? 0 : 1;
    }
    if (command == "state") {
        return State();
    }
    if (command == "click" && argc == 3) {
        const HWND main = MainWindow();
        if (main == nullptr) {
            return 1;
        }
        PostMessageW(GetDlgItem(main, std::atoi(argv[2])), BM_CLICK, 0, 0);
        return 0;
    }
    if (command == "message-box" && argc == 4) {
        return MessageBoxText(Wide(argv[2]), std::atoi(argv[3]));
    }
    if (command == "close" && argc == 4) {
        // The path as the command line has it: the program's path may hold any character.
        int count = 0;
        wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
        const std::wstring program = wide != nullptr && count == 4 ? wide[2] : L"";
        LocalFree(wide);
        return Close(program, std::atoi(argv[3]));
    }
    std::fprintf(stderr,
                 "usage: window_probe wait running|idle|gone SECONDS | state | click ID | "
                 "message-box TITLE SECONDS | close PROGRAM SECONDS\n");
    return 2;
}
