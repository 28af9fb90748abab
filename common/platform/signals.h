// The console's requests to stop (Ctrl+C, a polite kill) delivered as calls instead of the
// process's sudden end, so that a console program can stop its work cleanly first.
#pragma once

#include <functional>
#include <memory>

namespace platform {

class StopRequests {
public:
    // From now on SIGINT and SIGTERM no longer end the process: each one calls `onStop` on a
    // thread of this object's own. Create it before any other thread starts, so that no thread
    // gets the signals the old way.
    explicit StopRequests(std::function<void()> onStop);
    // Stops listening; the signals end the process again.
    ~StopRequests();
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace platform
