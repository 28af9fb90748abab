// Moving a frameless window by dragging its free area: the window system's own move where it
// offers one, otherwise the window follows the mouse by hand.
#pragma once

#include <QPoint>
#include <optional>

class QMouseEvent;
class QWidget;

class WindowDrag {
public:
    // Each returns true when it handled the event (the widget's own handler is then skipped).
    bool Press(QWidget& window, QMouseEvent& event);
    bool Move(QWidget& window, QMouseEvent& event);
    void Release(QMouseEvent& event);

private:
    // Where the mouse went down, relative to the window, while it is moved by hand.
    std::optional<QPoint> m_offset;
};
