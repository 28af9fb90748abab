/*
 * Reports the update engine's progress to a view held by reference and reads an atomic stop flag.
 * Each file check steps the current bar and names the file. Downloads set the bar to the truncated
 * percentage (300 of 1200 bytes gives 25) and rewrite the second line only when that percentage
 * changes. Both calls return false once a stop has been requested.
 */
#include "kestrel/session/status_callback.h"

#include "common/format.h"
#include "kestrel/texts.h"

bool CStatusCallback::OnCheckFile(const std::string& name) {
    m_view.StepIt(ProgressBar::Current);
    m_view.SetLine(StatusLine::First, kestrel_texts::Checking(name));
    return m_stopRequested.load() == 0;
}

bool CStatusCallback::OnProgress(uint64_t received, uint64_t total) {
    if (m_stopRequested.load() != 0) {
        return false;
    }
    std::string text;
    int percent = 0;
    if (total != 0) {
        percent =
            static_cast<int>(static_cast<double>(received) * 100.0 / static_cast<double>(total));
        if (percent == m_lastPercent) {
            return true;
        }
        m_lastPercent = percent;
        text = kestrel_texts::DownloadedOf(FormatByteSize(received), FormatByteSize(total));
    } else {
        text = kestrel_texts::kWaitForSizeHint;
    }
    m_view.SetPosition(ProgressBar::Current, static_cast<unsigned>(percent));
    m_view.SetLine(StatusLine::Second, text);
    return true;
}
