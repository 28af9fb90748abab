/*
 * Milliseconds since boot, cut to 32 bits, so it wraps every 49.7 days.
 */
#include "common/platform/clock.h"

#include <windows.h>

namespace platform {

uint32_t TickCount() { return static_cast<uint32_t>(GetTickCount64()); }

}  // namespace platform
