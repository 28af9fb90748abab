// The update diary: one plain-text file per calendar month in the folder "logs\" of the current
// directory, "logs\update<year><two-digit month>.txt". Every line is a 14-digit local time stamp,
// one space, the message and CR LF. The file is opened and closed for every line, so the log is
// complete on disk after each call.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/platform/log.h"

// Appends one line. The text is written as 8-bit bytes (ToLogBytes); the whole message is always
// written, its outcome at the end included. A missing "logs" folder, a file that another writer
// holds, or a full disk loses the line without a word to the caller.
void WriteLog(const std::string& message);

// The 8-bit form of UTF-8 text in the log: every character below 256 becomes that one byte, and a
// character above 255 becomes "?", as the system's wide-to-narrow conversion writes what it cannot
// map. Bytes that are not UTF-8 (a name published in another character set) and control
// characters, which would break the line or forge another, are written as "\x" and two hex
// digits, as the console shows them.
std::string ToLogBytes(std::string_view utf8);

// Replaces the clock that WriteLog reads (one reading per line, for the file name and the stamp).
// An empty function puts the system's local clock back.
void SetLogClockForTesting(std::function<platform::LocalTime()> clock);
