// One session's handle on the player: the view that shows the session and the stop the player
// asks for. The session makes one on its own thread when it begins, and everything it runs
// receives this one handle: the engine and its stages, the status reports, the pre-download.
// While it lives, a stop also ends the transfer under way on that thread within a second and
// refuses new ones (see TransferStopScope), so no request needs the flag passed to it.
#pragma once

#include <atomic>

#include "common/http.h"
#include "kestrel/updater/session_view.h"

class SessionLink {
public:
    SessionLink(ISessionView& view, const std::atomic<int>& stopRequested)
        : m_view(view), m_stop(stopRequested), m_transfers(stopRequested) {}
    SessionLink(const SessionLink&) = delete;
    SessionLink& operator=(const SessionLink&) = delete;

    ISessionView& View() const { return m_view; }
    const std::atomic<int>& StopFlag() const { return m_stop; }
    bool StopRequested() const { return m_stop.load() != 0; }

private:
    ISessionView& m_view;
    const std::atomic<int>& m_stop;
    const TransferStopScope m_transfers;
};
