// quillon: the package downloader. It fetches the package that "quillon.dat" in its own folder
// names, resuming a partial file, rotating over the host's servers and holding the user's rate
// limit, checks it against its digest and records the outcome in the state file, as the launcher
// expects. On a desktop it shows its window (or, with "hide", only its tray icon until the user
// restores it); without one, or where no window can be made, it works in the terminal. Either
// way it prints a line for every change of its status and the figures (size, percentage, speed,
// time left) at most once a second. On Windows it is a windowed program: its lines go to the
// standard output it was given, if any.
//
//   quillon.exe [hide]
//
// With the command line exactly "hide" (the launcher's background start) it prints nothing.
// Only one copy runs per user. Ctrl+C or SIGTERM stops a download as the stop button does: the
// bytes received so far stay for the next run, and the program then ends.
//
// Exit status:
//   0  the package is complete and checked (now or already at the start), or the server no
//      longer has it (404)
//   1  anything else: another copy runs, no state file, a state file naming a target outside
//      the program's folder, a target that cannot be made writable, a failed or stopped run

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "common/platform/signals.h"
#include "common/platform/window.h"
#include "quillon/core/app.h"
#include "quillon/core/program.h"

#if QUILLON_WIN32_WINDOW
#include "quillon/win32/window_program.h"
#elif QUILLON_WINDOW
#include "quillon/ui/window_program.h"
#endif

namespace {

struct Event {
    enum class Kind { WorkerDone, Stop };
    Kind kind;
    int result = 0;
};

// The main thread's message queue.
class EventQueue {
public:
    void Push(Event event) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(event);
        }
        m_changed.notify_one();
    }
    Event Pop() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_events.empty(); });
        const Event event = m_events.front();
        m_events.pop_front();
        return event;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Event> m_events;
};

// The terminal shows only the run's log lines, which the program writes itself.
class TextView : public IQuillonView {
public:
    explicit TextView(EventQueue& events) : m_events(events) {}

    void ShowStatus(const std::string&) override {}
    void ShowTotal(const std::string&) override {}
    void ShowFigures(const QuillonFigures&) override {}
    void ShowPercent(int) override {}
    void ShowButtons(const QuillonButtons&) override {}
    void ShowRateLimit(const std::string&) override {}
    void ShowWindow(bool) override {}
    void PostWorkerDone(int result) override { m_events.Push({Event::Kind::WorkerDone, result}); }
    void Quit() override {}  // the loop below sees the end

private:
    EventQueue& m_events;
};

// Where a stop request from outside goes: the terminal's queue or the window, whichever runs.
class StopRelay {
public:
    void Set(std::function<void()> handler) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handler = std::move(handler);
    }
    void Fire() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_handler) {
            m_handler();
        }
    }

private:
    std::mutex m_mutex;
    std::function<void()> m_handler;
};

int RunInTerminal(const std::string& commandLine, StopRelay& stops) {
    EventQueue events;
    stops.Set([&events] { events.Push({Event::Kind::Stop}); });
    TextView view(events);
    // A terminal offers no retry: a failed or stopped run ends the program too.
    CQuillonProgram program(view, stdout, QuillonRetry::kNotOffered);
    program.Start(commandLine);
    while (!program.ended()) {
        const Event event = events.Pop();
        if (event.kind == Event::Kind::WorkerDone) {
            program.OnWorkerDone(event.result);
        } else {
            program.StopFromOutside();
        }
    }
    return program.ExitStatus();
}

}  // namespace

int main(int argc, char** argv) {
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        commandLine += (i > 1 ? " " : "") + std::string(argv[i]);
    }
    StopRelay relay;
    // Before any other thread, so that the signals reach only this listener.
    const platform::StopRequests stops([&relay] { relay.Fire(); });

    CQuillonApp app;
    const QuillonStart start = app.InitInstance();
    if (start != QuillonStart::Run) {
        return start == QuillonStart::Complete ? kQuillonExitComplete : kQuillonExitOther;
    }
#if QUILLON_WINDOW
    if (platform::DesktopAvailable()) {
        const int status = RunQuillonWindow(
            argc, argv, commandLine,
            [&relay](std::function<void()> handler) { relay.Set(std::move(handler)); });
        relay.Set(nullptr);
        if (status != kQuillonNoWindow) {
            return status;
        }
    }
#endif
    const int status = RunInTerminal(commandLine, relay);
    relay.Set(nullptr);
    return status;
}
