#include "kestrel/cli/console_view.h"

void ConsoleView::SetLine(StatusLine line, const std::string& text) {
    std::lock_guard lock(m_mutex);
    std::string& slot = line == StatusLine::First ? m_first : m_second;
    if (slot == text) {
        return;
    }
    slot = text;
    if (m_live) {
        Redraw();
    } else {
        std::fprintf(m_out, "%s %s\n", line == StatusLine::First ? ">" : " ", text.c_str());
        std::fflush(m_out);
    }
}

void ConsoleView::SetRange(ProgressBar bar, unsigned maximum) {
    std::lock_guard lock(m_mutex);
    Get(bar).SetRange(maximum);
    if (m_live) {
        Redraw();
    }
}

void ConsoleView::SetPosition(ProgressBar bar, unsigned position) {
    std::lock_guard lock(m_mutex);
    Get(bar).SetPosition(position);
    if (m_live) {
        Redraw();
    }
}

void ConsoleView::SetStep(ProgressBar bar, unsigned step) {
    std::lock_guard lock(m_mutex);
    Get(bar).SetStep(step);
}

void ConsoleView::StepIt(ProgressBar bar) {
    std::lock_guard lock(m_mutex);
    Get(bar).StepIt();
    if (m_live) {
        Redraw();
    }
}

void ConsoleView::SetHomePageChecked(bool) {}

void ConsoleView::Finish() {
    std::lock_guard lock(m_mutex);
    if (m_live && m_drawn) {
        std::fputc('\n', m_out);
        std::fflush(m_out);
    }
    m_drawn = false;
}

std::string ConsoleView::Render(const char* caption, const ProgressModel& bar) {
    constexpr unsigned kWidth = 30;
    const unsigned filled = bar.Filled(kWidth);
    const unsigned percent = bar.Percent();
    return std::string(caption) + " [" + std::string(filled, '#') +
           std::string(kWidth - filled, ' ') + "] " + std::to_string(percent) + "%";
}

void ConsoleView::Redraw() {
    if (m_drawn) {
        std::fputs("\x1b[3F", m_out);  // back to the first of the four lines
    }
    std::fprintf(m_out, "\x1b[2K%s\n\x1b[2K%s\n\x1b[2K%s\n\x1b[2K%s", m_first.c_str(),
                 m_second.c_str(), Render("Hiện tại:", m_current).c_str(),
                 Render("Toàn bộ: ", m_overall).c_str());
    std::fflush(m_out);
    m_drawn = true;
}
