/*
 * Each added job gets an index into m_jobs, with its state at the same index in m_states and its
 * index queued in m_queue. Workers, started lazily by Add up to m_wanted, take indexes from the
 * front of the queue, run the job without the lock and record Succeeded or Failed under it. They
 * notify m_changed, on which both Wait and idle workers sleep. Cancel sets m_closing and
 * m_cancelled, fails what is still queued and joins the workers, which return once the queue is
 * empty.
 */
#include "kestrel/updater/pipeline.h"

#include <system_error>

// Zero workers is taken as one, so Add can always start a thread.
BackgroundWork::BackgroundWork(unsigned workers) : m_wanted(workers == 0 ? 1 : workers) {}

BackgroundWork::~BackgroundWork() { Cancel(); }

unsigned BackgroundWork::DefaultWorkers() {
    return std::thread::hardware_concurrency() >= 2 ? 2 : 1;
}

size_t BackgroundWork::Add(Job job) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const size_t id = m_jobs.size();
    m_jobs.push_back(std::move(job));
    m_states.push_back(State::Queued);
    // After Cancel a job never runs: it is recorded as Failed, so Wait on its number returns false
    // at once.
    if (m_closing) {
        m_states[id] = State::Failed;
        return id;
    }
    m_queue.push_back(id);
    // Workers start with the first jobs that need them, so a session with nothing to unpack
    // makes no thread.
    if (m_workers.size() < m_wanted && m_workers.size() < m_queue.size() + RunningLocked()) {
        try {
            m_workers.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            // If other workers exist, the job simply stays queued for them.
            if (m_workers.empty()) {
                // No thread at all: the job runs here, now, as the stage would have run it.
                m_queue.pop_back();
                m_states[id] = State::Running;
                lock.unlock();
                // The job runs unlocked, so other threads can add jobs and wait meanwhile.
                const bool ok = m_jobs[id](m_cancelled);
                lock.lock();
                m_states[id] = ok ? State::Succeeded : State::Failed;
                m_changed.notify_all();
            }
        }
    }
    m_changed.notify_all();
    return id;
}

size_t BackgroundWork::RunningLocked() const {
    size_t running = 0;
    for (const State state : m_states) {
        running += state == State::Running ? 1 : 0;
    }
    return running;
}

bool BackgroundWork::Wait(size_t id) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (id >= m_states.size()) {
        return false;
    }
    m_changed.wait(
        lock, [&] { return m_states[id] == State::Succeeded || m_states[id] == State::Failed; });
    return m_states[id] == State::Succeeded;
}

void BackgroundWork::Cancel() {
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
        m_cancelled = true;
        for (const size_t id : m_queue) {
            m_states[id] = State::Failed;
        }
        m_queue.clear();
        // The threads are taken out under the lock but joined after it is released, because a
        // worker needs the mutex to finish its job and to see m_closing.
        workers.swap(m_workers);
        m_changed.notify_all();
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
}

bool BackgroundWork::Finished(size_t id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return id < m_states.size() && m_states[id] == State::Succeeded;
}

void BackgroundWork::Work() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_closing || !m_queue.empty(); });
        // Cancel empties the queue, so a woken worker ends here instead of starting more work.
        if (m_queue.empty()) {
            return;  // closing, nothing left to start
        }
        const size_t id = m_queue.front();
        m_queue.pop_front();
        m_states[id] = State::Running;
        Job& job = m_jobs[id];
        lock.unlock();
        const bool ok = job(m_cancelled);
        lock.lock();
        m_states[id] = ok ? State::Succeeded : State::Failed;
        m_changed.notify_all();
    }
}
