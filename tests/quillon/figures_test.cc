// The arithmetic of an attempt: the rate limiter's pause and the figures the window shows.

#include "quillon/core/figures.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// Five GiB needs more than 32 bits.
constexpr uint64_t kFiveGiB = 5ULL << 30;

TEST(RatePauseTest, BringsTheAverageSinceTheFirstBlockDownToTheLimit) {
    struct Case {
        const char* what;
        uint64_t received;
        double elapsedMs;
        uint32_t limit;
        uint64_t pause;
    };
    // The pauses fit received ÷ limit milliseconds less the elapsed time, cut to whole
    // milliseconds. For example, 65536 ÷ 64 = 1024, less 0.25, gives 1023, and 5 GiB ÷ 1000 =
    // 5368709.12, less 1000, gives 5367709.
    constexpr std::array cases = {
        Case{"no limit", 1'000'000, 1, 0, 0},
        Case{"no time has passed yet", 65536, 0, 1, 0},
        Case{"a block within the first millisecond", 65536, 0.25, 64, 1023},
        Case{"twice the limit: as long again", 100'000, 500, 100, 500},
        Case{"exactly at the limit", 50'000, 500, 100, 0},
        Case{"below the limit", 10'000, 500, 100, 0},
        Case{"a third of a millisecond is cut", 1000, 3, 300, 0},
        Case{"one block at the lowest limit", 65536, 10, 1, 65526},
        Case{"counts beyond 4 GiB", kFiveGiB, 1000, 1000, 5'367'709},
    };
    for (const auto& [what, received, elapsedMs, limit, pause] : cases) {
        EXPECT_EQ(RatePauseMs(received, elapsedMs, limit), pause) << what;
    }
}

TEST(FiguresTest, PercentSpeedAndTimeLeftAreCut) {
    EXPECT_EQ(PercentOf(1, 3), 33);
    EXPECT_EQ(PercentOf(2, 3), 66);
    // 99.99…% is cut to 99, so 100 means everything arrived.
    EXPECT_EQ(PercentOf(kFiveGiB - 1, kFiveGiB), 99);
    EXPECT_EQ(PercentOf(kFiveGiB, kFiveGiB), 100);
    EXPECT_EQ(PercentOf(0, 0), 0);

    EXPECT_EQ(SpeedOf(1000, 1000), 1024u);  // the factor 1024, not 1000
    // 65536 × 1024 ÷ 1001 = 67041.8, which is cut to 67041.
    EXPECT_EQ(SpeedOf(65536, 1001), 67041u);
    EXPECT_EQ(SpeedOf(65536, 0), 0u);

    // At 2 ms per byte, 1000 bytes take 2000 ms, which is 2 s.
    EXPECT_EQ(RemainingSeconds(1000, 2000, 1000), 2u);
    // Less than a millisecond per byte still counts.
    EXPECT_EQ(RemainingSeconds(1'000'000'000, 1000, 1'000'000), 1000u);
    EXPECT_EQ(RemainingSeconds(kFiveGiB, 1000, 0), 0u);
}

TEST(FiguresTest, RemainingTimeTextHasTwoDigitsAtLeast) {
    EXPECT_EQ(FormatRemaining(0), "00:00:00");
    EXPECT_EQ(FormatRemaining(59), "00:00:59");
    EXPECT_EQ(FormatRemaining(3661), "01:01:01");
    // Hours widen past two digits rather than wrap.
    EXPECT_EQ(FormatRemaining(360'000), "100:00:00");
}

}  // namespace
