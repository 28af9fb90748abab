/*
 * Checks that the Qt session view, driven from a worker thread, shows the same two status lines
 * and bar states as the terminal console view after each request of a recorded session. Replay
 * turns each recorded line into a call on the ISessionView interface. The console's output is
 * captured in memory and decoded back into a Display, and the Qt widgets are read into the same
 * form so the two can be compared. A second test checks that calls made on the window's own thread
 * change the widgets before they return.
 */
#include "kestrel/ui/qt_session_view.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "kestrel/cli/console_view.h"
#include "tests/kestrel_ui/ui_fixture.h"

namespace {

using testing_support::ProcessUntil;
using testing_support::Shown;
using testing_support::SkinTest;

// The view requests of a small update, recorded from a real session that brought an
// installation from version 1 to 3 (four files checked, five fetched, four of them patched),
// one request a line as the recording view writes them.
std::vector<std::string> RecordedSession() {
    // If the data file cannot be opened, the loop reads nothing and the list comes back empty,
    // which the test's size check then reports.
    std::ifstream in(KESTREL_SOURCE_DIR "/tests/kestrel_ui/data/small_update.txt");
    std::vector<std::string> events;
    for (std::string line; std::getline(in, line);) {
        events.push_back(line);
    }
    return events;
}

bool Replay(ISessionView& view, const std::string& event) {
    // rfind at position 0 only tests for a prefix. For "line2 Done", event[4] is '2' and substr(6)
    // gives "Done".
    if (event.rfind("line1 ", 0) == 0 || event.rfind("line2 ", 0) == 0) {
        view.SetLine(event[4] == '1' ? StatusLine::First : StatusLine::Second, event.substr(6));
        return true;
    }
    if (event == "check 0" || event == "check 1") {
        view.SetHomePageChecked(event == "check 1");
        return true;
    }
    std::istringstream words(event);
    std::string name, request;
    unsigned value = 0;
    words >> name >> request;
    // Short-circuit means no value is read for stepit. Any other request without a readable
    // unsigned number is rejected, as is an unknown bar or request below, and a false return makes
    // the test list the line as unknown.
    if (request != "stepit" && !(words >> value)) {
        return false;
    }
    if (name != "current" && name != "overall") {
        return false;
    }
    const ProgressBar bar = name == "current" ? ProgressBar::Current : ProgressBar::Overall;
    if (request == "range") {
        view.SetRange(bar, value);
    } else if (request == "pos") {
        view.SetPosition(bar, value);
    } else if (request == "step") {
        view.SetStep(bar, value);
    } else if (request == "stepit") {
        view.StepIt(bar);
    } else {
        return false;
    }
    return true;
}

// What a display shows: both lines, and each bar as its filled part of 30 and its percent.
struct Display {
    std::string first, second;
    std::string current, overall;
    // The defaulted equality compares all four strings, so a difference in any line or bar counts
    // as a mismatch.
    bool operator==(const Display&) const = default;
};

std::string BarText(const ProgressModel& bar) {
    // A model filling 3 of 30 at 10% gives "### 10%", the same shape ConsoleDisplay builds from
    // the console's text.
    return std::string(bar.Filled(30), '#') + " " + std::to_string(bar.Percent()) + "%";
}

// The console view's last drawn block of four lines: each redraw goes back to the block's first
// line and clears every line before writing it.
Display ConsoleDisplay(const std::string& output) {
    // "\x1b[3F" moves the cursor up three lines to the start of the block. Only text after the
    // last one is what the screen now shows, and the 4 skips the sequence's four characters. With
    // no such sequence, the whole output is the first draw.
    const size_t back = output.rfind("\x1b[3F");
    const std::string block = back == std::string::npos ? output : output.substr(back + 4);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = block.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(block.substr(start, end - start));
    }
    // The piece after the last newline is the fourth line, so one block of four lines splits into
    // exactly four pieces.
    lines.push_back(block.substr(start));
    Display d;
    // Any other count gives an empty Display, which differs from the widgets and so shows up as a
    // mismatch.
    if (lines.size() != 4) {
        return d;
    }
    const auto clean = [](const std::string& s) {
        // Strips a leading "\x1b[2K", the four-character erase-line sequence written before each
        // line.
        return s.rfind("\x1b[2K", 0) == 0 ? s.substr(4) : s;
    };
    // "Hiện tại: [###       ] 10%" becomes "### 10%".
    const auto bar = [](const std::string& s) {
        const size_t open = s.find('[');
        const size_t close = s.find("] ", open);
        if (open == std::string::npos || close == std::string::npos) {
            return s;
        }
        // Only '#' between the brackets is counted, so the label and the percent cannot change the
        // filled count.
        const auto filled = std::count(s.begin() + open, s.begin() + close, '#');
        return std::string(filled, '#') + " " + s.substr(close + 2);
    };
    d.first = clean(lines[0]);
    d.second = clean(lines[1]);
    d.current = bar(clean(lines[2]));
    d.overall = bar(clean(lines[3]));
    return d;
}

class QtSessionViewTest : public SkinTest {
protected:
    Display QtDisplay() const {
        return {area.line1->text().toStdString(), area.line2->text().toStdString(),
                BarText(area.current->Model()), BarText(area.overall->Model())};
    }
};

TEST_F(QtSessionViewTest, RecordedSessionFromAWorkerShowsWhatTheConsoleShows) {
    const std::vector<std::string> events = RecordedSession();
    ASSERT_GT(events.size(), 20u);
    QtSessionView view(area);
    int finishedWith = 0;
    Display atFinish;
    // Records the code and the widgets at the moment the signal is delivered, so the test can
    // later check that nothing changed them after the result.
    QObject::connect(&view, &QtSessionView::SessionFinished, [&](int code) {
        finishedWith = code;
        atFinish = QtDisplay();
    });
    QSignalSpy finished(&view, &QtSessionView::SessionFinished);

    char* buffer = nullptr;
    size_t size = 0;
    // open_memstream gathers the console's output in memory. buffer and size are updated at each
    // fflush, and the buffer is freed only after fclose.
    std::FILE* out = open_memstream(&buffer, &size);
    ASSERT_NE(out, nullptr);
    ConsoleView console(out, true);
    std::vector<std::string> mismatches;
    std::vector<std::string> unknown;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (const std::string& event : events) {
            // A line the parser rejects is not sent to the console either, so both views always
            // receive identical calls.
            if (!Replay(view, event) || !Replay(console, event)) {
                unknown.push_back(event);
                continue;
            }
            std::fflush(out);
            // The whole output so far is decoded; ConsoleDisplay keeps only the last drawn block.
            const Display expected = ConsoleDisplay(std::string(buffer, size));
            // The request is applied once the call returns: the window's thread is done with
            // it, so the worker may read the widgets now.
            const Display shown = QtDisplay();
            if (!(shown == expected)) {
                mismatches.push_back(event + ": shows [" + shown.first + "|" + shown.second + "|" +
                                     shown.current + "|" + shown.overall + "], console [" +
                                     expected.first + "|" + expected.second + "|" +
                                     expected.current + "|" + expected.overall + "]");
            }
        }
        // Posted after the last request, so the result is queued behind every request sent before
        // it.
        view.PostSessionFinished(18);
        done = true;
    });
    // Runs the window thread's event processing until the worker has finished and the signal has
    // been delivered.
    EXPECT_TRUE(ProcessUntil([&] { return done && finished.count() > 0; }));
    worker.join();
    std::fclose(out);
    std::free(buffer);
    // The text after << is only built when the expectation fails, so front() is never reached on
    // an empty vector.
    EXPECT_TRUE(unknown.empty()) << unknown.front();
    EXPECT_TRUE(mismatches.empty())
        << mismatches.size() << " differences, first: " << mismatches.front();

    // The result arrives once, after every request before it.
    QApplication::processEvents();
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(finishedWith, 18);
    // An equal display at the signal and now means no request changed the widgets after the result
    // arrived.
    EXPECT_EQ(atFinish, QtDisplay());
    EXPECT_EQ(area.line1->text(), QStringLiteral("Tự động nâng cấp phiên bản v3 thành công."));

    // The bars' pixels agree with their numbers.
    for (CProgressCtrl* bar : {area.current, area.overall}) {
        const QImage shown = Shown(*bar);
        int filled = 0;
        // Counts pixels of the bar colour along row 6 from the left edge, stopping at the first
        // pixel of another colour.
        while (filled < shown.width() && QColor::fromRgba(shown.pixel(filled, 6)) == kBarColour) {
            ++filled;
        }
        // The painted fill must match the model's Filled for a width of 317.
        EXPECT_EQ(filled, static_cast<int>(bar->Model().Filled(317)));
    }
}

TEST_F(QtSessionViewTest, CallsOnTheWindowThreadApplyAtOnce) {
    QtSessionView view(area);
    view.SetLine(StatusLine::Second, "Vui lòng chờ tính dung lượng tải...");
    view.SetRange(ProgressBar::Overall, 20);
    view.SetStep(ProgressBar::Overall, 1);
    view.StepIt(ProgressBar::Overall);
    view.SetHomePageChecked(true);
    // Range 20, step 1 and one StepIt put the overall position at 1, while the current bar stays
    // at 0. All of this is read with no event processing in between.
    EXPECT_EQ(area.line2->text(), QStringLiteral("Vui lòng chờ tính dung lượng tải..."));
    EXPECT_EQ(area.overall->Model().Position(), 1u);
    EXPECT_EQ(area.current->Model().Position(), 0u);
    EXPECT_TRUE(area.homePage->IsChecked());
}

}  // namespace
