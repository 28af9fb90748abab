// The run as lines of text: a line for every change of the status, and one for every display
// update of the figures (size so far / total, percentage, speed, time left). The terminal shows
// them; the window writes them to its standard output as the run's log.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "quillon/core/view.h"

class QuillonTextLines {
public:
    // Lines go to `out`; nullptr keeps them to itself.
    explicit QuillonTextLines(std::FILE* out) : m_out(out) {}

    void Status(const std::string& text);
    void Total(const std::string& text);
    void Figures(const QuillonFigures& figures);

private:
    void Print(const std::string& line);

    std::FILE* const m_out;
    std::mutex m_mutex;
    std::string m_status, m_total, m_speed, m_remaining;
};
