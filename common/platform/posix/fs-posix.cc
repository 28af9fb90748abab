/*
 * Gives the file layer its POSIX form: paths have backslashes turned into slashes, File wraps a
 * descriptor whose reads and writes retry on EINTR, and times are counted in 100-nanosecond ticks
 * since 1601. ReplacementFile writes into an unnamed or fixed-named temporary file in the target's
 * folder and renames it over the target on Commit. PendingNameOf gives ReplacementFile,
 * PlacePending, DiscardPending and SyncPending the same pending name beside each target.
 */
#include "common/platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// Seconds between 1601-01-01 and 1970-01-01, the two epochs.
constexpr int64_t kEpochDifference = 11644473600LL;
// File times count 100-nanosecond ticks.
constexpr int64_t kTicksPerSecond = 10000000LL;

// Converts a POSIX time to ticks since 1601. For example, {1 s, 500 ns} gives (1 + 11644473600) *
// 10000000 + 5 = 116444736010000005. Times before 1601 clamp to 0.
uint64_t ToFileTime(const struct timespec& ts) {
    const int64_t ticks =
        (static_cast<int64_t>(ts.tv_sec) + kEpochDifference) * kTicksPerSecond + ts.tv_nsec / 100;
    return ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
}

// The inverse of ToFileTime: 116444736010000005 gives back 1 s and 500 ns. Precision is a whole
// tick, so nanoseconds come back in steps of 100.
struct timespec FromFileTime(uint64_t fileTime) {
    const int64_t ticks = static_cast<int64_t>(fileTime);
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(ticks / kTicksPerSecond - kEpochDifference);
    ts.tv_nsec = static_cast<long>((ticks % kTicksPerSecond) * 100);
    return ts;
}

// pread leaves the file position alone. An ELF header or a "#!" script line counts as executable.
bool HasExecutableSignature(int fd) {
    unsigned char head[4] = {};
    const ssize_t n = pread(fd, head, sizeof head, 0);
    if (n >= 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
        return true;
    }
    return n >= 2 && head[0] == '#' && head[1] == '!';
}

// "a/b" gives "a", "/x" gives "/", and a bare name gives ".".
std::string FolderOf(const std::string& nativePath) {
    const size_t slash = nativePath.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : nativePath.substr(0, slash);
}

// The one name a replacement of `target` uses for its file before moving it into place. It is
// the same every time, so that a file left there by a writer killed at that moment is removed by
// the next replacement of the same target instead of staying beside it for good. It ends with a
// space: profile files trim their section names, so no file list can name it, and a game file is
// never taken for a leftover.
std::string PendingNameOf(const std::string& target) { return target + ".ktmp "; }

}  // namespace

// Only the separators change: "dir\\file" becomes "dir/file".
std::string NativePath(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c == '\\') {
            c = '/';
        }
    }
    return out;
}

// open succeeds on a directory when it is opened read-only, so the type is checked afterwards. A
// failed open gives File(-1), which is closed.
File File::OpenRead(const std::string& path) {
    const int fd = open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st {};
        if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            close(fd);
            return File();
        }
    }
    return File(fd);
}

File File::OpenRegularRead(const std::string& path) {
    // Opening a pipe for reading would wait for a writer.
    const int fd = open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return File();
    }
    // Only regular files pass. O_NONBLOCK is then cleared so that later reads block as usual.
    struct stat st {};
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return File();
    }
    return File(fd);
}

// Truncates an existing file. The mode 0666 is further limited by the umask.
File File::Create(const std::string& path) {
    return File(open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

// Keeps any existing content and starts writing at offset 0.
File File::OpenWrite(const std::string& path) {
    return File(open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
}

bool File::Seek(uint64_t offset) {
    // off_t cannot hold offsets above INT64_MAX. Success needs lseek to land exactly on the
    // offset.
    return m_handle >= 0 && offset <= static_cast<uint64_t>(INT64_MAX) &&
           lseek(m_handle, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

bool File::SetLength(uint64_t size) {
    return m_handle >= 0 && size <= static_cast<uint64_t>(INT64_MAX) &&
           ftruncate(m_handle, static_cast<off_t>(size)) == 0;
}

// A single read that may return fewer bytes than asked: the count, 0 at the end, or -1 on error.
std::ptrdiff_t File::Read(void* buffer, size_t size) {
    for (;;) {
        const ssize_t n = read(m_handle, buffer, size);
        if (n >= 0 || errno != EINTR) {
            return n < 0 ? -1 : n;
        }
    }
}

std::ptrdiff_t File::ReadAt(void* buffer, size_t size, uint64_t offset) {
    // An offset beyond what off_t holds reads as the end of the file.
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        return 0;
    }
    for (;;) {
        const ssize_t n = pread(m_handle, buffer, size, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR) {
            return n < 0 ? -1 : n;
        }
    }
}

// Loops over short writes until every byte is out.
bool File::WriteAll(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(m_handle, p, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A write that accepts nothing ends the loop with a failure rather than spinning forever.
        if (n == 0) {
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool File::Size(uint64_t& size) const {
    struct stat st {};
    if (m_handle < 0 || fstat(m_handle, &st) != 0) {
        return false;
    }
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool File::WriteTime(uint64_t& fileTime) const {
    struct stat st {};
    if (m_handle < 0 || fstat(m_handle, &st) != 0) {
        return false;
    }
    fileTime = ToFileTime(st.st_mtim);
    return true;
}

bool File::FreeSpace(uint64_t& bytes) const {
    struct statvfs fs {};
    if (m_handle < 0 || fstatvfs(m_handle, &fs) != 0) {
        return false;
    }
    // A file system that reports no size at all (an anonymous memory file's) has no limit to
    // keep clear of.
    bytes = fs.f_blocks == 0
                ? UINT64_MAX
                : static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize);
    return true;
}

bool File::Sync() { return m_handle >= 0 && fsync(m_handle) == 0; }

// Closing an already closed File succeeds. The handle is cleared even when close fails, so it is
// never closed twice.
bool File::Close() {
    if (m_handle < 0) {
        return true;
    }
    const int rc = close(m_handle);
    m_handle = -1;
    return rc == 0;
}

// When both kinds of temporary file fail, m_file stays closed and m_namedTemp stays empty, so
// Commit fails and the destructor removes nothing.
ReplacementFile::ReplacementFile(const std::string& target) : m_target(NativePath(target)) {
    // An unnamed file in the target's folder vanishes by itself if the process dies before
    // Commit. File systems without that facility get a named temporary file instead.
    const std::string folder = FolderOf(m_target);
    // O_TMPFILE takes the folder, not a file name. The file lands on the target's file system, so
    // the final rename stays within one file system.
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) {
        m_namedTemp = PendingNameOf(m_target);
        (void)unlink(m_namedTemp.c_str());
        // O_EXCL makes sure the file is a new one of this writer's own.
        fd = open(m_namedTemp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            m_namedTemp.clear();
        }
    }
    m_file = File(fd);
}

// Before a successful Commit this removes the named temporary file. Commit clears the name, so the
// placed target is kept.
ReplacementFile::~ReplacementFile() {
    m_file.Close();
    if (!m_namedTemp.empty()) {
        unlink(m_namedTemp.c_str());
    }
}

// Gives the new file the target's permission bits. For a new target, an executable gets execute
// bits wherever it has read bits (0644 becomes 0755). The data is then synced when m_durable is
// set, an unnamed file is linked under the pending name, and the file is closed. A directory
// target is refused.
bool ReplacementFile::NamePending() {
    if (!m_file.IsOpen()) {
        return false;
    }
    const int fd = static_cast<int>(m_file.Native());
    struct stat old {};
    if (stat(m_target.c_str(), &old) == 0) {
        if (S_ISDIR(old.st_mode)) {
            return false;
        }
        fchmod(fd, old.st_mode & 07777);
    } else if (HasExecutableSignature(fd)) {
        struct stat st {};
        if (fstat(fd, &st) == 0) {
            fchmod(fd, (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2));
        }
    }
    if (m_durable && fsync(fd) != 0) {
        return false;
    }
    if (m_namedTemp.empty()) {
        // Give the unnamed file a name beside the target, then move it over the target. A file
        // under that name is what a writer killed between these two steps left.
        const std::string name = PendingNameOf(m_target);
        (void)unlink(name.c_str());
        // Linking the /proc entry with AT_SYMLINK_FOLLOW gives an O_TMPFILE file a name.
        const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
        if (linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            return false;
        }
        m_namedTemp = name;
    }
    // An error reported by close fails the commit, because it can stand for data that never
    // reached the disk.
    return m_file.Close();
}

bool ReplacementFile::Commit() {
    // rename swaps the target in a single step: a reader sees either the old file or the new one.
    if (!NamePending() || rename(m_namedTemp.c_str(), m_target.c_str()) != 0) {
        return false;
    }
    m_namedTemp.clear();
    return true;
}

// Moves whatever file stands under the target's pending name over the target.
bool PlacePending(const std::string& target) {
    const std::string native = NativePath(target);
    return rename(PendingNameOf(native).c_str(), native.c_str()) == 0;
}

// Errors are ignored, so a missing pending file is no failure.
void DiscardPending(const std::string& target) {
    (void)unlink(PendingNameOf(NativePath(target)).c_str());
}

namespace {

// fdatasync works through a read-only descriptor. A path that cannot be opened reports false.
bool SyncNative(const std::string& nativePath) {
    const int fd = open(nativePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = fdatasync(fd) == 0;
    close(fd);
    return ok;
}

}  // namespace

bool SyncFile(const std::string& path) { return SyncNative(NativePath(path)); }

bool SyncPending(const std::string& target) {
    return SyncNative(PendingNameOf(NativePath(target)));
}

// lstat reports a symbolic link as itself: isSymlink is set, isDirectory and isRegular are false,
// and the size is the link's own. readOnly looks only at the owner's write bit. A missing path
// returns the default status with exists false.
FileStatus Stat(const std::string& path) {
    FileStatus status;
    struct stat st {};
    if (lstat(NativePath(path).c_str(), &st) != 0) {
        return status;
    }
    status.exists = true;
    status.isSymlink = S_ISLNK(st.st_mode);
    status.isDirectory = S_ISDIR(st.st_mode);
    status.isRegular = S_ISREG(st.st_mode);
    status.readOnly = (st.st_mode & S_IWUSR) == 0;
    status.size = static_cast<uint64_t>(st.st_size);
    status.writeTime = ToFileTime(st.st_mtim);
    status.mode = st.st_mode & 07777;
    return status;
}

// Follows links, so a dangling link counts as absent.
bool Exists(const std::string& path) {
    struct stat st {};
    return stat(NativePath(path).c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates only the last level. The mode 0777 is limited by the umask.
bool CreateDirectory(const std::string& path) { return mkdir(NativePath(path).c_str(), 0777) == 0; }

bool RemoveFile(const std::string& path) {
    const std::string native = NativePath(path);
    struct stat st {};
    // lstat lets a link to a directory be removed as a link.
    if (lstat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return false;
    }
    return unlink(native.c_str()) == 0;
}

bool RemoveDirectory(const std::string& path) { return rmdir(NativePath(path).c_str()) == 0; }

// Names come in readdir's order, unsorted, with "." and ".." left out.
bool ListDirectory(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    DIR* dir = opendir(NativePath(path).c_str());
    if (dir == nullptr) {
        return false;
    }
    while (const struct dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    return true;
}

bool SetReadOnly(const std::string& path, bool readOnly) {
    const std::string native = NativePath(path);
    struct stat st {};
    if (lstat(native.c_str(), &st) != 0) {
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        return true;  // a link has no permissions of its own; its target is not ours to change
    }
    // Read-only clears all three write bits (0664 becomes 0444). Writable adds only the owner's
    // bit (0444 becomes 0644).
    const mode_t mode = readOnly ? (st.st_mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH))
                                 : (st.st_mode | S_IWUSR);
    return chmod(native.c_str(), mode & 07777) == 0;
}

bool SetWriteTime(const std::string& path, uint64_t fileTime) {
    // Larger tick counts do not fit the signed arithmetic of FromFileTime.
    if (fileTime > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays as it is
    times[1] = FromFileTime(fileTime);
    // A link gets the time itself: the file it points to may lie outside the installation.
    return utimensat(AT_FDCWD, NativePath(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// A directory target is refused. After the rename, the moved file takes the replaced file's
// permission bits.
bool MoveReplace(const std::string& from, const std::string& to) {
    const std::string target = NativePath(to);
    struct stat old {};
    const bool replacing = stat(target.c_str(), &old) == 0;
    if (replacing && S_ISDIR(old.st_mode)) {
        return false;
    }
    const std::string source = NativePath(from);
    if (rename(source.c_str(), target.c_str()) != 0) {
        return false;
    }
    if (replacing) {
        chmod(target.c_str(), old.st_mode & 07777);
    }
    return true;
}

// Adds execute bits wherever there are read bits: 0640 becomes 0750.
bool MakeExecutable(const std::string& path) {
    const std::string native = NativePath(path);
    struct stat st {};
    if (stat(native.c_str(), &st) != 0) {
        return false;
    }
    return chmod(native.c_str(), (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2)) == 0;
}

bool HardLink(const std::string& existing, const std::string& newName) {
    return link(NativePath(existing).c_str(), NativePath(newName).c_str()) == 0;
}

bool RenamePath(const std::string& from, const std::string& to) {
    return rename(NativePath(from).c_str(), NativePath(to).c_str()) == 0;
}

// mkdtemp fills in the XXXXXX part and creates the folder with mode 0700. The result is empty on
// failure.
std::string MakeScratchFolder(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "XXXXXX";
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

}  // namespace platform
