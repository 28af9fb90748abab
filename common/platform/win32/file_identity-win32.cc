/*
 * Identifies a file on Windows by its volume serial number and 64-bit file index, which stand in
 * for device and inode. It also gives the size and last write time, all read through
 * GetFileInformationByHandle from a path or from an open File.
 */
#include "common/platform/file_identity.h"

#include "common/platform/win32/wide.h"

namespace platform {

namespace {

// A folder gives false. The write time's 100-ns ticks split into whole seconds shifted by
// kEpochDifference, plus a remainder times 100 in nanoseconds: a remainder of 5 ticks gives 500
// ns.
bool FromInformation(const BY_HANDLE_FILE_INFORMATION& info, FileIdentity& identity) {
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    identity.device = info.dwVolumeSerialNumber;
    identity.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const auto ticks = static_cast<int64_t>(win32::FromFileTimeStruct(info.ftLastWriteTime));
    identity.mtimeSeconds = ticks / kTicksPerSecond - kEpochDifference;
    identity.mtimeNanoseconds = (ticks % kTicksPerSecond) * 100;
    return true;
}

bool FromHandle(HANDLE h, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(h, &info) != 0 && FromInformation(info, identity);
}

}  // namespace

bool GetFileIdentity(const std::string& path, FileIdentity& identity) {
    // Access 0 queries attributes without asking for read rights, and full sharing leaves other
    // holders undisturbed. Backup semantics lets a folder open, which FromInformation then
    // rejects.
    HANDLE h = CreateFileW(win32::WidePath(path).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool ok = FromHandle(h, identity);
    CloseHandle(h);
    return ok;
}

bool GetFileIdentity(const File& file, FileIdentity& identity) {
    return file.IsOpen() && FromHandle(win32::ToHandle(file.Native()), identity);
}

}  // namespace platform
