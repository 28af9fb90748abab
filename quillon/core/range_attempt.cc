#include "quillon/core/range_attempt.h"

#include <string>
#include <vector>

#include "common/disk_reserve.h"
#include "common/format.h"
#include "common/http.h"
#include "quillon/core/figures.h"
#include "quillon/core/texts.h"

namespace {

constexpr uint64_t kShowIntervalMs = 1000;

// Label 1005: the byte-size text of the rate and "/s".
std::string SpeedText(uint64_t bytesPerSecond) { return FormatByteSize(bytesPerSecond) + "/s"; }

}  // namespace

int CQuillonController::RangeAttempt::Run(uint64_t& existingAtStart) {
    existingAtStart = 0;
    const std::string& saveFile = m_owner.m_strSaveFile;
    m_created = !platform::Exists(saveFile);
    m_file = platform::File::OpenWrite(saveFile);
    if (!m_file.IsOpen() || !m_file.Size(m_existing)) {
        return 0;
    }
    existingAtStart = m_existing;
    std::vector<std::string> headers;
    if (m_existing > 0) {
        if (!m_file.Seek(m_existing)) {
            return 0;
        }
        headers.push_back("Range: bytes=" + std::to_string(m_existing) + "-");
    }
    m_owner.m_view.ShowStatus(quillon_texts::Connecting(m_owner.m_strServerName));

    const StreamResult result = HttpGetStream(
        m_url, headers,
        [this](long status, bool hasLength, uint64_t length) {
            return OnResponse(status, hasLength, length);
        },
        [this](const char* data, size_t size) { return OnBlock(data, size); });
    if (!m_transferring) {
        if (m_early == 0) {
            RemoveIfMadeEmpty();
        }
        return m_early;
    }
    if (m_writeFailed) {
        (void)m_file.Close();
        (void)platform::RemoveFile(saveFile);
        m_owner.m_bWriteRefused = 1;
        return 0;
    }
    if (result == StreamResult::Broken) {
        RemoveIfMadeEmpty();
        return 0;
    }

    QuillonFigures last = Figures();
    if (m_interval > 0) {
        last.speed = SpeedText(SpeedOf(m_received - m_receivedAtLastShow, m_interval));
    }
    if (m_received > 0) {
        last.remaining =
            FormatRemaining(RemainingSeconds(BytesLeft(), m_owner.Now() - m_start, m_received));
    }
    m_owner.m_view.ShowFigures(last);

    (void)m_file.Sync();  // the bytes are written; a failed flush is found by the digest
    (void)m_file.Close();
    return m_received == m_contentLength ? 1 : 0;
}

bool CQuillonController::RangeAttempt::OnResponse(long status, bool hasLength, uint64_t length) {
    if (status == 416) {
        m_early = 1;  // the file already holds everything the server has
        return false;
    }
    if (status != 200 && status != 206) {
        if (status == 404) {
            m_owner.m_bNotFound = 1;
        }
        return false;
    }
    if (!hasLength) {
        return false;
    }
    if (length == 0) {
        m_early = 1;
        return false;
    }
    if (status == 200 && m_existing > 0) {
        // The server ignored the range and sends the whole package: start the file afresh
        // instead of appending it behind the part already held.
        if (!m_file.SetLength(0) || !m_file.Seek(0)) {
            return false;
        }
        m_existing = 0;
    }
    m_contentLength = length;
    m_owner.m_view.ShowTotal(FormatByteSize(m_contentLength + m_existing));
    m_owner.m_view.ShowStatus(quillon_texts::Downloading(m_owner.m_strSaveFile));
    m_transferStart = m_owner.NowPrecise();
    m_transferring = true;
    return true;
}

bool CQuillonController::RangeAttempt::OnBlock(const char* data, size_t size) {
    // More than announced is no part of the package; a disk at its free-space reserve takes no
    // more. Either way the partial package is worthless and a new attempt would only repeat it.
    if (size > m_contentLength - m_received || !WriteKeepingReserve(m_file, data, size)) {
        m_writeFailed = true;
        return false;
    }
    m_received += size;
    if (m_owner.m_nLimitRate > 0) {
        // The average since the first block, not the block's own rate: bursts reach one block,
        // and the long-run average stays at the limit.
        m_owner.Pause(
            RatePauseMs(m_received, m_owner.NowPrecise() - m_transferStart, m_owner.m_nLimitRate));
    }
    const uint64_t now = m_owner.Now();
    m_interval = now - m_lastShow;
    if (m_interval > kShowIntervalMs) {
        ShowFigures(now);
        m_lastShow = now;
        m_receivedAtLastShow = m_received;
    }
    return m_owner.m_bStopRequested == 0;
}

QuillonFigures CQuillonController::RangeAttempt::Figures() const {
    QuillonFigures shown;
    shown.downloaded = FormatByteSize(m_received + m_existing);
    shown.percent = PercentOf(m_received + m_existing, m_contentLength + m_existing);
    return shown;
}

void CQuillonController::RangeAttempt::ShowFigures(uint64_t now) {
    QuillonFigures shown = Figures();
    shown.speed = SpeedText(SpeedOf(m_received - m_receivedAtLastShow, m_interval));
    shown.remaining = FormatRemaining(RemainingSeconds(BytesLeft(), now - m_start, m_received));
    m_owner.m_view.ShowFigures(shown);
}

void CQuillonController::RangeAttempt::RemoveIfMadeEmpty() {
    uint64_t size = 0;
    if (m_created && m_file.Size(size) && size == 0) {
        (void)m_file.Close();
        (void)platform::RemoveFile(m_owner.m_strSaveFile);
    }
}
