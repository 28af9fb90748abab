// The work beside the downloads: jobs start in order, two at a time, each outcome waits for its
// own job, and a cancel ends what runs and starts nothing more.
#include "kestrel/updater/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/fixture.h"

namespace {

using testing_support::WaitFor;

TEST(BackgroundWorkTest, JobsStartInOrderAtMostTwoAtATimeAndEachOutcomeIsItsOwn) {
    std::mutex mutex;
    std::vector<int> started;
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<bool> release{false};
    BackgroundWork work(2);
    std::vector<size_t> ids;
    for (int i = 0; i < 5; ++i) {
        ids.push_back(work.Add([&, i](const std::atomic<bool>&) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                started.push_back(i);
            }
            const int now = ++running;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            while (!release) {
                std::this_thread::yield();
            }
            --running;
            return i % 2 == 0;
        }));
    }
    // Two jobs run, and no third starts while they hold on.
    ASSERT_TRUE(WaitFor([&] { return running == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(running, 2);
    release = true;
    for (int i = 4; i >= 0; --i) {
        EXPECT_EQ(work.Wait(ids[i]), i % 2 == 0) << i;
    }
    EXPECT_EQ(most, 2);
    // The two workers take the jobs in order; which of the two running ones records itself first
    // is the scheduler's choice.
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(started.size(), 5u);
    EXPECT_EQ(std::min(started[0], started[1]), 0);
    EXPECT_EQ(std::max(started[0], started[1]), 1);
    std::vector<int> all = started;
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(BackgroundWorkTest, CancelEndsRunningJobsAndNeverStartsQueuedOnes) {
    std::atomic<int> ran{0};
    BackgroundWork work(1);
    const size_t done = work.Add([&](const std::atomic<bool>&) {
        ++ran;
        return true;
    });
    ASSERT_TRUE(work.Wait(done));
    const size_t holding = work.Add([&](const std::atomic<bool>& cancelled) {
        ++ran;
        while (!cancelled) {
            std::this_thread::yield();
        }
        return false;
    });
    const size_t queued = work.Add([&](const std::atomic<bool>&) {
        ++ran;
        return true;
    });
    ASSERT_TRUE(WaitFor([&] { return ran == 2; }));
    work.Cancel();
    EXPECT_EQ(ran, 2);
    // What finished before the cancel still shows, so its results can be cleared away.
    EXPECT_TRUE(work.Finished(done));
    EXPECT_FALSE(work.Finished(holding));
    EXPECT_FALSE(work.Wait(holding));
    EXPECT_FALSE(work.Wait(queued));
    // Nothing is started after a cancel.
    const size_t late = work.Add([&](const std::atomic<bool>&) {
        ++ran;
        return true;
    });
    EXPECT_FALSE(work.Wait(late));
    EXPECT_EQ(ran, 2);
}

}  // namespace
