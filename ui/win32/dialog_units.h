// Dialog units for windows laid out in code: they follow the dialog's font as the system's dialog
// templates do, so a window keeps its proportions at any text size. A horizontal unit is a quarter
// of the font's average character width, a vertical unit an eighth of its height.
#pragma once

#include "ui/win32/win32.h"

#include <string>

namespace win32ui {

class DialogUnits {
public:
    // Measures `font` as the system measures a dialog's font.
    explicit DialogUnits(HFONT font);
    DialogUnits(int baseX, int baseY) : m_baseX(baseX), m_baseY(baseY) {}

    int X(int units) const;
    int Y(int units) const;
    // A rectangle given in dialog units (left, top, width, height), in pixels.
    RECT Rect(int x, int y, int width, int height) const;

    int BaseX() const { return m_baseX; }
    int BaseY() const { return m_baseY; }

private:
    int m_baseX = 0;  // the average character width in pixels
    int m_baseY = 0;  // the character height in pixels
};

// The face of the windows' texts: the first of the system's dialog face and a few common faces
// whose glyphs cover every Vietnamese letter (the system's dialog face lacks some under Wine).
const std::wstring& DialogFace();
// The windows' font: DialogFace at `points` points on this screen, with `weight`. The caller
// deletes it.
HFONT CreateDialogFont(int points = 8, int weight = FW_NORMAL);
// True when `face` has a glyph for every letter of Vietnamese.
bool FaceCoversVietnamese(const std::wstring& face);

}  // namespace win32ui
