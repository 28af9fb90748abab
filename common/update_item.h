// One file to fetch: where it goes, where it comes from, and the time it must carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/status_receiver.h"

struct UpdateItem {
    int result = 0;                       // 1 once downloaded (and, for a patch, rebuilt)
    std::string localPath;                // work folder + listed name
    std::string url;                      // full URL on the server
    std::string dateTime;                 // listed last-write time, high:low; may be empty
    IStatusCallback* callback = nullptr;  // progress receiver; null for configuration files
    std::string checkSum;                 // listed MD5 of the final content; empty when none
    // What the file list says of the sizes, when it says something that can be true: the final
    // content's, and the download's (the container at `url`).
    std::optional<uint64_t> fileSize;
    std::optional<uint64_t> downloadSize;
    // For a patch: the whole file's URL, fetched instead when the patch cannot be used.
    std::string wholeUrl;
};
