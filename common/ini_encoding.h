// The encodings an INI file is kept in (common/ini.cc): eight-bit text as it stands, UTF-8 behind
// its byte-order mark, and UTF-16 little-endian behind its own. The reader and writer work on
// UTF-8 text and keep a file in the encoding it came in.
#pragma once

#include <string>
#include <string_view>

namespace ini_encoding {

enum class Encoding { kEightBit, kUtf8Bom, kUtf16Le };

// The file's text as UTF-8, and how it was stored. UTF-16 that is not well formed reads as far as
// it can: a lone surrogate becomes U+FFFD and an odd last byte is dropped.
std::string Decode(std::string raw, Encoding& encoding);
// UTF-8 text as the file keeps it in `encoding`, with its byte-order mark.
std::string Encode(std::string_view text, Encoding encoding);

// The longest start of a UTF-8 value that fits `limit` UTF-16 units without cutting a character.
std::string_view CutToUnits(std::string_view value, size_t limit);

}  // namespace ini_encoding
