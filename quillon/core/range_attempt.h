// One attempt of the downloader against one server: the package continued from what its file
// holds with a ranged request, each block written keeping the disk's reserve, the average rate
// held under the limit, and the figures shown once a second and at the end. Its worker makes one
// for each attempt; it reaches the controller's clock, pause, flags and view.
#pragma once

#include <cstdint>
#include <string>

#include "common/platform/fs.h"
#include "quillon/core/downloader.h"
#include "quillon/core/figures.h"

class CQuillonController::RangeAttempt {
public:
    RangeAttempt(CQuillonController& owner, std::string url)
        : m_owner(owner), m_url(std::move(url)), m_start(owner.Now()), m_lastShow(m_start) {}

    // 1 for success, else 0. `existingAtStart`: the size of the package when it began.
    int Run(uint64_t& existingAtStart);

private:
    bool OnResponse(long status, bool hasLength, uint64_t length);
    bool OnBlock(const char* data, size_t size);
    uint64_t BytesLeft() const {
        return m_received < m_contentLength ? m_contentLength - m_received : 0;
    }
    // The figures of the package so far; speed and time left where they can be told.
    QuillonFigures Figures() const;
    void ShowFigures(uint64_t now);
    // A failed attempt leaves no empty package behind that it made itself (a package gone from
    // the server then leaves nothing at all).
    void RemoveIfMadeEmpty();

    CQuillonController& m_owner;
    const std::string m_url;
    const uint64_t m_start;
    uint64_t m_lastShow;
    platform::File m_file;
    bool m_created = false;
    uint64_t m_existing = 0;  // what the file held before this attempt's bytes
    int m_early = 0;          // the result when the answer ends the attempt before any body
    bool m_transferring = false;
    bool m_writeFailed = false;
    uint64_t m_contentLength = 0;
    uint64_t m_received = 0;
    uint64_t m_receivedAtLastShow = 0;
    double m_transferStart = 0;
    uint64_t m_interval = 0;
};
