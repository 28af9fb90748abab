/*
 * Total physical memory in bytes, or 0 when the system query fails.
 */
#include "common/platform/system_memory.h"

#include <windows.h>

namespace platform {

uint64_t PhysicalMemorySize() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

}  // namespace platform
