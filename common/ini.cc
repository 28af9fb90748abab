/*
 * Reads and writes profile files through a process-wide cache that parses each file once into a
 * ParsedIni, whose maps hold views into the file's decoded text and into a lower-cased copy of it.
 * IniCache::Get compares the path and file identity with up to eight remembered entries; on a miss
 * it opens, reads, decodes and parses the file, and keeps the result only if the identity held
 * during the read. WriteIniString takes the cache's write mutex, decodes the current file,
 * rewrites the text with SetKey, encodes it back in its original encoding and replaces the file,
 * then makes the cache forget that file. ScanLines is the single line classifier for both the
 * parser and SetKey, so reading and writing agree on what a section or key line is.
 */
#include "common/ini.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "common/files.h"
#include "common/ini_encoding.h"
#include "common/platform/file_identity.h"
#include "common/platform/fs.h"
#include "common/platform/text.h"
#include "common/text.h"

using namespace ini_encoding;

namespace {

// ---------------------------------------------------------------------------------------------
// Text helpers

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The blanks that IsBlank names, which values and names lose at their ends.
constexpr std::string_view kLineBlanks = " \t\r\v\f";

// Only A to Z change, so bytes of 0x80 and up, and with them every non-ASCII UTF-8 letter, must
// match exactly.
char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ParsedIni relies on the folded copy having the same length and byte positions as the original
// text.
std::string Fold(std::string_view text) { return ToLowerAscii(text); }

// Only `text` is folded here, so `folded` must already be lower case: "Game" matches "game", but
// "Game" never matches "GAME".
bool EqualsFolded(std::string_view text, std::string_view folded) {
    if (text.size() != folded.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (FoldAscii(text[i]) != folded[i]) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Lines

struct IniLine {
    // kOther covers blank lines, ";" comments, text without "=", a "[" line without "]" and a key
    // line whose name trims to empty.
    enum Kind { kOther, kSection, kKey } kind = kOther;
    size_t end = 0;          // end of the line's text (before CR LF or LF)
    size_t next = 0;         // start of the next line
    size_t valueStart = 0;   // key lines: the position after "="
    std::string_view name;   // trimmed section or key name
    std::string_view value;  // trimmed value
};

// Calls `visit(line)` for every line of `text`; stops early when it returns false.
template <typename Visit>
void ScanLines(std::string_view text, Visit&& visit) {
    // An empty text gives no call, and a text ending in a line feed gives no empty last line,
    // because the loop stops once pos reaches the size.
    size_t pos = 0;
    while (pos < text.size()) {
        IniLine line;
        const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
        const size_t lf =
            nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
        // Without a line feed, the last line runs to the end of the text and `next` equals the
        // size, which ends the loop.
        line.next = nl ? lf + 1 : lf;
        // The lf > pos check keeps an empty line from reading the previous line's last byte; a
        // carriage return at the very end of the text is also dropped.
        line.end = lf > pos && text[lf - 1] == '\r' ? lf - 1 : lf;
        size_t start = pos;
        while (start < line.end && IsBlank(text[start])) {
            ++start;
        }
        const std::string_view body = text.substr(start, line.end - start);
        // rfind takes the last "]", so "[a]b]" names the section "a]b", and anything after the
        // last "]" is ignored.
        if (!body.empty() && body.front() == '[') {
            const size_t close = body.rfind(']');
            if (close != std::string_view::npos) {
                line.kind = IniLine::kSection;
                line.name = Trim(body.substr(1, close - 1), kLineBlanks);
            }
        } else if (!body.empty() && body.front() != ';') {
            // The first "=" splits the line, so a value may hold "=": " a = b=c " gives the name
            // "a" and the value "b=c".
            const size_t eq = body.find('=');
            if (eq != std::string_view::npos) {
                const std::string_view name = Trim(body.substr(0, eq), kLineBlanks);
                if (!name.empty()) {
                    line.kind = IniLine::kKey;
                    line.name = name;
                    // This position comes before any blanks after "=", so SetKey's replacement
                    // removes the old value together with the blanks around it.
                    line.valueStart = start + eq + 1;
                    line.value = Trim(body.substr(eq + 1), kLineBlanks);
                }
            }
        }
        if (!visit(static_cast<const IniLine&>(line))) {
            return;
        }
        pos = line.next;
    }
}

// ---------------------------------------------------------------------------------------------
// Parsed files

struct KeyRef {
    uint32_t section;
    std::string_view key;  // folded
    bool operator==(const KeyRef&) const = default;
};

// Mixes the section index into the key's hash so the same key name in different sections spreads
// over different buckets.
struct KeyRefHash {
    size_t operator()(const KeyRef& ref) const {
        const size_t h = std::hash<std::string_view>{}(ref.key);
        return h ^ (ref.section + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};

// One file, parsed. Names are looked up in `folded`, a copy of the text with ASCII letters in
// lower case, so a folded name is simply the same range of the other copy.
class ParsedIni {
public:
    // Sections are numbered in order of first appearance; `current` holds the index whose keys are
    // being collected, or kNone before the first section and inside a repeated one, so those keys
    // are dropped.
    ParsedIni(std::string text, Encoding encoding)
        : m_text(std::move(text)), m_folded(Fold(m_text)), m_encoding(encoding) {
        const std::string_view text_view(m_text);
        constexpr uint32_t kNone = UINT32_MAX;
        uint32_t current = kNone;
        ScanLines(text_view, [&](const IniLine& line) {
            if (line.kind == IniLine::kSection) {
                const std::string_view folded = FoldedOf(line.name);
                // The map size is the next index, so sections number 0, 1, 2 in first-seen order;
                // a repeat fails to insert and does not advance the count.
                const auto [it, inserted] =
                    m_sections.emplace(folded, static_cast<uint32_t>(m_sections.size()));
                // A repeated section is listed, but its keys are never found: the first wins.
                current = inserted ? it->second : kNone;
                // An empty name such as "[ ]" is still a section whose keys Find returns under "",
                // but it is left out of the listed names.
                if (!line.name.empty()) {
                    m_names.push_back(line.name);
                }
            } else if (line.kind == IniLine::kKey && current != kNone) {
                // A repeated key fails to insert and is kept out of m_order as well, so Find and
                // Keys both see only the first one.
                if (m_keys.emplace(KeyRef{current, FoldedOf(line.name)}, line.value).second) {
                    m_order.push_back({current, line.name, line.value});
                }
            }
            return true;
        });
    }
    ParsedIni(const ParsedIni&) = delete;  // the views point into this object's own text
    ParsedIni& operator=(const ParsedIni&) = delete;

    // Both names are folded on each call; the KeyRef only borrows foldedKey, which outlives the
    // lookup.
    bool Find(const std::string& section, const std::string& key, std::string_view& value) const {
        const auto s = m_sections.find(Fold(section));
        if (s == m_sections.end()) {
            return false;
        }
        const std::string foldedKey = Fold(key);
        const auto k = m_keys.find(KeyRef{s->second, foldedKey});
        if (k == m_keys.end()) {
            return false;
        }
        // The view points into m_text, so it is valid only while this ParsedIni lives;
        // ReadIniString copies it while still holding its shared pointer.
        value = k->second;
        return true;
    }

    const std::vector<std::string_view>& names() const { return m_names; }
    Encoding encoding() const { return m_encoding; }

    // The keys of a section in file order (the first of a repeated key only).
    void Keys(const std::string& section,
              std::vector<std::pair<std::string, std::string>>& out) const {
        const auto s = m_sections.find(Fold(section));
        if (s == m_sections.end()) {
            return;
        }
        // One pass over all of the file's keys, filtered by section index, keeps file order.
        for (const OrderedKey& key : m_order) {
            if (key.section == s->second) {
                out.emplace_back(std::string(key.name), std::string(key.value));
            }
        }
    }

private:
    // Original-case name and value, both views into m_text.
    struct OrderedKey {
        uint32_t section;
        std::string_view name;
        std::string_view value;
    };

    // Only valid for a view into m_text; it maps that view onto the same offset in m_folded.
    std::string_view FoldedOf(std::string_view inText) const {
        return std::string_view(m_folded).substr(static_cast<size_t>(inText.data() - m_text.data()),
                                                 inText.size());
    }

    // Neither string may change after construction, since every view in the members below points
    // into one of them.
    std::string m_text;
    std::string m_folded;
    Encoding m_encoding;
    std::vector<std::string_view> m_names;
    std::unordered_map<std::string_view, uint32_t> m_sections;
    std::unordered_map<KeyRef, std::string_view, KeyRefHash> m_keys;
    std::vector<OrderedKey> m_order;
};

// ---------------------------------------------------------------------------------------------
// The cache

class IniCache {
public:
    // Null when no identity can be taken or the file cannot be opened or read whole within
    // kIniFileLimit.
    std::shared_ptr<const ParsedIni> Get(const std::string& file) {
        const std::string path = platform::NativePath(file);
        platform::FileIdentity identity;
        // A changed identity misses every entry for the path, so an edited file is parsed again.
        if (!platform::GetFileIdentity(path, identity)) {
            return nullptr;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (Entry& entry : m_entries) {
                if (entry.path == path && entry.identity == identity) {
                    // Stamping each hit with the clock lets Remember evict the least recently used
                    // entry.
                    entry.lastUse = ++m_clock;
                    return entry.data;
                }
            }
        }
        // Parse outside the lock; the identity is taken from the open file, so that what was read
        // and what is remembered belong together.
        platform::File in = platform::File::OpenRegularRead(path);
        // The identity is taken again from the open handle and replaces the one read by path.
        if (!in.IsOpen() || !platform::GetFileIdentity(in, identity)) {
            return nullptr;
        }
        std::string raw;
        if (!ReadWholeFile(in, raw, kIniFileLimit)) {
            return nullptr;
        }
        platform::FileIdentity after;
        // A file that changed during the read is still parsed and returned to this caller but not
        // remembered, so the next call reads it again.
        const bool unchanged = platform::GetFileIdentity(in, after) && after == identity;
        Encoding encoding;
        std::string text = Decode(std::move(raw), encoding);
        auto data = std::make_shared<const ParsedIni>(std::move(text), encoding);
        if (unchanged) {
            Remember(path, identity, data);
        }
        return data;
    }

    // Matching the old device and inode as well drops an entry cached under another path that
    // names the same file.
    void Forget(const std::string& path, const platform::FileIdentity* old) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::erase_if(m_entries, [&](const Entry& entry) {
            return entry.path == path || (old != nullptr && entry.identity.device == old->device &&
                                          entry.identity.inode == old->inode);
        });
    }

    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.clear();
    }

    // Held across a whole read-change-write of one file, so that two threads setting keys of the
    // same file never lose one of the changes.
    std::mutex& writeMutex() { return m_writeMutex; }

private:
    static constexpr size_t kCapacity = 8;

    struct Entry {
        std::string path;
        platform::FileIdentity identity;
        std::shared_ptr<const ParsedIni> data;
        uint64_t lastUse = 0;
    };

    // The erase by path keeps one entry per path even when two threads parsed the same file at
    // once; evicting before the push keeps the vector at most kCapacity.
    void Remember(const std::string& path, const platform::FileIdentity& identity,
                  std::shared_ptr<const ParsedIni> data) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::erase_if(m_entries, [&](const Entry& entry) { return entry.path == path; });
        if (m_entries.size() >= kCapacity) {
            m_entries.erase(std::min_element(
                m_entries.begin(), m_entries.end(),
                [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; }));
        }
        m_entries.push_back(Entry{path, identity, std::move(data), ++m_clock});
    }

    std::mutex m_mutex;
    std::mutex m_writeMutex;
    std::vector<Entry> m_entries;
    uint64_t m_clock = 0;
};

// A function-local static is built once, on first use, even under concurrent first calls.
IniCache& Cache() {
    static IniCache cache;
    return cache;
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// The text with `key` set in `section` (see WriteIniString). A key whose value `says` already
// holds keeps its line as it is.
template <typename Says>
std::string SetKey(std::string text, const std::string& section, const std::string& key,
                   const std::string& value, Says&& says) {
    // The line-end style comes from the first line feed only: LF when no CR precedes it, otherwise
    // CR LF, which also applies to text without any line feed. "a\nb\r\n" writes LF.
    const size_t firstLf = text.find('\n');
    const bool lfOnly = firstLf != std::string::npos && (firstLf == 0 || text[firstLf - 1] != '\r');
    const std::string eol = lfOnly ? "\n" : "\r\n";
    const std::string foldedSection = Fold(section);
    const std::string foldedKey = Fold(key);
    bool inSection = false;
    bool sectionFound = false;
    bool keyFound = false;
    bool keyHolds = false;     // the key's value already says it
    size_t anchor = 0;         // where a new key goes: after the section's last key line
    bool anchorHasEol = true;  // whether the line before `anchor` ends with a line feed
    // Only a line feed ends a line: a last line that ends in a lone carriage return has none,
    // and a key written after it would join it.
    const auto endsWithLineFeed = [&](const IniLine& line) {
        return line.next > 0 && text[line.next - 1] == '\n';
    };
    size_t replaceFrom = 0;
    size_t replaceTo = 0;
    ScanLines(text, [&](const IniLine& line) {
        if (line.kind == IniLine::kSection) {
            if (inSection) {
                return false;  // the first matching section has ended
            }
            // Only the first matching section is entered; the scan stops at the next section line
            // after it, so a repeated section is never changed.
            if (EqualsFolded(line.name, foldedSection)) {
                inSection = sectionFound = true;
                // The anchor starts right after the section line, so a section without keys gets
                // the new key as its first line.
                anchor = line.next;
                anchorHasEol = endsWithLineFeed(line);
            }
        } else if (line.kind == IniLine::kKey && inSection) {
            if (EqualsFolded(line.name, foldedKey)) {
                keyFound = true;
                keyHolds = says(line.value);
                replaceFrom = line.valueStart;
                replaceTo = line.end;
                return false;
            }
            // Only key lines move the anchor, so blank and comment lines after the section's last
            // key stay below the new key.
            anchor = line.next;
            anchorHasEol = endsWithLineFeed(line);
        }
        return true;
    });
    if (keyFound) {
        if (!keyHolds) {
            // The key's name and everything before "=" keep their bytes; only the value part of
            // the line changes.
            text.replace(replaceFrom, replaceTo - replaceFrom, value);
        }
    } else if (sectionFound) {
        const std::string line = key + "=" + value;
        // If the anchor line has no line feed, the file ends there; the new line goes after an
        // eol, so "[s]\r\na=1" with b=2 becomes "[s]\r\na=1\r\nb=2", still with no final line end.
        text.insert(anchor, anchorHasEol ? line + eol : eol + line);
    } else {
        // An unterminated last line is completed before the new section is appended; an empty text
        // starts directly with the section.
        if (!text.empty() && text.back() != '\n') {
            text += eol;
        }
        text += "[" + section + "]" + eol + key + "=" + value + eol;
    }
    return text;
}

}  // namespace

void ReadIniString(const std::string& key, const std::string& file, const std::string& section,
                   std::string& out, IniCharset charset) {
    // Clearing first leaves `out` empty on every early return.
    out.clear();
    const std::shared_ptr<const ParsedIni> ini = Cache().Get(file);
    std::string_view value;
    if (!ini || !ini->Find(section, key, value)) {
        return;
    }
    // Only 8-bit files are converted from the system set; a file with a byte-order mark is already
    // Unicode, so kSystem has no effect on it.
    if (charset == IniCharset::kSystem && ini->encoding() == Encoding::kEightBit) {
        const std::string text = platform::FromProfileCharset(value);
        // Cutting after the conversion counts the UTF-16 units of the final UTF-8 text.
        out.assign(CutToUnits(text, kIniValueLimit));
    } else {
        out.assign(CutToUnits(value, kIniValueLimit));
    }
}

std::string ReadIniString(const std::string& key, const std::string& file,
                          const std::string& section, IniCharset charset) {
    std::string value;
    ReadIniString(key, file, section, value, charset);
    return value;
}

int ReadIniInt(const std::string& key, const std::string& file, const std::string& section,
               int defaultValue) {
    std::string text;
    ReadIniString(key, file, section, text);
    return ParseIniInt(text, defaultValue);
}

int ParseIniInt(std::string_view text, int defaultValue) {
    if (text.empty()) {
        return defaultValue;
    }
    size_t i = 0;
    // A text of blanks only is not empty, so it gives 0, not the default.
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulating in 32 unsigned bits wraps instead of overflowing: "4294967297" gives 1, and
    // "-1" gives 0 - 1 = 4294967295, which converts back to -1.
    uint32_t value = 0;
    // Digits end at the first other character: "12abc" gives 12 and "abc" gives 0.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    }
    if (negative) {
        value = 0u - value;
    }
    return static_cast<int>(value);
}

bool ReadIniSections(const std::string& file, std::vector<std::string>& sections) {
    sections.clear();
    const std::shared_ptr<const ParsedIni> ini = Cache().Get(file);
    if (!ini) {
        return false;
    }
    sections.reserve(ini->names().size());
    for (const std::string_view name : ini->names()) {
        sections.emplace_back(name);
    }
    // A file that exists but has no named section also gives false.
    return !sections.empty();
}

void ReadIniKeys(const std::string& file, const std::string& section,
                 std::vector<std::pair<std::string, std::string>>& keys) {
    keys.clear();
    const std::shared_ptr<const ParsedIni> ini = Cache().Get(file);
    if (ini) {
        ini->Keys(section, keys);
    }
}

size_t CountIniSections(const std::string& file) {
    const std::shared_ptr<const ParsedIni> ini = Cache().Get(file);
    // Counts listed names, so a repeated section counts twice and an empty name not at all.
    return ini ? ini->names().size() : 0;
}

bool WriteIniString(const std::string& section, const std::string& key, const std::string& value,
                    const std::string& file, IniCharset charset) {
    // These checks refuse what ScanLines would read back differently: the key "a=b" would split at
    // its "=", "[x" would be taken for a section line, ";x" for a comment.
    const std::string_view trimmedKey = Trim(key, kLineBlanks);
    if (Trim(section, kLineBlanks).empty() || trimmedKey.empty() || HasLineBreak(section) ||
        HasLineBreak(key) || HasLineBreak(value) || key.find('=') != std::string::npos ||
        trimmedKey.front() == '[' || trimmedKey.front() == ';') {
        return false;
    }
    const std::string path = platform::NativePath(file);
    // Only the whole read-change-write is serialized; readers lock only the cache's own mutex, so
    // they do not wait for a write.
    std::lock_guard<std::mutex> lock(Cache().writeMutex());

    std::string raw;
    platform::FileIdentity old;
    const bool existed = platform::GetFileIdentity(path, old);
    if (existed) {
        // A read-only file is refused before any read, so nothing is written over it.
        if (platform::Stat(path).readOnly) {
            return false;
        }
        // What cannot be read whole cannot be kept: a device, a pipe, a file beyond the bound.
        platform::File in = platform::File::OpenRegularRead(path);
        if (!in.IsOpen() || !ReadWholeFile(in, raw, kIniFileLimit)) {
            return false;
        }
    } else if (platform::Exists(path)) {
        return false;  // a folder
    }
    // For a new file `raw` is empty, so Decode keeps 8-bit text and SetKey appends the section
    // with CR LF.
    Encoding encoding = Encoding::kEightBit;
    std::string text = Decode(std::move(raw), encoding);
    // The value is converted to the system set for writing, and the held value is converted back
    // for the comparison, so a value equal to what the file says leaves its original bytes.
    if (charset == IniCharset::kSystem && encoding == Encoding::kEightBit) {
        text = SetKey(
            std::move(text), section, key, platform::ToProfileCharset(value),
            [&](std::string_view held) { return platform::FromProfileCharset(held) == value; });
    } else {
        text = SetKey(std::move(text), section, key, value,
                      [&](std::string_view held) { return held == value; });
    }
    const std::string bytes = Encode(text, encoding);

    platform::ReplacementFile out(path);
    const bool written =
        out.IsOpen() && out.file().WriteAll(bytes.data(), bytes.size()) && out.Commit();
    // The cache forgets the path and the old identity even when the write failed, so no later read
    // returns a parse of the replaced content.
    Cache().Forget(path, existed ? &old : nullptr);
    return written;
}

void ClearIniCache() { Cache().Clear(); }
