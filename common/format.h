// Short human texts for amounts.
#pragma once

#include <cstdint>
#include <string>

// A byte count as a short number with its unit, the way the desktop shell renders sizes: plain
// bytes below 1 KB ("532 bytes"), otherwise three significant digits, cut rather than rounded,
// in KB, MB, GB, TB, PB or EB ("1.50 KB", "10.0 MB", "976 KB", "0.99 MB").
std::string FormatByteSize(uint64_t bytes);
