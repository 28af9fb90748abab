// The launcher's logic without its window: running sessions, stop and retry, the result of a
// session, exit, and play with the hand-off to the game. A front end (the skinned window or the
// console) shows what it is told and forwards the user's actions.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "kestrel/session/session.h"

// What the front end does for the launcher.
class ILauncherHost {
public:
    virtual ~ILauncherHost() = default;
    virtual ISessionView& View() = 0;
    // Called on the session's worker thread as its very last action. It only posts and never
    // waits for the front end's thread; the front end calls
    // LauncherController::OnUpdateFinished(code) on its own thread in reply.
    virtual void PostSessionFinished(int code) = 0;
    // Handles the events waiting on the front end's thread (among them the view's calls from the
    // worker); when there is none, waits for the next one or for a moment. The controller calls
    // it while it waits for a stopped worker to finish, whose posted result ends such a wait.
    virtual void ServeEvents() = 0;
    // The launcher is done: leave the main loop (repeated after a second if it did not end).
    virtual void Quit() = 0;
    // The buttons' states changed (see LauncherController::Buttons).
    virtual void ButtonsChanged() = 0;
    // Tells the player something went wrong (a message box), without waiting for an answer.
    virtual void ShowError(const std::string& text) = 0;
};

struct LauncherButtons {
    bool playEnabled = false;
    bool retryEnabled = false;
    // The stop/exit button stops a session ("Dừng lại") or exits ("Thoát ra").
    bool stopMode = true;
    bool quitting = false;
};

struct LauncherOptions {
    std::string commandLine;     // the optional server URL given to the launcher
    std::string executablePath;  // the launcher's own full path (install registration)
    SessionServices services = DefaultSessionServices();
    // Starts the session's worker as std::thread does, throwing std::system_error when no
    // thread can be made. Empty: std::thread itself.
    std::function<std::thread(std::function<void()>)> startThreadForTesting;
};

class LauncherController {
public:
    LauncherController(ILauncherHost& host, LauncherOptions options);
    // Shuts a running session down (see Shutdown).
    ~LauncherController();
    LauncherController(const LauncherController&) = delete;
    LauncherController& operator=(const LauncherController&) = delete;

    // Starts a session on a worker thread (also the retry button). Refused (false) while a
    // session's worker exists, its result not yet handled, and once the launcher is ending. A
    // worker that cannot be made ends the session at once as failed.
    bool StartUpdateSession();
    bool OnRetry() { return StartUpdateSession(); }
    // The session's result arrived: join the worker and react.
    void OnUpdateFinished(int code);
    // Stops a running session for good: asks the worker to stop and serves the host's events
    // until the worker has finished, so that a worker waiting for the front end's thread is
    // never waited for on that thread; then joins it. Afterwards no session starts and a result
    // still on its way is ignored. The front end calls it before the host goes away.
    void Shutdown();
    // The stop/exit button.
    void OnStopOrExit();
    // The play button: start the game (and its companion with the hand-off file when the
    // server's settings ask for it), then quit. A game that cannot be started is logged and
    // shown to the player, and the launcher stays as it was (false).
    bool OnPlay();
    // Sets the browser's start page on exit and play, when the check box asks for it.
    void ApplyHomePage();
    // The user ticked or cleared the home-page check box.
    void SetHomePageChecked(bool checked) { m_state.homePageChecked = checked; }
    bool HomePageChecked() const { return m_state.homePageChecked; }

    LauncherButtons Buttons() const { return m_buttons; }
    bool Busy() const { return m_busy; }
    SessionState& State() { return m_state; }
    const std::string& CommandLine() const { return m_state.commandLine; }
    int LastResult() const { return m_lastResult; }

private:
    void EnterQuitting();

    ILauncherHost& m_host;
    LauncherOptions m_options;
    SessionState m_state;
    LauncherButtons m_buttons;
    bool m_busy = false;
    bool m_shutDown = false;
    int m_lastResult = 0;
    std::thread m_worker;
    // Set by the worker just before it posts its result: joining it then waits for nothing.
    std::atomic<bool> m_workerFinished{false};
};

// The hand-off file's text for the game's companion program, in UTF-8. Empty when it does not
// fit the 259 characters the companion reads.
std::string FormatHandOff(unsigned deltaTime, const std::string& openBrowser, unsigned long pid,
                          unsigned waitTime, unsigned openType);
