// Helpers of the GUI tests: a skin window with its status pieces, pixel reading from grab().
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QTest>
#include <QTimer>
#include <functional>

#include "kestrel/ui/background_wnd.h"
#include "kestrel/ui/status_area.h"

namespace testing_support {

// Runs the event loop until `done` holds; false after ten seconds. Events are handled as they
// come (a worker's blocking call waits for no poll interval); a timer looks at `done` between.
inline bool ProcessUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(10000);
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

// What a widget shows now, premultiplied, one pixel per widget pixel.
inline QImage Shown(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The skin window from the embedded picture, its status pieces as its own children, shown.
class SkinTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(window.CreateBackground());
        window.setFont(LauncherDialogFont());
        area = CreateStatusArea(&window, &window);
        window.AttachDialog(&window);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    CBackgroundWnd window;
    StatusArea area{};
};

}  // namespace testing_support
