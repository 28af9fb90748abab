/*
 * Runs a callback on a listener thread for each SIGINT or SIGTERM, instead of in a signal handler.
 * Construction blocks both signals in the calling thread before the listener starts. Destruction
 * sets a flag, wakes the listener with SIGTERM, joins it and restores the earlier mask.
 */
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>
#include <utility>

#include "common/platform/signals.h"

namespace platform {

struct StopRequests::State {
    std::function<void()> onStop;
    sigset_t signals{};
    sigset_t previous{};
    std::atomic<bool> ending{false};
    std::thread listener;
};

StopRequests::StopRequests(std::function<void()> onStop) : m_state(std::make_unique<State>()) {
    State& state = *m_state;
    state.onStop = std::move(onStop);
    sigemptyset(&state.signals);
    sigaddset(&state.signals, SIGINT);
    sigaddset(&state.signals, SIGTERM);
    // Blocked here, the signals stay blocked in every thread started later and wait for the
    // listener's sigwait.
    pthread_sigmask(SIG_BLOCK, &state.signals, &state.previous);
    state.listener = std::thread([&state] {
        for (;;) {
            int signal = 0;
            if (sigwait(&state.signals, &signal) != 0 || state.ending) {
                return;
            }
            state.onStop();
        }
    });
}

StopRequests::~StopRequests() {
    m_state->ending = true;
    // The listener finds ending already set when this SIGTERM wakes its sigwait, so it returns
    // without calling onStop.
    pthread_kill(m_state->listener.native_handle(), SIGTERM);
    m_state->listener.join();
    pthread_sigmask(SIG_SETMASK, &m_state->previous, nullptr);
}

}  // namespace platform
