// What the log functions of every system share.
#include "common/platform/log.h"

namespace platform {

std::string ToLogBytes(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        // Code points 128..255 take exactly two bytes (C2..C3 then a continuation byte); every
        // other lead byte starts a code point that has no 8-bit form, or is not UTF-8 at all.
        if ((lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size() &&
            (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
            const auto trail = static_cast<unsigned char>(utf8[i + 1]);
            out.push_back(static_cast<char>(((lead & 0x1F) << 6) | (trail & 0x3F)));
            i += 2;
            continue;
        }
        break;
    }
    return out;
}

}  // namespace platform
