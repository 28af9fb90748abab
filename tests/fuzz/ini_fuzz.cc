// The profile (INI) reader and writer on any file. The reader must not crash, and its four
// ways of looking must agree with each other: every key that ReadIniKeys lists for a section is
// what ReadIniString finds, no value is longer than the classic buffer allows, and a file stored
// as UTF-16 reads exactly as the same text stored as 8-bit. Setting a key must make it read back
// and keep every other key as it was.
//
// Input: byte 0 chooses the encoding the bytes are stored in (0: as they are, 1: behind a
// UTF-16 byte-order mark as they are, 2: converted to UTF-16 when they are valid UTF-8) and, in
// its upper bits, which key a write then sets; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/ini.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;
// Section name -> its keys, for every listed section (as ReadIniKeys gives them).
using Contents = std::map<std::string, Keys>;

std::string Folder() {
    static const std::string folder = fuzz_support::TempFolder("ini");
    return folder;
}

// The character of UTF-8 text at `i`: its length in bytes and in UTF-16 units. A byte that does
// not start a well-formed character (shortest form, at most U+10FFFF, no surrogate) stands for
// one replacement character: one byte, one unit.
struct Character {
    size_t bytes;
    size_t units;
};
Character CharacterAt(const std::string& text, size_t i) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t cp = 0;
    if (lead < 0x80) {
        return {1, 1};
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07;
    } else {
        return {1, 1};
    }
    if (i + length > text.size()) {
        return {1, 1};
    }
    for (size_t k = 1; k < length; ++k) {
        const unsigned char c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) {
            return {1, 1};
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return {1, 1};
    }
    return {length, cp >= 0x10000 ? 2u : 1u};
}

size_t Utf16Units(const std::string& text) {
    size_t units = 0;
    for (size_t i = 0; i < text.size();) {
        const Character c = CharacterAt(text, i);
        units += c.units;
        i += c.bytes;
    }
    return units;
}

// UTF-8 text as UTF-16 little-endian with its byte-order mark; false when it is not valid UTF-8.
bool ToUtf16(const std::string& text, std::string& out) {
    out = "\xFF\xFE";
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        uint32_t cp = 0;
        size_t length = 1;
        if (lead < 0x80) {
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            cp = lead & 0x1F, length = 2;
        } else if ((lead & 0xF0) == 0xE0) {
            cp = lead & 0x0F, length = 3;
        } else if ((lead & 0xF8) == 0xF0) {
            cp = lead & 0x07, length = 4;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        static constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        auto put = [&](uint32_t unit) {
            out.push_back(static_cast<char>(unit & 0xFF));
            out.push_back(static_cast<char>(unit >> 8));
        };
        if (cp >= 0x10000) {
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put(cp);
        }
        i += length;
    }
    return true;
}

// Reads everything the file holds through every reader, checking that they agree.
Contents ReadAll(const std::string& file) {
    Contents contents;
    std::vector<std::string> sections;
    const bool any = ReadIniSections(file, sections);
    FUZZ_CHECK(any == !sections.empty(), "ReadIniSections' result and its list disagree");
    FUZZ_CHECK(CountIniSections(file) == sections.size(), "CountIniSections disagrees");
    for (const std::string& section : sections) {
        FUZZ_CHECK(!section.empty(), "an empty section name was listed");
        if (contents.count(section) != 0) {
            continue;
        }
        Keys keys;
        ReadIniKeys(file, section, keys);
        for (const auto& [key, value] : keys) {
            FUZZ_CHECK(!key.empty(), "an empty key was listed");
            std::string read;
            ReadIniString(key, file, section, read);
            FUZZ_CHECK(Utf16Units(read) <= kIniValueLimit, "a value longer than the limit");
            FUZZ_CHECK(value.compare(0, read.size(), read) == 0,
                       "ReadIniString and ReadIniKeys disagree on [%s] %s", section.c_str(),
                       key.c_str());
            (void)ReadIniInt(key, file, section, 7);
        }
        contents[section] = std::move(keys);
    }
    return contents;
}

// The value as the reader hands it out: cut to the limit without splitting a character.
std::string Cut(const std::string& value) {
    size_t units = 0;
    size_t i = 0;
    while (i < value.size()) {
        const Character c = CharacterAt(value, i);
        if (units + c.units > kIniValueLimit) {
            break;
        }
        units += c.units;
        i += c.bytes;
    }
    return value.substr(0, i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const unsigned mode = data[0] % 3;
    const unsigned pick = data[0] / 3;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string bytes = text;
    if (mode == 1) {
        bytes = "\xFF\xFE" + text;
    } else if (mode == 2 &&
               !ToUtf16(text.rfind("\xEF\xBB\xBF", 0) == 0 ? text.substr(3) : text, bytes)) {
        return 0;
    }

    // A new file each time: the reader's cache knows a file by its identity, which a rewrite in
    // place within one clock tick may keep.
    ClearIniCache();
    const std::string file = Folder() + "/test.ini";
    fuzz_support::WriteBytes(file, bytes);
    const Contents contents = ReadAll(file);

    if (mode == 2) {
        // The same text stored as 8-bit reads the same.
        const std::string plain = Folder() + "/plain.ini";
        fuzz_support::WriteBytes(plain, text);
        FUZZ_CHECK(ReadAll(plain) == contents, "UTF-16 and 8-bit copies of a text read apart");
    }

    // Set one key and read everything again: by `pick`, an existing key, a new key in an
    // existing section, or a key of a new section.
    std::string section = "Fuzz";
    std::string key = "Added";
    size_t index = pick / 3;
    if (pick % 3 == 0) {
        for (const auto& [name, keys] : contents) {
            if (index < keys.size()) {
                section = name;
                key = keys[index].first;
                break;
            }
            index -= keys.size();
        }
    } else if (pick % 3 == 1 && !contents.empty()) {
        auto it = contents.begin();
        std::advance(it, index % contents.size());
        section = it->first;
        for (const auto& [k, v] : it->second) {
            (void)v;
            if (EqualsIgnoringCase(k, key)) {
                key = "Added2";  // a name the section does not have yet
            }
        }
    }
    const std::string value = "v" + std::to_string(size) + " \xC3\xA9";
    if (!WriteIniString(section, key, value, file)) {
        // Only names that cannot be read back the same are refused: a listed name never holds
        // "=" or starts with "[" or ";", but it may hold a lone carriage return.
        FUZZ_CHECK(section.find('\r') != std::string::npos || key.find('\r') != std::string::npos,
                   "WriteIniString refused [%s] %s", section.c_str(), key.c_str());
        return 0;
    }
    (void)ReadAll(file);
    std::string read;
    ReadIniString(key, file, section, read);
    FUZZ_CHECK(read == Cut(value), "the written key reads back as '%s'", read.c_str());
    // Every other key of every section is what it was.
    for (const auto& [name, keys] : contents) {
        for (const auto& [k, v] : keys) {
            if (EqualsIgnoringCase(name, section) && EqualsIgnoringCase(k, key)) {
                continue;
            }
            std::string again;
            ReadIniString(k, file, name, again);
            FUZZ_CHECK(again == Cut(v), "[%s] %s changed from '%s' to '%s'", name.c_str(),
                       k.c_str(), v.c_str(), again.c_str());
        }
    }
    return 0;
}
