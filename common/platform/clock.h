// Clocks.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since the system started, wrapping at 32 bits like the classic tick count.
uint32_t TickCount();

}  // namespace platform
