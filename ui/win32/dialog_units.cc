/*
 * Measures a font the way dialog templates are measured, and converts dialog units to pixels with
 * it. It also picks, once per process, a face that has every Vietnamese letter, and makes fonts of
 * that face at the screen's DPI. DialogFace tests its candidates with FaceCoversVietnamese, and
 * CreateDialogFont always uses the face it picks.
 */
#include "ui/win32/dialog_units.h"

#include <array>
#include <vector>

namespace win32ui {

namespace {

// The letters of Vietnamese beyond ASCII, upper and lower case.
constexpr const wchar_t* kVietnameseLetters =
    L"ĐđĂăÂâÊêÔôƠơƯư"
    L"ẠạẢảẤấẦầẨẩẪẫẬậẮắẰằẲẳẴẵẶặẸẹẺẻẼẽẾếỀềỂểỄễỆệỈỉỊịỌọỎỏỐốỒồỔổỖỗỘộỚớỜờỞởỠỡỢợỤụỦủỨứỪừỬửỮữỰựỲỳỴỵỶỷỸỹ"
    L"ÀàÁáÃãÈèÉéÌìÍíĨĩÒòÓóÕõÙùÚúŨũÝý";

}  // namespace

DialogUnits::DialogUnits(HFONT font) {
    const HDC dc = GetDC(nullptr);
    const HGDIOBJ previous = SelectObject(dc, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    // The average width over both alphabets, rounded to the nearest pixel, as the system
    // measures a dialog's font.
    SIZE letters{};
    // The width of the 52 letters, divided by 26, plus one, then halved, is the width over 52
    // rounded to the nearest pixel: 338 gives 13, then 14, then a base of 7.
    GetTextExtentPoint32W(dc, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52,
                          &letters);
    SelectObject(dc, previous);
    ReleaseDC(nullptr, dc);
    m_baseX = (letters.cx / 26 + 1) / 2;
    m_baseY = metrics.tmHeight;
}

// MulDiv rounds to the nearest pixel: with a base of 6, 50 units are 75 pixels, and Y with a base
// of 13 turns 14 units into 182/8 = 22.75, so 23.
int DialogUnits::X(int units) const { return MulDiv(units, m_baseX, 4); }

int DialogUnits::Y(int units) const { return MulDiv(units, m_baseY, 8); }

RECT DialogUnits::Rect(int x, int y, int width, int height) const {
    const int left = X(x);
    const int top = Y(y);
    // Width and height are converted apart from the position, so a control's pixel size does not
    // depend on where it sits.
    return RECT{left, top, left + X(width), top + Y(height)};
}

bool FaceCoversVietnamese(const std::wstring& face) {
    LOGFONTW wanted{};
    wanted.lfHeight = -11;
    wanted.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(wanted.lfFaceName, face.c_str(), LF_FACESIZE);
    const HFONT font = CreateFontIndirectW(&wanted);
    if (font == nullptr) {
        return false;
    }
    const HDC dc = CreateCompatibleDC(nullptr);
    const HGDIOBJ previous = SelectObject(dc, font);
    const int count = lstrlenW(kVietnameseLetters);
    std::vector<WORD> glyphs(static_cast<size_t>(count));
    const DWORD found =
        GetGlyphIndicesW(dc, kVietnameseLetters, count, glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS);
    bool covered = found == static_cast<DWORD>(count);
    for (const WORD glyph : glyphs) {
        covered = covered && glyph != 0xFFFF;
    }
    SelectObject(dc, previous);
    DeleteDC(dc);
    DeleteObject(font);
    return covered;
}

const std::wstring& DialogFace() {
    // Chosen on the first call and kept for the process; when no candidate covers every letter,
    // the first one is used.
    static const std::wstring face = [] {
        const std::array<const wchar_t*, 5> candidates{
            L"MS Shell Dlg 2", L"Tahoma", L"DejaVu Sans Condensed", L"DejaVu Sans", L"Segoe UI"};
        for (const wchar_t* candidate : candidates) {
            if (FaceCoversVietnamese(candidate)) {
                return std::wstring(candidate);
            }
        }
        return std::wstring(candidates[0]);
    }();
    return face;
}

HFONT CreateDialogFont(int points, int weight) {
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    LOGFONTW font{};
    // A negative height asks for a character height in pixels: 8 points at 96 dpi is MulDiv(8, 96,
    // 72) = 11, so -11.
    font.lfHeight = -MulDiv(points, dpi, 72);
    font.lfWeight = weight;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfQuality = CLEARTYPE_QUALITY;
    lstrcpynW(font.lfFaceName, DialogFace().c_str(), LF_FACESIZE);
    return CreateFontIndirectW(&font);
}

}  // namespace win32ui
