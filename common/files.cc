#include "common/files.h"

#include <charconv>
#include <vector>

#include "common/platform/fs.h"
#include "common/resource.h"

namespace {

constexpr uint64_t kTicksPerMinute = 60ULL * 10000000ULL;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Reads an unsigned decimal that fits 32 bits, after optional blanks, as "%lu" does.
bool ParseUnsigned32(std::string_view& text, uint32_t& value) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    if (i < text.size() && text[i] == '+') {
        ++i;
    }
    const char* begin = text.data() + i;
    const char* end = text.data() + text.size();
    const auto [next, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || next == begin) {
        return false;
    }
    text.remove_prefix(static_cast<size_t>(next - text.data()));
    return true;
}

}  // namespace

namespace {

// The path without empty and "." components, so that its status is that of the entry it names:
// "lnk\" and "lnk\." would otherwise be read through the link to its target.
std::string WithoutEmptyComponents(const std::string& path) {
    std::string out;
    if (!path.empty() && IsSeparator(path.front())) {
        out.push_back(path.front());
    }
    size_t start = 0;
    while (start < path.size()) {
        size_t end = start;
        while (end < path.size() && !IsSeparator(path[end])) {
            ++end;
        }
        const std::string_view part(path.data() + start, end - start);
        if (!part.empty() && part != ".") {
            if (!out.empty() && !IsSeparator(out.back())) {
                out.push_back('\\');
            }
            out.append(part);
        }
        start = end + 1;
    }
    return out;
}

}  // namespace

void RemoveFolderTree(const std::string& name) { RemoveFolderTree(name, nullptr); }

void RemoveFolderTree(const std::string& name,
                      const std::function<bool(const std::string& path)>& keep) {
    const std::string folder = WithoutEmptyComponents(name);
    if (folder.empty()) {
        return;
    }
    const platform::FileStatus status = platform::Stat(folder);
    if (!status.exists || !status.isDirectory) {
        return;
    }
    // A folder without write permission could not give up its entries; its owner may always
    // allow that, as the classic folder attribute never stood in the way.
    if (status.readOnly) {
        (void)platform::SetReadOnly(folder, false);
    }
    std::vector<std::string> names;
    if (!platform::ListDirectory(folder, names)) {
        return;
    }
    const std::string prefix =
        !folder.empty() && IsSeparator(folder.back()) ? folder : folder + "\\";
    for (const std::string& name : names) {
        const std::string path = prefix + name;
        const platform::FileStatus entry = platform::Stat(path);
        if (entry.isDirectory && !entry.isSymlink) {
            RemoveFolderTree(path, keep);
        } else if (keep && keep(path)) {
            continue;
        } else {
            if (!entry.isSymlink) {
                (void)ClearReadOnly(path);
            }
            (void)platform::RemoveFile(path);  // a file that stays is left; the folder then stays
        }
    }
    (void)platform::RemoveDirectory(folder);
}

void CreateFolderPath(const std::string& path) {
    if (path.empty() || platform::Exists(path)) {
        return;
    }
    for (size_t i = 0; i < path.size(); ++i) {
        if (IsSeparator(path[i]) && i > 0 && !IsSeparator(path[i - 1])) {
            const std::string prefix = path.substr(0, i);
            if (!platform::Exists(prefix)) {
                (void)platform::CreateDirectory(prefix);
            }
        }
    }
    if (!IsSeparator(path.back()) && !platform::Exists(path)) {
        (void)platform::CreateDirectory(path);
    }
}

bool ClearReadOnly(const std::string& path) {
    const platform::FileStatus status = platform::Stat(path);
    if (!status.exists || status.isSymlink || !status.readOnly) {
        return true;
    }
    return platform::SetReadOnly(path, false);
}

bool ParseFileTimeText(std::string_view text, uint64_t& fileTime) {
    uint32_t high = 0;
    uint32_t low = 0;
    if (!ParseUnsigned32(text, high) || text.empty() || text.front() != ':') {
        return false;
    }
    text.remove_prefix(1);
    if (!ParseUnsigned32(text, low)) {
        return false;
    }
    fileTime = (static_cast<uint64_t>(high) << 32) | low;
    return true;
}

std::string FormatFileTimeText(uint64_t fileTime) {
    return std::to_string(static_cast<uint32_t>(fileTime >> 32)) + ":" +
           std::to_string(static_cast<uint32_t>(fileTime & 0xffffffffULL));
}

std::string GetFileTimeText(const std::string& path) {
    const platform::FileStatus status = platform::Stat(path);
    if (!status.exists || status.isDirectory) {
        return {};
    }
    // A link to a folder, or to nothing, is no file.
    if (status.isSymlink && (!platform::Exists(path) || platform::IsDirectory(path))) {
        return {};
    }
    // A link's own time, as SetFileTimeText sets it: the file it names may lie outside the
    // installation and is never touched, and a linked file that matched once is not digested on
    // every run.
    return FormatFileTimeText(status.writeTime);
}

bool SetFileTimeText(const std::string& text, const std::string& path) {
    uint64_t fileTime = 0;
    if (!ParseFileTimeText(text, fileTime)) {
        return false;
    }
    const platform::FileStatus status = platform::Stat(path);
    if (!status.exists || status.isDirectory) {
        return false;
    }
    return platform::SetWriteTime(path, fileTime);
}

bool IsSameFileTime(const std::string& a, const std::string& b) {
    uint64_t ta = 0;
    uint64_t tb = 0;
    if (!ParseFileTimeText(a, ta) || !ParseFileTimeText(b, tb)) {
        return false;
    }
    // Times with the top bit set have no calendar form.
    if ((ta >> 63) != 0 || (tb >> 63) != 0) {
        return false;
    }
    // 1601-01-01 00:00 starts a minute and the count has no leap seconds, so equal calendar
    // minutes are equal whole-minute quotients.
    return ta / kTicksPerMinute == tb / kTicksPerMinute;
}

uint64_t QueryFileSize64(const std::string& path) {
    platform::File file = platform::File::OpenRead(path);
    uint64_t size = 0;
    return file.IsOpen() && file.Size(size) ? size : 0;
}

uint32_t QueryFileSize(const std::string& path) {
    return static_cast<uint32_t>(QueryFileSize64(path) & 0xffffffffULL);
}

bool ExtractResourceToFile(const char* type, int id, const std::string& path) {
    const std::span<const unsigned char> bytes = FindResource(type, id);
    if (bytes.data() == nullptr) {
        return false;
    }
    platform::ReplacementFile out(path);
    if (!out.IsOpen() || !out.file().WriteAll(bytes.data(), bytes.size())) {
        return false;
    }
    out.SetDurable(true);
    return out.Commit();
}

bool ReadWholeFile(platform::File& file, std::string& content, uint64_t limit) {
    content.clear();
    if (!file.IsOpen()) {
        return false;
    }
    constexpr size_t kBlock = 65536;
    // The size is a hint only: the file may grow or shrink while it is read.
    uint64_t size = 0;
    if (file.Size(size) && size <= limit) {
        content.reserve(static_cast<size_t>(size) + kBlock);
    }
    size_t got = 0;
    for (;;) {
        content.resize(got + kBlock);
        const auto n = file.Read(content.data() + got, kBlock);
        if (n <= 0) {
            content.resize(got);
            if (n < 0) {
                content.clear();
                return false;
            }
            return true;
        }
        got += static_cast<size_t>(n);
        if (got > limit) {
            content.clear();
            return false;
        }
    }
}

bool ReadWholeFile(const std::string& path, std::string& content, uint64_t limit) {
    platform::File file = platform::File::OpenRead(path);
    return ReadWholeFile(file, content, limit);
}

bool CopyWholeFile(const std::string& from, const std::string& to) {
    platform::File in = platform::File::OpenRead(from);
    platform::ReplacementFile out(to);
    if (!in.IsOpen() || !out.IsOpen()) {
        return false;
    }
    std::string buffer(65536, '\0');
    for (;;) {
        const auto n = in.Read(buffer.data(), buffer.size());
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return out.Commit();
        }
        if (!out.file().WriteAll(buffer.data(), static_cast<size_t>(n))) {
            return false;
        }
    }
}

std::string BaseName(std::string_view path) {
    const size_t cut = path.find_last_of("\\/");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}
