// A file that another program holds for a moment (a virus scanner looking at a file just written,
// an indexer) cannot be replaced, renamed or deleted on Windows until it lets go. Such an
// operation is tried again for a few seconds before it counts as failed.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

struct InUseWait {
    // The most time spent waiting for one file.
    std::chrono::milliseconds limit{5000};
    // Whether the last failure was one of a file in use; empty: platform::FailedBecauseInUse.
    std::function<bool()> inUse;
    // Pauses the thread; empty: it sleeps.
    std::function<void(std::chrono::milliseconds)> sleep;
};

// Runs `attempt` until it succeeds, fails for another reason than the file being in use, the
// time is up or `stop` (may be null) is set; the pauses between tries grow from 50 ms to 800 ms,
// and a stop ends a pause within 100 ms. `onWait` runs once, when the first try found the file in
// use. The outcome of the last try.
bool RetryWhileInUse(const std::function<bool()>& attempt, const std::atomic<int>* stop,
                     const std::function<void()>& onWait, const InUseWait& wait = {});
