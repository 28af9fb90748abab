/*
 * Reads a line from the console with echo off, and tells whether standard output is a console.
 * ReadSecretFromTerminal opens the console's own input and output (CONIN$, CONOUT$), so redirected
 * standard streams do not matter. It turns echo off when the input mode can be read, writes the
 * prompt, reads up to a newline and restores the mode before converting to UTF-8.
 */
#include "common/platform/terminal.h"

#include "common/platform/win32/wide.h"

namespace platform {

bool ReadSecretFromTerminal(const std::string& prompt, std::string& secret) {
    HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) {
        if (in != INVALID_HANDLE_VALUE) {
            CloseHandle(in);
        }
        if (out != INVALID_HANDLE_VALUE) {
            CloseHandle(out);
        }
        // Whichever handle did open is closed first, so nothing is left open on failure.
        return false;
    }
    DWORD saved = 0;
    const bool quiet = GetConsoleMode(in, &saved) != 0;
    if (quiet) {
        SetConsoleMode(in, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    }
    const std::wstring text = win32::Wide(prompt);
    DWORD written = 0;
    bool ok =
        WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0;
    std::wstring line;
    wchar_t c = 0;
    DWORD got = 0;
    // Reading stops at a newline, on a read error or when nothing was read, and carriage returns
    // are dropped, so "abc\r\n" gives "abc"; a failed prompt write reads nothing.
    while (ok && ReadConsoleW(in, &c, 1, &got, nullptr) != 0 && got == 1 && c != L'\n') {
        if (c != L'\r') {
            line += c;
        }
    }
    if (quiet) {
        SetConsoleMode(in, saved);
        // With echo off, the user's Enter was not shown, so the line break is written here.
        WriteConsoleW(out, L"\r\n", 2, &written, nullptr);
    }
    CloseHandle(in);
    CloseHandle(out);
    // secret is set even when ok is false.
    secret = win32::Narrow(line);
    return ok;
}

bool StandardOutputIsTerminal() {
    DWORD mode = 0;
    // Redirected output has no console mode, so GetConsoleMode fails and this is false.
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace platform
