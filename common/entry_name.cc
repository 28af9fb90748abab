/*
 * Checks relative paths part by part against Windows naming rules and returns the first problem
 * found as text. A folder name first loses its trailing separators. Each part is then tested for a
 * trailing dot or space, forbidden characters and device names. IsDeviceName compares the text
 * before the first dot, minus trailing spaces, against fixed names, and against COM or LPT
 * followed by exactly one port digit.
 */
#include "common/entry_name.h"

#include <array>

#include "common/text.h"

namespace {

// The superscript digits one, two and three, in UTF-8 and in the Windows Latin code page, which
// Windows takes as COM and LPT port numbers as well.
bool IsPortDigit(std::string_view rest) {
    if (rest.size() == 1) {
        const auto c = static_cast<unsigned char>(rest[0]);
        // A single byte must be a digit 1 to 9 or a code-page superscript; a two-byte rest must be
        // the UTF-8 superscript form.
        return (c >= '1' && c <= '9') || c == 0xB9 || c == 0xB2 || c == 0xB3;
    }
    return rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3";
}

bool IsForbiddenCharacter(unsigned char c) {
    return c < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*';
}

}  // namespace

bool IsDeviceName(std::string_view part) {
    // The device is named by what comes before the first dot, without trailing spaces.
    std::string_view base = part.substr(0, part.find('.'));
    while (!base.empty() && base.back() == ' ') {
        base.remove_suffix(1);
    }
    static constexpr std::array<std::string_view, 6> kPlain{"CON", "PRN",    "AUX",
                                                            "NUL", "CONIN$", "CONOUT$"};
    for (const std::string_view device : kPlain) {
        if (EqualsIgnoringCase(base, device)) {
            return true;
        }
    }
    // size > 3 lets a bare COM or LPT pass, and "COM10" passes too, since its rest "10" is two
    // ASCII bytes that match no superscript.
    return base.size() > 3 &&
           (StartsWithIgnoringCase(base, "COM") || StartsWithIgnoringCase(base, "LPT")) &&
           IsPortDigit(base.substr(3));
}

std::string EntryNameProblem(std::string_view name, EntryTarget target) {
    if (target == EntryTarget::Folder) {
        const size_t last = name.find_last_not_of("\\/");
        // Trailing separators are cut, so "old\cache\" becomes "old\cache"; a name made only of
        // separators becomes empty and is refused below.
        name = name.substr(0, last == std::string_view::npos ? 0 : last + 1);
    }
    if (name.empty()) {
        return "the name is empty";
    }
    if (name.find('\0') != std::string_view::npos) {
        return "the name holds a NUL byte";
    }
    if (name.front() == '\\' || name.front() == '/') {
        return "the name starts at a root";
    }
    if (name.find(':') != std::string_view::npos) {
        return "the name holds \":\" (a drive or a stream)";
    }
    size_t start = 0;
    for (;;) {
        const size_t end = name.find_first_of("\\/", start);
        // When end is npos, end - start still reaches the text's end, because substr clamps the
        // count.
        const std::string_view part = name.substr(start, end - start);
        if (part.empty()) {
            return "the name has an empty part";
        }
        if (part.back() == '.' || part.back() == ' ') {
            return "a part of the name ends with a dot or a space";
        }
        for (const char c : part) {
            if (IsForbiddenCharacter(static_cast<unsigned char>(c))) {
                return "a part of the name holds a character Windows cannot hold in a name";
            }
        }
        if (IsDeviceName(part)) {
            return "a part of the name is a device on Windows";
        }
        if (end == std::string_view::npos) {
            return {};
        }
        start = end + 1;
    }
}
