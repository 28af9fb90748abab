/*
 * Reads the wall clock as local calendar fields, and opens a log file for appending. The file is
 * handed back only when it is a regular file that this process holds an exclusive lock on.
 */
#include "common/platform/log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>

namespace platform {

LocalTime ReadLocalTime() {
    const time_t now = time(nullptr);
    struct tm parts {};
    localtime_r(&now, &parts);
    LocalTime t;
    // tm_year counts from 1900 and tm_mon counts from 0, so tm_mon 0 becomes month 1.
    t.year = static_cast<unsigned>(parts.tm_year + 1900);
    t.month = static_cast<unsigned>(parts.tm_mon + 1);
    t.day = static_cast<unsigned>(parts.tm_mday);
    t.hour = static_cast<unsigned>(parts.tm_hour);
    t.minute = static_cast<unsigned>(parts.tm_min);
    t.second = static_cast<unsigned>(parts.tm_sec);
    return t;
}

File OpenLogForAppend(const std::string& path) {
    File file(open(NativePath(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!file.IsOpen()) {
        return file;
    }
    struct stat st {};
    // The exclusive lock does not block: when another process already holds the file, this fails
    // at once and an unopened File is returned.
    if (fstat(file.Native(), &st) != 0 || !S_ISREG(st.st_mode) ||
        flock(file.Native(), LOCK_EX | LOCK_NB) != 0) {
        return File();
    }
    return file;
}

}  // namespace platform
