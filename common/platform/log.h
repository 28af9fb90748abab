// Operating-system services behind the log file: the local clock, and a file opened for appending
// that no other writer may open meanwhile.
#pragma once

#include <string>

#include "common/platform/fs.h"

namespace platform {

// A reading of the local wall clock, fields as people write them (month 1..12, day 1..31).
struct LocalTime {
    unsigned year = 0;
    unsigned month = 0;
    unsigned day = 0;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
};

LocalTime ReadLocalTime();

// Opens `path` for appending, creating it when missing, and holds the advisory write lock on it
// until the file is closed: readers are welcome, a second writer finds the lock taken. A closed
// File when the path cannot be opened or another writer holds it.
File OpenLogForAppend(const std::string& path);

}  // namespace platform
