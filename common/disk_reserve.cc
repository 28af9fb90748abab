/*
 * Guards writes with a process-wide atomic reserve: a write goes ahead only when the file system
 * keeps at least that much free afterwards.
 */
#include "common/disk_reserve.h"

#include <atomic>

namespace {

std::atomic<uint64_t> g_reserve{kDefaultFreeSpaceReserve};

}  // namespace

bool WriteKeepingReserve(platform::File& file, const void* data, size_t size) {
    uint64_t free = 0;
    // Testing free < size first keeps free - size from wrapping around.
    if (!file.FreeSpace(free) || free < size || free - size < g_reserve.load()) {
        return false;
    }
    return file.WriteAll(data, size);
}

uint64_t FreeSpaceReserve() { return g_reserve.load(); }

void SetFreeSpaceReserveForTesting(uint64_t bytes) {
    g_reserve = bytes != 0 ? bytes : kDefaultFreeSpaceReserve;
}
