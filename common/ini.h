// Profile (INI) files: the server configuration, the file list, the per-user settings, the
// game's settings and the downloader's state file.
//
// The format is the classic profile file: "[section]" lines and "key=value" lines. Section and key
// names match without regard to letter case (ASCII letters only: other characters must match
// exactly); the first matching section and, inside it, the first matching key win; blanks around
// names and values are removed; lines that are neither a section nor a key (blank lines, ";"
// comments, text without "=") are ignored, as are keys before the first section. Line ends are
// CR LF or LF. A file is 8-bit text, taken as UTF-8 (a UTF-8 byte-order mark is allowed) or in the
// system's character set (see IniCharset), or UTF-16 little-endian with its byte-order mark; every
// text here is UTF-8 either way. Only a regular file of at most kIniFileLimit bytes is read: a
// device, a pipe or a larger file reads as a missing one and is never written.
//
// Reading parses a file once and keeps it in a small process-wide cache keyed by path and file
// identity (size, nanosecond modification time, inode), so a caller may read a 50,000-section file
// list one key per call. A change by anyone shows at the next call; the cache is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.h"

// Values are cut to this many UTF-16 units (never inside a character), as the classic 2,048-unit
// read buffer with its terminator allows.
inline constexpr size_t kIniValueLimit = 2047;

// The largest profile file read: twice the largest file list a client unpacks.
inline constexpr uint64_t kIniFileLimit = 32ULL * 1024 * 1024;

// How the text of an 8-bit file (one without a byte-order mark) is taken. This system's own files
// and the patch server's are UTF-8. A file that programs outside the system share, reading and
// writing it with the classic profile functions (the game's "config.ini"), holds their 8-bit
// character set (platform::FromProfileCharset); a value written to it that says what the file
// already says (read in that set) leaves the file's bytes as they were, so that a letter outside
// the set, or a byte it does not define, is never lost to a rewrite.
enum class IniCharset { kUtf8, kSystem };

// The value of `key` in `section` of `file`; empty when the file, the section or the key is
// missing, or the value is empty.
void ReadIniString(const std::string& key, const std::string& file, const std::string& section,
                   std::string& out, IniCharset charset = IniCharset::kUtf8);
// The same value, returned.
std::string ReadIniString(const std::string& key, const std::string& file,
                          const std::string& section, IniCharset charset = IniCharset::kUtf8);

// The value read as a decimal integer: optional blanks, an optional sign, then the leading digits
// (wrapping to 32 bits like the classic reader). A value that does not start with a number gives
// 0; a missing or empty value gives `defaultValue`.
int ReadIniInt(const std::string& key, const std::string& file, const std::string& section,
               int defaultValue);
// The same reading of a value already in hand.
int ParseIniInt(std::string_view text, int defaultValue);

// Every section name of the file in file order (a name that occurs twice is listed twice; empty
// names are left out). True when there is at least one; a missing file gives false.
bool ReadIniSections(const std::string& file, std::vector<std::string>& sections);
size_t CountIniSections(const std::string& file);

// Every key of `section` with its value, in file order (the first of a repeated key only);
// empty when the file or the section is missing.
void ReadIniKeys(const std::string& file, const std::string& section,
                 std::vector<std::pair<std::string, std::string>>& keys);

// Sets `key` in `section`: the first matching key line gets the new value; a missing key is added
// after the last key of the (first matching) section; a missing section is appended at the end.
// Every other line, the encoding and the line-end style stay as they were. A missing file is
// created as 8-bit text with CR LF line ends (its folder must exist). The file is replaced as a
// whole only once the new content is written. False when the file cannot be read or written or
// is read-only, or when the names or the value could not be read back the same (a line break
// anywhere, an empty or "="-holding key, a key starting with "[" or ";", an empty section name).
[[nodiscard]] bool WriteIniString(const std::string& section, const std::string& key,
                                  const std::string& value, const std::string& file,
                                  IniCharset charset = IniCharset::kUtf8);

// Forgets every parsed file (tests; a process never needs it, since changes are noticed).
void ClearIniCache();
