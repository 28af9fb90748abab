// What the file functions of every system share.
#include "common/platform/fs.h"

#include "common/platform/fs_system.h"

namespace platform {

// Without this check, Close would shut the very handle the object is about to keep.
File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // The old handle is closed before the other's is taken, and the other is left without one,
        // so its destructor closes nothing.
        Close();
        m_handle = other.m_handle;
        other.m_handle = kNoHandle;
    }
    return *this;
}

// Cuts one component at a time until a folder exists. For "a/b/c" it tests "a/b", then "a", and
// returns "." when no separator is left.
std::string NearestExistingFolder(const std::string& path) {
    std::string folder = NativePath(path);
    for (;;) {
        const size_t cut = folder.find_last_of("\\/");
        if (cut == std::string::npos) {
            return ".";
        }
        // A cut at position 0 keeps the root "/", which is returned whether or not it was found to
        // be a folder.
        folder.resize(cut == 0 ? 1 : cut);
        if (IsDirectory(folder)) {
            return folder;
        }
        if (cut == 0) {
            return folder;
        }
    }
}

bool ReplacementFile::CommitPending() {
    if (!NamePending()) {
        return false;
    }
    m_namedTemp.clear();  // it stays for PlacePending
    return true;
}

bool SyncFile(const std::string& path) { return SyncNative(NativePath(path)); }

bool SyncPending(const std::string& target) {
    return SyncNative(PendingNameOf(NativePath(target)));
}

}  // namespace platform
