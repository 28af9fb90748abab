// The window layer: messages reach the object of their window, controls keep their own
// behaviour under a subclass, windows go with their objects, the pump serves other threads.
#include "ui/win32/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using win32ui::Window;

// A private message in the WM_APP range that Recorder answers itself, so a reply of twice wParam
// proves the object's own handler ran.
constexpr UINT kAsk = WM_APP + 7;
constexpr const wchar_t* kClass = L"KestrelTestWindow";

// Logs every message it is offered, in order, and answers only kAsk itself; the rest go to
// Default, so the window keeps its class's behaviour.
class Recorder : public Window {
public:
    std::vector<UINT> seen;
    bool destroyed = false;

protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        seen.push_back(message);
        if (message == kAsk) {
            return static_cast<LRESULT>(wParam * 2);
        }
        return Default(message, wParam, lParam);
    }
    void OnDestroyed() override { destroyed = true; }
};

class WindowTest : public testing::Test {
protected:
    void SetUp() override {
        // The second call must succeed as well, so registering an already registered class is
        // reported as success.
        ASSERT_TRUE(Window::RegisterWindowClass(kClass, 0, nullptr));
        ASSERT_TRUE(Window::RegisterWindowClass(kClass, 0, nullptr));  // twice is harmless
    }
};

// WM_NCCREATE being logged first shows the object is bound before creation messages arrive. 21
// doubled to 42, and b logging no kAsk, show that each handle reaches only its own object.
TEST_F(WindowTest, MessagesReachTheObjectOfTheirWindowFromCreationOn) {
    Recorder a;
    Recorder b;
    ASSERT_TRUE(a.Create(kClass, L"a", WS_POPUP, 0, 0, 0, 50, 50, nullptr));
    ASSERT_TRUE(b.Create(kClass, L"b", WS_POPUP, 0, 0, 0, 50, 50, nullptr));
    EXPECT_EQ(SendMessageW(a.hwnd(), kAsk, 21, 0), 42);
    EXPECT_EQ(Window::FromHandle(a.hwnd()), &a);
    EXPECT_EQ(Window::FromHandle(b.hwnd()), &b);
    ASSERT_FALSE(a.seen.empty());
    EXPECT_EQ(a.seen.front(), static_cast<UINT>(WM_NCCREATE));
    EXPECT_NE(std::find(a.seen.begin(), a.seen.end(), WM_CREATE), a.seen.end());
    EXPECT_EQ(std::count(b.seen.begin(), b.seen.end(), kAsk), 0);
    EXPECT_EQ(win32ui::WindowText(b.hwnd()), L"b");
}

// Destroying the object destroys its window. A window destroyed from outside runs OnDestroyed,
// clears hwnd() and the handle lookup, and leaves the object free to create again.
TEST_F(WindowTest, WindowGoesWithItsObjectAndAnEndedWindowLetsGoOfIt) {
    HWND left = nullptr;
    {
        Recorder r;
        ASSERT_TRUE(r.Create(kClass, L"", WS_POPUP, 0, 0, 0, 10, 10, nullptr));
        left = r.hwnd();
    }
    EXPECT_FALSE(IsWindow(left));

    Recorder r;
    ASSERT_TRUE(r.Create(kClass, L"", WS_POPUP, 0, 0, 0, 10, 10, nullptr));
    const HWND first = r.hwnd();
    DestroyWindow(first);  // from outside, as the system may
    EXPECT_TRUE(r.destroyed);
    EXPECT_EQ(r.hwnd(), nullptr);
    EXPECT_EQ(Window::FromHandle(first), nullptr);
    ASSERT_TRUE(r.Create(kClass, L"again", WS_POPUP, 0, 0, 0, 10, 10, nullptr));
    EXPECT_TRUE(IsWindow(r.hwnd()));
}

// The subclassed STATIC still stores its text itself, while the Recorder logs WM_SETTEXT on the
// way. ChildRect reports the control in the parent's client coordinates.
TEST_F(WindowTest, SubclassedControlKeepsItsOwnBehaviourAndIsHeardFirst) {
    Recorder parent;
    ASSERT_TRUE(parent.Create(kClass, L"", WS_POPUP, 0, 0, 0, 200, 100, nullptr));
    Recorder label;
    ASSERT_TRUE(label.CreateControl(L"STATIC", L"one", WS_VISIBLE, 0, RECT{10, 20, 110, 40},
                                    parent.hwnd(), 1006));
    EXPECT_EQ(GetDlgItem(parent.hwnd(), 1006), label.hwnd());
    SetWindowTextW(label.hwnd(), L"Đang kiểm tra");
    EXPECT_EQ(win32ui::WindowText(label.hwnd()), L"Đang kiểm tra");  // the static stored it
    EXPECT_NE(std::find(label.seen.begin(), label.seen.end(), WM_SETTEXT), label.seen.end());
    const RECT place = win32ui::ChildRect(label.hwnd(), parent.hwnd());
    EXPECT_EQ(place.left, 10);
    EXPECT_EQ(place.top, 20);
    EXPECT_EQ(place.right, 110);
    EXPECT_EQ(place.bottom, 40);

    Recorder other;
    EXPECT_FALSE(other.Attach(label.hwnd()));  // a window has one object
    EXPECT_FALSE(other.Attach(nullptr));
}

// The worker's SendMessageW blocks until this thread's pump dispatches it. The loop therefore
// pumps in 20 ms slices, at most 500 of them, until 5 comes back doubled to 10. PumpMessages
// returns false while no quit is seen.
TEST_F(WindowTest, PumpServesMessagesSentFromAnotherThreadAndTakesTheQuit) {
    Recorder r;
    ASSERT_TRUE(r.Create(kClass, L"", WS_POPUP, 0, 0, 0, 10, 10, nullptr));
    std::atomic<LRESULT> answer{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        answer = SendMessageW(r.hwnd(), kAsk, 5, 0);  // waits for this thread to serve it
        done = true;
    });
    for (int i = 0; i < 500 && !done; ++i) {
        EXPECT_FALSE(win32ui::PumpMessages(20));
    }
    worker.join();
    EXPECT_EQ(answer, 10);

    // With a quit posted, PumpMessages returns true and has taken WM_QUIT off the queue, as the
    // non-removing peek confirms.
    PostQuitMessage(3);
    EXPECT_TRUE(win32ui::PumpMessages(0));
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
}

}  // namespace
