#include "tests/support/install_tree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/container.h"
#include "tests/support/fixture.h"

namespace testing_support {

namespace fs = std::filesystem;

void WriteContainer(const std::string& root, const std::string& relative, std::string_view plain) {
    const std::string target = root + "/" + relative;
    const std::string temp = target + ".plain";
    WriteFile(temp, plain);
    const bool ok = PackFile(temp, target);
    fs::remove(temp);
    if (!ok) {
        throw std::runtime_error("cannot pack " + target);
    }
}

std::vector<std::string> ReadLogLines() { return ReadLogLinesIn("."); }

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

void SetModificationTime(const std::string& path, long long seconds) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        throw std::runtime_error("cannot set the time of " + path);
    }
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace testing_support
