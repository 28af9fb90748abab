// Helpers for tests that run the updater in a temporary installation folder against a patch
// server tree: containers written straight into a document root, and the log read back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// Packs `plain` into a container at root/relative (folders created).
void WriteContainer(const std::string& root, const std::string& relative, std::string_view plain);

// Every log line written so far in the current folder's "logs" (all months), without the time
// stamps, oldest first.
std::vector<std::string> ReadLogLines();
// The same for the installation folder `folder`.
std::vector<std::string> ReadLogLinesIn(const std::string& folder);

// Sets a file's modification time to `seconds` after 1970 (whole seconds).
void SetModificationTime(const std::string& path, long long seconds);

// True when `lines` holds `line`.
bool Contains(const std::vector<std::string>& lines, const std::string& line);

}  // namespace testing_support
