/*
 * Starts, waits for, finds and ends processes. SpawnProcess builds a quoted command line with
 * win32::CommandLineOf and records the new process handle in a shared map keyed by process id;
 * WaitProcess or ReapInBackground takes that handle back out and closes it, so each started id is
 * waited for or let go at most once. FindProgram resolves a name against the current folder and
 * absolute PATH entries, ListProcesses and ProcessHandle read image paths of running processes,
 * and ProcessPathOf and SameProcessPath bring paths into the form the system reports and compare
 * them.
 */
#include "common/platform/process.h"

// clang-format off
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/platform/fs.h"
#include "common/platform/win32/wide.h"

namespace platform {

namespace win32 {

// One argument as the Windows command-line rules read it back: quoted when it is empty or holds
// a blank or a quote; a quote gets a backslash, and backslashes before a quote or the closing
// quote are doubled.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are counted, not copied, until the next other character: before a quote n of
        // them become 2n+1, so the reader gets n backslashes and a literal quote, e.g. a\"b
        // becomes a\\\"b; before anything else they stay as they were.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::wstring CommandLineOf(const std::vector<std::string>& argv) {
    std::wstring line;
    for (const std::string& arg : argv) {
        // Arguments are joined by single spaces, with none before the first.
        if (!line.empty()) {
            line += L' ';
        }
        AppendQuoted(line, Wide(arg));
    }
    return line;
}

}  // namespace win32

namespace {

// The handles of the processes this program started, until they are waited for or let go.
std::mutex g_startedMutex;
std::map<int, HANDLE> g_started;

// Removing the entry means only one caller ever gets the handle to close; nullptr when the id was
// never started here or was already taken.
HANDLE TakeStarted(int pid) {
    std::lock_guard<std::mutex> lock(g_startedMutex);
    const auto it = g_started.find(pid);
    if (it == g_started.end()) {
        return nullptr;
    }
    HANDLE h = it->second;
    g_started.erase(it);
    return h;
}

bool IsFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(win32::WidePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string CurrentFolder() {
    wchar_t buffer[MAX_PATH + 1];
    // A return above MAX_PATH is the size needed, not a length written, so a longer current folder
    // yields an empty string.
    const DWORD n = GetCurrentDirectoryW(MAX_PATH, buffer);
    return n > 0 && n <= MAX_PATH ? win32::Narrow(std::wstring_view(buffer, n)) : std::string();
}

bool IsAbsolute(const std::string& path) {
    // Drive-rooted paths such as C:\x and UNC paths that start with two backslashes; C:x and \x
    // count as relative.
    return (path.size() >= 3 && path[1] == ':' && path[2] == '\\') || path.rfind("\\\\", 0) == 0;
}

std::string BaseNameOf(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The full path of a process's program file in the Win32 form; empty when it cannot be read.
std::string ImagePath(HANDLE process) {
    // 32768 wide characters covers the longest extended-length path; on success `size` comes back
    // as the characters written, without the terminator.
    std::wstring buffer(32768, L'\0');
    DWORD size = static_cast<DWORD>(buffer.size());
    if (QueryFullProcessImageNameW(process, 0, buffer.data(), &size) == 0) {
        return {};
    }
    return win32::Narrow(std::wstring_view(buffer.data(), size));
}

// A path with every folder in its long form, as the system reports the path of a running
// program; `path` as it is when it cannot be resolved (a folder that does not exist).
std::wstring LongPath(const std::wstring& path) {
    // The first call returns the size needed including the terminator; the second returns the
    // length written without it, so a result at or above n means the path changed in between.
    const DWORD n = GetLongPathNameW(path.c_str(), nullptr, 0);
    if (n == 0) {
        return path;
    }
    std::wstring buffer(n, L'\0');
    const DWORD written = GetLongPathNameW(path.c_str(), buffer.data(), n);
    if (written == 0 || written >= n) {
        return path;
    }
    buffer.resize(written);
    return buffer;
}

bool HasEnded(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

}  // namespace

int SpawnProcess(const std::string& path, const std::vector<std::string>& argv,
                 const SpawnOptions& options) {
    // An empty argv returns 0, the same value as a failed start.
    if (argv.empty()) {
        return 0;
    }
    std::wstring line = win32::CommandLineOf(argv);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // With newSession the child gets no console and a process group of its own.
    const DWORD flags = CREATE_UNICODE_ENVIRONMENT |
                        (options.newSession ? DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP : 0);
    if (CreateProcessW(win32::WidePath(path).c_str(), line.data(), nullptr, nullptr, FALSE, flags,
                       nullptr, nullptr, &startup, &info) == 0) {
        return 0;
    }
    // Only the process handle is needed for waiting, so the thread handle is closed at once.
    CloseHandle(info.hThread);
    const int pid = static_cast<int>(info.dwProcessId);
    std::lock_guard<std::mutex> lock(g_startedMutex);
    g_started[pid] = info.hProcess;
    return pid;
}

bool WaitProcess(int pid, int* exitStatus) {
    HANDLE h = TakeStarted(pid);
    if (h == nullptr) {
        return false;
    }
    DWORD code = 0;
    // A null exitStatus skips reading the code; the handle is closed either way, so a second wait
    // for the same pid returns false.
    const bool ok = WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0 &&
                    (exitStatus == nullptr || GetExitCodeProcess(h, &code));
    CloseHandle(h);
    if (ok && exitStatus != nullptr) {
        *exitStatus = static_cast<int>(code);
    }
    return ok;
}

// A Windows process leaves nothing behind to reap: its handle is simply let go.
void ReapInBackground(int pid) {
    HANDLE h = TakeStarted(pid);
    if (h != nullptr) {
        CloseHandle(h);
    }
}

std::string FindProgram(const std::string& name, bool currentFolderFirst) {
    if (name.empty()) {
        return {};
    }
    // A name that holds a backslash in native form is checked only as given, against the current
    // folder when relative, and never searched on PATH.
    const std::string native = NativePath(name);
    if (native.find('\\') != std::string::npos) {
        if (!IsFile(native)) {
            return {};
        }
        return IsAbsolute(native) ? native : CurrentFolder() + "\\" + native;
    }
    if (currentFolderFirst && IsFile(native)) {
        return CurrentFolder() + "\\" + native;
    }
    // An unset PATH gives an empty list, so only the current-folder check above can find the
    // program.
    const wchar_t* path = _wgetenv(L"PATH");
    std::string folders = path != nullptr ? win32::Narrow(path) : std::string();
    size_t start = 0;
    // `start` passes the end after the last entry, e.g. C:\a;C:\b yields two folders and then
    // stops; a trailing semicolon yields an empty entry that is skipped.
    while (start <= folders.size()) {
        size_t end = folders.find(';', start);
        if (end == std::string::npos) {
            end = folders.size();
        }
        const std::string folder = folders.substr(start, end - start);
        start = end + 1;
        if (folder.empty() || !IsAbsolute(folder)) {
            continue;  // a relative PATH entry would depend on the current folder
        }
        // Within one folder the name is tried as given before with .exe added; an earlier folder
        // always wins over a later one.
        for (const char* suffix : {"", ".exe"}) {
            const std::string candidate = folder + "\\" + native + suffix;
            if (IsFile(candidate)) {
                return candidate;
            }
        }
    }
    return {};
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    // Element 0 is the program itself and is skipped; when the split fails the narrow argv is used
    // without its first element, and min guards an argc of 0.
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) {
        arguments.push_back(win32::Narrow(wide[i]));
    }
    LocalFree(wide);
    return arguments;
}

int CurrentProcessId() { return static_cast<int>(GetCurrentProcessId()); }

bool RunsAsSuperUser() { return false; }

bool ListProcesses(std::vector<RunningProcess>& processes) {
    processes.clear();
    std::vector<DWORD> ids(1024);
    DWORD bytes = 0;
    for (;;) {
        if (EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes) ==
            0) {
            return false;
        }
        // The call reports no needed size, so a full buffer may mean a cut list; only a return
        // shorter than the buffer ends the loop.
        if (bytes < ids.size() * sizeof(DWORD)) {
            break;
        }
        ids.resize(ids.size() * 2);  // the list may have been cut: ask again with more room
    }
    ids.resize(bytes / sizeof(DWORD));
    for (const DWORD id : ids) {
        HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
        if (h == nullptr) {
            continue;  // the idle process, the system's own, another user's
        }
        std::string path = ImagePath(h);
        CloseHandle(h);
        // Processes whose image path cannot be read are left out of the list.
        if (!path.empty()) {
            processes.push_back(RunningProcess{static_cast<int>(id), BaseNameOf(path), path});
        }
    }
    return true;
}

ProcessHandle::~ProcessHandle() { Close(); }

// Resets the members after closing, so a second Close, or the destructor after Close, does
// nothing.
void ProcessHandle::Close() {
    if (m_handle != kNoHandle) {
        CloseHandle(win32::ToHandle(m_handle));
    }
    m_handle = kNoHandle;
    m_open = false;
}

// A process handle always keeps its id from reuse, so `usePidfd` changes nothing here.
ProcessHandle ProcessHandle::Open(int pid, bool) {
    ProcessHandle handle;
    HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION,
                           FALSE, static_cast<DWORD>(pid));
    if (h == nullptr) {
        return handle;
    }
    // A process that has already ended is reported as not open, the same as one that could not be
    // opened.
    if (HasEnded(h)) {
        CloseHandle(h);
        return handle;
    }
    handle.m_handle = win32::FromHandle(h);
    handle.m_pid = pid;
    handle.m_open = true;
    return handle;
}

std::string ProcessHandle::Name() const { return BaseNameOf(Path()); }

std::string ProcessHandle::Path() const {
    // Once the process has ended, Path and Name give empty strings even though the handle is still
    // held.
    if (!m_open || HasEnded(win32::ToHandle(m_handle))) {
        return {};
    }
    return ImagePath(win32::ToHandle(m_handle));
}

std::string ProcessPathOf(const std::string& programPath) {
    const std::wstring path = win32::WidePath(programPath);
    if (path.empty()) {
        return {};
    }
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) {
        return {};
    }
    std::wstring full(n, L'\0');
    wchar_t* name = nullptr;
    // `name` points at the last component inside `full`, and is null when the path ends in a
    // separator.
    const DWORD written = GetFullPathNameW(path.c_str(), n, full.data(), &name);
    if (written == 0 || written >= n || name == nullptr) {
        return {};  // a folder, not a program file
    }
    const size_t nameAt = static_cast<size_t>(name - full.data());
    const std::wstring fileName = full.substr(nameAt, written - nameAt);
    // Only the folder part goes through LongPath, so short folder names become long ones while the
    // file name keeps its spelling as given.
    return win32::Narrow(LongPath(full.substr(0, nameAt)) + fileName);
}

bool SameProcessPath(const std::string& a, const std::string& b) {
    // Empty paths never match, not even each other.
    if (a.empty() || b.empty()) {
        return false;
    }
    const std::wstring wa = win32::Wide(a);
    const std::wstring wb = win32::Wide(b);
    // An ordinal, case-insensitive comparison with no locale rules, so C:\App.exe equals
    // c:\app.EXE.
    return CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(),
                                static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

ProcessHandle::KillResult ProcessHandle::Kill() {
    if (!m_open) {
        return KillResult::kGone;
    }
    HANDLE h = win32::ToHandle(m_handle);
    if (HasEnded(h)) {
        return KillResult::kGone;
    }
    if (TerminateProcess(h, 1) != 0) {
        return KillResult::kKilled;
    }
    // When termination fails, a process that ended meanwhile is reported gone rather than refused.
    return HasEnded(h) ? KillResult::kGone : KillResult::kRefused;
}

bool ProcessHandle::WaitEnded() {
    // False when the handle is not open or the wait fails.
    return m_open && WaitForSingleObject(win32::ToHandle(m_handle), INFINITE) == WAIT_OBJECT_0;
}

}  // namespace platform
