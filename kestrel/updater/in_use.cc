/*
 * Calls `attempt` once and, only while each failure is one of a file in use, pauses and tries
 * again with pauses that double from 50 ms up to 800 ms, until the limit is spent, `stop` is set,
 * a try succeeds or it fails for another reason. The `inUse` and `sleep` hooks of InUseWait stand
 * in for the platform check and the real sleep.
 */
#include "kestrel/updater/in_use.h"

#include <algorithm>
#include <thread>

#include "common/platform/fs.h"

bool RetryWhileInUse(const std::function<bool()>& attempt, const std::atomic<int>* stop,
                     const std::function<void()>& onWait, const InUseWait& wait) {
    using std::chrono::milliseconds;
    const auto inUse = [&] { return wait.inUse ? wait.inUse() : platform::FailedBecauseInUse(); };
    const auto pause = [&](milliseconds time) {
        if (wait.sleep) {
            wait.sleep(time);
        } else {
            std::this_thread::sleep_for(time);
        }
    };
    const auto stopped = [&] { return stop != nullptr && stop->load() != 0; };
    if (attempt()) {
        return true;
    }
    if (!inUse()) {
        return false;
    }
    if (onWait) {
        onWait();
    }
    milliseconds waited{0};
    // With the default 5000 ms limit the pauses run 50, 100, 200, 400, 800, 800, 800, 800, 800,
    // then 250, the time left, which makes ten tries after the first.
    milliseconds next{50};
    while (waited < wait.limit) {
        // The pause in slices, so that a stop is seen soon.
        const milliseconds length = std::min(next, wait.limit - waited);
        for (milliseconds slept{0}; slept < length;) {
            if (stopped()) {
                return false;
            }
            const milliseconds slice = std::min(milliseconds(100), length - slept);
            pause(slice);
            slept += slice;
        }
        waited += length;
        next = std::min(next * 2, milliseconds(800));
        if (stopped()) {
            return false;
        }
        if (attempt()) {
            return true;
        }
        if (!inUse()) {
            return false;
        }
    }
    return false;
}
