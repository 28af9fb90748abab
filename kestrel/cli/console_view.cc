/*
 * ConsoleView keeps two status lines and two progress models, all guarded by one mutex. Each
 * setter changes that state and then either redraws a four-line block in place with ANSI cursor
 * sequences (live mode) or, for status lines only, prints one plain line per change. Render and
 * Redraw run with the lock already held by their caller, and Finish closes the block so later
 * output starts cleanly.
 */
#include "kestrel/cli/console_view.h"
#include "kestrel/texts.h"

std::string EscapeControlCharacters(const std::string& text) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    const auto escape = [&](unsigned char c) {
        out += "\\x";
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 0x0F]);
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            escape(c);
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // The pair C2 followed by 0x80 to 0x9F encodes U+0080 to U+009F. It becomes a single
            // escape of the second byte, so C2 9B becomes "\x9B", and `i` skips past that byte.
            escape(static_cast<unsigned char>(text[++i]));  // a C1 control in UTF-8
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

void ConsoleView::SetLine(StatusLine line, const std::string& raw) {
    std::lock_guard lock(m_mutex);
    std::string& slot = line == StatusLine::First ? m_first : m_second;
    const std::string text = EscapeControlCharacters(raw);
    // Compared after escaping, repeated identical reports neither redraw nor print duplicate plain
    // lines.
    if (slot == text) {
        return;
    }
    slot = text;
    if (m_live) {
        Redraw();
    } else {
        // In plain mode ">" marks the first status line and a blank marks the second.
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
    // There is no redraw because a new step shows nothing until StepIt uses it.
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
    // Plain output already ends each line with a newline, so only a drawn block needs one.
    // Clearing `m_drawn` makes the next Redraw start a fresh block instead of moving up over
    // earlier output.
    if (m_live && m_drawn) {
        std::fputc('\n', m_out);
        std::fflush(m_out);
    }
    m_drawn = false;
}

std::string ConsoleView::Render(const std::string& caption, const ProgressModel& bar) {
    constexpr unsigned kWidth = 30;
    const unsigned filled = bar.Filled(kWidth);
    const unsigned percent = bar.Percent();
    // Each bar is 30 columns between brackets. For example, 12 filled columns give 12 '#' followed
    // by 18 spaces.
    return caption + " [" + std::string(filled, '#') + std::string(kWidth - filled, ' ') + "] " +
           std::to_string(percent) + "%";
}

void ConsoleView::Redraw() {
    if (m_drawn) {
        // The block's last line is written without a newline, so the cursor still sits on line
        // four, and three lines up reaches the first.
        std::fputs("\x1b[3F", m_out);  // back to the first of the four lines
    }
    // Each line is cleared (ESC[2K) before it is written, so a shorter text leaves none of the
    // previous one behind.
    std::fprintf(m_out, "\x1b[2K%s\n\x1b[2K%s\n\x1b[2K%s\n\x1b[2K%s", m_first.c_str(),
                 m_second.c_str(), Render(kestrel_texts::kCurrentCaption, m_current).c_str(),
                 Render(kestrel_texts::kOverallCaption + std::string(" "), m_overall).c_str());
    std::fflush(m_out);
    m_drawn = true;
}
