/*
 * Mounts a size-limited tmpfs on a folder inside the object's own sandbox. The constructor keeps
 * the error text instead of throwing, so a test can check mounted() and skip. Only a mount this
 * object made is unmounted or remounted.
 */
#include "tests/support/small_fs.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

namespace testing_support {

// m_box is declared before m_path, so the sandbox already exists when m_path is built from it.
SmallFileSystem::SmallFileSystem(uint64_t bytes) : m_path(m_box / "fs") {
    if (mkdir(m_path.c_str(), 0700) != 0) {
        m_failure = std::strerror(errno);
        return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (mount("tmpfs", m_path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        m_failure = std::string("mount: ") + std::strerror(errno);
        return;
    }
    // This is set only after both steps succeed, so the destructor never unmounts a folder this
    // object did not mount.
    m_mounted = true;
}

SmallFileSystem::~SmallFileSystem() {
    // MNT_DETACH unmounts even while files on it are still open.
    if (m_mounted) {
        (void)umount2(m_path.c_str(), MNT_DETACH);
    }
}

std::string SmallFileSystem::operator/(std::string_view relative) const {
    return m_path + "/" + std::string(relative);
}

bool SmallFileSystem::RemountReadOnly() {
    return m_mounted &&
           mount(nullptr, m_path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

uint64_t SmallFileSystem::FreeBytes() const {
    struct statvfs fs {};
    if (statvfs(m_path.c_str(), &fs) != 0) {
        return 0;
    }
    // f_bavail counts blocks of f_frsize bytes. For example, 256 blocks of 4096 gives 1 MiB. A
    // failed statvfs also gives 0, the same as a full disk.
    return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
}

}  // namespace testing_support
