// What the file functions every system shares (fs.cc) ask of each system's own (fs-posix.cc,
// fs-win32.cc). Only the platform layer includes this.
#pragma once

#include <string>

namespace platform {

// The one name a replacement of `nativeTarget` uses for its file before moving it into place.
std::string PendingNameOf(const std::string& nativeTarget);

// Writes the data of the file at `nativePath` through to the disk. False when it cannot be opened
// or the system refuses.
bool SyncNative(const std::string& nativePath);

}  // namespace platform
