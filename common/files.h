// File and folder utilities used by the updater, the session, the pre-download coordination and
// the downloader. Paths may use backslashes (see platform/fs.h). None of them throws; failures
// show only in the result, or not at all where noted.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

namespace platform {
class File;
}

// Deletes a folder with everything in it. A symbolic link inside the tree is deleted itself; its
// target is never entered. A folder that is itself a symbolic link is left alone, however its name
// is spelled ("lnk\", "lnk\."). A missing folder is left alone; a partly removed tree stays so.
void RemoveFolderTree(const std::string& folder);
// The same, but leaves the files for which `keep(path)` is true (path as the folder's name, a
// backslash and the names below it), and the folders that hold them.
void RemoveFolderTree(const std::string& folder,
                      const std::function<bool(const std::string& path)>& keep);

// Creates every missing folder along `path`, the last component included (a trailing separator
// is allowed). Failures are ignored.
void CreateFolderPath(const std::string& path);

// Makes a read-only file writable. True when the file is missing, was not read-only, or could be
// changed.
bool ClearReadOnly(const std::string& path);

// A file's last-write time in the high:low text form: the 64-bit count of 100-nanosecond
// intervals since 1601-01-01 UTC, as "<high 32 bits>:<low 32 bits>" in decimal. Empty text when
// the file is missing or is a folder.
std::string GetFileTimeText(const std::string& path);

// Sets a file's last-write time from high:low text; false when the text does not hold two numbers
// or the file cannot be changed.
bool SetFileTimeText(const std::string& text, const std::string& path);

// True when both high:low texts parse and fall within the same UTC minute.
bool IsSameFileTime(const std::string& a, const std::string& b);

// Parses high:low text ("%lu:%lu": two unsigned 32-bit decimal numbers, text after the second
// ignored). False when it does not yield two numbers.
bool ParseFileTimeText(std::string_view text, uint64_t& fileTime);
std::string FormatFileTimeText(uint64_t fileTime);

// The low 32 bits of a file's size; 0 when the file cannot be opened.
uint32_t QueryFileSize(const std::string& path);
// The whole size, for callers that must not lose anything above 4 GiB.
uint64_t QueryFileSize64(const std::string& path);

// Reads an open file from where it stands to its end into `content`. False when a read fails or
// the file holds more than `limit` bytes; `content` is then empty.
[[nodiscard]] bool ReadWholeFile(platform::File& file, std::string& content,
                                 uint64_t limit = std::numeric_limits<uint64_t>::max());
// The same for the file at `path`; false too when it cannot be opened.
[[nodiscard]] bool ReadWholeFile(const std::string& path, std::string& content,
                                 uint64_t limit = std::numeric_limits<uint64_t>::max());

// Copies the content of `from` to `to` through a replacement file (see platform/fs.h): `to` is
// the whole copy or stays as it was, and keeps its permission bits when it existed. False when
// either cannot be opened, or a read or a write fails.
[[nodiscard]] bool CopyWholeFile(const std::string& from, const std::string& to);

// Writes the program's resource type/id to a file, replacing it. True when every byte was
// written; false when there is no such resource or the file cannot be written.
bool ExtractResourceToFile(const char* type, int id, const std::string& path);

// The last path component of `path` ("a\b\c.txt" -> "c.txt"); either separator counts.
std::string BaseName(std::string_view path);
