// What the file functions of every system share.
#include "common/platform/fs.h"

namespace platform {

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close();
        m_handle = other.m_handle;
        other.m_handle = kNoHandle;
    }
    return *this;
}

bool ReplacementFile::CommitPending() {
    if (!NamePending()) {
        return false;
    }
    m_namedTemp.clear();  // it stays for PlacePending
    return true;
}

}  // namespace platform
