// The downloader's state file "./quillon.dat" in the installation folder: what package to fetch
// from where, its digest, the user's rate limit, the package's file stamp when a run ended, and
// whether the package passed its check. The downloader keeps it; the launcher reads it to apply a
// package fetched in the background and sets the rate limit of a run it starts. Section
// "Setting"; every key is read and written on its own through the profile functions, so either
// program may read the file at any time.
#pragma once

#include <string>
#include <string_view>

#include "common/server_names.h"

inline constexpr const char* kStateFile = kDownloaderStateFile;
inline constexpr const char* kStateSection = kDownloaderStateSection;

// host[:port] followed by the package's path, no scheme ("patch.example.com/p/x.exe").
inline constexpr const char* kStateAddress = "Address";
// Where the package is written, relative to the installation folder.
inline constexpr const char* kStateSaveFile = "SaveFile";
// The package's MD5, 32 hexadecimal digits in either case.
inline constexpr const char* kStateCheckSum = "CheckSum";
// The rate limit in bytes per millisecond ("KB/s" to the user); empty or 0: none.
inline constexpr const char* kStateLimitRate = "LimitRate";
// The package's file stamp (high:low text) when the last run ended; empty during one.
inline constexpr const char* kStateDateTime = "DateTime";
// 1 once the package passed its check.
inline constexpr const char* kStateCompleted = "Completed";

// A key of the state file in the current directory; empty text (or 0) when missing.
std::string ReadState(const std::string& key);
int ReadStateInt(const std::string& key);
[[nodiscard]] bool WriteState(const std::string& key, const std::string& value);

// Whether the stamp `stored` (DateTime) vouches for a package whose file stamp is `fileStamp` now:
// both are there and equal byte for byte, so that any change to the package since shows. Both
// programs take this one rule: a package one of them calls untouched, the other does too.
bool IsStampCurrent(std::string_view fileStamp, std::string_view stored);

// Whether the package at `path` passed its check and is untouched since: Completed is 1 and the
// file's stamp is current.
bool IsPackageVerified(const std::string& path);
