/*
 * Keeps two fonts, plain and underlined, and derives the link's look from three states: m_target,
 * m_over and m_visited. Every state change goes through ApplyLook, which sets the font and the
 * palette's WindowText colour from TextColour. Mouse enter, move and leave feed SetOver, which
 * ignores hover when there is no target. A left release inside the link opens the target through
 * OpenUrl and records the result as m_visited.
 */
#include "kestrel/ui/hyperlink.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>

#include "kestrel/ui/url_opener.h"

CHyperLink::CHyperLink(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // A link sits at the top left of its rectangle unless it is told otherwise.
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setMouseTracking(true);
    setAutoFillBackground(false);
    // Both fonts derive from the label's font at construction; ApplyLook later replaces any font
    // set from outside.
    m_normalFont = font();
    m_underlineFont = font();
    m_underlineFont.setUnderline(true);
    ApplyLook();
}

void CHyperLink::SetLinkTarget(const QString& target) {
    m_target = target;
    if (text().isEmpty()) {
        setText(target);
    }
    setToolTip(target);
    // Removing the target also clears m_over, so plain text never keeps the hover look.
    setCursor(IsLink() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    m_over = m_over && IsLink();
    ApplyLook();
    FitToText();
}

void CHyperLink::FitToText() {
    const QFontMetrics metrics(m_underlineFont);
    // Measured with the underlined font, the wider of the two looks, so hovering never clips the
    // text.
    const QSize needed(metrics.horizontalAdvance(text()), metrics.height());
    QRect rect = geometry();
    const Qt::Alignment align = alignment();
    if (align & Qt::AlignVCenter) {
        // Vertical centring moves the top down by half the spare height: a 30-pixel rectangle
        // around 16-pixel text moves its top down by 7.
        rect.adjust(0, (rect.height() - needed.height()) / 2, 0, 0);
    }
    rect.setHeight(needed.height());
    if (align & Qt::AlignHCenter) {
        // With a 100-pixel rectangle and 60-pixel text, grow is -40, so the left moves right by 20
        // and the centre stays put.
        const int grow = needed.width() - rect.width();
        rect.setLeft(rect.left() - grow / 2);
        rect.setWidth(needed.width());
    } else if (align & Qt::AlignRight) {
        // rect.right() is left + width - 1. With left 10 and width 100, the right edge is 109, and
        // 60-pixel text gets a new left of 50.
        rect.setLeft(rect.right() + 1 - needed.width());
    } else {
        rect.setWidth(needed.width());
    }
    setGeometry(rect);
}

QColor CHyperLink::TextColour() const {
    if (!IsLink()) {
        // Plain text takes the parent's or the application's WindowText, because ApplyLook has
        // overwritten the link's own palette colour.
        return parentWidget() != nullptr ? parentWidget()->palette().color(QPalette::WindowText)
                                         : QApplication::palette().color(QPalette::WindowText);
    }
    if (m_over) {
        return kHoverColour;
    }
    return m_visited ? kVisitedColour : kLinkColour;
}

void CHyperLink::enterEvent(QEnterEvent* event) {
    SetOver(true);
    QLabel::enterEvent(event);
}

void CHyperLink::mouseMoveEvent(QMouseEvent* event) {
    // After a click the link shows its resting colour until the mouse moves again.
    SetOver(rect().contains(event->position().toPoint()));
    QLabel::mouseMoveEvent(event);
}

void CHyperLink::leaveEvent(QEvent* event) {
    SetOver(false);
    QLabel::leaveEvent(event);
}

void CHyperLink::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
        QLabel::mouseReleaseEvent(event);
        return;
    }
    if (!IsLink()) {
        QLabel::mouseReleaseEvent(event);
        return;
    }
    // Hover is cleared before opening, so the link paints in its resting colour until the mouse
    // moves.
    m_over = false;
    // A failed open shows nothing: the link only stays unvisited.
    const bool opened = OpenUrl(QUrl(m_target));
    m_visited = opened;
    ApplyLook();
    Q_EMIT Clicked(opened);
}

void CHyperLink::SetOver(bool over) {
    over = over && IsLink();
    // Only a real change repaints.
    if (over != m_over) {
        m_over = over;
        ApplyLook();
    }
}

void CHyperLink::ApplyLook() {
    setFont(m_over ? m_underlineFont : m_normalFont);
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, TextColour());
    setPalette(colours);
    update();
}
