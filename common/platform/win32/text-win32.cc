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

bool SameName(const char* a, const char* b) { return _stricmp(a, b) == 0; }

}  // namespace

std::string ConvertFromUtf8(std::string_view utf8, const char* charset) {
    if (SameName(charset, "UTF-8") || SameName(charset, "UTF8")) {
        return std::string(utf8);
    }
    if (SameName(charset, "ISO-8859-1") || SameName(charset, "LATIN1")) {
        return ToCodePage(utf8, 28591);
    }
    if (SameName(charset, "CP1252") || SameName(charset, "WINDOWS-1252")) {
        return ToCodePage(utf8, 1252);
    }
    return ToCodePage(utf8, 20127);  // US-ASCII: what an unknown set is reduced to
}

// Windows programs have one 8-bit character set, the ANSI code page, whatever the locale's name.
std::string ToLocaleCharset(std::string_view utf8, const char*) { return ToCodePage(utf8, CP_ACP); }

std::string ToAnsiCodePage(std::string_view utf8) { return ToCodePage(utf8, CP_ACP); }

}  // namespace platform
