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

TEST(AnsiCodePageTest, EightBitTextReadsAsUtf8WithAReplacementForWhatTheSetLacks) {
    struct SetRow {
        const char* charset;
        std::string bytes;
        const char* expected;
    };
    const std::array rows = {
        SetRow{"ISO-8859-1", "caf\xE9", "café"},
        // The Vietnamese code page's base letters and tone marks read as whole letters, the last
        // one too.
        SetRow{"CP1258",
               "Ti\xEA\xEC"
               "ng Vi\xEA\xF2",
               "Tiếng Việ"},
        SetRow{"CP1252",
               "a\x81"
               "b",
               "a\xEF\xBF\xBD"
               "b"},  // a byte the set leaves undefined
        SetRow{"UTF-8", "ảnh", "ảnh"},
        SetRow{"UTF-8", "a\xC1\xE1\xBB", "a\xEF\xBF\xBD\xEF\xBF\xBD"},  // malformed, then cut
        SetRow{"no-such-set", "caf\xE9", "caf\xEF\xBF\xBD"},
    };
    for (const auto& [charset, bytes, expected] : rows) {
        EXPECT_EQ(platform::ConvertToUtf8(bytes, charset), expected) << charset;
    }
}

TEST(AnsiCodePageTest, ProfileTextOfTheCLocaleIsUtf8) {
    for (const char* locale : {"C", "C.UTF-8", "no-such-locale"}) {
        SCOPED_TRACE(locale);
        EXPECT_EQ(platform::ToProfileCharset("Tiếng Việt", locale), "Tiếng Việt");
        EXPECT_EQ(platform::FromProfileCharset("Tiếng Việt", locale), "Tiếng Việt");
        EXPECT_EQ(platform::FromProfileCharset("caf\xE9", locale), "caf\xEF\xBF\xBD");
    }
}

}  // namespace
