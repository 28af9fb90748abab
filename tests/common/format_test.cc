/*
 * Checks that byte counts print whole below 1024, then in the largest unit with three significant
 * digits, cut rather than rounded.
 */
#include "common/format.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(FormatByteSizeTest, ThreeSignificantDigitsCutNotRounded) {
    // 2047 bytes is 1.999 KB and prints as 1.99; 1040000 bytes would be 1015 KB, so it prints as
    // 0.99 MB.
    const std::array<std::pair<uint64_t, const char*>, 16> cases{{
        {0, "0 bytes"},
        {1, "1 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {2047, "1.99 KB"},
        {10 * 1024 - 1, "9.99 KB"},
        {10 * 1024, "10.0 KB"},
        {100 * 1024, "100 KB"},
        {1000000, "976 KB"},
        {1040000, "0.99 MB"},
        {1024 * 1024, "1.00 MB"},
        {512ULL << 20, "512 MB"},
        {(1ULL << 32) - 1, "3.99 GB"},
        {5ULL << 40, "5.00 TB"},
        {1ULL << 62, "4.00 EB"},
    }};
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(FormatByteSize(bytes), text) << bytes;
    }
}

}  // namespace
