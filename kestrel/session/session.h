// One update session: from the game-running check to the result report, on the caller's
// (worker) thread, shown through an ISessionView.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "common/deployment.h"
#include "common/status_receiver.h"
#include "kestrel/updater/session_view.h"

class SessionLink;

// The launcher state a session reads and writes. The front end owns it; while a session runs
// only the session writes the settings, and the front end reads them after the result arrived.
struct SessionState {
    ISessionView* view = nullptr;
    std::atomic<int> stopRequested{0};
    std::string commandLine;  // the launcher's optional server URL

    // Written by the session.
    UpdateHost updateHost;  // the deployment's, taken apart once when the session starts
    std::string serverAddress;
    std::string newestVersion;
    std::string openBrowser;
    unsigned deltaTime = 0;
    unsigned waitTime = 0;
    unsigned openType = 0;
    std::string defaultSite;
    // Written by the session from the server's settings and by the user at any time.
    std::atomic<bool> homePageChecked{false};
};

// Outside services a session depends on, replaceable by tests.
struct SessionServices {
    // True when the game's window is on the desktop.
    std::function<bool()> isGameRunning;
    // The per-user settings file; empty when the user's folder is unknown.
    std::function<std::string()> userSettingsPath;
};
SessionServices DefaultSessionServices();

// Shows the start of a session: both bars empty, the overall one counting the session's steps.
// The front end calls it before the session's thread begins, so that nothing of the last session
// is on show meanwhile (a stopped or failed one leaves its bars where it ended).
void ShowSessionStart(ISessionView& view);

// The stages of one session; returns 16, 17 or 18.
int RunUpdateSession(SessionState& state, const SessionServices& services);

// The worker's whole run: the session, then (unless it ended with 16) the background
// pre-download start. Returns the session's result.
int UpdateThreadProc(SessionState& state, const SessionServices& services);

// Reads the per-user settings (OpenBrowser, DeltaTime, WaitTime, OpenType) when the file exists.
void LoadUserSettings(SessionState& state, const SessionServices& services);

// Turns the engine's file checks and download progress into status texts and positions of the
// current bar, and tells the engine when the player has asked to stop.
class CStatusCallback : public IStatusCallback {
public:
    explicit CStatusCallback(const SessionLink& session) : m_session(session) {}

    bool OnCheckFile(const std::string& name) override;
    bool OnProgress(uint64_t received, uint64_t total) override;

private:
    const SessionLink& m_session;
    int m_lastPercent = 0;  // not reset between downloads
};
