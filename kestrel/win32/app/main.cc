// kestrel.exe: the launcher in its skinned window, on Windows.
//
//   kestrel.exe [SERVER_URL]
//
// One copy runs per user; a second one says so in a message box and ends, having made nothing.
// The launcher works in its own folder, updates the game there through the publisher's patch
// server (or SERVER_URL), and starts it when the player presses play.
#include <string>

#include "kestrel/session/startup.h"
#include "kestrel/texts.h"
#include "kestrel/win32/background_wnd.h"
#include "kestrel/win32/main_window.h"
#include "ui/win32/win32.h"

namespace {

// The program's arguments after its name, as UTF-8.
std::vector<std::string> Arguments() {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; wide != nullptr && i < count; ++i) {
        arguments.push_back(win32ui::Narrow(wide[i]));
    }
    LocalFree(wide);
    return arguments;
}

// The program's file name, the caption of its message boxes.
std::wstring ProgramName() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring full = path;
    const size_t slash = full.find_last_of(L"\\/");
    return slash == std::wstring::npos ? full : full.substr(slash + 1);
}

void Message(const std::string& text, UINT icon) {
    MessageBoxW(nullptr, win32ui::Wide(text).c_str(), ProgramName().c_str(), MB_OK | icon);
}

}  // namespace

int main() {
    LauncherStartUp startUp;
    const LauncherStart start = startUp.Start();
    if (start == LauncherStart::AlreadyRunning) {
        Message(kestrel_texts::kAlreadyRunning, MB_ICONWARNING);
        return 0;
    }
    if (start == LauncherStart::Refused) {
        Message(startUp.Problem(), MB_ICONERROR);
        return 1;
    }
    if (start != LauncherStart::Run) {
        return 1;
    }
    // The news page's browser is an OLE control of this thread.
    if (FAILED(OleInitialize(nullptr))) {
        return 1;
    }
    INITCOMMONCONTROLSEX controls{sizeof(controls),
                                  ICC_PROGRESS_CLASS | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    int status = 1;
    {
        CBackgroundWnd skin;
        if (skin.CreateBackground()) {
            LauncherOptions options;
            const std::vector<std::string> arguments = Arguments();
            if (!arguments.empty()) {
                options.commandLine = arguments.front();
            }
            options.executablePath = startUp.ExecutablePath();
            CKestrelDlg dialog(&skin, options);
            if (dialog.Create()) {
                ShowWindow(dialog.hwnd(), SW_SHOW);
                skin.AttachDialog(dialog.hwnd());
                status = win32ui::RunMessageLoop();
                dialog.Shutdown();
            }
        }
    }
    OleUninitialize();
    return status < 0 ? 1 : status;
}
