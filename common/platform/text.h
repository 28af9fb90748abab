// The system's 8-bit character set: where the programs hand text to something that expects the
// classic "ANSI code page" (the machine identifier's digest, the game's hand-off file).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The UTF-8 text in the character set of the locale the environment selects (LC_ALL, LC_CTYPE,
// LANG). A character the set lacks, or a malformed byte, becomes "?". A UTF-8 locale gives the
// text unchanged; the C locale (or an unusable one) gives ASCII.
std::string ToAnsiCodePage(std::string_view utf8);

// The same for a named locale ("" = the environment's).
std::string ToLocaleCharset(std::string_view utf8, const char* localeName);

// The same for a named character set ("ISO-8859-1", "CP1258", ...); an unknown set gives ASCII.
std::string ConvertFromUtf8(std::string_view utf8, const char* charset);

}  // namespace platform
