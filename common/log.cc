#include "common/log.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "common/text.h"

namespace {

std::mutex g_clockMutex;
std::function<platform::LocalTime()> g_clock;

platform::LocalTime ReadClock() {
    std::function<platform::LocalTime()> clock;
    {
        std::lock_guard<std::mutex> lock(g_clockMutex);
        clock = g_clock;
    }
    return clock ? clock() : platform::ReadLocalTime();
}

}  // namespace

std::string ToLogBytes(std::string_view utf8) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(utf8.size());
    const auto escape = [&](unsigned char c) {
        out += "\\x";
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 0x0F]);
    };
    size_t pos = 0;
    while (pos < utf8.size()) {
        const size_t start = pos;
        const long c = NextCodePoint(utf8, pos);
        if (c < 0x20 || c == 0x7F) {  // not UTF-8 (-1), or a control character
            escape(static_cast<unsigned char>(utf8[start]));
        } else if (c < 256) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('?');
        }
    }
    return out;
}

void SetLogClockForTesting(std::function<platform::LocalTime()> clock) {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_clock = std::move(clock);
}

void WriteLog(const std::string& message) {
    const platform::LocalTime now = ReadClock();

    char name[64];
    std::snprintf(name, sizeof name, "logs\\update%u%02u.txt", now.year, now.month);
    platform::File file = platform::OpenLogForAppend(name);
    if (!file.IsOpen()) {
        return;
    }

    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%u%02u%02u%02u%02u%02u ", now.year, now.month, now.day,
                  now.hour, now.minute, now.second);
    // The line goes out in one write so that a reader never sees half of it.
    const std::string line = stamp + ToLogBytes(message) + "\r\n";
    // A failed write (a full disk) loses the line, as the caller is never told.
    (void)file.WriteAll(line.data(), line.size());
}
