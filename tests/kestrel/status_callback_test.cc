/*
 * Drives CStatusCallback directly over a SessionLink that shares a RecordingView and a stop flag,
 * and checks the exact events left on the view. OnCheckFile steps the current bar and shows the
 * file on the first line, returning false once the flag is set. OnProgress moves the current bar
 * and the second line only when the whole percentage changes, and once stopped it refuses without
 * touching the view.
 */
#include "kestrel/session/session.h"

#include <gtest/gtest.h>

#include "kestrel/updater/session_link.h"
#include "tests/support/recording_view.h"

namespace {

using testing_support::RecordingView;

TEST(StatusCallbackTest, CheckFileStepsShowsAndReportsTheStopFlag) {
    RecordingView view;
    std::atomic<int> stop{0};
    const SessionLink session(view, stop);
    CStatusCallback callback(session);
    EXPECT_TRUE(callback.OnCheckFile("data\\a.pak"));
    stop = 1;
    // A stopped session still shows the file, then refuses.
    EXPECT_FALSE(callback.OnCheckFile("data\\b.pak"));
    const std::vector<std::string> expected{
        "current stepit", "line1 Đang kiểm tra tập tin [data\\a.pak]...", "current stepit",
        "line1 Đang kiểm tra tập tin [data\\b.pak]..."};
    EXPECT_EQ(view.Events(), expected);
}

TEST(StatusCallbackTest, ProgressTouchesTheScreenOnlyWhenThePercentageChanges) {
    RecordingView view;
    std::atomic<int> stop{0};
    const SessionLink session(view, stop);
    CStatusCallback callback(session);
    EXPECT_TRUE(callback.OnProgress(0, 0));
    EXPECT_TRUE(callback.OnProgress(512, 1024));
    // 520 of 1024 is 50.78 %, truncated to 50, the same as before, so no events are added.
    EXPECT_TRUE(callback.OnProgress(520, 1024));  // still 50 %
    EXPECT_TRUE(callback.OnProgress(1024, 1024));
    // The next download's first report at 100 % changes nothing: the last percentage is kept
    // across the (0, 0) call.
    EXPECT_TRUE(callback.OnProgress(0, 0));
    EXPECT_TRUE(callback.OnProgress(2048, 2048));
    const std::vector<std::string> expected{
        "current pos 0",   "line2 Vui lòng chờ tính dung lượng tải...",
        "current pos 50",  "line2 Dung lượng tải hiện tại 512 bytes / 1.00 KB",
        "current pos 100", "line2 Dung lượng tải hiện tại 1.00 KB / 1.00 KB",
        "current pos 0",   "line2 Vui lòng chờ tính dung lượng tải...",
    };
    EXPECT_EQ(view.Events(), expected);
}

TEST(StatusCallbackTest, LargeTotalsStayWithinAHundredAndStopRefusesSilently) {
    RecordingView view;
    std::atomic<int> stop{0};
    const SessionLink session(view, stop);
    CStatusCallback callback(session);
    // 3000000000 of 4000000000 is 75 %, with both counts above the 32-bit range.
    EXPECT_TRUE(callback.OnProgress(3000000000ULL, 4000000000ULL));
    EXPECT_EQ(view.Events().front(), "current pos 75");
    view.Clear();
    stop = 1;
    EXPECT_FALSE(callback.OnProgress(4000000000ULL, 4000000000ULL));
    EXPECT_TRUE(view.Events().empty());
}

}  // namespace
