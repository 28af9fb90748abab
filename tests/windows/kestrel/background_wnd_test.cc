// The skin window on the display: the picture's transparent corners show the desktop, its opaque
// pixels show as drawn, a label's text appears on the picture and goes again without a trace,
// and the window over it follows its moves.
#include "kestrel/win32/background_wnd.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "kestrel/skin_ids.h"
#include "kestrel/win32/controls.h"
#include "tests/windows/window_support.h"
#include "ui/win32/dialog_units.h"

namespace {

using namespace testing_support;

// A window laid over the skin that holds labels, as the launcher's window does.
class Holder : public win32ui::Window {
public:
    explicit Holder(const CBackgroundWnd& skin) : m_font(win32ui::CreateDialogFont(8)) {
        RegisterWindowClass(L"KestrelTestHolder", 0, nullptr);
        RECT place{};
        GetWindowRect(skin.hwnd(), &place);
        Create(L"KestrelTestHolder", L"", WS_POPUP, 0, place.left, place.top, skin.m_nWidth,
               skin.m_nHeight, skin.hwnd());
    }
    ~Holder() override {
        Destroy();
        DeleteObject(m_font);
    }

protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        return message == WM_GETFONT ? reinterpret_cast<LRESULT>(m_font)
                                     : Default(message, wParam, lParam);
    }

private:
    HFONT m_font;
};

class SkinTest : public testing::Test {
protected:
    void SetUp() override {
        skin = std::make_unique<CBackgroundWnd>();
        ASSERT_TRUE(skin->CreateBackground());
        PumpFor(std::chrono::milliseconds(300));
        GetWindowRect(skin->hwnd(), &place);
    }
    // The screen pixel at a point of the picture.
    uint32_t Shown(int x, int y) const { return ScreenPixel(place.left + x, place.top + y); }
    // Whether an opaque pixel of the picture shows as drawn at the window's constant alpha
    // (250): with no compositor on the display, the system scales the colours by it.
    bool ShowsAsDrawn(uint32_t shown, int x, int y) const {
        const uint32_t drawn = skin->Picture().Pixel(x, y);
        for (int shift = 0; shift < 24; shift += 8) {
            const int want = static_cast<int>(((drawn >> shift) & 0xFF) * 250 / 255);
            const int got = static_cast<int>((shown >> shift) & 0xFF);
            if (got < want - 2 || got > want + 2) {
                return false;
            }
        }
        return true;
    }

    std::unique_ptr<CBackgroundWnd> skin;
    RECT place{};
};

TEST_F(SkinTest, TransparentCornersShowTheDesktopAndOpaquePixelsShowAsDrawn) {
    ASSERT_EQ(skin->m_nWidth, 850);
    ASSERT_EQ(skin->m_nHeight, 650);
    // The window is centred; the screen's corner is the desktop.
    const uint32_t desktop = ScreenPixel(0, 0);
    const int right = skin->m_nWidth - 1;
    const int bottom = skin->m_nHeight - 1;
    for (const POINT corner :
         {POINT{0, 0}, POINT{right, 0}, POINT{0, bottom}, POINT{right, bottom}, POINT{3, 3}}) {
        SCOPED_TRACE(testing::Message() << corner.x << "," << corner.y);
        ASSERT_EQ(skin->Picture().Pixel(corner.x, corner.y) >> 24, 0u);
        EXPECT_EQ(Shown(corner.x, corner.y), desktop);
    }
    // Opaque pixels of the panel, the title plate and the news frame.
    for (const POINT at : {POINT{425, 40}, POINT{60, 620}, POINT{600, 420}, POINT{200, 300}}) {
        SCOPED_TRACE(testing::Message() << at.x << "," << at.y);
        ASSERT_EQ(skin->Picture().Pixel(at.x, at.y) >> 24, 255u);
        EXPECT_TRUE(ShowsAsDrawn(Shown(at.x, at.y), at.x, at.y))
            << std::hex << Shown(at.x, at.y) << " for " << skin->Picture().Pixel(at.x, at.y);
    }
}

TEST_F(SkinTest, LabelTextAppearsOnThePictureAndGoesWithoutATrace) {
    Holder holder(*skin);
    CLabel line;
    const skin::Place at = skin::ControlPlace(skin::kStatusLine1);
    ASSERT_TRUE(line.Create(holder.hwnd(), skin::kStatusLine1, L"",
                            RECT{at.x, at.y, at.x + at.width, at.y + at.height}));
    line.SetNotify(skin->hwnd());
    skin->AttachDialog(holder.hwnd());
    PumpFor(std::chrono::milliseconds(200));

    const RECT area{place.left + at.x, place.top + at.y, place.left + at.x + at.width,
                    place.top + at.y + at.height};
    const auto differing = [&] {
        const Pixels shown = ScreenPixels(area);
        int count = 0;
        for (int y = at.y; y < at.y + at.height; ++y) {
            for (int x = at.x; x < at.x + at.width; ++x) {
                count += ShowsAsDrawn(shown.At(place.left + x, place.top + y), x, y) ? 0 : 1;
            }
        }
        return count;
    };
    ASSERT_EQ(differing(), 0);

    SetWindowTextW(line.hwnd(), L"Đang kiểm tra tập tin [data\\tarn.pak]...");
    PumpFor(std::chrono::milliseconds(300));
    EXPECT_GT(differing(), 100);
    // White text: the brightest pixels are nearly white.
    const Pixels shown = ScreenPixels(area);
    uint32_t brightest = 0;
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            const uint32_t p = shown.At(x, y);
            brightest = std::max(brightest, std::min({p >> 16, (p >> 8) & 0xFF, p & 0xFF}));
        }
    }
    EXPECT_GT(brightest, 200u);

    SetWindowTextW(line.hwnd(), L"");
    PumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(differing(), 0);
}

TEST_F(SkinTest, OnlyTheFiveLabelsArePaintedAndOnlyOnceAWindowIsAttached) {
    Holder holder(*skin);
    CLabel plain;
    const skin::Place at = skin::ControlPlace(skin::kStatusLine2);
    ASSERT_TRUE(plain.Create(holder.hwnd(), skin::kStatusLine2, L"Vui lòng chờ",
                             RECT{at.x, at.y, at.x + at.width, at.y + at.height}));
    const auto surfaceIsPicture = [&] {
        for (int y = at.y; y < at.y + at.height; ++y) {
            for (int x = at.x; x < at.x + at.width; ++x) {
                if (skin->Surface().Pixel(x, y) != skin->Picture().Pixel(x, y)) {
                    return false;
                }
            }
        }
        return true;
    };
    skin->DrawControlText(skin::kStatusLine2);  // no window attached yet
    EXPECT_TRUE(surfaceIsPicture());
    skin->AttachDialog(holder.hwnd());
    EXPECT_FALSE(surfaceIsPicture());
    SetWindowTextW(plain.hwnd(), L"");  // no notify window: the picture keeps the old text
    PumpFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(surfaceIsPicture());
    EXPECT_EQ(SendMessageW(skin->hwnd(), WM_SKIN_REDRAW, 0, skin::kPlayButton), 1);
    EXPECT_FALSE(surfaceIsPicture());
    EXPECT_EQ(SendMessageW(skin->hwnd(), WM_SKIN_REDRAW, 0, skin::kStatusLine2), 1);
    EXPECT_TRUE(surfaceIsPicture());
}

TEST_F(SkinTest, WindowOverTheSkinFollowsItsMoves) {
    Holder holder(*skin);
    skin->AttachDialog(holder.hwnd());
    SetWindowPos(skin->hwnd(), nullptr, place.left + 37, place.top + 21, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    PumpFor(std::chrono::milliseconds(100));
    RECT moved{};
    GetWindowRect(holder.hwnd(), &moved);
    EXPECT_EQ(moved.left, place.left + 37);
    EXPECT_EQ(moved.top, place.top + 21);
    EXPECT_EQ(moved.right - moved.left, skin->m_nWidth);
    EXPECT_TRUE(IsWindowVisible(holder.hwnd()));
}

TEST_F(SkinTest, PressOnThePictureHandsTheMoveToTheSystem) {
    // A press anywhere on the picture is turned into a press on a caption, which the system
    // follows with a move of the window by the mouse.
    MSG msg;
    while (PeekMessageW(&msg, skin->hwnd(), WM_NCLBUTTONDOWN, WM_NCLBUTTONDOWN, PM_REMOVE)) {
    }
    SendMessageW(skin->hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(300, 600));
    ASSERT_TRUE(PeekMessageW(&msg, skin->hwnd(), WM_NCLBUTTONDOWN, WM_NCLBUTTONDOWN, PM_REMOVE));
    EXPECT_EQ(msg.wParam, static_cast<WPARAM>(HTCAPTION));
    EXPECT_EQ(static_cast<short>(LOWORD(msg.lParam)), place.left + 300);
    EXPECT_EQ(static_cast<short>(HIWORD(msg.lParam)), place.top + 600);
}

}  // namespace
