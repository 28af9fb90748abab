/*
 * Opens an address in the browser: a test opener set through SetUrlOpenerForTesting takes every
 * call while it is set. Otherwise the shell's "open" runs, and if that fails, two registry reads
 * find the ".htm" type and its shell\open\command, which is started with the address quoted after
 * it.
 */
#include "kestrel/win32/url_opener.h"

#include "ui/win32/win32.h"

namespace {

// One opener for the process, built on first use and empty until a test sets one.
std::function<bool(const std::string&)>& Opener() {
    static std::function<bool(const std::string&)> opener;
    return opener;
}

// The default value of HKEY_CLASSES_ROOT\`key`; empty when it cannot be read.
std::wstring ClassesDefault(const std::wstring& key) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
        return {};
    }
    wchar_t value[260] = {};
    // One character less than the buffer, so the zeroed last character always terminates the
    // value; a value too long for the buffer fails the read and gives empty.
    DWORD size = sizeof(value) - sizeof(wchar_t);
    DWORD type = 0;
    const LONG read =
        RegQueryValueExW(opened, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(opened);
    if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return {};
    }
    return value;
}

// Where the shell cannot open the address: the browser that opens ".htm" pages.
bool OpenWithHtmCommand(const std::wstring& target) {
    const std::wstring type = ClassesDefault(L".htm");
    if (type.empty()) {
        return false;
    }
    const std::wstring registered = ClassesDefault(type + L"\\shell\\open\\command");
    std::wstring line = HtmCommandLine(registered, target);
    if (registered.empty() || line.empty()) {
        return false;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return false;
    }
    // Both handles are closed at once; nothing waits for the browser.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

}  // namespace

std::wstring HtmCommandLine(const std::wstring& registered, const std::wstring& target) {
    if (target.find(L'"') != std::wstring::npos) {
        return {};
    }
    std::wstring line = registered;
    // E.g. `"b.exe" -url "%1"` is cut to `"b.exe" -url `, trimmed, and gives `"b.exe" -url "t"`.
    // Anything after %1 is dropped; with no %1 the whole command is kept and the target is
    // appended.
    size_t cut = line.find(L"\"%1\"");
    if (cut == std::wstring::npos) {
        cut = line.find(L"%1");
    }
    if (cut != std::wstring::npos) {
        line.erase(cut);
    }
    while (!line.empty() && line.back() == L' ') {
        line.pop_back();
    }
    return line + L" \"" + target + L"\"";
}

bool OpenUrl(const std::string& url) {
    if (Opener()) {
        return Opener()(url);
    }
    const std::wstring target = win32ui::Wide(url);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWDEFAULT));
    // ShellExecuteW reports success with a value above 32; any other value tries the ".htm"
    // command.
    return result > 32 || OpenWithHtmCommand(target);
}

void SetUrlOpenerForTesting(std::function<bool(const std::string&)> opener) {
    Opener() = std::move(opener);
}
