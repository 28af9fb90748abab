#include "common/platform/text.h"

#include <cstring>

#include "common/platform/win32/wide.h"

namespace platform {

namespace {

std::string ToCodePage(std::string_view utf8, UINT codePage) {
    const std::wstring wide = win32::Wide(utf8);
    if (wide.empty()) {
        return {};
    }
    const int size = static_cast<int>(wide.size());
    // Characters the code page lacks become the default character, "?", never a look-alike.
    const DWORD flags = WC_NO_BEST_FIT_CHARS;
    const int n = WideCharToMultiByte(codePage, flags, wide.data(), size, nullptr, 0, "?", nullptr);
    if (n <= 0) {
        return {};
    }
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, flags, wide.data(), size, out.data(), n, "?", nullptr);
    return out;
}

// Text in a code page as UTF-8; what the code page does not define becomes U+FFFD.
std::string FromCodePage(std::string_view bytes, UINT codePage) {
    if (bytes.empty()) {
        return {};
    }
    if (codePage == 20127) {
        // The system would strip the eighth bit; no byte above 127 is ASCII.
        std::string out;
        for (const char c : bytes) {
            out += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : "\xEF\xBF\xBD";
        }
        return out;
    }
    const int size = static_cast<int>(bytes.size());
    const int n = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
    if (n <= 0) {
        return {};
    }
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), n);
    return win32::Narrow(wide);
}

bool SameName(const char* a, const char* b) { return _stricmp(a, b) == 0; }

// The code page of a character set's name; US-ASCII for a set this layer does not know.
UINT CodePageOf(const char* charset) {
    if (SameName(charset, "UTF-8") || SameName(charset, "UTF8")) {
        return CP_UTF8;
    }
    if (SameName(charset, "ISO-8859-1") || SameName(charset, "LATIN1")) {
        return 28591;
    }
    if (SameName(charset, "CP1252") || SameName(charset, "WINDOWS-1252")) {
        return 1252;
    }
    if (SameName(charset, "CP1258") || SameName(charset, "WINDOWS-1258")) {
        return 1258;
    }
    return 20127;
}

}  // namespace

std::string ConvertFromUtf8(std::string_view utf8, const char* charset) {
    const UINT codePage = CodePageOf(charset);
    return codePage == CP_UTF8 ? std::string(utf8) : ToCodePage(utf8, codePage);
}

std::string ConvertToUtf8(std::string_view bytes, const char* charset) {
    return FromCodePage(bytes, CodePageOf(charset));
}

// Windows programs have one 8-bit character set, the ANSI code page, whatever the locale's name.
std::string ToLocaleCharset(std::string_view utf8, const char*) { return ToCodePage(utf8, CP_ACP); }

std::string ToAnsiCodePage(std::string_view utf8) { return ToCodePage(utf8, CP_ACP); }

std::string ToProfileCharset(std::string_view utf8, const char*) {
    return ToCodePage(utf8, CP_ACP);
}

std::string FromProfileCharset(std::string_view bytes, const char*) {
    return FromCodePage(bytes, CP_ACP);
}

}  // namespace platform
