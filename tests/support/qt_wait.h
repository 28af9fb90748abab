// Waiting in GUI tests: the event loop runs while a condition is awaited.
#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <functional>

namespace testing_support {

// Runs the event loop until `done` holds; false after `milliseconds`. Events are handled as they
// come (a worker's blocking call waits for no poll interval); a timer looks at `done` between.
inline bool ProcessUntil(const std::function<bool()>& done, int milliseconds = 10000) {
    QDeadlineTimer deadline(milliseconds);
    QTimer tick;
    tick.start(10);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace testing_support
