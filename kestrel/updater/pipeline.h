// Work on downloaded files that runs beside the downloads: while the session fetches the next
// file, the finished ones are unpacked or rebuilt on worker threads. Jobs start in the order they
// were added, at most `workers` at a time; the session takes each outcome when it reaches the step
// that reports it, so that nothing of this shows before its time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class BackgroundWork {
public:
    // A job runs on a worker; it checks `cancelled` at least once per block it writes and then
    // ends at once, leaving nothing behind. It returns its outcome.
    using Job = std::function<bool(const std::atomic<bool>& cancelled)>;

    explicit BackgroundWork(unsigned workers);
    // Cancels what has not finished and waits for the workers.
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    // Queues a job; its number for Wait.
    size_t Add(Job job);
    // Waits until job `id` has ended; its outcome (false when it was cancelled).
    bool Wait(size_t id);
    // Tells running jobs to end, drops the queued ones and waits for the workers. Afterwards
    // Finished() tells which jobs ended with true before that.
    void Cancel();
    bool Finished(size_t id) const;

    // The workers to use: two where the machine has a second core, else one.
    static unsigned DefaultWorkers();

private:
    enum class State { Queued, Running, Succeeded, Failed };
    void Work();
    size_t RunningLocked() const;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Job> m_jobs;  // a deque: a running job's reference stays valid as jobs are added
    std::vector<State> m_states;
    std::deque<size_t> m_queue;
    std::atomic<bool> m_cancelled{false};
    bool m_closing = false;
    unsigned m_wanted;
    std::vector<std::thread> m_workers;
};
