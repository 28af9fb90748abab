// The system's 8-bit character set: where the programs hand text to something that expects the
// classic "ANSI code page" (the machine identifier's digest, the game's hand-off file), and where
// they share profile files with programs that read and write them in it (the game's settings).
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

// The reverse: text in a named character set as UTF-8. A byte or sequence the set does not
// define becomes U+FFFD; an unknown set is read as ASCII.
std::string ConvertToUtf8(std::string_view bytes, const char* charset);

// The character set of the 8-bit profile files that other programs share with ours and read and
// write with the classic profile functions (the game's "config.ini"): the ANSI code page on
// Windows; on POSIX the character set of the locale the environment selects (or the named one),
// where the C locale, whose plain ASCII is the set of no real text, counts as UTF-8 as the
// toolkit takes it, so that a machine without a locale loses no letter. Reading gives UTF-8 with
// U+FFFD for what the set does not define; writing gives "?" for what it lacks.
std::string ToProfileCharset(std::string_view utf8, const char* localeName = "");
std::string FromProfileCharset(std::string_view bytes, const char* localeName = "");

}  // namespace platform
