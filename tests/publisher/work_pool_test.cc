// The publisher's pool of workers: tasks run side by side up to the number of workers and the
// memory budget, the largest first, one larger than the budget alone; a cancel drops what has
// not started.
#include "publisher/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "common/platform/system_memory.h"
#include "tests/support/fixture.h"

namespace {

using testing_support::WaitFor;

// Tasks that stay running until the test releases them, each noting which others ran when it
// started. Declared before the pool, and released at the end of the test (ReleaseAtEnd) before
// the pool waits for them, a failed test ends instead of waiting for ever.
class GatedTasks {
public:
    std::function<void()> Task(char name) {
        return [this, name] {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_seenAtStart[name] = m_running;
            m_running.insert(name);
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_all || m_released.count(name) != 0; });
            m_running.erase(name);
        };
    }
    void Release(const std::set<char>& names) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released.insert(names.begin(), names.end());
        m_changed.notify_all();
    }
    void ReleaseAll() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_all = true;
        m_changed.notify_all();
    }
    // Waits until exactly `names` run; false when that does not come about.
    bool RunningBecomes(const std::set<char>& names) {
        return WaitFor([&] {
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_running == names;
        });
    }
    std::map<char, std::set<char>> SeenAtStart() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seenAtStart;
    }
    std::set<char> Running() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_running;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<char> m_running;
    std::set<char> m_released;
    bool m_all = false;
    std::map<char, std::set<char>> m_seenAtStart;
};

struct ReleaseAtEnd {
    GatedTasks& tasks;
    ~ReleaseAtEnd() { tasks.ReleaseAll(); }
};

TEST(WorkPoolTest, RunsEveryTaskOnceWithAsManyAtOnceAsItHasWorkers) {
    GatedTasks gated;
    WorkPool pool(3, 1000);
    const ReleaseAtEnd release{gated};
    for (const char name : {'a', 'b', 'c', 'd'}) {
        pool.Add(1, 1, gated.Task(name));
    }
    // Three start together; the fourth waits for a worker.
    ASSERT_TRUE(WaitFor([&] { return gated.Running().size() == 3; }));
    EXPECT_EQ(gated.SeenAtStart().size(), 3u);
    gated.Release({'a', 'b', 'c', 'd'});
    ASSERT_TRUE(pool.Wait(std::chrono::seconds(10)));
    EXPECT_EQ(gated.SeenAtStart().size(), 4u);

    std::atomic<int> runs{0};
    for (int i = 0; i < 500; ++i) {
        pool.Add(1, static_cast<uint64_t>(i % 7), [&runs] { ++runs; });
    }
    ASSERT_TRUE(pool.Wait(std::chrono::seconds(10)));
    EXPECT_EQ(runs.load(), 500);
}

// Budget 100, three workers. Tasks by size: A 60, B 60, C 30, D 144 (more than the budget),
// E 10 of memory.
TEST(WorkPoolTest, TakesOnNoMoreThanTheBudgetAndRunsAnOversizedTaskAlone) {
    const std::map<char, uint64_t> memory{{'A', 60}, {'B', 60}, {'C', 30}, {'D', 144}, {'E', 10}};
    GatedTasks gated;
    WorkPool pool(3, 100);
    const ReleaseAtEnd release{gated};
    uint64_t size = 5;
    for (const auto& [name, bytes] : memory) {
        pool.Add(bytes, size--, gated.Task(name));
    }
    // B does not fit beside A; C and E do (100 in all).
    ASSERT_TRUE(gated.RunningBecomes({'A', 'C', 'E'}));
    gated.Release({'A'});
    ASSERT_TRUE(gated.RunningBecomes({'B', 'C', 'E'}));
    // D needs more than the budget: it waits until nothing else runs.
    gated.Release({'C', 'E'});
    ASSERT_TRUE(gated.RunningBecomes({'B'}));
    gated.Release({'B'});
    ASSERT_TRUE(gated.RunningBecomes({'D'}));
    gated.Release({'D'});
    ASSERT_TRUE(pool.Wait(std::chrono::seconds(10)));

    for (const auto& [name, others] : gated.SeenAtStart()) {
        SCOPED_TRACE(name);
        uint64_t held = memory.at(name);
        for (const char other : others) {
            held += memory.at(other);
        }
        EXPECT_TRUE(held <= 100 || others.empty());
    }
    EXPECT_TRUE(gated.SeenAtStart().at('D').empty());
    EXPECT_EQ(pool.PeakMemory(), 144u);
}

TEST(WorkPoolTest, LargestTaskThatFitsStartsFirst) {
    GatedTasks gated;
    WorkPool pool(1, 1000);
    const ReleaseAtEnd release{gated};
    pool.Add(1, 0, gated.Task('x'));  // holds the only worker while the others are queued
    ASSERT_TRUE(gated.RunningBecomes({'x'}));
    // Their memory is in the opposite order.
    pool.Add(10, 10, gated.Task('s'));
    pool.Add(40, 30, gated.Task('l'));
    pool.Add(20, 20, gated.Task('m'));
    pool.Add(30, 30, gated.Task('k'));  // as large as l, added later
    std::string order;
    for (const char expected : {'x', 'l', 'k', 'm', 's'}) {
        ASSERT_TRUE(gated.RunningBecomes({expected})) << "after " << order;
        order += expected;
        gated.Release({expected});
    }
    EXPECT_TRUE(pool.Wait(std::chrono::seconds(10)));
}

TEST(WorkPoolTest, CancelDropsWhatHasNotStartedAndAFailureIsKept) {
    GatedTasks gated;
    WorkPool pool(1, 1000);
    const ReleaseAtEnd release{gated};
    pool.Add(1, 3, gated.Task('r'));
    ASSERT_TRUE(gated.RunningBecomes({'r'}));
    std::atomic<int> later{0};
    pool.Add(1, 2, [&later] { ++later; });
    pool.Add(1, 1, [] { throw std::runtime_error("never thrown"); });
    pool.Cancel();
    gated.Release({'r'});
    ASSERT_TRUE(pool.Wait(std::chrono::seconds(10)));
    EXPECT_EQ(later.load(), 0);
    EXPECT_EQ(pool.Failure(), "");

    // Tasks added after a cancel run; the first failure thrown is kept, the others run on.
    pool.Add(1, 3, [] { throw std::runtime_error("cannot read a.pak"); });
    pool.Add(1, 2, [&later] { ++later; });
    ASSERT_TRUE(pool.Wait(std::chrono::seconds(10)));
    EXPECT_EQ(pool.Failure(), "cannot read a.pak");
    EXPECT_EQ(later.load(), 1);
}

TEST(WorkPoolTest, DefaultsComeFromTheMachine) {
    EXPECT_GE(DefaultJobs(), 1u);
    // Every machine that builds games has more than 64 MiB.
    EXPECT_GT(platform::PhysicalMemorySize(), uint64_t{64} << 20);
    EXPECT_GT(DefaultMemoryBudget(), 0u);
    EXPECT_LE(DefaultMemoryBudget(), platform::PhysicalMemorySize());
}

}  // namespace
