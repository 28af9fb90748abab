// The arithmetic of one download attempt: the pause that holds the average rate at the user's
// limit, and the figures the window shows (percentage, speed, time left). Integer results are
// truncated, never rounded.
#pragma once

#include <cstdint>
#include <string>

// The pause after a block, in milliseconds, that brings the average rate since the transfer
// started down to `limit` bytes per millisecond: the time `received` bytes take at the limit less
// the `elapsedMs` already spent. 0 without a limit, below it, or before a millisecond has passed.
uint64_t RatePauseMs(uint64_t received, double elapsedMs, uint32_t limit);

// done × 100 / total, truncated; 0 for an empty total.
int PercentOf(uint64_t done, uint64_t total);

// Bytes per second from `bytes` received in `intervalMs`, with the factor 1024 the window has
// always used; 0 for an empty interval.
uint64_t SpeedOf(uint64_t bytes, uint64_t intervalMs);

// Seconds left for `left` bytes at the attempt's average time per byte so far (`spentMs` for
// `received` bytes, connection time included); 0 before any byte.
uint64_t RemainingSeconds(uint64_t left, uint64_t spentMs, uint64_t received);

// "hh:mm:ss", two digits each at least; hours may take more.
std::string FormatRemaining(uint64_t seconds);
