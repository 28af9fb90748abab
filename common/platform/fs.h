// File-system services of the operating system, reduced to what the programs need.
//
// Paths are UTF-8 text. The programs write relative paths the way the patch server publishes
// them, with backslashes ("update\filelist.ini"); every function here maps them to the native
// separator first, so callers never convert.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform/native.h"

namespace platform {

// The path in native form: on POSIX every backslash becomes "/".
std::string NativePath(std::string_view path);

// An open file of the system that is closed when the object goes away.
class File {
public:
    File() = default;
    explicit File(NativeHandle handle) : m_handle(handle) {}
    File(File&& other) noexcept : m_handle(other.m_handle) { other.m_handle = kNoHandle; }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { Close(); }

    // Opens an existing file for reading (others may read and write it meanwhile).
    static File OpenRead(const std::string& path);
    // The same for a regular file only (a link is followed): a device, a pipe or a socket is
    // refused at once, without waiting for a pipe's writer or reading a device that never ends.
    static File OpenRegularRead(const std::string& path);
    // Creates a file or truncates an existing one, for writing.
    static File Create(const std::string& path);
    // Opens a file for writing, creating it when missing and keeping what it holds; writes start
    // at its beginning until Seek moves them.
    static File OpenWrite(const std::string& path);

    bool IsOpen() const { return m_handle != kNoHandle; }
    NativeHandle Native() const { return m_handle; }
    // Reads up to `size` bytes: the count read, 0 at the end of the file, -1 on failure.
    std::ptrdiff_t Read(void* buffer, size_t size);
    // Reads up to `size` bytes at `offset` without moving the file position: the count read,
    // 0 at or past the end of the file, -1 on failure.
    std::ptrdiff_t ReadAt(void* buffer, size_t size, uint64_t offset);
    // Writes every byte; false on a failed or short write.
    bool WriteAll(const void* data, size_t size);
    bool Sync();
    // The size of the open file; false when it cannot be read.
    bool Size(uint64_t& size) const;
    // The last-write time of the open file (100-nanosecond intervals since 1601-01-01 UTC).
    bool WriteTime(uint64_t& fileTime) const;
    // The bytes an unprivileged writer may still add to the file system that holds the file
    // (UINT64_MAX when it reports no size, as for an anonymous memory file); false when it cannot
    // be read.
    bool FreeSpace(uint64_t& bytes) const;
    // Moves the position of the next read or write to `offset` bytes from the start.
    bool Seek(uint64_t offset);
    // Cuts or extends the file to `size` bytes; the position stays where it was.
    bool SetLength(uint64_t size);
    bool Close();

private:
    NativeHandle m_handle = kNoHandle;
};

// A file written under a hidden name and put in place only by Commit, so that a failure or a
// kill at any moment never leaves a half-written file under the final name. A file it replaces
// keeps its permission bits; a new file whose content starts with an executable signature (ELF,
// "#!") becomes executable. Until Commit the file has no name where the file system allows it;
// Commit names it "<target>.ktmp " (with a trailing space, a name no file list can hold) for the
// moment before the move, and a file a killed writer left under that name is removed by the next
// replacement of the same target. One writer replaces a given target at a time.
class ReplacementFile {
public:
    // Opens the hidden file in the folder of `target`. IsOpen() tells whether that worked.
    explicit ReplacementFile(const std::string& target);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    bool IsOpen() const { return m_file.IsOpen(); }
    File& file() { return m_file; }
    // Flushes the content to disk before Commit when set (off by default).
    void SetDurable(bool durable) { m_durable = durable; }
    // Puts the written content in place under the target's name; false leaves the target as it
    // was. The hidden file is gone afterwards either way.
    bool Commit();
    // Leaves the written content beside the target under the name Commit uses for the moment
    // before the move, so that a batch of files can be written and made durable (SyncPending)
    // before any of them takes its place (PlacePending). False leaves nothing behind.
    bool CommitPending();

private:
    // Gives the content the target's permission bits (or execute bits for a new program),
    // flushes it when asked to, and names it; the file is closed afterwards.
    bool NamePending();

    std::string m_target;
    std::string m_namedTemp;  // set when the hidden file has a name of its own
    File m_file;
    bool m_durable = false;
};

// Moves what ReplacementFile::CommitPending left for `target` over it. False when there is none
// or it cannot be moved; the target is then as it was.
bool PlacePending(const std::string& target);
// Removes what ReplacementFile::CommitPending left for `target`, if anything.
void DiscardPending(const std::string& target);
// Writes a file's content to the disk: the file at `path`, or what
// ReplacementFile::CommitPending left for `target`. Only that file is flushed, whatever else the
// system has yet to write.
bool SyncFile(const std::string& path);
bool SyncPending(const std::string& target);

struct FileStatus {
    bool exists = false;
    bool isDirectory = false;
    bool isSymlink = false;  // the path itself is a symbolic link (its target is not followed)
    bool isRegular = false;  // a plain file: not a folder, a link, a pipe, a device or a socket
    bool readOnly = false;   // no write permission for the owner
    uint64_t size = 0;
    uint64_t writeTime = 0;  // 100-nanosecond intervals since 1601-01-01 UTC
    unsigned mode = 0;       // permission bits
};

// Status of the path itself; a symbolic link is reported as one and not followed.
FileStatus Stat(const std::string& path);
bool Exists(const std::string& path);  // follows links, like the classic attribute read
bool IsDirectory(const std::string& path);
bool CreateDirectory(const std::string& path);
bool RemoveFile(const std::string& path);
bool RemoveDirectory(const std::string& path);
// Names in a folder, without "." and ".."; false when the folder cannot be read.
bool ListDirectory(const std::string& path, std::vector<std::string>& names);
// Neither follows a symbolic link named by `path`: a link has no permissions to change, and its
// own time is set.
bool SetReadOnly(const std::string& path, bool readOnly);
bool SetWriteTime(const std::string& path, uint64_t fileTime);
// Moves a file over another one, replacing it (no copy fallback).
bool MoveReplace(const std::string& from, const std::string& to);
// Adds execute permission wherever read permission is set.
bool MakeExecutable(const std::string& path);
// Gives a file a second name; false when the file system cannot (another device).
bool HardLink(const std::string& existing, const std::string& newName);
// Renames a file or a folder; a folder may only replace an empty folder.
bool RenamePath(const std::string& from, const std::string& to);

// Makes a new, empty folder of this user's own in the system's folder for temporary files, named
// `prefix` and a unique ending; its path, or empty when none could be made.
std::string MakeScratchFolder(const std::string& prefix);

}  // namespace platform
