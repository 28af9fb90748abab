// The installation's log read back (install_tree.h); portable, so the Windows suite has it too.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/support/install_tree.h"

namespace testing_support {

namespace fs = std::filesystem;

// Reads relative to the current directory.
std::vector<std::string> ReadLogLines() { return ReadLogLinesIn("."); }

// A missing logs folder sets ec and yields no lines. Files are read in name order, each line
// losing a trailing CR and its first 15 characters, the time stamp; lines of 15 characters or
// fewer are kept whole.
std::vector<std::string> ReadLogLinesIn(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder + "/logs", ec)) {
        files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> lines;
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            lines.push_back(line.size() > 15 ? line.substr(15) : line);
        }
    }
    return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace testing_support
