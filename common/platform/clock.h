// Clocks.
#pragma once

#include <cstdint>

namespace platform {

// File times count 100 ns ticks from 1601-01-01 UTC; Unix time counts seconds from 1970-01-01.
// The seconds between the two epochs, and the ticks in a second.
inline constexpr int64_t kEpochDifference = 11644473600LL;
inline constexpr int64_t kTicksPerSecond = 10000000LL;

// Milliseconds since the system started, wrapping at 32 bits like the classic tick count.
uint32_t TickCount();

}  // namespace platform
