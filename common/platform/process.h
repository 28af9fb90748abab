// Starting, waiting for and ending processes.
#pragma once

#include <string>
#include <vector>

#include "common/platform/native.h"

namespace platform {

struct SpawnOptions {
    // Starts the program in a session of its own, away from the caller's terminal (a program
    // started "without a console window").
    bool newSession = false;
};

// Starts the program file `path` (no search) with the argument vector `argv` (argv[0]
// included), the caller's environment and current folder, default signal handling and no open
// descriptors beyond 0, 1 and 2. No shell is involved. The process id, or 0 when it could not be
// started.
int SpawnProcess(const std::string& path, const std::vector<std::string>& argv,
                 const SpawnOptions& options);

// Waits without a time limit until a started process has ended, and collects it. Its exit
// status goes to `exitStatus` when given: the code the program ended with (on POSIX, 128 plus the
// signal's number for a process that a signal ended).
bool WaitProcess(int pid, int* exitStatus = nullptr);
// Collects a started process in the background once it ends, so that it never stays behind as a
// zombie in a long-running caller.
void ReapInBackground(int pid);

// The program file that a bare name or a path means: a path (anything with a "/") names itself;
// a bare name is looked for in the current folder first when `currentFolderFirst` is set (any
// file), then along PATH (executable files). An absolute path, or empty text when nothing fits.
std::string FindProgram(const std::string& name, bool currentFolderFirst);

struct RunningProcess {
    int pid = 0;
    std::string name;  // base name of its executable; its command name when that is unreadable
    // The full path of its program file as the system reports it (a program file replaced or
    // removed while it runs keeps the path it was started from); empty when it cannot be read,
    // as for another user's process or one that has ended and awaits collection.
    std::string path;
};

// The running program's arguments after its own name, in UTF-8. On Windows they come from the
// wide command line, which holds every character (`argv` holds only what the ANSI code page can).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The full path that the system reports for a process started from the program file `path`
// (relative to the current folder or absolute), whether or not the file exists now: its folder
// resolved as the system resolves it, then its name. Empty when the folder cannot be resolved.
std::string ProcessPathOf(const std::string& path);

// Whether two reported program paths name the same file, compared as the system compares paths:
// exactly on POSIX, without regard to letter case on Windows.
bool SameProcessPath(const std::string& a, const std::string& b);

// The id of the running process.
int CurrentProcessId();

// True when the running program has the system's all-powerful rights: root on POSIX. Windows has
// no such account (an administrator is still a user there), and it is false.
bool RunsAsSuperUser();

// Every running process; false when the system's process list cannot be read.
bool ListProcesses(std::vector<RunningProcess>& processes);

// A running process, held so that its id cannot be reused by another process meanwhile.
class ProcessHandle {
public:
    ProcessHandle() = default;
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    ~ProcessHandle();

    // Not open when the process has already gone, or when this process may not end it (another
    // user's process), as a process without terminate rights cannot be opened for ending it.
    // `usePidfd` false holds the id alone, as on systems without pidfds (for tests).
    static ProcessHandle Open(int pid, bool usePidfd = true);
    bool IsOpen() const { return m_open; }
    // The process's name and program path as ListProcesses gives them, read again through this
    // handle's process (empty when it has ended meanwhile).
    std::string Name() const;
    std::string Path() const;

    enum class KillResult { kKilled, kGone, kRefused };
    // Ends the process at once (it cannot refuse or clean up).
    KillResult Kill();
    // Waits without a time limit until the process has ended.
    bool WaitEnded();

private:
    void Close();

    bool m_open = false;
    // A pidfd, or the process handle on Windows; none where the system offers no pidfds (the
    // id alone is used then).
    NativeHandle m_handle = kNoHandle;
    int m_pid = 0;
};

}  // namespace platform
