#include "common/platform/text.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

struct Row {
    const char* input;
    const char* utf8Locale;  // C.UTF-8
    const char* cLocale;     // C
};

TEST(AnsiCodePageTest, Utf8LocaleKeepsTextAndCLocaleGivesAscii) {
    constexpr std::array rows = {
        Row{"", "", ""},
        Row{"abc 123", "abc 123", "abc 123"},
        Row{"Tiếng Việt", "Tiếng Việt", "Ti?ng Vi?t"},
        Row{"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!", "?!"},
        Row{"a\xFF"
            "b",
            "a\xFF"
            "b",
            "a?b"},  // a byte that starts no character
        Row{"a\xE0"
            "b",
            "a\xE0"
            "b",
            "a?b"},                                 // a cut sequence keeps what follows
        Row{"end\xE1\xBB", "end\xE1\xBB", "end?"},  // cut at the end
    };
    for (const auto& [input, utf8, c] : rows) {
        EXPECT_EQ(platform::ToLocaleCharset(input, "C.UTF-8"), utf8) << input;
        EXPECT_EQ(platform::ToLocaleCharset(input, "C"), c) << input;
    }
    EXPECT_EQ(platform::ToLocaleCharset("Việt", "no-such-locale"), "Vi?t");
}

TEST(AnsiCodePageTest, EightBitCharacterSets) {
    struct SetRow {
        const char* charset;
        const char* input;
        std::string expected;
    };
    const std::array rows = {
        SetRow{"ISO-8859-1", "café ệ", "caf\xE9 ?"},
        // The Vietnamese code page writes a letter with two marks as base letter + tone mark.
        SetRow{"CP1258", "Tiếng Việt",
               "Ti\xEA\xEC"
               "ng Vi\xEA\xF2t"},
        SetRow{"no-such-set", "café", "caf?"},
    };
    for (const auto& [charset, input, expected] : rows) {
        EXPECT_EQ(platform::ConvertFromUtf8(input, charset), expected) << charset;
    }
    // Longer than one conversion buffer.
    std::string many;
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        many += "é€";
        expected += "\xE9?";
    }
    EXPECT_EQ(platform::ConvertFromUtf8(many, "ISO-8859-1"), expected);
}

}  // namespace
