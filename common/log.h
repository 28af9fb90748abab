// The update diary: one plain-text file per calendar month in the folder "logs\" of the current
// directory, "logs\update<year><two-digit month>.txt". Every line is a 14-digit local time stamp,
// one space, the message and CR LF. The file is opened and closed for every line, so the log is
// complete on disk after each call.
#pragma once

#include <functional>
#include <string>

#include "common/platform/log.h"

// Appends one line. The text is written as 8-bit bytes, one per character below 256; a character
// above 255 ends the message there (the line end still follows). A missing "logs" folder, a file
// that another writer holds, or a full disk loses the line without a word to the caller.
void WriteLog(const std::string& message);

// Replaces the clock that WriteLog reads (one reading per line, for the file name and the stamp).
// An empty function puts the system's local clock back.
void SetLogClockForTesting(std::function<platform::LocalTime()> clock);
