// A file that another program holds for a moment is tried again with growing pauses for a
// bounded time; a failure of another kind, and a stop, end the waiting at once.
#include "kestrel/updater/in_use.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <vector>

namespace {

using std::chrono::milliseconds;

TEST(RetryWhileInUseTest, WaitsWithGrowingPausesOnlyWhileTheFileIsInUse) {
    struct Case {
        const char* name;
        int failures;   // tries that fail before one works (-1: none works)
        bool inUse;     // the failures are of a file in use
        int stopAfter;  // the stop flag is set after this many pauses (-1: never)
        bool ok;
        bool waited;   // the wait was announced
        long sleptMs;  // the pauses' sum
    };
    constexpr std::array<Case, 6> cases{{
        {"works at once", 0, true, -1, true, false, 0},
        {"let go after three tries", 3, true, -1, true, true, 50 + 100 + 200},
        {"held for good", -1, true, -1, false, true, 5000},
        {"another failure", -1, false, -1, false, false, 0},
        {"stopped while waiting", -1, true, 2, false, true, 50 + 100},
        {"let go after many tries", 9, true, -1, true, true, 50 + 100 + 200 + 400 + 800 * 5},
    }};
    for (const auto& [name, failures, inUse, stopAfter, ok, waited, sleptMs] : cases) {
        SCOPED_TRACE(name);
        int tries = 0;
        int announced = 0;
        long slept = 0;
        int pauses = 0;
        std::atomic<int> stop{0};
        InUseWait wait;
        wait.inUse = [&, inUse = inUse] { return inUse; };
        wait.sleep = [&, stopAfter = stopAfter](milliseconds time) {
            EXPECT_LE(time.count(), 100);  // a stop is seen within 100 ms
            slept += static_cast<long>(time.count());
            if (++pauses == stopAfter) {
                stop = 1;
            }
        };
        const bool result = RetryWhileInUse(
            [&, failures = failures] { return failures >= 0 && tries++ >= failures; }, &stop,
            [&] { ++announced; }, wait);
        EXPECT_EQ(result, ok);
        EXPECT_EQ(announced, waited ? 1 : 0);
        EXPECT_EQ(slept, sleptMs);
    }
}

}  // namespace
