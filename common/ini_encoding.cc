// The encodings an INI file is kept in: eight-bit text as it stands, UTF-8 behind its byte-order
// mark, and UTF-16 little-endian behind its own; values are UTF-8 in between.
#include "common/ini_encoding.h"

#include <cstdint>

#include "common/text.h"

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";

// Its only caller passes at most 0x10FFFF, from a surrogate pair or a single unit; for example,
// 0xE9 becomes the bytes C3 A9.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// UTF-16 little-endian bytes (no byte-order mark) as UTF-8; a lone surrogate becomes U+FFFD and
// an odd last byte is dropped.
std::string Utf16LeToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Integer division drops an odd last byte.
    const size_t units = bytes.size() / 2;
    auto unitAt = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i])) |
               (static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8);
    };
    for (size_t i = 0; i < units; ++i) {
        const uint32_t u = unitAt(i);
        // A high surrogate combines only with an immediately following low one: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const uint32_t low = unitAt(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // Any surrogate left here is unpaired and becomes U+FFFD.
        AppendUtf8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
    return out;
}

// Decodes one UTF-8 character at `i`; a malformed byte reads as U+FFFD of length 1.
uint32_t DecodeUtf8(std::string_view text, size_t& i) {
    const long cp = NextCodePoint(text, i);
    return cp < 0 ? 0xFFFD : static_cast<uint32_t>(cp);
}

std::string Utf8ToUtf16Le(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    auto put = [&](uint32_t unit) {
        out.push_back(static_cast<char>(unit & 0xFF));
        out.push_back(static_cast<char>(unit >> 8));
    };
    for (size_t i = 0; i < text.size();) {
        // DecodeUtf8 advances `i` past the character, or by one byte when it is malformed.
        const uint32_t cp = DecodeUtf8(text, i);
        // Code points above U+FFFF take a surrogate pair: 0x1F600 gives D83D and DE00, the reverse
        // of Utf16LeToUtf8.
        if (cp >= 0x10000) {
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

}  // namespace

namespace ini_encoding {

std::string_view CutToUnits(std::string_view value, size_t limit) {
    if (value.size() <= limit) {
        return value;  // every UTF-16 unit takes at least one UTF-8 byte
    }
    size_t units = 0;
    size_t i = 0;
    while (i < value.size()) {
        size_t next = i;
        const uint32_t cp = DecodeUtf8(value, next);
        // A character above U+FFFF counts as two units, so it is dropped whole when only one unit
        // is left.
        const size_t width = cp >= 0x10000 ? 2 : 1;
        if (units + width > limit) {
            break;
        }
        units += width;
        i = next;
    }
    return value.substr(0, i);
}

std::string Decode(std::string raw, Encoding& encoding) {
    const std::string_view view(raw);
    // Only a leading byte-order mark selects an encoding; anything else stays 8-bit and is kept
    // byte for byte.
    if (view.substr(0, 2) == kUtf16LeBom) {
        encoding = Encoding::kUtf16Le;
        return Utf16LeToUtf8(view.substr(2));
    }
    if (view.substr(0, 3) == kUtf8Bom) {
        encoding = Encoding::kUtf8Bom;
        // The mark is removed here, and Encode puts it back when the file is written.
        return raw.substr(3);
    }
    encoding = Encoding::kEightBit;
    return raw;
}

std::string Encode(std::string_view text, Encoding encoding) {
    switch (encoding) {
        case Encoding::kUtf16Le:
            return std::string(kUtf16LeBom) + Utf8ToUtf16Le(text);
        case Encoding::kUtf8Bom:
            return std::string(kUtf8Bom) + std::string(text);
        case Encoding::kEightBit:
            break;
    }
    return std::string(text);
}

}  // namespace ini_encoding
