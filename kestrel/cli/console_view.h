// The session's lines and bars on a terminal: a live block of four lines redrawn in place, or
// plain lines (one per change of a status line) when the output is not a terminal. Control
// characters in the lines are shown escaped either way.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "kestrel/session/progress_model.h"
#include "kestrel/updater/session_view.h"

// `text` with every control character written as "\x" and two hex digits (C0 controls, DEL,
// and the C1 controls U+0080 to U+009F): names and versions come from the server, and an escape
// sequence among them would otherwise rewrite the terminal. Everything else is kept.
std::string EscapeControlCharacters(const std::string& text);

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
    static std::string Render(const std::string& caption, const ProgressModel& bar);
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
