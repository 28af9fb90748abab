/*
 * Turns a build's progress into one line of text and writes it through a function the caller
 * gives. On a terminal every Show rewrites that line in place. Elsewhere Show writes a line only
 * once the build's seconds reach the next multiple of kPlainInterval. ProgressPrinter keeps the
 * last progress given, so that Finish can write a final state that Show skipped.
 */
#include "publisher/progress.h"

#include <cmath>
#include <cstdio>

#include "common/format.h"

std::string FormatDuration(double seconds) {
    // Zero, negative or NaN seconds give 0; others round to the nearest second, so 59.6 reads "1
    // min 00 s".
    const uint64_t whole = seconds > 0 ? static_cast<uint64_t>(std::llround(seconds)) : 0;
    char text[48];
    if (whole < 60) {
        std::snprintf(text, sizeof text, "%u s", static_cast<unsigned>(whole));
    } else if (whole < 3600) {
        std::snprintf(text, sizeof text, "%u min %02u s", static_cast<unsigned>(whole / 60),
                      static_cast<unsigned>(whole % 60));
    } else {
        // Leftover seconds are dropped here: 7620 s reads "2 h 07 min".
        std::snprintf(text, sizeof text, "%llu h %02u min",
                      static_cast<unsigned long long>(whole / 3600),
                      static_cast<unsigned>(whole / 60 % 60));
    }
    return text;
}

std::string FormatProgress(const BuildProgress& p) {
    std::string line = std::to_string(p.filesDone) + "/" + std::to_string(p.files) + " files, ";
    if (p.filesDone == p.files) {
        line += FormatByteSize(p.bytes) + " in " + FormatDuration(p.seconds);
    } else {
        line += FormatByteSize(p.bytesDone) + " of " + FormatByteSize(p.bytes);
        // A rate needs some work done over some time to mean anything.
        if (p.bytesDone > 0 && p.seconds >= 1) {
            const double rate = static_cast<double>(p.bytesDone) / p.seconds;
            line += ", " + FormatByteSize(static_cast<uint64_t>(rate)) + "/s, " +
                    FormatDuration(static_cast<double>(p.bytes - p.bytesDone) / rate) + " left";
        }
    }
    if (p.stopping) {
        line += ", stopping";
    }
    return line;
}

ProgressPrinter::ProgressPrinter(Write write, bool terminal)
    : m_write(std::move(write)), m_terminal(terminal) {}

void ProgressPrinter::Show(const BuildProgress& progress) {
    m_last = progress;
    m_shown = true;
    m_lastWritten = false;
    if (m_terminal) {
        // The carriage return takes the line back to its start; spaces clear what a longer line
        // before left, without control sequences that not every console knows.
        const std::string line = FormatProgress(progress);
        const size_t width = line.size();
        // A 35-character line written after a 40-character one gets 5 trailing spaces.
        m_write("\r" + line + std::string(m_width > width ? m_width - width : 0, ' '));
        m_width = width;
        m_lastWritten = true;
    } else if (progress.seconds >= m_nextPlain) {
        m_write(FormatProgress(progress) + "\n");
        // The next line is due at the next multiple after now: a Show at 12.3 s sets 15, so a late
        // call never writes several lines to catch up.
        m_nextPlain = (std::floor(progress.seconds / kPlainInterval) + 1) * kPlainInterval;
        m_lastWritten = true;
    }
}

void ProgressPrinter::Finish() {
    if (!m_shown) {
        return;
    }
    if (m_terminal) {
        m_write("\n");
    } else if (!m_lastWritten) {
        m_write(FormatProgress(m_last) + "\n");
    }
    m_shown = false;
}
