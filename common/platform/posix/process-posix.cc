#include "common/platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <system_error>
#include <thread>

#include "common/platform/fs.h"

extern char** environ;

namespace platform {

namespace {

bool IsFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsExecutableFile(const std::string& path) {
    return IsFile(path) && access(path.c_str(), X_OK) == 0;
}

std::string CurrentFolder() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

std::string BaseNameOf(std::string path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The full path of a process's program file; empty when it cannot be read (a process of another
// user, a kernel thread, a process that has ended).
std::string ProcessPath(int pid) {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char target[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) {
        return {};
    }
    std::string path(target, static_cast<size_t>(n));
    // A running program whose file was replaced or removed keeps its path with this mark; a
    // file whose own name ends so still has a name in the file system.
    constexpr std::string_view kDeleted = " (deleted)";
    struct stat st {};
    if (path.size() > kDeleted.size() &&
        path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0 &&
        stat(link.c_str(), &st) == 0 && st.st_nlink == 0) {
        path.resize(path.size() - kDeleted.size());
    }
    return path;
}

// The base name of a process's executable; its command name when the executable cannot be read.
// Empty when the process is gone.
std::string ProcessName(int pid, const std::string& path) {
    if (!path.empty()) {
        return BaseNameOf(path);
    }
    const int fd = open(("/proc/" + std::to_string(pid) + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    char comm[64];
    const ssize_t got = read(fd, comm, sizeof comm);
    close(fd);
    if (got <= 0) {
        return {};
    }
    std::string name(comm, static_cast<size_t>(got));
    while (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

int PidfdOpen(int pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// True when the process behind a pidfd has ended (without waiting).
bool HasEnded(int pidfd) {
    struct pollfd pfd {};
    pfd.fd = pidfd;
    pfd.events = POLLIN;
    return poll(&pfd, 1, 0) > 0;
}

}  // namespace

int SpawnProcess(const std::string& path, const std::vector<std::string>& argv,
                 const SpawnOptions& options) {
    if (argv.empty()) {
        return 0;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return 0;
    }
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return 0;
    }
    // Descriptors the caller opened without close-on-exec (by a library, say) stay behind.
    bool ready = posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    // The new program starts with nothing blocked and every signal at its default, whatever the
    // calling thread blocks or the caller ignores.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.newSession) {
        flags |= POSIX_SPAWN_SETSID;
    }
    ready = ready && posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
            posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
            posix_spawnattr_setflags(&attributes, flags) == 0;
    pid_t pid = 0;
    const int rc =
        ready ? posix_spawn(&pid, path.c_str(), &actions, &attributes, args.data(), environ) : -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? static_cast<int>(pid) : 0;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

bool WaitProcess(int pid, int* exitStatus) {
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, 0) == pid) {
            if (exitStatus != nullptr) {
                *exitStatus = WIFEXITED(status)     ? WEXITSTATUS(status)
                              : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                                    : -1;
            }
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

void ReapInBackground(int pid) {
    try {
        std::thread([pid] { (void)WaitProcess(pid); }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the process stays a zombie until the caller ends.
    }
}

std::string FindProgram(const std::string& name, bool currentFolderFirst) {
    if (name.empty()) {
        return {};
    }
    if (name.find('/') != std::string::npos) {
        if (!IsFile(name)) {
            return {};
        }
        return name.front() == '/' ? name : CurrentFolder() + "/" + name;
    }
    if (currentFolderFirst && IsFile(name)) {
        return CurrentFolder() + "/" + name;
    }
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!folders.empty()) {
        const size_t colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
        if (folder.empty() || folder.front() != '/') {
            continue;  // a relative PATH entry would depend on the current folder
        }
        const std::string candidate = std::string(folder) + "/" + name;
        if (IsExecutableFile(candidate)) {
            return candidate;
        }
    }
    return {};
}

bool ListProcesses(std::vector<RunningProcess>& processes) {
    processes.clear();
    DIR* dir = opendir("/proc");
    if (dir == nullptr) {
        return false;
    }
    while (const struct dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || end == entry->d_name || *end != '\0') {
            continue;
        }
        std::string path = ProcessPath(static_cast<int>(pid));
        std::string name = ProcessName(static_cast<int>(pid), path);
        if (!name.empty()) {
            processes.push_back(
                RunningProcess{static_cast<int>(pid), std::move(name), std::move(path)});
        }
    }
    closedir(dir);
    return true;
}

ProcessHandle::~ProcessHandle() { Close(); }

void ProcessHandle::Close() {
    if (m_handle >= 0) {
        close(m_handle);
    }
    m_handle = -1;
    m_open = false;
}

ProcessHandle ProcessHandle::Open(int pid, bool usePidfd) {
    ProcessHandle handle;
    if (pid <= 0) {
        return handle;
    }
    handle.m_pid = pid;
    handle.m_handle = usePidfd ? PidfdOpen(pid) : -1;
    if (handle.m_handle < 0 && usePidfd && errno == ESRCH) {
        return handle;
    }
    // Without pidfds (an old kernel, a sandbox that filters the call) the id itself serves.
    if (kill(pid, 0) != 0) {
        handle.Close();  // gone, or not ours to end
        return handle;
    }
    handle.m_open = true;
    return handle;
}

std::string ProcessHandle::Name() const {
    if (!m_open) {
        return {};
    }
    std::string name = ProcessName(m_pid, ProcessPath(m_pid));
    // Read while the process still runs, the id was still its own, and so is the name.
    return m_handle >= 0 && HasEnded(m_handle) ? std::string() : name;
}

std::string ProcessHandle::Path() const {
    if (!m_open) {
        return {};
    }
    std::string path = ProcessPath(m_pid);
    return m_handle >= 0 && HasEnded(m_handle) ? std::string() : path;
}

std::string ProcessPathOf(const std::string& programPath) {
    const std::string path = NativePath(programPath);
    if (path.empty()) {
        return {};
    }
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char resolved[PATH_MAX];
    if (name.empty() || name == "." || name == ".." ||
        realpath(folder.c_str(), resolved) == nullptr) {
        return {};
    }
    const std::string base = resolved;
    return (base == "/" ? base : base + "/") + name;
}

bool SameProcessPath(const std::string& a, const std::string& b) { return !a.empty() && a == b; }

ProcessHandle::KillResult ProcessHandle::Kill() {
    if (!m_open) {
        return KillResult::kGone;
    }
    const long rc = m_handle >= 0 ? syscall(SYS_pidfd_send_signal, m_handle, SIGKILL, nullptr, 0)
                                  : kill(m_pid, SIGKILL);
    if (rc == 0) {
        return KillResult::kKilled;
    }
    return errno == ESRCH ? KillResult::kGone : KillResult::kRefused;
}

bool ProcessHandle::WaitEnded() {
    if (!m_open) {
        return true;
    }
    if (m_handle < 0) {
        // Ended once it has left the process list or only its exit status is left.
        for (;;) {
            const std::string path = "/proc/" + std::to_string(m_pid) + "/stat";
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                return true;
            }
            char stat[512];
            const ssize_t n = read(fd, stat, sizeof stat - 1);
            close(fd);
            if (n <= 0) {
                return true;
            }
            const std::string_view text(stat, static_cast<size_t>(n));
            const size_t close = text.rfind(')');
            if (close == std::string_view::npos || close + 2 >= text.size() ||
                text[close + 2] == 'Z' || text[close + 2] == 'X') {
                return true;
            }
            usleep(10000);
        }
    }
    struct pollfd pfd {};
    pfd.fd = m_handle;
    pfd.events = POLLIN;
    for (;;) {
        const int rc = poll(&pfd, 1, -1);
        if (rc > 0) {
            return true;
        }
        if (rc < 0 && errno != EINTR) {
            return false;
        }
    }
}

int CurrentProcessId() { return static_cast<int>(getpid()); }

bool RunsAsSuperUser() { return geteuid() == 0; }

}  // namespace platform
