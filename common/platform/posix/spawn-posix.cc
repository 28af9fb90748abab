#include "common/platform/spawn.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

#include "common/platform/fs.h"

extern char** environ;

namespace platform {

namespace {

// Sends an errno value up the start pipe; only async-signal-safe calls are made after fork.
void ReportErrno(int fd, int error) {
    while (write(fd, &error, sizeof error) < 0 && errno == EINTR) {
    }
}

}  // namespace

bool StartDetached(const std::string& path, const std::vector<std::string>& arguments) {
    const std::string native = NativePath(path);
    if (native.empty() || arguments.empty()) {
        return false;
    }
    // Everything the children need is prepared before fork: a child of a threaded process may
    // not allocate.
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    sigset_t noSignals;
    sigemptyset(&noSignals);

    // The start pipe carries the errno of a failed start; it closes without data once the
    // program runs (close-on-exec) or the middle process ends.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return false;
    }
    // A middle process that ends at once leaves the program without a parent to wait for it,
    // so no process of ours ever keeps it as a zombie.
    const pid_t middle = fork();
    if (middle < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }
    if (middle == 0) {
        close(pipeFds[0]);
        const pid_t program = fork();
        if (program < 0) {
            ReportErrno(pipeFds[1], errno);
            _exit(127);
        }
        if (program == 0) {
            setsid();  // the starter's terminal and its signals no longer reach the program
            sigprocmask(SIG_SETMASK, &noSignals, nullptr);
            execve(native.c_str(), argv.data(), environ);
            ReportErrno(pipeFds[1], errno);
            _exit(127);
        }
        _exit(0);
    }
    close(pipeFds[1]);
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n;
    while ((n = read(pipeFds[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(pipeFds[0]);
    return n == 0;
}

}  // namespace platform
