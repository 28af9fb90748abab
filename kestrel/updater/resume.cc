/*
 * ResumeStore keeps a record in the work folder of which partly downloaded files may be continued.
 * Begin records a download's URL, validator and whole size when it is worth it; Offer reports how
 * many bytes of a file on disk can be continued and with which validator; Forget drops a file's
 * entry. The record is read once per store, on the first use of Load, and Save rewrites it whole
 * after each change. ClearWorkFolder uses Partials to spare the recorded files and the record
 * itself while it clears the rest of the folder.
 */
#include "kestrel/updater/resume.h"

#include <algorithm>

#include "common/files.h"
#include "common/platform/fs.h"
#include "common/text.h"

namespace {

// The record, one line per file: local path, URL, validator and whole size, separated by tabs.
constexpr const char* kRecordName = "resume.lst";
// A record larger than this is not one the launcher wrote.
constexpr uint64_t kRecordLimit = 4ULL * 1024 * 1024;
// A file that comes in one block has nothing worth continuing; its record would only cost a write.
constexpr uint64_t kWorthContinuing = 64 * 1024;

// Paths are stored and compared with backslashes, so "a/b" and "a\b" find the same entry; the
// comparison stays case-sensitive.
std::string Normal(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

bool Holds(const std::string& text, char c) { return text.find(c) != std::string::npos; }

// What can stand in one field of a line.
bool Writable(const std::string& field) {
    // A tab or line break inside a field would shift the fields of its line, and Load would then
    // drop or misread that line.
    return !field.empty() && !Holds(field, '\t') && !Holds(field, '\n') && !Holds(field, '\r');
}

}  // namespace

ResumeStore::ResumeStore(std::string workFolder)
    : m_recordPath(std::move(workFolder) + kRecordName) {}

void ResumeStore::Load() {
    if (m_loaded) {
        return;
    }
    // This is set before the read, so a missing or oversized record is not read again and the
    // store starts empty.
    m_loaded = true;
    std::string text;
    if (!ReadWholeFile(m_recordPath, text, kRecordLimit)) {
        return;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        Entry entry;
        size_t field = 0;
        std::string parts[4];
        for (const char c : line) {
            if (c == '\t') {
                // A fifth tab stops the scan and leaves `field` at 4. Only a line with exactly
                // three tabs, such as "a\tb\tc\t70000", reaches `field` 3.
                if (++field == 4) {
                    break;
                }
            } else {
                parts[field].push_back(c);
            }
        }
        const std::optional<uint64_t> size = ParseDigits(parts[3]);
        if (field != 3 || !size) {
            continue;  // not a line this program wrote
        }
        entry.localPath = Normal(parts[0]);
        entry.url = parts[1];
        entry.validator = parts[2];
        entry.size = *size;
        m_entries.push_back(std::move(entry));
    }
}

void ResumeStore::Save() {
    std::string text;
    for (const Entry& e : m_entries) {
        text +=
            e.localPath + "\t" + e.url + "\t" + e.validator + "\t" + std::to_string(e.size) + "\n";
    }
    // With no entries left the record file is deleted rather than written empty.
    if (text.empty()) {
        (void)platform::RemoveFile(m_recordPath);
        return;
    }
    // A record that cannot be written only costs the continuation.
    platform::ReplacementFile file(m_recordPath);
    if (file.IsOpen() && file.file().WriteAll(text.data(), text.size())) {
        (void)file.Commit();
    }
}

PartialDownload ResumeStore::Offer(const std::string& localPath, const std::string& url) {
    PartialDownload partial;
    if (!m_enabled) {
        return partial;
    }
    Load();
    const std::string path = Normal(localPath);
    for (const Entry& e : m_entries) {
        if (e.localPath != path) {
            continue;
        }
        const platform::FileStatus status = platform::Stat(localPath);
        // A continuation needs the same URL, a validator, and a regular file with some bytes but
        // fewer than the whole. With 1000000 recorded and 300000 on disk, the offer is 300000
        // bytes; a complete or empty file gives no offer.
        if (e.url == url && !e.validator.empty() && status.exists && !status.isDirectory &&
            !status.isSymlink && status.size > 0 && status.size < e.size) {
            partial.size = status.size;
            partial.validator = e.validator;
        }
        // Only the first entry for a path is considered.
        break;
    }
    return partial;
}

void ResumeStore::Begin(const std::string& localPath, const std::string& url,
                        const DownloadAnswer& answer) {
    if (!m_enabled) {
        return;
    }
    Load();
    const std::string path = Normal(localPath);
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [&](const Entry& e) { return e.localPath == path; });
    // A total of exactly 65536 bytes is not worth recording, since the total must exceed
    // kWorthContinuing.
    const bool worth = answer.total > kWorthContinuing && Writable(path) && Writable(url) &&
                       Writable(answer.validator);
    if (!worth) {
        if (it != m_entries.end()) {
            m_entries.erase(it);
            Save();
        }
        return;
    }
    if (it == m_entries.end()) {
        m_entries.push_back(Entry{path, url, answer.validator, answer.total});
    } else if (it->url == url && it->validator == answer.validator && it->size == answer.total) {
        return;  // a continuation of what the record already says
    } else {
        *it = Entry{path, url, answer.validator, answer.total};
    }
    Save();
}

void ResumeStore::Forget(const std::string& localPath) {
    if (!m_enabled) {
        return;
    }
    Load();
    const std::string path = Normal(localPath);
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const Entry& e) { return e.localPath == path; });
    if (it != m_entries.end()) {
        m_entries.erase(it);
        Save();
    }
}

std::vector<std::string> ResumeStore::Partials(const std::string& workFolder) {
    ResumeStore store(workFolder);
    store.Load();
    std::vector<std::string> paths;
    for (const Entry& e : store.m_entries) {
        paths.push_back(e.localPath);
    }
    return paths;
}

void ClearWorkFolder(const std::string& workFolder, bool keepPartials) {
    std::vector<std::string> keep;
    if (keepPartials) {
        keep = ResumeStore::Partials(workFolder);
        if (!keep.empty()) {
            // The record is kept only when it names something to keep; the comparison below
            // normalizes each path the same way as the entries.
            keep.push_back(Normal(workFolder + kRecordName));
        }
    }
    RemoveFolderTree(workFolder, [&](const std::string& path) {
        return std::find(keep.begin(), keep.end(), Normal(path)) != keep.end();
    });
}
