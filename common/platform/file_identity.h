// What tells one version of a file from another without reading it: the file it is (device and
// inode) and its size and nanosecond modification time. Caches of parsed files compare it before
// they trust what they hold.
#pragma once

#include <cstdint>
#include <string>

#include "common/platform/fs.h"

namespace platform {

struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t mtimeSeconds = 0;
    int64_t mtimeNanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file a path names (links followed); false when it is missing or a folder.
bool GetFileIdentity(const std::string& path, FileIdentity& identity);
// The identity of an open file, so that what was read and what is compared are the same file.
bool GetFileIdentity(const File& file, FileIdentity& identity);

}  // namespace platform
