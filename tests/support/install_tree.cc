/*
 * Builds files for updater tests: a container is made by writing the plain bytes to target.plain,
 * packing them into the target and deleting the temporary file before any failure is thrown.
 */
#include "tests/support/install_tree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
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

void SetModificationTime(const std::string& path, long long seconds) {
    // UTIME_OMIT keeps the access time; only the modification time changes.
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        throw std::runtime_error("cannot set the time of " + path);
    }
}

}  // namespace testing_support
