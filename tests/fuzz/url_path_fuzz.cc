// The URL form of a file-list entry name, on any name: only characters that a request line
// carries and that keep no URL meaning come out as they are, every other byte is a well-formed
// percent escape, and decoding the result gives back the name with "/" for each backslash.
//
// Input: the entry name.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/http.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;  // the encoder writes upper-case digits only
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    const std::string url = EntryNameToUrlPath(name);
    std::string decoded;
    for (size_t i = 0; i < url.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (c == '%') {
            FUZZ_CHECK(i + 2 < url.size() && HexValue(url[i + 1]) >= 0 && HexValue(url[i + 2]) >= 0,
                       "a broken escape at %zu of %s", i, url.c_str());
            decoded += static_cast<char>(HexValue(url[i + 1]) * 16 + HexValue(url[i + 2]));
            i += 2;
            continue;
        }
        FUZZ_CHECK(c > 0x20 && c < 0x7F && c != '#' && c != '?' && c != '\\',
                   "the byte %02x reaches the URL as it is", c);
        decoded += static_cast<char>(c);
    }
    std::string expected = name;
    for (char& c : expected) {
        if (c == '\\') {
            c = '/';
        }
    }
    FUZZ_CHECK(decoded == expected, "the URL %s does not name the entry", url.c_str());
    return 0;
}
