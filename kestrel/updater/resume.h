// Downloads that broke off, kept in the work folder so that a later attempt (a retry, or the next
// start of the launcher) asks the server only for the rest. A record beside them names, for each
// partly downloaded file, the URL it came from, the server's validator of that content and the
// whole size; a file whose record is missing or names another URL is fetched whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/http.h"

class ResumeStore {
public:
    // The record lies in `workFolder` (it ends with its separator).
    explicit ResumeStore(std::string workFolder);

    // Off, nothing is offered, recorded or forgotten (a file list that names the record itself
    // as one of its files would otherwise have the two overwrite each other).
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    const std::string& RecordPath() const { return m_recordPath; }

    // What the download of `url` into `localPath` may continue: the bytes the file holds when the
    // record names the same URL with a validator, and they are fewer than the whole.
    PartialDownload Offer(const std::string& localPath, const std::string& url);
    // The server's answer arrived: a later attempt may continue this content.
    void Begin(const std::string& localPath, const std::string& url, const DownloadAnswer& answer);
    // The download completed (or cannot be continued): the record lets go of it.
    void Forget(const std::string& localPath);

    // The local paths of the partly downloaded files the record in `workFolder` names.
    static std::vector<std::string> Partials(const std::string& workFolder);

private:
    struct Entry {
        std::string localPath;
        std::string url;
        std::string validator;
        uint64_t size = 0;
    };
    void Load();
    void Save();

    std::string m_recordPath;
    bool m_enabled = true;
    bool m_loaded = false;
    std::vector<Entry> m_entries;
};

// Removes the work folder with everything in it; after a failed or stopped session the partly
// downloaded files its record names stay, with the record, for the next attempt.
void ClearWorkFolder(const std::string& workFolder, bool keepPartials);
