/*
 * Reports installed physical memory in bytes as pages times page size, or 0 when either sysconf
 * value is unavailable.
 */
#include "common/platform/system_memory.h"

#include <unistd.h>

namespace platform {

uint64_t PhysicalMemorySize() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0
               ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize)
               : 0;
}

}  // namespace platform
