// Showing a build's progress on the console.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "publisher/publish.h"

// One line of progress: "12/24 files, 96.0 MB of 192 MB, 19.2 MB/s, 5 s left" while the build
// runs (rate and time left once there is a rate to tell), "24/24 files, 192 MB in 10 s" once it
// is done, with ", stopping" while a stop is under way.
std::string FormatProgress(const BuildProgress& progress);

// A duration as people read it: "45 s", "3 min 05 s", "2 h 07 min".
std::string FormatDuration(double seconds);

// Writes a build's progress: on a terminal one line rewritten in place as it changes; elsewhere
// (a file, a pipe, a CI log) a plain line every few seconds of the build.
class ProgressPrinter {
public:
    using Write = std::function<void(std::string_view text)>;
    ProgressPrinter(Write write, bool terminal);

    void Show(const BuildProgress& progress);
    // Ends the progress with its last state on a line of its own, if any was shown; what is
    // written after it starts on a fresh line.
    void Finish();

    // Seconds of the build between two plain lines.
    static constexpr double kPlainInterval = 5;

private:
    Write m_write;
    bool m_terminal;
    bool m_shown = false;
    bool m_lastWritten = false;  // the last progress given has been written
    double m_nextPlain = kPlainInterval;
    size_t m_width = 0;  // of the line on the terminal
    BuildProgress m_last;
};
