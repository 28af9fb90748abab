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

bool IsAsciiName(const char* charset) {
    return strcasecmp(charset, "ANSI_X3.4-1968") == 0 || strcasecmp(charset, "ASCII") == 0 ||
           strcasecmp(charset, "US-ASCII") == 0;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The character set of a locale ("" = the environment's); empty when the locale cannot be set.
std::string LocaleCharset(const char* localeName) {
    locale_t locale = newlocale(LC_CTYPE_MASK, localeName, static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) {
        return {};
    }
    std::string charset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    return charset;
}

// The character set that profile text uses under a locale: ASCII (or none) counts as UTF-8.
std::string ProfileCharset(const char* localeName) {
    const std::string charset = LocaleCharset(localeName);
    return charset.empty() || IsAsciiName(charset.c_str()) ? "UTF-8" : charset;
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

std::string ConvertToUtf8(std::string_view bytes, const char* charset) {
    // UTF-8 goes through the converter too, which lets only well-formed text pass.
    iconv_t cd = iconv_open("UTF-8", charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        cd = iconv_open("UTF-8", "ASCII");
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            return {};
        }
    }
    std::string out;
    char buffer[4096];
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* to = buffer;
        size_t toLeft = sizeof buffer;
        const size_t rc = iconv(cd, &in, &inLeft, &to, &toLeft);
        const int error = errno;
        out.append(buffer, sizeof buffer - toLeft);
        if (rc != static_cast<size_t>(-1) || error == E2BIG) {
            continue;
        }
        if (error != EILSEQ && error != EINVAL) {
            break;
        }
        // A byte the set does not define, or a sequence cut by the end of the text.
        out.append(kReplacement);
        const size_t skip = error == EINVAL ? inLeft : 1;
        in += skip;
        inLeft -= skip;
    }
    // A converter may hold the last letter back to join a mark that could follow it.
    char* to = buffer;
    size_t toLeft = sizeof buffer;
    if (iconv(cd, nullptr, nullptr, &to, &toLeft) != static_cast<size_t>(-1)) {
        out.append(buffer, sizeof buffer - toLeft);
    }
    iconv_close(cd);
    return out;
}

std::string ToLocaleCharset(std::string_view utf8, const char* localeName) {
    const std::string charset = LocaleCharset(localeName);
    if (charset.empty()) {
        // What a program whose locale cannot be set gets: the C locale.
        return ToAscii(utf8);
    }
    return ConvertFromUtf8(utf8, charset.c_str());
}

std::string ToAnsiCodePage(std::string_view utf8) { return ToLocaleCharset(utf8, ""); }

std::string ToProfileCharset(std::string_view utf8, const char* localeName) {
    return ConvertFromUtf8(utf8, ProfileCharset(localeName).c_str());
}

std::string FromProfileCharset(std::string_view bytes, const char* localeName) {
    return ConvertToUtf8(bytes, ProfileCharset(localeName).c_str());
}

}  // namespace platform
