// Running the publisher's independent pieces of work (digests, containers, patches) on several
// threads at once, taking on no more work at a time than a memory budget allows.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Workers for this machine: one per core.
unsigned DefaultJobs();
// What the work of a build may hold at once unless told otherwise: half of the machine's memory,
// and no more than a 32-bit process can use beside its own code.
uint64_t DefaultMemoryBudget();

class WorkPool {
public:
    // Starts `workers` threads (at least one), idle until tasks come.
    WorkPool(unsigned workers, uint64_t memoryBudget);
    // Drops the queued tasks, waits for the running ones and ends the threads.
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // Queues a task that holds up to `memory` bytes while it runs (counted up to the next eighth
    // of a power of two). Of the queued tasks whose memory fits in what the running ones leave of
    // the budget, the largest (by `size`, the earliest added among equals) starts first, so that
    // long tasks do not end up last; a task that needs more than the whole budget starts when
    // nothing else runs.
    void Add(uint64_t memory, uint64_t size, std::function<void()> task);
    // Waits up to `timeout` for every queued task to have run: true when none is queued or
    // running any more.
    bool Wait(std::chrono::milliseconds timeout);
    // Drops the tasks that have not started; the running ones go on to their end.
    void Cancel();
    // The first failure a task threw, if any (empty otherwise).
    std::string Failure();
    // The most that the tasks running at the same time held together, as their memory is counted.
    uint64_t PeakMemory();

private:
    struct Task {
        uint64_t memory = 0;
        uint64_t size = 0;
        uint64_t order = 0;
        std::function<void()> run;
        bool operator<(const Task& other) const {
            return size != other.size ? size > other.size : order < other.order;
        }
    };
    void Work();
    // The queue that holds the task to start next; end() when none fits.
    std::map<uint64_t, std::set<Task>>::iterator Next();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    // The queued tasks by the memory they are counted for: a few hundred kinds at most, so that
    // finding the next one never walks through every queued task.
    std::map<uint64_t, std::set<Task>> m_queue;
    uint64_t m_budget = 0;
    uint64_t m_held = 0;
    uint64_t m_peak = 0;
    uint64_t m_added = 0;
    unsigned m_running = 0;
    bool m_ending = false;
    std::string m_failure;
    std::vector<std::thread> m_threads;
};
