/*
 * Reads, writes and queries the record of containers and patches a build made, and checks a file
 * on disk against an entry. Save writes the header, one tool line, every whole entry and then
 * every patch entry in key order, and a closing end line holding the MD5 of all the text before
 * it. Load accepts the text only when that digest matches and the first entry line is a tool line
 * naming the caller's tool; otherwise it keeps no entry at all. Whole entries are keyed by one
 * content digest and patch entries by the pair from old to new content; after FindWhole or
 * FindPatch, IsRecordedContainer confirms the file by size and CRC-32.
 */
#include "publisher/reuse_record.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "common/md5.h"
#include "common/platform/fs.h"

namespace {

// Load refuses any text that does not begin with exactly this line, its newline included.
constexpr std::string_view kHeader = "kestrel-publish reuse record 1\n";
// Written in place of the checksum and path of a patch that was left out; in memory these two
// fields stay empty.
constexpr std::string_view kNone = "-";

// Splits at every tab and keeps empty fields: "a\t\tb" gives three fields with an empty middle
// one, and a line without a tab gives one field. The field-count checks in Load therefore also
// reject stray or missing tabs.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) {
            return fields;
        }
        line.remove_prefix(tab + 1);
    }
}

// Only lower-case digits pass, so a record whose digests or CRCs are written in upper case fails
// to load.
bool IsHex(std::string_view text, size_t size) {
    return text.size() == size && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}
bool IsDigest(std::string_view text) { return IsHex(text, 32); }

// A path below the tree's root, as this program writes them: relative, without empty, "." or
// ".." components, and without characters that would break a line of the record.
bool IsTreePath(std::string_view path) {
    // Tabs and line breaks would split a record line. A colon is refused as well, which also keeps
    // out drive-letter paths such as "C:x".
    if (path.empty() || path.find_first_of("\t\r\n:") != std::string_view::npos) {
        return false;
    }
    for (;;) {
        const size_t slash = path.find_first_of("/\\");
        const std::string_view part = path.substr(0, slash);
        // A leading, trailing or doubled separator leaves an empty part here, so "/a", "a/" and
        // "a//b" are all refused. Both kinds of slash count as separators.
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        path.remove_prefix(slash + 1);
    }
}

bool ParseSize(std::string_view text, uint64_t& size) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    // The whole field must be digits: "12x" stops early and fails the end check, while a sign or a
    // value above 2^64-1 already fails in from_chars.
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// The container of a line's last three fields (size, CRC-32, path; "-" for the last two of a
// patch left out).
bool ParseContainer(std::string_view size, std::string_view checksum, std::string_view relative,
                    RecordedContainer& container) {
    if (!ParseSize(size, container.size)) {
        return false;
    }
    // Both fields "-" stand for a left-out patch: the container keeps its size, with an empty
    // checksum and path. A single "-" beside a real value fails the hex or path check below.
    if (checksum == kNone && relative == kNone) {
        return true;
    }
    container.checksum = checksum;
    container.relative = relative;
    return IsHex(checksum, 8) && IsTreePath(relative);
}

std::string ContainerFields(const RecordedContainer& c) {
    return std::to_string(c.size) + "\t" + (c.checksum.empty() ? std::string(kNone) : c.checksum) +
           "\t" + (c.relative.empty() ? std::string(kNone) : c.relative);
}

}  // namespace

bool ReuseRecord::Load(const std::string& path, const std::string& tool) {
    m_whole.clear();
    m_patches.clear();
    std::string text;
    if (!ReadWholeFile(path, text) || text.rfind(kHeader, 0) != 0 || text.empty() ||
        text.back() != '\n') {
        return false;
    }
    // The closing line begins after the last newline before the final one, and the header's own
    // newline guarantees there is one. Its digest covers every byte before it, header included,
    // which is exactly the text Save hashed.
    const size_t endLine = text.rfind('\n', text.size() - 2) + 1;
    if (text.compare(endLine, std::string::npos,
                     "end\t" + MD5Bytes(std::string_view(text).substr(0, endLine)) + "\n") != 0) {
        return false;
    }
    std::string_view rest = std::string_view(text).substr(kHeader.size(), endLine - kHeader.size());
    bool toolSeen = false;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::vector<std::string_view> f = Fields(rest.substr(0, end));
        rest.remove_prefix(end + 1);
        RecordedContainer container;
        // Only the first entry line may be the tool line, and only once. An entry before it, a
        // second tool line or another tool's name all leave toolSeen false.
        if (f.size() == 2 && f[0] == "tool" && !toolSeen) {
            toolSeen = f[1] == tool;
            if (!toolSeen) {
                break;
            }
        } else if (toolSeen && f.size() == 5 && f[0] == "whole" && IsDigest(f[1]) &&
                   ParseContainer(f[2], f[3], f[4], container) && !container.checksum.empty()) {
            // A whole entry must have a real checksum and path; the "-" form is accepted only for
            // patches.
            AddWhole(std::string(f[1]), container);
        } else if (toolSeen && f.size() == 6 && f[0] == "patch" && IsDigest(f[1]) &&
                   IsDigest(f[2]) && ParseContainer(f[3], f[4], f[5], container)) {
            AddPatch(std::string(f[1]), std::string(f[2]), container);
        } else {
            // Any line that cannot be read voids the whole record, rather than keeping the entries
            // read so far.
            toolSeen = false;
            break;
        }
    }
    // A record with a matching tool line and no entries loads as true and empty.
    if (!toolSeen) {
        m_whole.clear();
        m_patches.clear();
    }
    return toolSeen;
}

bool ReuseRecord::Save(const std::string& path, const std::string& tool) const {
    std::string text(kHeader);
    text += "tool\t" + tool + "\n";
    // Map order makes the text depend only on the entries held, not on the order they were added.
    for (const auto& [digest, container] : m_whole) {
        text += "whole\t" + digest + "\t" + ContainerFields(container) + "\n";
    }
    for (const auto& [digests, patch] : m_patches) {
        text += "patch\t" + digests.first + "\t" + digests.second + "\t" + ContainerFields(patch) +
                "\n";
    }
    // Hashes every line written so far, which is the span Load recomputes up to the end line.
    text += "end\t" + MD5Bytes(text) + "\n";
    platform::ReplacementFile file(path);
    return file.IsOpen() && file.file().WriteAll(text.data(), text.size()) && file.Commit();
}

const RecordedContainer* ReuseRecord::FindWhole(const std::string& digest) const {
    const auto it = m_whole.find(digest);
    return it == m_whole.end() ? nullptr : &it->second;
}

const RecordedContainer* ReuseRecord::FindPatch(const std::string& oldDigest,
                                                const std::string& newDigest) const {
    const auto it = m_patches.find({oldDigest, newDigest});
    return it == m_patches.end() ? nullptr : &it->second;
}

void ReuseRecord::AddWhole(const std::string& digest, const RecordedContainer& container) {
    if (IsTreePath(container.relative)) {
        // emplace keeps any existing entry for the digest. A container without a valid path, such
        // as a left-out one, is dropped.
        m_whole.emplace(digest, container);
    }
}

void ReuseRecord::AddPatch(const std::string& oldDigest, const std::string& newDigest,
                           const RecordedContainer& patch) {
    // Unlike AddWhole, an empty path is kept here: it records that the patch was left out, keeping
    // only its size.
    if (patch.relative.empty() || IsTreePath(patch.relative)) {
        m_patches.emplace(std::make_pair(oldDigest, newDigest), patch);
    }
}

std::string ContainerChecksum(const std::string& path, IStatusCallback* observer) {
    platform::File file = platform::File::OpenRead(path);
    uint64_t total = 0;
    if (!file.IsOpen() || !file.Size(total)) {
        return {};
    }
    // Reads in 1 MiB blocks, so memory use does not grow with the file; the observer is told the
    // running total after each block.
    std::string buffer(1 << 20, '\0');
    // crc32 with a null buffer gives zlib's starting value, and crc32_z takes a size_t length.
    uLong crc = crc32(0, nullptr, 0);
    uint64_t done = 0;
    for (;;) {
        const std::ptrdiff_t n = file.Read(buffer.data(), buffer.size());
        if (n < 0) {
            return {};
        }
        if (n == 0) {
            break;
        }
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<size_t>(n));
        done += static_cast<uint64_t>(n);
        if (observer != nullptr && !observer->OnProgress(done, total)) {
            return {};
        }
    }
    char text[9];
    // Eight zero-padded lower-case digits, the form that IsHex(…, 8) accepts when a record is
    // loaded.
    std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(crc));
    return text;
}

bool IsRecordedContainer(const std::string& path, const RecordedContainer& recorded,
                         IStatusCallback* observer) {
    // The stat checks come first, so a file of the wrong size is rejected without being read. An
    // empty recorded checksum never matches, because an unreadable file also gives an empty
    // checksum.
    const platform::FileStatus status = platform::Stat(path);
    return status.exists && !status.isSymlink && !status.isDirectory &&
           status.size == recorded.size && !recorded.checksum.empty() &&
           ContainerChecksum(path, observer) == recorded.checksum;
}
