// The downloader's state file "./quillon.dat", shared with the launcher: what package to fetch
// from where, its digest, the user's rate limit, the package's file stamp when a run ended, and
// whether the package passed its check. Section "Setting"; every key is read and written on its
// own through the profile functions, so the launcher may read the file at any time.
//
//   Address    host[:port] followed by the package's path, no scheme ("patch.example.com/p/x.exe")
//   SaveFile   where the package is written, relative to the program's folder
//   CheckSum   the package's MD5, 32 hexadecimal digits in either case
//   LimitRate  the rate limit in bytes per millisecond ("KB/s" to the user); empty or 0: none
//   DateTime   the package's file stamp (high:low text) when the last run ended; empty during one
//   Completed  1 once the package passed its check
#pragma once

#include <string>
#include <string_view>

#include "common/server_names.h"

inline constexpr const char* kStateFile = kDownloaderStateFile;
inline constexpr const char* kStateSection = kDownloaderStateSection;

// A key of the state file in the current directory; empty text (or 0) when missing.
std::string ReadState(const std::string& key);
int ReadStateInt(const std::string& key);
[[nodiscard]] bool WriteState(const std::string& key, const std::string& value);

// What the program finds at its start, in the current directory (its own folder).
enum class QuillonStart {
    Run,               // there is a package to fetch or to check
    AnotherCopy,       // another copy of the program runs for this user (CQuillonApp only)
    NoStateFile,       // nothing to do
    InvalidStateFile,  // SaveFile is not a safe name of a file in the program's folder
    Complete,          // Completed is 1 and the package is there with the stamp DateTime holds
    ReadOnly,          // the package or the state file could not be made writable
};
QuillonStart CheckQuillonStart();
