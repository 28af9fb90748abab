// The skin window: one frameless top-level window that shows the background picture with its
// per-pixel alpha, paints the texts of the status labels onto it, and moves when the picture is
// dragged. The launcher's controls are its children, laid over the picture.
#pragma once

#include <QImage>
#include <QPoint>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "kestrel/ui/window_drag.h"

class CBackgroundWnd : public QWidget {
    Q_OBJECT
public:
    // Whether the desktop composes translucent windows; asked again every second.
    using CompositorProbe = std::function<bool()>;

    explicit CBackgroundWnd(QWidget* parent = nullptr);

    // Decodes the picture (resource DATA/195 without an argument), sizes the window to it and
    // centres it on the screen. False, with nothing changed, when the picture does not decode.
    bool CreateBackground();
    bool CreateBackground(const QByteArray& png);

    // Takes over the font of the widget that holds the labels (the main window, or this one)
    // and paints the texts of 1042, 1041, 1006, 1005 and 1044.
    void AttachDialog(QWidget* dialog);
    // Paints the text of label `id` (1005, 1006, 1041, 1042 or 1044) over the picture under it;
    // any other id, or a call before AttachDialog, does nothing.
    void DrawControlText(int id);

    // The decoded picture, premultiplied, and what the window shows now.
    const QImage& Picture() const { return m_image; }
    const QImage& Surface() const { return m_surface; }
    QSize PictureSize() const { return {m_nWidth, m_nHeight}; }

    // The default asks the X server for a compositing manager; other platforms compose.
    void SetCompositorProbeForTesting(CompositorProbe probe);
    // Asks the probe now and switches between per-pixel alpha and the mask cut from the alpha.
    void UpdateCompositing();
    bool Composited() const { return m_composited; }

    // Size of the label texts in pixels of the picture.
    int TextPixelSize() const;

    int m_nWidth = 0;
    int m_nHeight = 0;
    // The screen's logical pixels per inch / 96.
    double m_dScale = 1.0;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage m_image;
    QImage m_surface;
    QWidget* m_dialog = nullptr;
    QString m_fontFace = QStringLiteral("DejaVu Sans Condensed");
    double m_fontSize = 8.25;  // points
    int m_constantAlpha = 255;
    bool m_composited = true;
    bool m_compositingApplied = false;  // the window shows m_composited's way
    CompositorProbe m_probe;
    QTimer m_compositorWatch;
    WindowDrag m_drag;
};

// The bytes of one of the skin's pictures (resource DATA/id); empty when the program lacks it.
QByteArray SkinResource(int id);

// Whether an X11 desktop has a compositing manager (an owner of _NET_WM_CM_Sn); true on every
// other platform.
bool DesktopComposes();
