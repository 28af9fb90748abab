/*
 * Fills a FileIdentity from stat data, either by path (following links) or from an open File,
 * recording device, inode, size and modification time down to the nanosecond.
 */
#include "common/platform/file_identity.h"

#include <sys/stat.h>

namespace platform {

namespace {

// A directory is refused before any field is written, so `identity` keeps its old contents on that
// failure.
bool FromStat(const struct stat& st, FileIdentity& identity) {
    if (S_ISDIR(st.st_mode)) {
        return false;
    }
    identity.device = static_cast<uint64_t>(st.st_dev);
    identity.inode = static_cast<uint64_t>(st.st_ino);
    identity.size = static_cast<uint64_t>(st.st_size);
    identity.mtimeSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    identity.mtimeNanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
    return true;
}

}  // namespace

bool GetFileIdentity(const std::string& path, FileIdentity& identity) {
    struct stat st {};
    return stat(NativePath(path).c_str(), &st) == 0 && FromStat(st, identity);
}

bool GetFileIdentity(const File& file, FileIdentity& identity) {
    struct stat st {};
    // A closed File fails without calling fstat.
    return file.IsOpen() && fstat(file.Native(), &st) == 0 && FromStat(st, identity);
}

}  // namespace platform
