/*
 * Wraps a named system mutex so a caller can tell whether another holder created it first, and
 * finds the running program's own file so the process can move into its folder.
 */
#include "common/platform/instance.h"

#include "common/platform/win32/wide.h"

namespace platform {

NamedMutex::NamedMutex(const std::string& name) {
    HANDLE h = CreateMutexW(nullptr, FALSE, win32::Wide(name).c_str());
    if (h == nullptr) {
        return;
    }
    // GetLastError is read right after the create call, and the handle is kept even when the mutex
    // already existed.
    m_alreadyExists = GetLastError() == ERROR_ALREADY_EXISTS;
    m_handle = win32::FromHandle(h);
}

NamedMutex::~NamedMutex() {
    if (m_handle != kNoHandle) {
        CloseHandle(win32::ToHandle(m_handle));
    }
}

std::string ExecutablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            return {};
        }
        // A result equal to the buffer size means the path was cut off, so the buffer doubles and
        // the call repeats, e.g. 260 then 520.
        if (n < buffer.size()) {
            buffer.resize(n);
            return win32::Narrow(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool EnterProgramFolder() {
    const std::string executable = ExecutablePath();
    const size_t slash = executable.rfind('\\');
    return slash != std::string::npos &&
           SetCurrentDirectoryW(win32::Wide(executable.substr(0, slash + 1)).c_str()) != 0;
}

}  // namespace platform
