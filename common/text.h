// Small text helpers that every program shares: ASCII letters compared and folded without
// regard to case (as the profile functions match names and digests are compared), blanks cut
// from the ends of a text, decimal counts read, the length of UTF-8 text in UTF-16 units (the unit
// in which Windows counts characters), and UTF-8 read one code point at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// ASCII letters compared without regard to case; every other byte must be equal.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix);
// The text with its ASCII capitals in small letters.
std::string ToLowerAscii(std::string_view text);

// Space, tab, CR, LF, vertical tab and form feed.
inline constexpr std::string_view kBlanks = " \t\r\n\v\f";
// The text without any of `blanks` at either end: always a view into `text` (an empty result
// stands at its end), so that callers may take positions from it.
std::string_view Trim(std::string_view text, std::string_view blanks = kBlanks);

// A count written in decimal digits and nothing else (no sign, blank or fraction), of at most
// `maxDigits` digits; nothing otherwise. Up to 19 digits always fit 64 bits.
std::optional<uint64_t> ParseDigits(std::string_view text, size_t maxDigits = 19);

// The number of UTF-16 units of UTF-8 text: two for a character of four bytes, one for every
// other character. A byte that continues a character counts nothing, so damaged text counts its
// stray lead bytes as characters.
size_t Utf16Length(std::string_view text);

// The code point that starts at `pos` of UTF-8 text, with `pos` moved past it; -1 when the bytes
// there are not a well-formed UTF-8 sequence (a stray continuation byte, a cut or overlong
// sequence, a surrogate, a value above U+10FFFF), with `pos` moved past the one offending byte.
long NextCodePoint(std::string_view text, size_t& pos);
