#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/text.h"

namespace {

TEST(IgnoringCaseTest, FoldsAsciiLettersOnly) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    constexpr std::array<Case, 8> cases{{
        {"ServerConfig", "SERVERCONFIG", true},
        {"d41d8cd98f00b204", "D41D8CD98F00B204", true},
        {"", "", true},
        {"abc", "abcd", false},
        {"[", "{", false},  // 0x5b and 0x7b differ only in the bit that folds letters
        {"@", "`", false},
        {"\xC3\x89", "\xC3\xA9", false},  // letters outside ASCII are not folded
        {"ab", "AC", false},
    }};
    for (const auto& [a, b, equal] : cases) {
        SCOPED_TRACE(std::string(a) + " / " + b);
        EXPECT_EQ(EqualsIgnoringCase(a, b), equal);
        EXPECT_EQ(EqualsIgnoringCase(b, a), equal);
    }
    EXPECT_TRUE(StartsWithIgnoringCase("HTTP/1.1 200 OK", "http/"));
    EXPECT_TRUE(StartsWithIgnoringCase("Location:", "location:"));
    EXPECT_FALSE(StartsWithIgnoringCase("htt", "http"));
    EXPECT_FALSE(StartsWithIgnoringCase("Content-Type:", "Content-Length:"));
    EXPECT_EQ(ToLowerAscii("MiXeD [Z] \xC3\x89"), "mixed [z] \xC3\x89");
}

TEST(TrimTest, CutsTheGivenBlanksAtBothEndsOnly) {
    struct Case {
        const char* text;
        const char* blanks;  // null: the default set
        const char* expected;
    };
    constexpr std::array<Case, 7> cases{{
        {" \t value  with  inner \r\n", nullptr, "value  with  inner"},
        {"\v\fx\f\v", nullptr, "x"},
        {" \t\r\n", nullptr, ""},
        {"", nullptr, ""},
        {" a\r\n", " \t", "a\r\n"},
        {"\r\nkey\r\n", " \t\r\n", "key"},
        {"x", " ", "x"},
    }};
    for (const auto& [text, blanks, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(blanks == nullptr ? Trim(text) : Trim(text, blanks), expected);
    }
    // The result is a view into the text, even when empty: callers take positions from it.
    const std::string_view word = " ab ";
    EXPECT_EQ(Trim(word).data(), word.data() + 1);
    const std::string_view blank = " \t ";
    EXPECT_EQ(Trim(blank).data(), blank.data() + blank.size());
}

TEST(ParseDigitsTest, OnlyDecimalDigitsWithinTheLimitAreACount) {
    struct Case {
        std::string_view text;
        size_t maxDigits;
        std::optional<uint64_t> expected;
    };
    const Case cases[] = {
        {"0", 19, 0},
        {"007", 19, 7},
        {"1234567890", 19, 1234567890},
        {"9999999999999999999", 19, 9999999999999999999ULL},  // 19 digits: fits
        {"10000000000000000000", 19, std::nullopt},           // 20 digits: may not fit
        {"999999999999999999", 18, 999999999999999999ULL},
        {"1000000000000000000", 18, std::nullopt},
        {"12", 99, 12},  // a limit past 19 is 19
        {"", 19, std::nullopt},
        {"-1", 19, std::nullopt},
        {"+1", 19, std::nullopt},
        {" 1", 19, std::nullopt},
        {"1 ", 19, std::nullopt},
        {"1.5", 19, std::nullopt},
        {"0x10", 19, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseDigits(c.text, c.maxDigits), c.expected) << c.text;
    }
    EXPECT_EQ(ParseDigits("99999999999999999999", 99), std::nullopt);  // 20 digits never
}

TEST(Utf16LengthTest, CountsUnitsOfEveryCharacter) {
    struct Case {
        const char* text;
        size_t units;
    };
    constexpr std::array<Case, 6> cases{{
        {"", 0},
        {"http://a", 8},
        {"Vi\xE1\xBB\x87t", 4},    // a three-byte character is one unit
        {"\xC3\xA9", 1},           // two bytes, one unit
        {"\xF0\x9F\x98\x80!", 3},  // beyond the BMP: a surrogate pair
        {"a\x80\x80", 1},          // stray continuation bytes count nothing
    }};
    for (const auto& [text, units] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Utf16Length(text), units);
    }
}

}  // namespace
