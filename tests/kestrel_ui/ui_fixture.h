// Helpers of the GUI tests: a skin window with its status pieces, pixel reading from grab().
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <functional>

#include "kestrel/ui/background_wnd.h"
#include "kestrel/ui/status_area.h"
#include "tests/support/qt_wait.h"

namespace testing_support {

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
