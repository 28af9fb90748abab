/*
 * Delivers console stop events to the callback of a StopRequests object. The constructor moves the
 * callback into heap state, points the shared g_onStop at it under g_handlerMutex and installs
 * OnConsoleControl. The destructor removes the handler and clears the pointer. The handler runs
 * the callback under that same mutex, so the pointer cannot change while the callback runs.
 */
#include "common/platform/signals.h"

#include <windows.h>

#include <mutex>
#include <utility>

namespace platform {

namespace {

std::mutex g_handlerMutex;
std::function<void()>* g_onStop = nullptr;

// Runs on a thread of the system's own for Ctrl+C, Ctrl+Break and the console window's close.
BOOL WINAPI OnConsoleControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT: {
            std::lock_guard<std::mutex> lock(g_handlerMutex);
            if (g_onStop != nullptr) {
                (*g_onStop)();
                // TRUE tells the system the event is handled, so its default handler, which ends
                // the process, is not run.
                return TRUE;
            }
            return FALSE;
        }
        default:
            return FALSE;
    }
}

}  // namespace

struct StopRequests::State {
    std::function<void()> onStop;
};

StopRequests::StopRequests(std::function<void()> onStop) : m_state(std::make_unique<State>()) {
    m_state->onStop = std::move(onStop);
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    // The pointer goes into the heap State, not into this object itself.
    g_onStop = &m_state->onStop;
    SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}

StopRequests::~StopRequests() {
    SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    g_onStop = nullptr;
}

}  // namespace platform
