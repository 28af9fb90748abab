#include "quillon/win32/window_program.h"

#include <cstdio>

#include "quillon/core/program.h"
#include "quillon/win32/quillon_dlg.h"

namespace {

// The program's icon: resource ICON/128.
constexpr int kIconResource = 128;

}  // namespace

int RunQuillonWindow(int&, char**, const std::string& commandLine,
                     const std::function<void(std::function<void()>)>& setStopHandler) {
    INITCOMMONCONTROLSEX controls{sizeof(controls), 0xFF};
    InitCommonControlsEx(&controls);
    HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconResource));
    if (icon == nullptr) {
        icon = LoadIconW(nullptr, IDI_APPLICATION);
    }
    // The run's log on standard output (when it has one), as the console program writes it.
    CQuillonDlg dialog(icon, commandLine, stdout);
    setStopHandler([&dialog] { dialog.StopAndEnd(); });
    if (!dialog.Create()) {
        setStopHandler(nullptr);
        return kQuillonNoWindow;
    }
    MSG msg;
    while (!dialog.ended() && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // The window's keys as a dialog takes them: Tab, Enter (nothing) and Escape (the tray).
        if (!dialog.PreTranslate(msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    setStopHandler(nullptr);
    dialog.Shutdown();
    return dialog.ExitCode();
}
