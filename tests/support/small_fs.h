// A small file system of its own for one test: a size-limited tmpfs mounted on a fresh folder,
// so that tests can fill a disk without touching the machine's. Mounting needs root (or the
// right to mount); a test that cannot have one skips itself with the reason.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tests/support/fixture.h"

namespace testing_support {

class SmallFileSystem {
public:
    explicit SmallFileSystem(uint64_t bytes);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return m_mounted; }
    // Why the mount failed; empty when it worked.
    const std::string& failure() const { return m_failure; }
    const std::string& path() const { return m_path; }
    std::string operator/(std::string_view relative) const;
    // The bytes still free on it.
    uint64_t FreeBytes() const;
    // Makes it a file system that takes no writes any more (as a read-only medium or mount).
    bool RemountReadOnly();

private:
    Sandbox m_box;
    std::string m_path;
    bool m_mounted = false;
    std::string m_failure;
};

}  // namespace testing_support

// Skips the test when the small file system could not be mounted.
#define REQUIRE_SMALL_FILE_SYSTEM(fs)                                                             \
    do {                                                                                          \
        if (!(fs).mounted()) {                                                                    \
            GTEST_SKIP() << "needs a size-limited tmpfs mount, which failed: " << (fs).failure(); \
        }                                                                                         \
    } while (false)
