/*
 * Turns a transfer's byte counts and times into the rate-limit pause and the window's figures;
 * each function returns 0 instead of dividing by a zero count or interval, and casts truncate.
 */
#include "quillon/core/figures.h"

#include <cstdio>

uint64_t RatePauseMs(uint64_t received, double elapsedMs, uint32_t limit) {
    if (limit == 0 || elapsedMs <= 0.0) {
        return 0;
    }
    const double rate = static_cast<double>(received) / elapsedMs;
    // Returning here whenever the rate is at or under the limit keeps the subtraction below from
    // going negative.
    if (static_cast<double>(limit) >= rate) {
        return 0;
    }
    // Example: 3000 bytes in 1000 ms at limit 2 gives rate 3, and 3 × 1000 / 2 − 1000 = 500 ms of
    // pause.
    return static_cast<uint64_t>(rate * elapsedMs / limit - elapsedMs);
}

int PercentOf(uint64_t done, uint64_t total) {
    if (total == 0) {
        return 0;
    }
    return static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(total));
}

uint64_t SpeedOf(uint64_t bytes, uint64_t intervalMs) {
    if (intervalMs == 0) {
        return 0;
    }
    return static_cast<uint64_t>(static_cast<double>(bytes) * 1024.0 /
                                 static_cast<double>(intervalMs));
}

uint64_t RemainingSeconds(uint64_t left, uint64_t spentMs, uint64_t received) {
    if (received == 0) {
        return 0;
    }
    const double msPerByte = static_cast<double>(spentMs) / static_cast<double>(received);
    return static_cast<uint64_t>(static_cast<double>(left) * msPerByte / 1000.0);
}

std::string FormatRemaining(uint64_t seconds) {
    // 48 bytes hold the twenty digits of the largest hour count plus the minutes, seconds and
    // separators.
    char text[48];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu",
                  static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds % 3600 / 60),
                  static_cast<unsigned long long>(seconds % 60));
    return text;
}
