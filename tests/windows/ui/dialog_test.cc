// Dialogs from templates built in code: the system places the controls in dialog units of the
// template's font, gives them their texts, hands control messages to the controls' objects, and
// ends a dialog with its result, modal or not.
#include "ui/win32/dialog.h"

#include <gtest/gtest.h>

#include "ui/win32/tooltip.h"

namespace {

using win32ui::Dialog;
using win32ui::DialogTemplate;

// A static whose colour request its own object answers.
class Painted : public win32ui::Window {
public:
    bool OnReflected(UINT message, WPARAM wParam, LPARAM, LRESULT& result) override {
        if (message != WM_CTLCOLORSTATIC) {
            return false;
        }
        SetTextColor(reinterpret_cast<HDC>(wParam), RGB(1, 2, 3));
        result = reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
        return true;
    }
};

class Sample : public Dialog {
public:
    int initialised = 0;
    Painted painted;

protected:
    DialogTemplate Template() const override {
        DialogTemplate dialog(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 212, 87);
        dialog.Add(1032, L"STATIC", L"Cổng game", SS_LEFT, 82, 46, 50, 8);
        dialog.Add(IDOK, L"BUTTON", L"Đóng lại", BS_DEFPUSHBUTTON, 155, 67, 50, 14);
        return dialog;
    }
    bool OnInitDialog() override {
        ++initialised;
        painted.Attach(Item(1032));
        // A modal run ends itself once it is up, with a result of its own.
        PostMessageW(hwnd(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        return true;
    }
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
        if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
            End(77);
            result = 0;
            return true;
        }
        return Dialog::OnMessage(message, wParam, lParam, result);
    }
};

TEST(DialogTest, TemplateControlsSitAtTheirDialogUnitsWithTheirTexts) {
    Sample sample;
    ASSERT_TRUE(sample.Create(nullptr));
    EXPECT_EQ(sample.initialised, 1);
    const HWND link = sample.Item(1032);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(win32ui::WindowText(link), L"Cổng game");
    EXPECT_EQ(win32ui::WindowText(sample.Item(IDOK)), L"Đóng lại");
    RECT want{82, 46, 132, 54};
    MapDialogRect(sample.hwnd(), &want);
    const RECT place = win32ui::ChildRect(link, sample.hwnd());
    EXPECT_TRUE(EqualRect(&place, &want));
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(sample.hwnd(), WM_GETFONT, 0, 0)), sizeof(font),
               &font);
    EXPECT_EQ(std::wstring(font.lfFaceName), win32ui::DialogFace());

    // The dialog asks the static for its colours; its object answers.
    const HDC dc = CreateCompatibleDC(nullptr);
    const auto brush = SendMessageW(sample.hwnd(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                    reinterpret_cast<LPARAM>(link));
    EXPECT_EQ(brush, reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH)));
    EXPECT_EQ(GetTextColor(dc), RGB(1, 2, 3));
    DeleteDC(dc);

    SendMessageW(sample.hwnd(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    EXPECT_EQ(sample.hwnd(), nullptr);
    EXPECT_FALSE(IsWindow(link));
}

TEST(DialogTest, ModalRunEndsWithItsResultAndGivesItsOwnerBack) {
    const HWND owner = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50,
                                       nullptr, nullptr, nullptr, nullptr);
    Sample sample;
    EXPECT_EQ(sample.DoModal(owner), 77);
    EXPECT_EQ(sample.initialised, 1);
    EXPECT_EQ(sample.hwnd(), nullptr);
    EXPECT_TRUE(IsWindowEnabled(owner));
    DestroyWindow(owner);
}

TEST(ToolTipTest, ToolKeepsTheLatestTextInAFaceForIt) {
    const HWND tool = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 50, 20,
                                      nullptr, nullptr, nullptr, nullptr);
    const HWND tip = win32ui::CreateToolTip(tool, L"Thử lại");
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(win32ui::ToolTipText(tip, tool), L"Thử lại");
    win32ui::SetToolTipText(tip, tool, L"Thoát ra");
    EXPECT_EQ(win32ui::ToolTipText(tip, tool), L"Thoát ra");
    EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
    // In a face that has the letters of its Vietnamese texts.
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(tip, WM_GETFONT, 0, 0)), sizeof(font), &font);
    EXPECT_TRUE(win32ui::FaceCoversVietnamese(font.lfFaceName));
    DestroyWindow(tool);
}

}  // namespace
