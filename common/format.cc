#include "common/format.h"

#include <cmath>
#include <cstdio>

std::string FormatByteSize(uint64_t bytes) {
    if (bytes < 1024) {
        return std::to_string(bytes) + " bytes";
    }
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    // Find the unit in which the amount is below 1000 (so that it fits three digits); an amount
    // of 1000 units or more is shown as a fraction of the next unit ("0.97 MB").
    double value = static_cast<double>(bytes) / 1024.0;
    size_t unit = 0;
    while (value >= 1000.0 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    // Truncate to three significant digits; the small offset keeps exact binary values such as
    // 1.5 from falling below themselves.
    int decimals = value < 10.0 ? 2 : value < 100.0 ? 1 : 0;
    const double scale = decimals == 2 ? 100.0 : decimals == 1 ? 10.0 : 1.0;
    const double shown = std::floor(value * scale + 1e-9) / scale;
    char text[32];
    std::snprintf(text, sizeof text, "%.*f %s", decimals, shown, kUnits[unit]);
    return text;
}
