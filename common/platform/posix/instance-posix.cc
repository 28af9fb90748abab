/*
 * Keeps a program to a single instance per user and locates its executable. NamedMutex takes an
 * exclusive flock on a lock file in the user's runtime folder, or in a folder of the user's own
 * under /tmp. The lock lasts as long as the descriptor stays open. ExecutablePath reads
 * /proc/self/exe, and EnterProgramFolder makes that file's folder the working directory.
 */
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/platform/instance.h"

namespace platform {

namespace {

// XDG_RUNTIME_DIR is used only when it is absolute. Otherwise an empty result means no lock can be
// taken.
std::string LockFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        return runtime;
    }
    // A folder of this user's own under /tmp, so that another user cannot hold the lock.
    const std::string folder = "/tmp/kestrel-" + std::to_string(getuid());
    struct stat st {};
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    // lstat refuses a link at the fallback folder's name, as well as a folder owned by anyone
    // else.
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
        return {};
    }
    return folder;
}

}  // namespace

NamedMutex::NamedMutex(const std::string& name) {
    const std::string folder = LockFolder();
    if (folder.empty()) {
        return;
    }
    m_handle = open((folder + "/" + name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_handle < 0) {
        return;
    }
    // LOCK_NB means no waiting. EWOULDBLOCK means another process holds the lock: the descriptor
    // stays open and m_alreadyExists is set. Any other error closes the descriptor.
    if (flock(m_handle, LOCK_EX | LOCK_NB) != 0) {
        m_alreadyExists = errno == EWOULDBLOCK;
        if (!m_alreadyExists) {
            close(m_handle);
            m_handle = -1;
        }
    }
}

NamedMutex::~NamedMutex() {
    if (m_handle >= 0) {
        close(m_handle);
    }
}

std::string ExecutablePath() {
    char buffer[PATH_MAX];
    // readlink writes no terminator, so one byte is kept free for it.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        return {};
    }
    buffer[n] = '\0';
    return buffer;
}

bool EnterProgramFolder() {
    const std::string executable = ExecutablePath();
    const size_t slash = executable.rfind('/');
    // Changes into the folder, keeping the trailing slash. Fails when the path has no slash.
    return slash != std::string::npos && chdir(executable.substr(0, slash + 1).c_str()) == 0;
}

}  // namespace platform
