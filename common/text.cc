/*
 * ASCII-only case folding underlies the comparison and lowering helpers; bytes from 0x80 up pass
 * unchanged, so UTF-8 text is never altered. Trim returns sub-views of its input, and ParseDigits
 * caps the digit count so the accumulator cannot overflow. The two UTF-8 helpers work from lead
 * bytes: one counts UTF-16 units without validating, the other decodes and validates one code
 * point and advances the caller's position.
 */
#include "common/text.h"

#include <algorithm>

namespace {

// Only A to Z change. The locale is ignored, so bytes of multibyte characters keep their values.
char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    // Differing lengths are rejected before any byte is read, which also keeps the loop inside
    // `b`.
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) {
            return false;
        }
    }
    return true;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    // A text shorter than the prefix fails at once. Otherwise only its first prefix.size() bytes
    // are compared.
    return text.size() >= prefix.size() &&
           EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

std::string ToLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = FoldAscii(c);
    }
    return out;
}

std::string_view Trim(std::string_view text, std::string_view blanks) {
    const size_t begin = text.find_first_not_of(blanks);
    if (begin == std::string_view::npos) {
        return text.substr(text.size());  // still a view into the text, at its end
    }
    // For " ab\n", begin is 1 and the last non-blank is 2, giving a length of 2 and the view "ab".
    return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

std::optional<uint64_t> ParseDigits(std::string_view text, size_t maxDigits) {
    // The cap at 19 digits matters because 9999999999999999999 is below 2^64, while twenty digits
    // could overflow the loop.
    if (text.empty() || text.size() > std::min<size_t>(maxDigits, 19)) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        // Leading zeros are accepted: "007" yields 7.
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

size_t Utf16Length(std::string_view text) {
    size_t units = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c & 0xc0) == 0x80) {
            continue;  // continuation byte
        }
        // A lead from 0xF0 up starts a four-byte character beyond U+FFFF, which takes a surrogate
        // pair. So "é€😀" (2+3+4 bytes) counts 1+1+2 = 4 units.
        units += c >= 0xf0 ? 2 : 1;
    }
    return units;
}

long NextCodePoint(std::string_view text, size_t& pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    size_t length = 0;
    long value = 0;
    long least = 0;  // the smallest value that needs this many bytes: less is an overlong form
    // The leads 0xC0 and 0xC1 are left out because they can only start overlong forms, and leads
    // from 0xF5 up would exceed U+10FFFF. Both fall to the length-zero case below.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, least = 0x10000;
    }
    // Stray continuation bytes (0x80 to 0xBF) also land here, since no branch above gives them a
    // length.
    if (length == 0 || pos + length > text.size()) {
        ++pos;
        return -1;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) {
            // Only the lead is skipped, so the next call starts at the offending byte, which may
            // itself begin a valid character.
            ++pos;
            return -1;
        }
        value = (value << 6) | (byte(pos + i) & 0x3F);
    }
    // E0 80 80 decodes to 0, below 0x800, so it is overlong. ED A0 80 is the surrogate 0xD800, and
    // F4 90 80 80 is 0x110000, above the maximum.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++pos;
        return -1;
    }
    pos += length;
    return value;
}
