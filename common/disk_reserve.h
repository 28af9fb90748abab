// Writes of data that comes from outside (downloads, unpacked containers, rebuilt patches, the
// downloader's package) stop before the file system runs full: a server that sends an endless
// body or a container that inflates without end must not take the player's last free space, on
// which the system and the rest of the update depend. Such a write fails as soon as it would
// leave less than the reserve free; its caller then removes the partial file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/platform/fs.h"

// The free space every such write leaves on its file system.
inline constexpr uint64_t kDefaultFreeSpaceReserve = 128ULL * 1024 * 1024;

// Writes every byte when the file system keeps the reserve free afterwards; false otherwise, or
// when the free space cannot be read, or the write fails.
[[nodiscard]] bool WriteKeepingReserve(platform::File& file, const void* data, size_t size);

// The reserve in force.
uint64_t FreeSpaceReserve();

// Tests set a smaller reserve for a small file system; 0 puts the default back.
void SetFreeSpaceReserveForTesting(uint64_t bytes);
