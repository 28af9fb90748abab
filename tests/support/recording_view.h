// A session view that records every request as one text line, for checking exact sequences.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "kestrel/updater/session_view.h"

namespace testing_support {

// Each ISessionView call becomes one text line in m_events, and the last text of each status line
// is also kept for First and Second; the mutex lets the calls and the reads come from different
// threads.
class RecordingView : public ISessionView {
public:
    void SetLine(StatusLine line, const std::string& text) override {
        Add((line == StatusLine::First ? "line1 " : "line2 ") + text);
        (line == StatusLine::First ? m_first : m_second) = text;
    }
    void SetRange(ProgressBar bar, unsigned maximum) override {
        // The maximum is recorded modulo 65536: 70000 shows as "overall range 4464", and 65536 as
        // "overall range 0".
        Add(Name(bar) + " range " + std::to_string(maximum % 65536));
    }
    void SetPosition(ProgressBar bar, unsigned position) override {
        Add(Name(bar) + " pos " + std::to_string(position));
    }
    void SetStep(ProgressBar bar, unsigned step) override {
        Add(Name(bar) + " step " + std::to_string(step));
    }
    void StepIt(ProgressBar bar) override { Add(Name(bar) + " stepit"); }
    void SetHomePageChecked(bool checked) override {
        Add(std::string("check ") + (checked ? "1" : "0"));
    }

    std::vector<std::string> Events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // Only the progress-bar requests, in order.
    std::vector<std::string> BarEvents() const {
        std::vector<std::string> out;
        for (const std::string& e : Events()) {
            // A prefix test: rfind from position 0 can match only at the start, so the "line1",
            // "line2" and "check" lines drop out.
            if (e.rfind("overall", 0) == 0 || e.rfind("current", 0) == 0) {
                out.push_back(e);
            }
        }
        return out;
    }
    std::string First() const {
        std::lock_guard lock(m_mutex);
        return m_first;
    }
    std::string Second() const {
        std::lock_guard lock(m_mutex);
        return m_second;
    }
    // Empties the event list only; First and Second keep their last texts.
    void Clear() {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }

private:
    static std::string Name(ProgressBar bar) {
        return bar == ProgressBar::Overall ? "overall" : "current";
    }
    void Add(std::string event) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
    std::string m_first;
    std::string m_second;
};

}  // namespace testing_support
