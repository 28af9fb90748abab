/*
 * Prints the run's log lines under one mutex, so the worker and the window's thread may both call:
 * a status prints only when it differs from the last one, and each figures update prints
 * downloaded / total and the percentage, then the speed and time left when known.
 */
#include "quillon/core/text_lines.h"

#include "quillon/core/texts.h"

namespace {

std::string Known(const std::string& text) { return text.empty() ? quillon_texts::kUnknown : text; }

}  // namespace

void QuillonTextLines::Status(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (text != m_status) {
        Print(text);
    }
    m_status = text;
}

void QuillonTextLines::Total(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_total = text;
}

void QuillonTextLines::Figures(const QuillonFigures& figures) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An unset speed or time left keeps its last text, so each line repeats the last known value.
    m_speed = figures.speed.value_or(m_speed);
    m_remaining = figures.remaining.value_or(m_remaining);
    std::string line = "  " + Known(figures.downloaded) + " / " + Known(m_total) + "  " +
                       quillon_texts::Percent(figures.percent);
    for (const std::string* text : {&m_speed, &m_remaining}) {
        if (!text->empty()) {
            line += "  " + *text;
        }
    }
    Print(line);
}

void QuillonTextLines::Print(const std::string& line) {
    if (m_out != nullptr) {
        std::fputs((line + "\n").c_str(), m_out);
        std::fflush(m_out);
    }
}
