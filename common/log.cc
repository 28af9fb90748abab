#include "common/log.h"

#include <cstdio>
#include <mutex>
#include <utility>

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
    // Three pieces, each converted on its own: a character that has no 8-bit form cuts only the
    // piece it is in. The line goes out in one write so that a reader never sees half of it.
    const std::string line =
        platform::ToLogBytes(stamp) + platform::ToLogBytes(message) + platform::ToLogBytes("\r\n");
    // A failed write (a full disk) loses the line, as the caller is never told.
    (void)file.WriteAll(line.data(), line.size());
}
