// The machine's memory, for programs that size their work to it.
#pragma once

#include <cstdint>

namespace platform {

// The bytes of physical memory the machine has; 0 when the system does not say.
uint64_t PhysicalMemorySize();

}  // namespace platform
