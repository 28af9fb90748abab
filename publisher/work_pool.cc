/*
 * Runs queued tasks on worker threads within a memory budget. Add files each task in a bucket
 * keyed by its memory as Counted rounds it. Each worker waits on m_changed until Next finds a
 * bucket that fits, adds the task's memory to m_held and runs the task without the lock. All
 * shared state is guarded by m_mutex, and each change notifies all waiters, which is what Wait
 * relies on.
 */
#include "publisher/work_pool.h"

#include <algorithm>
#include <bit>
#include <exception>

#include "common/platform/system_memory.h"

unsigned DefaultJobs() { return std::max(1u, std::thread::hardware_concurrency()); }

uint64_t DefaultMemoryBudget() {
    constexpr uint64_t kGiB = 1ull << 30;
    // A system that does not say is taken for a small machine.
    const uint64_t physical = platform::PhysicalMemorySize();
    const uint64_t half = physical != 0 ? physical / 2 : kGiB;
    return sizeof(void*) < 8 ? std::min(half, kGiB) : half;
}

namespace {

// `memory` rounded up so that only its four highest bits may be set.
uint64_t Counted(uint64_t memory) {
    // For example, 1000 has a bit width of 10, so the unit is 64 and the result is 1024. Any value
    // below 16 keeps a unit of 1 and stays as it is.
    const int shift = std::max(0, static_cast<int>(std::bit_width(memory)) - 4);
    const uint64_t unit = 1ull << shift;
    return (memory + unit - 1) / unit * unit;
}

}  // namespace

WorkPool::WorkPool(unsigned workers, uint64_t memoryBudget) : m_budget(memoryBudget) {
    for (unsigned i = 0; i < std::max(1u, workers); ++i) {
        m_threads.emplace_back([this] { Work(); });
    }
}

WorkPool::~WorkPool() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
        m_queue.clear();
    }
    m_changed.notify_all();
    for (std::thread& thread : m_threads) {
        thread.join();
    }
}

void WorkPool::Add(uint64_t memory, uint64_t size, std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint64_t counted = Counted(memory);
        m_queue[counted].insert(Task{counted, size, m_added++, std::move(task)});
    }
    m_changed.notify_all();
}

bool WorkPool::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_queue.empty() && m_running == 0; });
}

void WorkPool::Cancel() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.clear();
    }
    m_changed.notify_all();
}

std::string WorkPool::Failure() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failure;
}

uint64_t WorkPool::PeakMemory() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_peak;
}

std::map<uint64_t, std::set<WorkPool::Task>>::iterator WorkPool::Next() {
    // While nothing runs, every bucket fits, so a task larger than the whole budget still starts,
    // alone. Otherwise the room is what m_held leaves of the budget, clamped at zero.
    const uint64_t room = m_running == 0 ? UINT64_MAX : m_budget - std::min(m_budget, m_held);
    auto best = m_queue.end();
    // Buckets ascend by memory, so the walk stops at the first that does not fit. Among the
    // buckets that fit, the least Task wins: the largest size, then the earliest order.
    for (auto it = m_queue.begin(); it != m_queue.end() && it->first <= room; ++it) {
        if (best == m_queue.end() || *it->second.begin() < *best->second.begin()) {
            best = it;
        }
    }
    return best;
}

void WorkPool::Work() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        auto next = m_queue.end();
        // The predicate resets next on each wake-up, so an iterator from an earlier check is never
        // used, and m_ending wins over any queued work.
        m_changed.wait(lock, [&] {
            next = m_queue.end();
            return m_ending || (next = Next()) != m_queue.end();
        });
        if (m_ending) {
            return;
        }
        Task task = std::move(next->second.extract(next->second.begin()).value());
        if (next->second.empty()) {
            m_queue.erase(next);
        }
        m_held += task.memory;
        m_peak = std::max(m_peak, m_held);
        ++m_running;
        lock.unlock();
        std::string failure;
        try {
            task.run();
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown failure";
        }
        task.run = nullptr;  // what the task captured goes before it counts as done
        lock.lock();
        if (!failure.empty() && m_failure.empty()) {
            m_failure = failure;
        }
        m_held -= task.memory;
        --m_running;
        // Released memory may now let a waiting bucket fit, so both the other workers and Wait are
        // woken.
        m_changed.notify_all();
    }
}
