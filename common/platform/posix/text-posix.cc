#include "common/platform/text.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>
#include <cerrno>

namespace platform {

namespace {

// The length of the UTF-8 character that starts with `lead`; 1 for a byte that cannot start one.
size_t Utf8Length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    return 1;
}

// The length of the well-formed character at the start of `text`, or 1 when it is malformed.
size_t CharacterLength(const char* text, size_t size) {
    const size_t length = Utf8Length(static_cast<unsigned char>(text[0]));
    if (length > size) {
        return 1;
    }
    for (size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return length;
}

bool IsUtf8Name(const char* charset) {
    return strcasecmp(charset, "UTF-8") == 0 || strcasecmp(charset, "UTF8") == 0;
}

// Keeps ASCII and turns every other character into "?".
std::string ToAscii(std::string_view utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
        } else {
            out.push_back('?');
            i += Utf8Length(lead);
        }
    }
    return out;
}

}  // namespace

std::string ConvertFromUtf8(std::string_view utf8, const char* charset) {
    if (IsUtf8Name(charset)) {
        return std::string(utf8);
    }
    const iconv_t cd = iconv_open(charset, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return ToAscii(utf8);
    }
    std::string out;
    char buffer[4096];
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    bool flushed = false;
    while (!flushed) {
        char* to = buffer;
        size_t toLeft = sizeof buffer;
        // Once the input is used up, one call without input ends any shift state.
        flushed = inLeft == 0;
        const size_t rc = iconv(cd, flushed ? nullptr : &in, &inLeft, &to, &toLeft);
        const int error = errno;
        out.append(buffer, sizeof buffer - toLeft);
        if (rc != static_cast<size_t>(-1) || error == E2BIG) {
            flushed = flushed && rc != static_cast<size_t>(-1);
            continue;
        }
        if (flushed || (error != EILSEQ && error != EINVAL)) {
            break;
        }
        // A character the set lacks, a malformed sequence, or one cut by the end of the text:
        // one "?" for it, and on.
        out.push_back('?');
        const size_t skip = error == EINVAL ? inLeft : CharacterLength(in, inLeft);
        in += skip;
        inLeft -= skip;
    }
    iconv_close(cd);
    return out;
}

std::string ToLocaleCharset(std::string_view utf8, const char* localeName) {
    locale_t locale = newlocale(LC_CTYPE_MASK, localeName, static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) {
        // What a program whose locale cannot be set gets: the C locale.
        return ToAscii(utf8);
    }
    const std::string charset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    return ConvertFromUtf8(utf8, charset.c_str());
}

std::string ToAnsiCodePage(std::string_view utf8) { return ToLocaleCharset(utf8, ""); }

}  // namespace platform
