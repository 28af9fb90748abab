#include "common/format.h"

#include <cstdio>
#include <iterator>

namespace {

// floor(r × multiplier / 2^shift) for r < 2^shift, shift at most 60, multiplier at most 100,
// without overflowing 64 bits and without the rounding of floating point.
uint64_t MulShift(uint64_t r, uint64_t multiplier, unsigned shift) {
    if (shift <= 32) {
        return r * multiplier >> shift;
    }
    const uint64_t high = r >> 32;
    const uint64_t low = r & 0xffffffffULL;
    return (high * multiplier + (low * multiplier >> 32)) >> (shift - 32);
}

}  // namespace

std::string FormatByteSize(uint64_t bytes) {
    if (bytes < 1024) {
        return std::to_string(bytes) + " bytes";
    }
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    // The unit in which the amount stays below 1000, so that three digits hold it; an amount of
    // 1000 units or more is shown as a fraction of the next unit ("0.99 MB").
    size_t unit = 0;
    while (unit + 1 < std::size(kUnits) && (bytes >> (10 * (unit + 1))) >= 1000) {
        ++unit;
    }
    const unsigned shift = 10 * static_cast<unsigned>(unit + 1);
    const uint64_t whole = bytes >> shift;
    const uint64_t rest = bytes & ((1ULL << shift) - 1);
    char text[32];
    // Three significant digits, cut rather than rounded.
    if (whole < 10) {
        std::snprintf(text, sizeof text, "%llu.%02llu %s", static_cast<unsigned long long>(whole),
                      static_cast<unsigned long long>(MulShift(rest, 100, shift)), kUnits[unit]);
    } else if (whole < 100) {
        std::snprintf(text, sizeof text, "%llu.%llu %s", static_cast<unsigned long long>(whole),
                      static_cast<unsigned long long>(MulShift(rest, 10, shift)), kUnits[unit]);
    } else {
        std::snprintf(text, sizeof text, "%llu %s", static_cast<unsigned long long>(whole),
                      kUnits[unit]);
    }
    return text;
}
