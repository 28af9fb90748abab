// The operating system's own handle of an open object, kept by the platform layer's classes.
#pragma once

#include <cstdint>

namespace platform {

// A file descriptor on POSIX, a HANDLE on Windows: both fit in a pointer-sized integer, and both
// systems spell "no object" as -1 (INVALID_HANDLE_VALUE).
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle kNoHandle = -1;

}  // namespace platform
