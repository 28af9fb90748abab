// The skinned controls on their own: an image button draws the frame of its state, keeps one
// tooltip, a label tells the skin after storing its text, a bar draws its two colours.
#include "kestrel/win32/controls.h"

#include <gtest/gtest.h>

#include <array>

#include "kestrel/skin_ids.h"
#include "tests/windows/window_support.h"
#include "ui/win32/tooltip.h"

namespace {

using namespace testing_support;

// A parent that hands its controls' drawing back to them, as the launcher's window does.
class Parent : public win32ui::Window {
public:
    // Registers the class with the system button-face brush as its background, then creates a
    // visible popup of 400 by 200 pixels with no owner.
    Parent() {
        RegisterWindowClass(L"KestrelTestParent", 0, GetSysColorBrush(COLOR_BTNFACE));
        Create(L"KestrelTestParent", L"", WS_POPUP | WS_VISIBLE, 0, 40, 40, 400, 200, nullptr);
    }
    ~Parent() override { Destroy(); }

    // Control ids of each BN_CLICKED notification in arrival order; tests compare it with an exact
    // list, so a duplicate notification fails them.
    std::vector<int> clicked;

protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        LRESULT result = 0;
        // Reflection is tried first, so a message the control answers itself never reaches the
        // click list or the default handler.
        if (win32ui::ReflectToControl(message, wParam, lParam, result)) {
            return result;
        }
        if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
            clicked.push_back(LOWORD(wParam));
            return 0;
        }
        return Default(message, wParam, lParam);
    }
};

TEST(ImageButtonTest, DrawsTheFrameOfItsState) {
    Parent parent;
    CImageButton button;
    ASSERT_TRUE(button.Create(parent.hwnd(), 1000, 10, 10));
    button.SetImage(skin::kPlayImage);
    const win32ui::Picture strip = win32ui::Picture::FromResource(skin::kPlayImage);
    ASSERT_TRUE(strip);
    RECT size{};
    GetClientRect(button.hwnd(), &size);
    // The strip holds four frames side by side, so the button takes a quarter of the strip's width
    // and its full height.
    EXPECT_EQ(size.right, strip.Width() / 4);
    EXPECT_EQ(size.bottom, strip.Height());

    // Hover then press shows "pressed"; the mouse leaving a held button shows "normal" again;
    // a disabled button is "disabled" whatever the mouse does.
    const std::array<POINT, 3> samples{POINT{4, 3}, POINT{35, 10}, POINT{60, 17}};
    // Forces a synchronous repaint, then checks the reported frame and three sample pixels against
    // the same point of that frame in the strip; for frame 2 the sample at (35,10) is read from
    // strip column 2 × width / 4 + 35.
    const auto expectFrame = [&](int frame) {
        InvalidateRect(button.hwnd(), nullptr, TRUE);
        UpdateWindow(button.hwnd());
        EXPECT_EQ(button.Frame(), frame);
        for (const POINT at : samples) {
            EXPECT_EQ(WindowPixel(button.hwnd(), at.x, at.y),
                      Rgb(strip.Pixel(frame * strip.Width() / 4 + at.x, at.y)))
                << "frame " << frame << " at " << at.x << "," << at.y;
        }
    };
    expectFrame(0);
    SendMessageW(button.hwnd(), WM_MOUSEHOVER, 0, MAKELPARAM(5, 5));
    expectFrame(1);
    SendMessageW(button.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    expectFrame(2);
    SendMessageW(button.hwnd(), WM_MOUSELEAVE, 0, 0);  // held, but moved off
    expectFrame(0);
    // The release lands outside the button, at (500,500), and any mouse capture is dropped before
    // the button is disabled.
    SendMessageW(button.hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(500, 500));
    ReleaseCapture();
    EnableWindow(button.hwnd(), FALSE);
    expectFrame(3);
    SendMessageW(button.hwnd(), WM_MOUSEHOVER, 0, MAKELPARAM(5, 5));
    expectFrame(3);
}

TEST(ImageButtonTest, PictureThatDoesNotDecodeLeavesTheButtonItsSizeAndNothingToDraw) {
    Parent parent;
    CImageButton button;
    ASSERT_TRUE(button.Create(parent.hwnd(), 1001, 10, 10));
    button.SetImage(skin::kOptionsImage);
    ASSERT_TRUE(button.HasImage());
    // A resource id the test expects not to decode: the image is dropped, and the client size
    // checked below must survive the failed load rather than collapse to zero.
    button.SetImage(31999);
    EXPECT_FALSE(button.HasImage());
    RECT size{};
    GetClientRect(button.hwnd(), &size);
    EXPECT_EQ(size.right, 70);
    EXPECT_EQ(size.bottom, 21);
}

TEST(ImageButtonTest, TooltipKeepsOneToolWithTheLatestTextAndTheClickReachesTheParent) {
    Parent parent;
    CImageButton button;
    ASSERT_TRUE(button.Create(parent.hwnd(), 1026, 10, 10));
    button.SetImage(skin::kStopImage);
    button.SetToolTipText(L"Dừng lại");
    button.SetToolTipText(L"Thoát ra");
    // Setting the text twice must update one tool rather than add a second, so the count stays 1.
    EXPECT_EQ(SendMessageW(button.ToolTip(), TTM_GETTOOLCOUNT, 0, 0), 1);
    EXPECT_EQ(win32ui::ToolTipText(button.ToolTip(), button.hwnd()), L"Thoát ra");
    // BM_CLICK goes through the button's own click handling, and the parent sees exactly one
    // BN_CLICKED carrying id 1026.
    SendMessageW(button.hwnd(), BM_CLICK, 0, 0);
    EXPECT_EQ(parent.clicked, std::vector<int>{1026});
}

TEST(LabelTest, TellsItsWindowAfterStoringTheTextAndOnlyWhenItHasOne) {
    Parent parent;
    CLabel told;
    CLabel silent;
    ASSERT_TRUE(told.Create(parent.hwnd(), 1006, L"", RECT{0, 0, 100, 13}));
    ASSERT_TRUE(silent.Create(parent.hwnd(), 1044, L"", RECT{0, 20, 100, 33}));
    told.SetNotify(parent.hwnd());
    MSG msg;
    // Drains redraw requests already queued, so the peeks below only see those caused by the two
    // text changes.
    while (PeekMessageW(&msg, parent.hwnd(), WM_SKIN_REDRAW, WM_SKIN_REDRAW, PM_REMOVE)) {
    }
    SetWindowTextW(silent.hwnd(), L"Đặt Lumeo làm trang chủ");
    // PeekMessage returns only posted messages, so the request must be posted to the notify
    // window, not sent.
    EXPECT_FALSE(PeekMessageW(&msg, parent.hwnd(), WM_SKIN_REDRAW, WM_SKIN_REDRAW, PM_NOREMOVE));
    SetWindowTextW(told.hwnd(), L"Kết nối tới máy chủ thất bại.");
    ASSERT_TRUE(PeekMessageW(&msg, parent.hwnd(), WM_SKIN_REDRAW, WM_SKIN_REDRAW, PM_REMOVE));
    // The request carries 0 in wParam and the label's id in lParam.
    EXPECT_EQ(msg.wParam, 0u);
    EXPECT_EQ(msg.lParam, 1006);
    EXPECT_EQ(win32ui::WindowText(told.hwnd()), L"Kết nối tới máy chủ thất bại.");
    EXPECT_EQ(win32ui::WindowText(silent.hwnd()), L"Đặt Lumeo làm trang chủ");
}

TEST(ProgressCtrlTest, TakesTheSystemBarsMessagesAndAnswersAsItDoes) {
    Parent parent;
    CProgressCtrl bar;
    ASSERT_TRUE(
        bar.Create(parent.hwnd(), 1004, RECT{10, 10, 110, 23}, RGB(128, 0, 0), RGB(253, 233, 205)));
    // Each setter answers with the previous value: the default range 0 to 100 packed as low and
    // high words, the default step 10, then position 0.
    EXPECT_EQ(SendMessageW(bar.hwnd(), PBM_SETRANGE, 0, MAKELPARAM(0, 20)), MAKELRESULT(0, 100));
    EXPECT_EQ(SendMessageW(bar.hwnd(), PBM_SETSTEP, 3, 0), 10);
    EXPECT_EQ(SendMessageW(bar.hwnd(), PBM_SETPOS, 18, 0), 0);
    EXPECT_EQ(SendMessageW(bar.hwnd(), PBM_STEPIT, 0, 0), 18);
    // Stepping from 18 by 3 gives 21, past the maximum 20, so the position wraps to 21 − 20 = 1,
    // while PBM_STEPIT itself returned the old 18.
    EXPECT_EQ(SendMessageW(bar.hwnd(), PBM_GETPOS, 0, 0), 1);  // past the end: from the start
    EXPECT_EQ(SendMessageW(bar.hwnd(), PBM_SETBARCOLOR, 0, RGB(0, 0, 255)),
              static_cast<LRESULT>(RGB(128, 0, 0)));
    SendMessageW(bar.hwnd(), PBM_SETPOS, 5, 0);
    UpdateWindow(bar.hwnd());
    // Position 5 of 20 fills a quarter of the 100-pixel-wide bar, 25 columns, so column 1 shows
    // the new bar colour and column 60 the background colour.
    EXPECT_EQ(WindowPixel(bar.hwnd(), 1, 5), Rgb(0, 0, 255));
    EXPECT_EQ(WindowPixel(bar.hwnd(), 60, 5), Rgb(253, 233, 205));
}

}  // namespace
