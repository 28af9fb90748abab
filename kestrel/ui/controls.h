// The skinned controls: a button drawn from a four-frame picture strip, a check box drawn over
// the skin picture under it, a label whose text the skin window paints, and a progress bar in
// two colours.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "kestrel/session/progress_model.h"

class CBackgroundWnd;
class QFocusEvent;

// Whether a control shows that it has the keyboard focus. As on the desktop the launcher grew up
// on, the cue shows once the focus came from the keyboard (Tab, Shift+Tab, a shortcut) and stays
// while the window goes and comes back; a control the mouse or the program focused shows none.
class FocusCue {
public:
    void FocusIn(const QFocusEvent& event);
    void FocusOut(const QFocusEvent& event);
    bool Shown(const QWidget& control) const { return m_keyboard && control.hasFocus(); }

    // The cue's colour: the light gold of the skin's captions.
    inline static const QColor kColour{250, 230, 180};

private:
    bool m_keyboard = false;
};

class CImageButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CImageButton(QWidget* parent = nullptr);

    // Loads the strip (resource DATA/id) and sizes the button to one frame; a picture that does
    // not decode leaves the button without one: it then draws nothing and keeps its size.
    void SetImage(int id);
    void SetImage(const QByteArray& png);
    void SetToolTipText(const QString& text);

    // The frame painted now: 0 normal, 1 hover, 2 pressed, 3 disabled.
    int Frame() const;
    bool HasImage() const { return !m_image.isNull(); }
    // True while the keyboard focus cue is drawn: a dotted rectangle inside the frame.
    bool ShowsFocusCue() const { return m_focusCue.Shown(*this); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage m_image;
    bool m_pressed = false;
    bool m_hover = false;
    FocusCue m_focusCue;
};

class CCheckBox : public QAbstractButton {
    Q_OBJECT
public:
    explicit CCheckBox(QWidget* parent = nullptr);

    // The skin window whose picture is the box's face; the face is copied once, at the first
    // paint that has a skin window.
    void SetBackground(CBackgroundWnd* skin) { m_hBackground = skin; }
    // Turns the tick over and tells CheckChanged: the user's click.
    void Toggle();
    bool IsChecked() const { return m_bChecked; }
    // Sets the state and repaints at once.
    void SetChecked(bool checked);
    // True while the keyboard focus cue is drawn: the frame's outer line in the cue's colour.
    bool ShowsFocusCue() const { return m_focusCue.Shown(*this); }

    inline static const QColor kFrameColour{0, 100, 99};
    inline static const QColor kTickColour{0, 255, 0};

Q_SIGNALS:
    void CheckChanged(bool checked);

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_bChecked = false;
    QPointer<CBackgroundWnd> m_hBackground;
    QImage m_face;
    FocusCue m_focusCue;
};

// A label that holds a text and tells the skin window when it changes; it draws nothing itself
// and lets the mouse through to the skin window, which moves when dragged.
class CLabel : public QWidget {
    Q_OBJECT
public:
    CLabel(int id, QWidget* parent = nullptr);

    int Id() const { return m_id; }
    QString text() const { return m_text; }
    void setText(const QString& text);
    // The window told about text changes; none leaves a change off the screen.
    void SetNotify(CBackgroundWnd* skin) { m_hNotify = skin; }

private:
    int m_id;
    QString m_text;
    QPointer<CBackgroundWnd> m_hNotify;
};

// A progress bar: the filled part in the bar colour, the rest in the background colour.
class CProgressCtrl : public QWidget {
    Q_OBJECT
public:
    explicit CProgressCtrl(QWidget* parent = nullptr);

    ProgressModel& Model() { return m_model; }
    const ProgressModel& Model() const { return m_model; }
    void SetBarColor(const QColor& colour);
    void SetBkColor(const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ProgressModel m_model;
    QColor m_bar{0, 0, 128};
    QColor m_background{Qt::white};
};
