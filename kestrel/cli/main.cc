// kestrel-cli: the launcher's update session in a terminal.

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "common/platform/signals.h"
#include "common/platform/terminal.h"
#include "kestrel/cli/console_view.h"
#include "kestrel/session/launcher.h"
#include "kestrel/session/startup.h"
#include "kestrel/texts.h"

namespace {

constexpr const char* kUsage =
    "Usage: kestrel-cli [--play] [SERVER_URL]\n"
    "\n"
    "Brings the game installed beside this program up to date from the publisher's patch\n"
    "server, showing both status lines and both progress bars, then optionally starts the game.\n"
    "\n"
    "  --play        start the game once the session has brought it up to date\n"
    "  SERVER_URL    a patch server to use instead of the configured update host\n"
    "  --help        this text\n"
    "\n"
    "Ctrl-C stops a running session. Settings are read from deploy.ini beside the program.\n"
    "\n"
    "Exit status: 0 the game is up to date, 1 the update failed or was stopped (or --play\n"
    "             could not start the game),\n"
    "             2 another launcher runs or the arguments are wrong,\n"
    "             3 a program that replaces the launcher's files was started (it restarts it).\n";

std::atomic<int> g_interrupted{0};

// How long the main loop waits for a result before it looks at Ctrl-C again.
constexpr std::chrono::milliseconds kResultWait{100};

class CliHost : public ILauncherHost {
public:
    explicit CliHost(ConsoleView& view) : m_view(view) {}

    ISessionView& View() override { return m_view; }
    void PostSessionFinished(int code) override {
        std::lock_guard lock(m_mutex);
        m_finished.push_back(code);
        m_changed.notify_all();
    }
    // The console view never waits for this thread: there is only a result to wait for.
    void ServeEvents() override {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, kResultWait, [this] { return !m_finished.empty(); });
    }
    void Quit() override { m_quit = true; }  // called on this (the main) thread
    void ButtonsChanged() override {}
    void ShowError(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }

    bool QuitRequested() const { return m_quit; }
    // Waits up to a moment for a session's result; false when none came.
    bool WaitFinished(int& code) {
        ServeEvents();
        std::lock_guard lock(m_mutex);
        if (m_finished.empty()) {
            return false;
        }
        code = m_finished.front();
        m_finished.pop_front();
        return true;
    }

private:
    ConsoleView& m_view;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<int> m_finished;
    bool m_quit = false;
};

int ExitStatus(int result) {
    switch (result) {
        case UPDATE_RESULT_DONE:
            return 0;
        case UPDATE_RESULT_RESTART:
            return 3;
        default:
            return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Ctrl+C and a polite kill stop a running session at its next check. Made before any other
    // thread, so that the signals reach only this listener.
    const platform::StopRequests stops([] { g_interrupted = 1; });
    bool play = false;
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--play") == 0) {
            play = true;
        } else if (argv[i][0] == '-' || !commandLine.empty()) {
            std::fprintf(stderr, "kestrel-cli: unexpected argument '%s'\n%s", argv[i], kUsage);
            return 2;
        } else {
            commandLine = argv[i];
        }
    }

    LauncherStartUp startUp;
    switch (startUp.Start()) {
        case LauncherStart::Run:
            break;
        case LauncherStart::AlreadyRunning:
            std::fprintf(stderr, "%s\n", kestrel_texts::kAlreadyRunning);
            return 2;
        case LauncherStart::NoFolder:
            std::fprintf(stderr, "kestrel-cli: cannot enter the installation folder\n");
            return 1;
        case LauncherStart::Refused:
            std::fprintf(stderr, "kestrel-cli: %s\n", startUp.Problem().c_str());
            return 1;
    }
    const std::string executable = startUp.ExecutablePath();

    ConsoleView view(stdout, platform::StandardOutputIsTerminal());
    CliHost host(view);
    LauncherOptions options;
    options.commandLine = commandLine;
    options.executablePath = executable;
    LauncherController controller(host, options);
    controller.StartUpdateSession();
    // A result of 16 leaves the controller busy and quitting: the launcher ends at once.
    while (controller.Busy() && !host.QuitRequested()) {
        int code = 0;
        if (host.WaitFinished(code)) {
            controller.OnUpdateFinished(code);  // may start the fallback session
        }
        if (g_interrupted != 0) {
            g_interrupted = 0;
            controller.OnStopOrExit();  // a running session stops at its next check
        }
    }
    view.Finish();
    const int result = controller.LastResult();
    // Only an installation the session brought up to date is started: a failed or stopped
    // update may have left the game between two versions.
    if (play && result == UPDATE_RESULT_DONE && !controller.OnPlay()) {
        return 1;
    }
    return ExitStatus(result);
}
