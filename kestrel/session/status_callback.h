// Turns the update engine's file checks and download progress into status texts and positions
// of the current bar, and tells the engine when the user has asked to stop.
#pragma once

#include <atomic>

#include "common/status_receiver.h"
#include "kestrel/updater/session_view.h"

class CStatusCallback : public IStatusCallback {
public:
    CStatusCallback(ISessionView& view, const std::atomic<int>& stopRequested)
        : m_view(view), m_stopRequested(stopRequested) {}

    bool OnCheckFile(const std::string& name) override;
    bool OnProgress(uint64_t received, uint64_t total) override;

private:
    ISessionView& m_view;
    const std::atomic<int>& m_stopRequested;
    int m_lastPercent = 0;  // not reset between downloads
};
