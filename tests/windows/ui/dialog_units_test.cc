// Dialog units as the system's own dialogs convert them, and a dialog face that shows Vietnamese.
#include "ui/win32/dialog_units.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

using win32ui::DialogUnits;

// An empty dialog template with DS_SETFONT in `face` at 8 points, for the system to measure.
std::vector<WORD> DialogTemplate(const std::wstring& face) {
    std::vector<WORD> words(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
    DLGTEMPLATE header{};
    header.style = WS_POPUP | DS_SETFONT;
    header.cx = 100;
    header.cy = 50;
    std::memcpy(words.data(), &header, sizeof(header));
    words.insert(words.end(), {0, 0, 0, 8});  // no menu, default class, empty title, 8 points
    words.insert(words.end(), face.begin(), face.end());
    words.push_back(0);
    return words;
}

INT_PTR CALLBACK IgnoreAll(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

TEST(DialogUnitsTest, ConvertsAsTheSystemDoesForADialogInTheSameFont) {
    const std::vector<WORD> words = DialogTemplate(win32ui::DialogFace());
    const HWND dialog = CreateDialogIndirectParamW(
        GetModuleHandleW(nullptr), reinterpret_cast<const DLGTEMPLATE*>(words.data()), nullptr,
        IgnoreAll, 0);
    ASSERT_NE(dialog, nullptr);
    const HFONT font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    const DialogUnits ours(font);
    // Corners of the Options dialog's controls, and small numbers that round differently.
    const std::array<RECT, 5> rects{RECT{7, 5, 205, 55}, RECT{16, 74, 168, 86},
                                    RECT{172, 73, 197, 87}, RECT{1, 1, 3, 3}, RECT{0, 0, 212, 124}};
    for (const RECT& units : rects) {
        RECT system = units;
        ASSERT_TRUE(MapDialogRect(dialog, &system));
        EXPECT_EQ(ours.X(units.left), system.left) << units.left;
        EXPECT_EQ(ours.Y(units.top), system.top) << units.top;
        EXPECT_EQ(ours.X(units.right), system.right) << units.right;
        EXPECT_EQ(ours.Y(units.bottom), system.bottom) << units.bottom;
    }
    DestroyWindow(dialog);
}

TEST(DialogUnitsTest, UnitsRoundToTheNearestPixelHalvesAwayFromZero) {
    const DialogUnits units(6, 13);
    struct Case {
        int units, x, y;
    };
    // x = units * 6 / 4, y = units * 13 / 8
    constexpr std::array cases{Case{0, 0, 0}, Case{1, 2, 2}, Case{3, 5, 5}, Case{4, 6, 7},
                               Case{212, 318, 345}};
    for (const auto& [n, x, y] : cases) {
        EXPECT_EQ(units.X(n), x) << n;
        EXPECT_EQ(units.Y(n), y) << n;
    }
}

TEST(DialogUnitsTest, DialogFaceShowsEveryVietnameseLetter) {
    EXPECT_TRUE(win32ui::FaceCoversVietnamese(win32ui::DialogFace()));
    const HFONT font = win32ui::CreateDialogFont();
    ASSERT_NE(font, nullptr);
    LOGFONTW made{};
    GetObjectW(font, sizeof(made), &made);
    EXPECT_EQ(std::wstring(made.lfFaceName), win32ui::DialogFace());
    EXPECT_LT(made.lfHeight, 0);  // a character height, not a cell height
    DeleteObject(font);
}

}  // namespace
