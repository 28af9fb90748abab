// The session's lines and bars on a terminal: a live block of four lines redrawn in place, or
// plain lines (one per change of a status line) when the output is not a terminal.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "kestrel/session/progress_model.h"
#include "kestrel/session/session_view.h"

class ConsoleView : public ISessionView {
public:
    ConsoleView(std::FILE* out, bool live) : m_out(out), m_live(live) {}

    void SetLine(StatusLine line, const std::string& text) override;
    void SetRange(ProgressBar bar, unsigned maximum) override;
    void SetPosition(ProgressBar bar, unsigned position) override;
    void SetStep(ProgressBar bar, unsigned step) override;
    void StepIt(ProgressBar bar) override;
    void SetHomePageChecked(bool checked) override;

    // Leaves the live block so that later output starts on a fresh line.
    void Finish();

private:
    ProgressModel& Get(ProgressBar bar) {
        return bar == ProgressBar::Overall ? m_overall : m_current;
    }
    static std::string Render(const char* caption, const ProgressModel& bar);
    void Redraw();

    std::FILE* m_out;
    bool m_live;
    bool m_drawn = false;
    std::mutex m_mutex;
    std::string m_first;
    std::string m_second;
    ProgressModel m_current;
    ProgressModel m_overall;
};
