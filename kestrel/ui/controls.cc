/*
 * Draws the launcher's skinned controls. CImageButton copies one of four equal frames from a strip
 * picture, picked by its enabled, hover and pressed state. CCheckBox copies its face once from the
 * skin window's picture and draws a two-line frame and a tick over it. CLabel only stores its text
 * and hands repainting to the skin window by id. CProgressCtrl fills the width ProgressModel
 * reports in one colour and the rest in the other. The button and the check box each keep a
 * FocusCue: their focus handlers update it, ask for a repaint, and paintEvent asks it whether to
 * draw the keyboard cue.
 */
#include "kestrel/ui/controls.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>

#include "kestrel/ui/background_wnd.h"

// Focus from Tab, Shift+Tab or a shortcut turns the cue on. ActiveWindowFocusReason keeps what the
// control had before its window lost activation. Every other reason, such as a mouse click or a
// programmatic setFocus, turns it off.
void FocusCue::FocusIn(const QFocusEvent& event) {
    switch (event.reason()) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
            m_keyboard = true;
            break;
        case Qt::ActiveWindowFocusReason:
            break;  // the window came back: as it was
        default:
            m_keyboard = false;
            break;
    }
}

// A focus loss caused by the window going inactive keeps m_keyboard, so the cue comes back when
// the window returns. Any other loss clears it.
void FocusCue::FocusOut(const QFocusEvent& event) {
    if (event.reason() != Qt::ActiveWindowFocusReason) {
        m_keyboard = false;
    }
}

CImageButton::CImageButton(QWidget* parent) : QAbstractButton(parent) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CImageButton::SetImage(int id) { SetImage(SkinResource(id)); }

void CImageButton::SetImage(const QByteArray& png) {
    // RGB32 drops the alpha, and paintEvent copies with Source composition, so the frame fully
    // replaces what lay under the button. A failed decode leaves m_image null, and the early
    // return keeps the old size.
    m_image = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
    if (m_image.isNull()) {
        return;
    }
    // The four frames sit side by side, so a 320×40 strip gives an 80×40 button; any remainder of
    // the division is dropped.
    resize(m_image.width() / 4, m_image.height());
    update();
}

void CImageButton::SetToolTipText(const QString& text) {
    if (!text.isNull()) {
        setToolTip(text);
    }
}

// Disabled outranks every other state. Pressed shows only while the mouse is also over the button,
// so a press dragged off it shows frame 0.
int CImageButton::Frame() const {
    if (!isEnabled()) {
        return 3;
    }
    if (m_pressed && m_hover) {
        return 2;
    }
    return m_hover ? 1 : 0;
}

void CImageButton::paintEvent(QPaintEvent*) {
    if (m_image.isNull()) {
        return;
    }
    const int frameWidth = m_image.width() / 4;
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // The source rectangle starts at Frame() × frameWidth. For frame 2 of an 80-pixel frame it
    // copies x 160 to 239, because SetImage sized the widget to one frame.
    painter.drawImage(QPoint(0, 0), m_image, QRect(Frame() * frameWidth, 0, width(), height()));
    if (m_focusCue.Shown(*this)) {
        // Dotted, three pixels inside the frame's rounded border, clear of the caption.
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setPen(QPen(FocusCue::kColour, 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        // With a one-pixel pen, an 80×40 button gets a rectangle from (3,3) to (76,36), leaving
        // three pixels clear on every side.
        painter.drawRect(3, 3, width() - 7, height() - 7);
    }
}

void CImageButton::focusInEvent(QFocusEvent* event) {
    // The cue changes before the base handler runs, and the repaint comes after, so the next paint
    // sees the new focus state.
    m_focusCue.FocusIn(*event);
    QAbstractButton::focusInEvent(event);
    update();
}

void CImageButton::focusOutEvent(QFocusEvent* event) {
    m_focusCue.FocusOut(*event);
    QAbstractButton::focusOutEvent(event);
    update();
}

void CImageButton::enterEvent(QEnterEvent* event) {
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CImageButton::leaveEvent(QEvent* event) {
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void CImageButton::mouseMoveEvent(QMouseEvent* event) {
    // A move only notes where the mouse is; the button's own state change repaints it (a press
    // dragged off the button shows the normal frame).
    m_hover = rect().contains(event->position().toPoint());
    QAbstractButton::mouseMoveEvent(event);
}

void CImageButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Only the left button sets the pressed frame; other buttons still reach the base class.
        m_pressed = true;
    }
    QAbstractButton::mousePressEvent(event);
}

void CImageButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_pressed = false;
    }
    QAbstractButton::mouseReleaseEvent(event);
    // The repaint comes after the base handler, which may emit clicked, and returns the frame from
    // pressed to hover or normal.
    update();
}

// The frame, face area and tick are all laid out from the current size, 13×13 unless resized.
CCheckBox::CCheckBox(QWidget* parent) : QAbstractButton(parent) { resize(13, 13); }

void CCheckBox::Toggle() {
    m_bChecked = !m_bChecked;
    // repaint paints at once, so the new tick is on screen before the CheckChanged listeners run.
    repaint();
    Q_EMIT CheckChanged(m_bChecked);
}

void CCheckBox::SetChecked(bool checked) {
    m_bChecked = checked;
    repaint();
}

void CCheckBox::paintEvent(QPaintEvent*) {
    // The face is taken only while m_face is null, so a later move of the box or a new skin
    // picture does not change it.
    if (m_face.isNull() && m_hBackground != nullptr) {
        // The face is the skin picture under the box, taken once; its alpha is dropped as a
        // copy onto an opaque surface drops it.
        const QPoint at = m_hBackground->isAncestorOf(this)
                              ? mapTo(m_hBackground, QPoint(0, 0))
                              : m_hBackground->mapFromGlobal(mapToGlobal(QPoint(0, 0)));
        // mapTo gives the offset when the skin window is an ancestor. Otherwise the offset goes
        // through global coordinates, as for a box in another window.
        m_face =
            m_hBackground->Picture().copy(QRect(at, size())).convertToFormat(QImage::Format_RGB32);
    }
    const int w = width();
    const int h = height();
    QPainter painter(this);
    if (!m_face.isNull()) {
        // The face fills the area inside the two frame lines: for 13×13 it is 9×9, drawn at (2,2)
        // from the face's top left.
        painter.drawImage(QPoint(2, 2), m_face, QRect(0, 0, w - 4, h - 4));
    }
    // A frame two pixels wide: the outer rectangle and the one inside it. With the keyboard's
    // focus the outer one takes the cue's colour.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(m_focusCue.Shown(*this) ? FocusCue::kColour : kFrameColour);
    // With a one-pixel pen, drawRect(0,0,w-1,h-1) covers the outermost pixels and
    // drawRect(1,1,w-3,h-3) covers the ring one pixel inside.
    painter.drawRect(0, 0, w - 1, h - 1);
    painter.setPen(kFrameColour);
    painter.drawRect(1, 1, w - 3, h - 3);
    if (m_bChecked) {
        painter.setPen(QPen(kTickColour, 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        // For a 13×13 box the tick runs through (4,6), (6,9) and (9,4).
        const QPoint tick[] = {{4, h / 2}, {w / 2, h - 4}, {w - 4, 4}};
        painter.drawPolyline(tick, 3);
    }
}

void CCheckBox::focusInEvent(QFocusEvent* event) {
    m_focusCue.FocusIn(*event);
    QAbstractButton::focusInEvent(event);
    update();
}

void CCheckBox::focusOutEvent(QFocusEvent* event) {
    m_focusCue.FocusOut(*event);
    QAbstractButton::focusOutEvent(event);
    update();
}

void CCheckBox::mouseReleaseEvent(QMouseEvent* event) {
    QAbstractButton::mouseReleaseEvent(event);
    // Every left-button release toggles the box; the space bar only clicks it.
    if (event->button() == Qt::LeftButton) {
        Toggle();
    }
}

CLabel::CLabel(int id, QWidget* parent) : QWidget(parent), m_id(id) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // No background is filled, so the skin picture under the label stays visible.
    setAttribute(Qt::WA_NoSystemBackground);
}

void CLabel::setText(const QString& text) {
    m_text = text;
    if (m_hNotify != nullptr) {
        // m_text is stored before the call, since DrawControlText receives only the id.
        m_hNotify->DrawControlText(m_id);
    }
}

CProgressCtrl::CProgressCtrl(QWidget* parent) : QWidget(parent) {
    // paintEvent covers every pixel with the two fills, so Qt need not clear the widget first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CProgressCtrl::SetBarColor(const QColor& colour) {
    m_bar = colour;
    update();
}

void CProgressCtrl::SetBkColor(const QColor& colour) {
    m_background = colour;
    update();
}

void CProgressCtrl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The filled part is whatever width the model returns for the bar's pixel width; the second
    // rectangle takes the remaining width minus filled, so together they cover the bar.
    const int filled = static_cast<int>(m_model.Filled(static_cast<unsigned>(width())));
    painter.fillRect(QRect(0, 0, filled, height()), m_bar);
    painter.fillRect(QRect(filled, 0, width() - filled, height()), m_background);
}
