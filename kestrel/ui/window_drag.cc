/*
 * Moves a window by a left-button drag, using the window system's own move where it is offered and
 * otherwise moving the window on each mouse move.
 */
#include "kestrel/ui/window_drag.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

bool WindowDrag::Press(QWidget& window, QMouseEvent& event) {
    if (event.button() != Qt::LeftButton) {
        return false;
    }
    // The offset is recorded only when the system move is unavailable or refused. Move then does
    // nothing while the system move runs. For example, a window at (100,100) pressed at (130,140)
    // gets the offset (30,40), and a mouse at (200,200) moves it to (170,160).
    if (window.windowHandle() == nullptr || !window.windowHandle()->startSystemMove()) {
        m_offset = event.globalPosition().toPoint() - window.pos();
    }
    return true;
}

bool WindowDrag::Move(QWidget& window, QMouseEvent& event) {
    if (!m_offset || !(event.buttons() & Qt::LeftButton)) {
        return false;
    }
    window.move(event.globalPosition().toPoint() - *m_offset);
    return true;
}

void WindowDrag::Release(QMouseEvent& event) {
    // Only the left button ends a drag, so releasing another button while dragging keeps the
    // window following the mouse.
    if (event.button() == Qt::LeftButton) {
        m_offset.reset();
    }
}
