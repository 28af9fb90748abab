/*
 * Carries out the file-system calls on Win32: UTF-8 paths become backslashed wide paths, and each
 * call maps to one or a few Win32 calls that report success as true. Every file is opened sharing
 * read, write and delete with other openers. A replacement is written under the target's pending
 * name (target plus ".ktmp~") and moved over the target by Commit or PlacePending. RemoveFile,
 * MoveReplace and PlacePending record the thread's last failure, so FailedBecauseInUse must be
 * asked on the same thread right after the failing call. CheckReplaceable asks before a write
 * whether another program holds the target, and names it when it can.
 */
#include "common/platform/fs.h"

// clang-format off
#include <windows.h>
#include <restartmanager.h>
// clang-format on

#include <atomic>

#include "common/platform/fs_system.h"
#include "common/platform/win32/wide.h"

namespace platform {

namespace win32 {

// Slashes become backslashes before widening; paths already in native form are widened with
// win32::Wide directly instead.
std::wstring WidePath(std::string_view utf8Path) { return Wide(NativePath(utf8Path)); }

}  // namespace win32

using win32::FromHandle;
using win32::ToHandle;
using win32::WidePath;

namespace {

// With all three share flags, another program may read, write, rename or delete a file while this
// process holds it open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Why the last move or deletion of this thread failed (0 after one that worked), and the file it
// was to replace or delete.
thread_local DWORD t_lastFileError = 0;
// Both values are per thread, so a failure on one thread never changes what FailedBecauseInUse
// reports on another.
thread_local std::wstring t_lastFilePath;

// Must run right after the call it records, before anything else changes GetLastError. A success
// clears the path, so a later FailedBecauseInUse never probes a file that was not involved.
bool Remember(BOOL done, const std::wstring& path) {
    t_lastFileError = done != 0 ? 0 : GetLastError();
    t_lastFilePath = done != 0 ? std::wstring() : path;
    return done != 0;
}

// A failed open maps INVALID_HANDLE_VALUE to kNoHandle, so the returned File reports IsOpen false.
File OpenWith(const std::string& path, DWORD access, DWORD disposition) {
    HANDLE h = CreateFileW(WidePath(path).c_str(), access, kShareAll, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    return File(h == INVALID_HANDLE_VALUE ? kNoHandle : FromHandle(h));
}

bool GetAttributes(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
    return GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data) != 0;
}

}  // namespace

// The pending name ends with a tilde where the POSIX one ends with a space: Windows drops a
// trailing space from a name.
std::string PendingNameOf(const std::string& target) { return target + ".ktmp~"; }

// Only forward slashes change: "C:/a\\b/c" becomes "C:\\a\\b\\c". Drive letters and anything else
// stay as given.
std::string NativePath(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c == '/') {
            c = '\\';
        }
    }
    return out;
}

File File::OpenRead(const std::string& path) {
    return OpenWith(path, GENERIC_READ, OPEN_EXISTING);  // a folder cannot be opened this way
}

File File::OpenRegularRead(const std::string& path) {
    File file = OpenRead(path);
    // A device ("CON", "COM1"), a pipe or a console is no file on a disk.
    if (file.IsOpen() && GetFileType(ToHandle(file.m_handle)) != FILE_TYPE_DISK) {
        file.Close();
    }
    return file;
}

// CREATE_ALWAYS empties an existing file or makes a new one.
File File::Create(const std::string& path) { return OpenWith(path, GENERIC_WRITE, CREATE_ALWAYS); }

// OPEN_ALWAYS keeps an existing file's content and makes the file when it is missing.
File File::OpenWrite(const std::string& path) { return OpenWith(path, GENERIC_WRITE, OPEN_ALWAYS); }

// An offset above INT64_MAX would turn negative as a LONGLONG, so it is refused before the pointer
// moves.
bool File::Seek(uint64_t offset) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    return IsOpen() && offset <= static_cast<uint64_t>(INT64_MAX) &&
           SetFilePointerEx(ToHandle(m_handle), to, nullptr, FILE_BEGIN) != 0;
}

// Moves the file pointer to `size` and ends the file there, cutting or extending it. The pointer
// is left at `size`.
bool File::SetLength(uint64_t size) { return Seek(size) && SetEndOfFile(ToHandle(m_handle)) != 0; }

// A request is capped at 1 GiB (0x40000000) so that it fits a DWORD, and the count read may be
// less than asked. The result is 0 at end of file and -1 when the file is closed or the read
// fails.
std::ptrdiff_t File::Read(void* buffer, size_t size) {
    DWORD got = 0;
    const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    if (!IsOpen() || ReadFile(ToHandle(m_handle), buffer, want, &got, nullptr) == 0) {
        return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
}

// An offset in OVERLAPPED makes this synchronous read start there. For example, 0x100000010 splits
// into Offset 0x10 and OffsetHigh 1. Reading past the end reports ERROR_HANDLE_EOF, which gives 0
// as at end of file.
std::ptrdiff_t File::ReadAt(void* buffer, size_t size, uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        return 0;
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    if (!IsOpen()) {
        return -1;
    }
    if (ReadFile(ToHandle(m_handle), buffer, want, &got, &at) == 0) {
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return static_cast<std::ptrdiff_t>(got);
}

// Writes in pieces of at most 1 GiB until everything is out; 3 GiB takes three writes. A write
// that moves no byte counts as a failure, so the loop cannot spin for ever.
bool File::WriteAll(const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!IsOpen() || WriteFile(ToHandle(m_handle), p, want, &written, nullptr) == 0 ||
            written == 0) {
            return false;
        }
        p += written;
        size -= written;
    }
    return true;
}

bool File::Size(uint64_t& size) const {
    LARGE_INTEGER value;
    if (!IsOpen() || GetFileSizeEx(ToHandle(m_handle), &value) == 0) {
        return false;
    }
    size = static_cast<uint64_t>(value.QuadPart);
    return true;
}

// The last write time comes in the same 64-bit form that Stat reports as writeTime.
bool File::WriteTime(uint64_t& fileTime) const {
    FILETIME written;
    if (!IsOpen() || GetFileTime(ToHandle(m_handle), nullptr, nullptr, &written) == 0) {
        return false;
    }
    fileTime = win32::FromFileTimeStruct(written);
    return true;
}

// The free space is measured on the volume of the folder that holds the open file. That folder is
// found from the handle's final path, cut after its last backslash.
bool File::FreeSpace(uint64_t& bytes) const {
    if (!IsOpen()) {
        return false;
    }
    wchar_t path[MAX_PATH + 1];
    const DWORD n = GetFinalPathNameByHandleW(ToHandle(m_handle), path, MAX_PATH, 0);
    // When the buffer is too small, the call returns the size it would need, which is above
    // MAX_PATH, so such a path gives false.
    if (n == 0 || n > MAX_PATH) {
        return false;
    }
    std::wstring folder(path, n);
    const size_t slash = folder.rfind(L'\\');
    if (slash != std::wstring::npos) {
        folder.erase(slash + 1);
    }
    ULARGE_INTEGER available;
    // The count taken is what the caller may use, so disk quotas are counted.
    if (GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr) == 0) {
        return false;
    }
    bytes = available.QuadPart;
    return true;
}

bool File::Sync() { return IsOpen() && FlushFileBuffers(ToHandle(m_handle)) != 0; }

// Closing a file that is not open succeeds. The handle is cleared even when CloseHandle fails, so
// a second Close never closes it again.
bool File::Close() {
    if (!IsOpen()) {
        return true;
    }
    const BOOL ok = CloseHandle(ToHandle(m_handle));
    m_handle = kNoHandle;
    return ok != 0;
}

// Windows has no unnamed files: the replacement is written under its pending name at once.
ReplacementFile::ReplacementFile(const std::string& target) : m_target(NativePath(target)) {
    m_namedTemp = PendingNameOf(m_target);
    (void)DeleteFileW(win32::Wide(m_namedTemp).c_str());
    HANDLE h = CreateFileW(win32::Wide(m_namedTemp).c_str(), GENERIC_READ | GENERIC_WRITE,
                           kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Clearing the name here keeps the destructor from deleting anything, and NamePending then
    // fails because no file is open.
    if (h == INVALID_HANDLE_VALUE) {
        m_namedTemp.clear();
        return;
    }
    m_file = File(FromHandle(h));
}

// A replacement that was never committed is deleted here. After Commit the name is empty, so the
// new target survives.
ReplacementFile::~ReplacementFile() {
    m_file.Close();
    if (!m_namedTemp.empty()) {
        (void)DeleteFileW(win32::Wide(m_namedTemp).c_str());
    }
}

// Refuses when the target is a folder. With m_durable set, the data is flushed before the file is
// closed, so the pending file holds the full content on disk before any move.
bool ReplacementFile::NamePending() {
    if (!m_file.IsOpen()) {
        return false;
    }
    const DWORD old = GetFileAttributesW(win32::Wide(m_target).c_str());
    if (old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    if (m_durable && !m_file.Sync()) {
        return false;
    }
    return m_file.Close();
}

// MOVEFILE_WRITE_THROUGH returns only once the move is on disk. On failure the name is kept, so
// the destructor removes the pending file.
bool ReplacementFile::Commit() {
    if (!NamePending() ||
        MoveFileExW(win32::Wide(m_namedTemp).c_str(), win32::Wide(m_target).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        return false;
    }
    m_namedTemp.clear();
    return true;
}

// Moves the target's pending file over the target, without write-through. The outcome is recorded
// against the target path for FailedBecauseInUse.
bool PlacePending(const std::string& target) {
    const std::string native = NativePath(target);
    const std::wstring to = win32::Wide(native);
    return Remember(MoveFileExW(win32::Wide(PendingNameOf(native)).c_str(), to.c_str(),
                                MOVEFILE_REPLACE_EXISTING),
                    to);
}

// Errors are ignored, such as when no pending file exists.
void DiscardPending(const std::string& target) {
    (void)DeleteFileW(win32::Wide(PendingNameOf(NativePath(target))).c_str());
}

// Expects a path already in native form. Flushing needs write access, and a missing file gives
// false.
bool SyncNative(const std::string& nativePath) {
    HANDLE h = CreateFileW(win32::Wide(nativePath).c_str(), GENERIC_WRITE, kShareAll, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool ok = FlushFileBuffers(h) != 0;
    CloseHandle(h);
    return ok;
}

// When the attributes cannot be read, every field keeps its default and exists is false.
FileStatus Stat(const std::string& path) {
    FileStatus status;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetAttributes(path, data)) {
        return status;
    }
    status.exists = true;
    // Any reparse point counts as a link here, junctions included, and such an entry is never
    // regular.
    status.isSymlink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    status.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status.isRegular = !status.isSymlink && !status.isDirectory &&
                       (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
    status.readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    status.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    status.writeTime = win32::FromFileTimeStruct(data.ftLastWriteTime);
    // The permission bits a POSIX system would show for these attributes.
    status.mode = status.readOnly ? 0555u : 0755u;
    return status;
}

bool Exists(const std::string& path) {
    return GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Creates one level only, and fails when the folder already exists.
bool CreateDirectory(const std::string& path) {
    return CreateDirectoryW(WidePath(path).c_str(), nullptr) != 0;
}

bool RemoveFile(const std::string& path) {
    const std::wstring wide = WidePath(path);
    return Remember(DeleteFileW(wide.c_str()), wide);
}

bool RemoveDirectory(const std::string& path) {
    return RemoveDirectoryW(WidePath(path).c_str()) != 0;
}

// Lists names in the order FindNextFileW gives them, narrowed to UTF-8, without "." and "..". A
// path "C:\\dir" becomes the pattern "C:\\dir\\*".
bool ListDirectory(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    std::wstring pattern = WidePath(path);
    if (!pattern.empty() && pattern.back() != L'\\') {
        pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(pattern.c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_FILE_NOT_FOUND;  // an empty folder of a drive's root
    }
    do {
        const std::string name = win32::Narrow(entry.cFileName);
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    } while (FindNextFileW(find, &entry) != 0);
    FindClose(find);
    return true;
}

// Only the read-only bit changes. When no bit is left, FILE_ATTRIBUTE_NORMAL, the value for no
// attributes, is set instead of 0.
bool SetReadOnly(const std::string& path, bool readOnly) {
    const std::wstring wide = WidePath(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    DWORD changed = readOnly ? (attributes | FILE_ATTRIBUTE_READONLY)
                             : (attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    if (changed == 0) {
        changed = FILE_ATTRIBUTE_NORMAL;
    }
    return SetFileAttributesW(wide.c_str(), changed) != 0;
}

// FILE_WRITE_ATTRIBUTES is enough to set times, and backup semantics lets folders open too. The
// null creation and access times stay as they were.
bool SetWriteTime(const std::string& path, uint64_t fileTime) {
    if (fileTime > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    HANDLE h = CreateFileW(WidePath(path).c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    const FILETIME written = win32::ToFileTimeStruct(fileTime);
    const bool ok = SetFileTime(h, nullptr, nullptr, &written) != 0;
    CloseHandle(h);
    return ok;
}

// Refused when the destination is a folder; an existing file there is replaced.
bool MoveReplace(const std::string& from, const std::string& to) {
    if (IsDirectory(to)) {
        return false;
    }
    const std::wstring target = WidePath(to);
    return Remember(MoveFileExW(WidePath(from).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING),
                    target);
}

bool MakeExecutable(const std::string& path) { return Exists(path); }  // no such bit on Windows

// Win32 takes the new name first and the existing file second.
bool HardLink(const std::string& existing, const std::string& newName) {
    return CreateHardLinkW(WidePath(newName).c_str(), WidePath(existing).c_str(), nullptr) != 0;
}

// Without flags the move fails when `to` exists, unlike MoveReplace.
bool RenamePath(const std::string& from, const std::string& to) {
    return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), 0) != 0;
}

// The free bytes are what the caller may use, so quotas count; the total is the volume's size.
bool FileSystemSpace(const std::string& path, uint64_t& freeBytes, uint64_t& totalBytes) {
    ULARGE_INTEGER available{};
    ULARGE_INTEGER total{};
    if (GetDiskFreeSpaceExW(WidePath(path).c_str(), &available, &total, nullptr) == 0) {
        return false;
    }
    freeBytes = available.QuadPart;
    totalBytes = total.QuadPart;
    return true;
}

namespace {

// These are the errors a file another program holds can cause: sharing, a lock, or a mapped
// section.
bool IsInUseError(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_USER_MAPPED_FILE;
}

// 0 when the existing file at `path` can be opened for deletion now, else why not: another
// program that holds it without sharing deletion stops that.
DWORD DeleteOpenError(const std::wstring& path) {
    // Only DELETE access is asked for. Another program that opened the file without sharing
    // deletion makes this fail with a sharing violation.
    HANDLE h = CreateFileW(path.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    CloseHandle(h);
    return 0;
}

// The program that holds `path` open, as the Restart Manager names it; empty when it cannot.
std::string HolderOf(const std::wstring& path) {
    // Only the first of at most four holders is named. When more hold the file, RmGetList reports
    // ERROR_MORE_DATA and the name stays empty.
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (RmStartSession(&session, 0, key) != ERROR_SUCCESS) {
        return {};
    }
    std::string name;
    LPCWSTR files[] = {path.c_str()};
    if (RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
        RM_PROCESS_INFO found[4] = {};
        UINT needed = 0;
        UINT count = 4;
        DWORD reasons = 0;
        if (RmGetList(session, &needed, &count, found, &reasons) == ERROR_SUCCESS && count > 0) {
            name = win32::Narrow(found[0].strAppName);
        }
    }
    // A session that was started is always ended, whether or not a holder was found.
    RmEndSession(session);
    return name;
}

}  // namespace

// Only an existing file qualifies. It is opened for both rights and closed again at once.
bool CanReadAndWrite(const std::string& path) {
    HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(h);
    return true;
}

bool CanCreateIn(const std::string& folder) {
    // A file made and gone again at once.
    static std::atomic<unsigned> counter{0};
    // The probe is named like "C:\\x\\kestrel-1234-1.chk~": the process id and the counter keep
    // probes apart within and across processes.
    const std::wstring probe =
        WidePath(folder + "\\kestrel-" + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(++counter) + ".chk~");
    // CREATE_NEW never touches an existing file, and FILE_FLAG_DELETE_ON_CLOSE removes the probe
    // when its handle closes.
    HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(h);
    return true;
}

// A missing target gives Ok, since nothing stands in the way, and a folder gives NoAccess. An
// existing file is opened for deletion: success gives Ok, an in-use error gives InUse with the
// holder's name when found, and any other error gives NoAccess.
WriteCheck CheckReplaceable(const std::string& path, std::string& holder) {
    holder.clear();
    const std::wstring wide = WidePath(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return WriteCheck::Ok;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return WriteCheck::NoAccess;
    }
    const DWORD error = DeleteOpenError(wide);
    if (error == 0) {
        return WriteCheck::Ok;
    }
    if (IsInUseError(error)) {
        holder = HolderOf(wide);
        return WriteCheck::InUse;
    }
    return WriteCheck::NoAccess;
}

// Reads the thread's last failure as recorded by RemoveFile, MoveReplace or PlacePending.
bool FailedBecauseInUse() {
    if (IsInUseError(t_lastFileError)) {
        return true;
    }
    // Replacing a file that another program holds may fail as access denied: it is in use when
    // it cannot be opened for deletion for want of sharing.
    return t_lastFileError == ERROR_ACCESS_DENIED && !t_lastFilePath.empty() &&
           IsInUseError(DeleteOpenError(t_lastFilePath));
}

// Makes a new folder named temp path plus prefix plus pid, ticks mod 100000 and a counter, such as
// "...\\Temp\\pre1234-56789-0". GetTempPathW's result ends in a backslash, so the prefix is
// appended directly.
std::string MakeScratchFolder(const std::string& prefix) {
    static std::atomic<unsigned> counter{0};
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH, temp);
    if (n == 0 || n > MAX_PATH) {
        return {};
    }
    const std::string base = win32::Narrow(std::wstring_view(temp, n)) + prefix;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = base + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(GetTickCount64() % 100000) + "-" +
                                 std::to_string(counter.fetch_add(1));
        if (CreateDirectoryW(win32::Wide(path).c_str(), nullptr) != 0) {
            return path;
        }
        // Only a name clash is retried, up to 100 times; any other error gives an empty string.
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return {};
        }
    }
    return {};
}

}  // namespace platform
