/*
 * Shows the launcher's main window as a frameless, translucent window painted from a skin PNG.
 * CreateBackground decodes and premultiplies the picture into m_image, copies it into m_surface,
 * and sizes and centres the window. It also starts a one-second timer that re-checks for a
 * compositor and switches between no mask and a hard alpha mask. AttachDialog records the dialog
 * whose CLabel texts DrawControlText then paints onto m_surface, restoring the picture under each
 * label first. paintEvent only copies m_surface to the screen. Mouse presses and moves go to
 * m_drag first and reach QWidget only when m_drag does not take them.
 */
#include "kestrel/ui/background_wnd.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <array>
#include <string>

#include "kestrel/ui/controls.h"
#include "kestrel/ui/skin_ids.h"
#include "ui/resource_bytes.h"

#ifdef KESTREL_UI_X11
#include <X11/Xlib.h>
#endif

namespace {

// The labels whose texts the skin paints, in the order they are painted at attach time.
constexpr std::array kPaintedLabels{skin::kOverallCaption, skin::kCurrentCaption,
                                    skin::kStatusLine1, skin::kStatusLine2, skin::kHomePageCaption};
// Texts are read into a buffer of 260 characters: at most 259 are shown.
constexpr int kMaxTextLength = 259;

// Each colour channel becomes channel * alpha / 255, rounded down.
QImage Premultiply(const QImage& picture) {
    // Converting first means every pixel is read as straight ARGB, whatever the PNG's own format.
    QImage straight = picture.convertToFormat(QImage::Format_ARGB32);
    QImage out(straight.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < straight.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(straight.constScanLine(y));
        auto* to = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < straight.width(); ++x) {
            const int a = qAlpha(in[x]);
            // For example, red 200 at alpha 128 becomes 200 × 128 / 255 = 100.
            to[x] =
                qRgba(qRed(in[x]) * a / 255, qGreen(in[x]) * a / 255, qBlue(in[x]) * a / 255, a);
        }
    }
    return out;
}

}  // namespace

// Outside an X11 build, on a non-xcb platform, or without a display, a compositor is assumed.
// Otherwise it checks for an owner of the _NET_WM_CM_S<screen> selection (for screen 0,
// _NET_WM_CM_S0), which a compositing manager holds.
bool DesktopComposes() {
#ifdef KESTREL_UI_X11
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return true;
    }
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 ? x11->display() : nullptr;
    if (display == nullptr) {
        return true;
    }
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.c_str(), False);
    return XGetSelectionOwner(display, selection) != None;
#else
    return true;
#endif
}

// The scale is the logical DPI over 96, so 144 DPI gives 1.5. The compositor timer is only set up
// here; CreateBackground starts it.
CBackgroundWnd::CBackgroundWnd(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_probe(DesktopComposes) {
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(QStringLiteral("Tarnhold 2 - Velmoor - Kestrel"));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        m_dScale = screen->logicalDotsPerInchY() / 96.0;
    }
    m_compositorWatch.setInterval(1000);
    connect(&m_compositorWatch, &QTimer::timeout, this, &CBackgroundWnd::UpdateCompositing);
}

QByteArray SkinResource(int id) { return ResourceBytes(id); }

bool CBackgroundWnd::CreateBackground() {
    return CreateBackground(SkinResource(skin::kBackgroundImage));
}

bool CBackgroundWnd::CreateBackground(const QByteArray& png) {
    const QImage decoded = QImage::fromData(png, "PNG");
    if (decoded.isNull()) {
        return false;
    }
    // This alpha is used both for the window's opacity and for the pen of the painted texts.
    m_constantAlpha = 250;
    m_image = Premultiply(decoded);
    m_surface = m_image;
    m_nWidth = m_image.width();
    m_nHeight = m_image.height();
    setFixedSize(m_nWidth, m_nHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        m_dScale = screen->logicalDotsPerInchY() / 96.0;
        const QRect area = screen->geometry();
        // Centres the window on the primary screen: a 1920-pixel-wide screen and an 800-pixel
        // picture give x = 560.
        move(area.x() + (area.width() - m_nWidth) / 2, area.y() + (area.height() - m_nHeight) / 2);
    }
    // The whole window, controls included, is shown at the constant alpha.
    setWindowOpacity(m_constantAlpha / 255.0);
    // Applied at once, so the right mask is in place before the first timer tick.
    UpdateCompositing();
    m_compositorWatch.start();
    update();
    return true;
}

// The painted labels only appear once both this dialog and the background picture exist.
void CBackgroundWnd::AttachDialog(QWidget* dialog) {
    m_dialog = dialog;
    const QFont font = dialog->font();
    m_fontFace = font.family();
    // A font given in pixels of this screen is turned into points as the screen counts them.
    m_fontSize =
        font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 72.0 / (m_dScale * 96.0);
    for (const int id : kPaintedLabels) {
        DrawControlText(id);
    }
}

// The screen scale cancels out, leaving points × 96 / 72, so 9 points gives 12 pixels. The minimum
// of 1 keeps a zero font size usable.
int CBackgroundWnd::TextPixelSize() const {
    // The picture has a fixed number of pixels: the text keeps its size in them whatever the
    // screen's scale (the size at this screen's density, divided by its scale).
    const double pixelsOnScreen = m_fontSize * m_dScale * 96.0 / 72.0;
    return std::max(1, qRound(pixelsOnScreen / m_dScale));
}

void CBackgroundWnd::DrawControlText(int id) {
    // Nothing is drawn before CreateBackground, without a dialog, or for an id outside
    // kPaintedLabels. The label is the first CLabel child of the dialog with that id.
    if (m_dialog == nullptr || m_surface.isNull() ||
        std::find(kPaintedLabels.begin(), kPaintedLabels.end(), id) == kPaintedLabels.end()) {
        return;
    }
    CLabel* label = nullptr;
    for (CLabel* candidate : m_dialog->findChildren<CLabel*>()) {
        if (candidate->Id() == id) {
            label = candidate;
            break;
        }
    }
    if (label == nullptr) {
        return;
    }
    const QString text = label->text().left(kMaxTextLength);
    // A label inside this window is mapped directly. A label of a separate dialog window is mapped
    // through global coordinates onto the picture.
    const QRect area(isAncestorOf(label) ? label->mapTo(this, QPoint(0, 0))
                                         : mapFromGlobal(label->mapToGlobal(QPoint(0, 0))),
                     label->size());
    QPainter painter(&m_surface);
    // The picture under the label comes back exactly, pixel for pixel.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // Restoring the picture first erases the previous text, so an empty text just clears the
    // label's area.
    painter.drawImage(area.topLeft(), m_image, area);
    if (!text.isEmpty()) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        // Clipping keeps wrapped text that is longer than the label from painting over
        // neighbouring parts of the picture.
        painter.setClipRect(area);
        QFont font(m_fontFace);
        font.setPixelSize(TextPixelSize());
        painter.setFont(font);
        painter.setPen(QColor(255, 255, 255, m_constantAlpha));
        painter.drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
    }
    painter.end();
    // Only the label's rectangle is repainted.
    update(area);
}

// The new probe takes effect at once rather than at the next timer tick.
void CBackgroundWnd::SetCompositorProbeForTesting(CompositorProbe probe) {
    m_probe = std::move(probe);
    UpdateCompositing();
}

void CBackgroundWnd::UpdateCompositing() {
    const bool composited = m_probe ? m_probe() : true;
    // With no image yet, or no change since the state was last applied, only the flag is recorded.
    // The first call after an image exists always applies a state.
    if (m_image.isNull() || (m_compositingApplied && composited == m_composited)) {
        m_composited = composited;
        return;
    }
    m_composited = composited;
    m_compositingApplied = true;
    if (composited) {
        clearMask();
    } else {
        // Without a compositor transparent pixels show black: the window keeps only the pixels
        // that are at least half opaque, with hard edges.
        setMask(QBitmap::fromImage(m_image.createAlphaMask(Qt::ThresholdAlphaDither)));
    }
    update();
}

void CBackgroundWnd::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // Source mode copies each dirty rectangle of m_surface, alpha included, so translucent pixels
    // are not blended over stale content.
    for (const QRect& r : event->region()) {
        painter.drawImage(r.topLeft(), m_surface, r);
    }
}

void CBackgroundWnd::mousePressEvent(QMouseEvent* event) {
    if (!m_drag.Press(*this, *event)) {
        QWidget::mousePressEvent(event);
    }
}

void CBackgroundWnd::mouseMoveEvent(QMouseEvent* event) {
    if (!m_drag.Move(*this, *event)) {
        QWidget::mouseMoveEvent(event);
    }
}

void CBackgroundWnd::mouseReleaseEvent(QMouseEvent* event) {
    // A release always reaches m_drag, so a drag ends even when QWidget also handles the event.
    m_drag.Release(*event);
    QWidget::mouseReleaseEvent(event);
}
