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
    t.year = static_cast<unsigned>(parts.tm_year + 1900);
    t.month = static_cast<unsigned>(parts.tm_mon + 1);
    t.day = static_cast<unsigned>(parts.tm_mday);
    t.hour = static_cast<unsigned>(parts.tm_hour);
    t.minute = static_cast<unsigned>(parts.tm_min);
    t.second = static_cast<unsigned>(parts.tm_sec);
    return t;
}

std::string ToLogBytes(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        // Code points 128..255 take exactly two bytes (C2..C3 then a continuation byte); every
        // other lead byte starts a code point that has no 8-bit form, or is not UTF-8 at all.
        if ((lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size() &&
            (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
            const auto trail = static_cast<unsigned char>(utf8[i + 1]);
            out.push_back(static_cast<char>(((lead & 0x1F) << 6) | (trail & 0x3F)));
            i += 2;
            continue;
        }
        break;
    }
    return out;
}

File OpenLogForAppend(const std::string& path) {
    File file(open(NativePath(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!file.IsOpen()) {
        return file;
    }
    struct stat st {};
    if (fstat(file.Descriptor(), &st) != 0 || !S_ISREG(st.st_mode) ||
        flock(file.Descriptor(), LOCK_EX | LOCK_NB) != 0) {
        return File();
    }
    return file;
}

}  // namespace platform
