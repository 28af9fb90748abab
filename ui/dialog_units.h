// Dialog templates place their controls in dialog units, which follow the dialog's font so that a
// window keeps its proportions at any text size: a horizontal unit is a quarter of the font's
// average character width, a vertical unit an eighth of its height.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);

    int X(int units) const;
    int Y(int units) const;
    QRect Rect(int x, int y, int width, int height) const;
    QSize Size(int width, int height) const;

    int baseX() const { return m_baseX; }
    int baseY() const { return m_baseY; }

private:
    int m_baseX;  // the average character width in pixels
    int m_baseY;  // the character height in pixels
};

// The font dialogs are laid out with: a free sans-serif face that covers Vietnamese, 8 points.
QFont DialogFont();
