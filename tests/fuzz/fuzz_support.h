// Helpers shared by the fuzz targets: a private temporary folder for the whole run, files in
// memory, a snapshot of a folder tree to prove that nothing outside a sandbox changed, and the
// way a target reports a broken property (an abort, which libFuzzer keeps as a crash input and
// the corpus replay reports as a failed test).
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/platform/fs.h"

namespace fuzz_support {

// Reports a broken property and ends the process.
[[noreturn]] inline void Fail(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::fputs("fuzz property broken: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::abort();
}

#define FUZZ_CHECK(condition, ...)             \
    do {                                       \
        if (!(condition)) {                    \
            ::fuzz_support::Fail(__VA_ARGS__); \
        }                                      \
    } while (false)

// A fresh folder under the system's temporary folder, removed when the process ends normally.
inline std::string TempFolder(const char* tag) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kestrel-" + tag + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        Fail("cannot create a temporary folder");
    }
    static std::vector<std::string>* folders = [] {
        auto* list = new std::vector<std::string>;
        std::atexit([] {
            for (const std::string& folder : *folders) {
                std::error_code ignored;
                std::filesystem::remove_all(folder, ignored);
            }
        });
        return list;
    }();
    folders->push_back(pattern);
    return pattern;
}

inline void WriteBytes(const std::string& path, std::string_view bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        Fail("cannot write %s", path.c_str());
    }
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        Fail("cannot write %s", path.c_str());
    }
    std::fclose(file);
}

inline std::string ReadBytes(const std::string& path) {
    std::string out;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return out;
    }
    char buffer[65536];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, file)) {
        out.append(buffer, n);
    }
    std::fclose(file);
    return out;
}

// An anonymous file in memory, as an open platform::File positioned at its start.
inline platform::File MemoryFile(std::string_view content = {}) {
    const int fd = memfd_create("kestrel-fuzz", MFD_CLOEXEC);
    if (fd < 0) {
        Fail("memfd_create failed");
    }
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n <= 0) {
            Fail("cannot fill a memory file");
        }
        done += static_cast<size_t>(n);
    }
    lseek(fd, 0, SEEK_SET);
    return platform::File(fd);
}

// The whole content of an open file, read from its start.
inline std::string ContentOf(const platform::File& file) {
    std::string out;
    char buffer[65536];
    uint64_t offset = 0;
    for (;;) {
        const ssize_t n = pread(file.Native(), buffer, sizeof buffer, static_cast<off_t>(offset));
        if (n < 0) {
            Fail("cannot read a memory file back");
        }
        if (n == 0) {
            return out;
        }
        out.append(buffer, static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
    }
}

// Whether the system, given this relative path, would reach outside the folder it is taken
// from: the text it sees ends at the first NUL byte, and both separators count.
inline bool LeavesFolder(const std::string& path) {
    const std::string seen(path.c_str());
    if (seen.empty()) {
        return false;
    }
    if (seen[0] == '/' || seen[0] == '\\' || (seen.size() >= 2 && seen[1] == ':')) {
        return true;
    }
    size_t start = 0;
    for (;;) {
        const size_t end = seen.find_first_of("/\\", start);
        if (seen.compare(start, end == std::string::npos ? end : end - start, "..") == 0) {
            return true;
        }
        if (end == std::string::npos) {
            return false;
        }
        start = end + 1;
    }
}

// What a tree holds: for every path below the root (links not followed), its kind, permission
// bits, modification time and content.
using TreeSnapshot = std::map<std::string, std::string>;

// `skip` names one path below `root` whose subtree is left out (the sandbox itself).
inline TreeSnapshot Snapshot(const std::string& root, const std::string& skip = {}) {
    TreeSnapshot snapshot;
    namespace fs = std::filesystem;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        const std::string path = it->path().string();
        if (!skip.empty() && path == skip) {
            it.disable_recursion_pending();
            snapshot[path] = "sandbox";
            continue;
        }
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) {
            continue;
        }
        std::string record = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) +
                             "." + std::to_string(st.st_mtim.tv_nsec);
        if (S_ISREG(st.st_mode)) {
            record += " " + ReadBytes(path);
        }
        snapshot[path] = record;
    }
    snapshot[root] = "root";
    return snapshot;
}

// The first path whose record differs between two snapshots; empty when they are the same.
inline std::string FirstDifference(const TreeSnapshot& before, const TreeSnapshot& after) {
    for (const auto& [path, record] : before) {
        const auto found = after.find(path);
        if (found == after.end()) {
            return path + " (removed)";
        }
        if (found->second != record) {
            return path + " (changed)";
        }
    }
    for (const auto& [path, record] : after) {
        if (before.find(path) == before.end()) {
            return path + " (created)";
        }
    }
    return {};
}

}  // namespace fuzz_support
