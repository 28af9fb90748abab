// Draws every picture of the launcher's skin from code: the 850 x 650 background with its alpha
// channel, the four-frame button strips, its icon and the downloader's icon (each also as a
// Windows icon file of several sizes). The build runs it and embeds its output, so the pictures
// are the same on every machine that has the same font.
//
//   draw_skin OUTPUT_FOLDER
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>
#include <iterator>

namespace {

constexpr int kWidth = 850;
constexpr int kHeight = 650;
// The panel inside the transparent margin that carries the shadow.
const QRectF kPanel(16, 14, 818, 618);
// The places of the launcher's window that the picture frames.
const QRect kNews(43, 113, 385, 485);
// QRect::right() and bottom() are one less than left plus width, so kGlass ends at x 804 and y
// 397; DrawGlass adds 1 where a path must reach the far edge of the last pixel.
const QRect kGlass(433, 113, 372, 285);
const QRect kStatus(427, 402, 380, 136);

// kGold rims the panel, the glass, both icons and the button faces. kPlate fills the status plate
// and is also the background of every button strip, so a strip's bare rounded corners match the
// plate.
const QColor kGold(214, 178, 98);
const QColor kPlate(29, 18, 13);

// Sizes are in pixels rather than points, so the output does not depend on the machine's screen
// resolution; full hinting snaps glyphs to the pixel grid.
QFont Font(const char* family, int pixels, bool bold) {
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

// The twelve points are scaled by `size` and moved to `at`: with size 90 at (700, 22), the right
// wing tip (0.98, 0.26) lands at (788.2, 45.4).
QPainterPath Kestrel(const QPointF& at, double size) {
    // A bird seen from below, wings spread: one closed outline in a unit box.
    const QPointF p[] = {{0.50, 0.30}, {0.58, 0.38}, {0.98, 0.26}, {0.70, 0.50},
                         {0.60, 0.55}, {0.62, 0.82}, {0.50, 0.74}, {0.38, 0.82},
                         {0.40, 0.55}, {0.30, 0.50}, {0.02, 0.26}, {0.42, 0.38}};
    QPainterPath path;
    path.moveTo(at + p[0] * size);
    for (const QPointF& q : p) {
        path.lineTo(at + q * size);
    }
    path.closeSubpath();
    // The head is a separate circle that overlaps the body; simplified() merges the intersecting
    // subpaths into one outline, so a later fill or stroke shows no inner edge.
    path.addEllipse(at + QPointF(0.5, 0.27) * size, 0.07 * size, 0.07 * size);
    return path.simplified();
}

void DrawShadow(QPainter& p) {
    // Layers of faint black, each a pixel wider, add up to a shadow that fades outwards.
    p.setPen(Qt::NoPen);
    // Each layer sits 3 pixels lower than the panel and i pixels wider on every side. Near the
    // panel all 14 layers overlap, giving about 1 − (1 − 12/255)^14 ≈ 49% black, while the
    // outermost ring gets one layer, about 5%.
    for (int i = 14; i >= 1; --i) {
        QPainterPath path;
        path.addRoundedRect(kPanel.adjusted(-i, -i + 3, i, i + 3), 28 + i, 28 + i);
        p.setBrush(QColor(0, 0, 0, 12));
        p.drawPath(path);
    }
}

void DrawPanel(QPainter& p) {
    QPainterPath panel;
    panel.addRoundedRect(kPanel, 28, 28);
    QLinearGradient body(0, kPanel.top(), 0, kPanel.bottom());
    body.setColorAt(0, QColor(58, 34, 22));
    body.setColorAt(0.5, QColor(36, 22, 15));
    body.setColorAt(1, QColor(18, 11, 8));
    p.fillPath(panel, body);
    p.setPen(QPen(kGold, 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(panel);
    p.setPen(QPen(QColor(110, 80, 40), 1));
    p.drawRoundedRect(kPanel.adjusted(6, 6, -6, -6), 23, 23);
}

void DrawTitle(QPainter& p) {
    QPainterPath title;
    title.addText(QPointF(46, 82), Font("DejaVu Serif", 46, true), QStringLiteral("Tarnhold 2"));
    QLinearGradient gold(0, 40, 0, 86);
    gold.setColorAt(0, QColor(255, 236, 170));
    gold.setColorAt(0.55, kGold);
    gold.setColorAt(1, QColor(140, 96, 40));
    p.setPen(QPen(QColor(40, 16, 6), 3));
    p.setBrush(Qt::NoBrush);
    // The 3-pixel outline goes down first and the gradient fill over it, so only the outer half of
    // the stroke stays visible and the letters keep their full width.
    p.drawPath(title);
    p.fillPath(title, gold);
    p.setFont(Font("DejaVu Serif", 20, false));
    p.setPen(QColor(232, 210, 160));
    p.drawText(QPointF(340, 80), QStringLiteral("Velmoor"));
    p.fillPath(Kestrel(QPointF(700, 22), 90), gold);
    p.setPen(QPen(QColor(40, 16, 6), 1.5));
    p.drawPath(Kestrel(QPointF(700, 22), 90));
}

void DrawNewsFrame(QPainter& p) {
    p.setPen(QPen(kGold, 1));
    p.setBrush(QColor(12, 7, 5));
    // The rectangle reaches 4.5 pixels outside kNews so that its 1-pixel pen falls on whole
    // pixels; fillRect then covers the inside with the paper colour, leaving the dark fill as a
    // band about 4 pixels wide.
    p.drawRect(QRectF(kNews).adjusted(-4.5, -4.5, 4.5, 4.5));
    p.fillRect(kNews, QColor(244, 234, 216));
    p.setPen(QColor(150, 120, 90));
    p.setFont(Font("DejaVu Sans", 14, false));
    p.drawText(kNews, Qt::AlignCenter, QStringLiteral("Tin tức"));
}

void DrawGlass(QPainter& p) {
    // A window of tinted glass: the desktop shows through the sky, the hills are nearly solid.
    QPainterPath glass;
    glass.addRoundedRect(kGlass, 14, 14);
    // Source replaces the panel's pixels with the sky's own partly transparent colours instead of
    // blending over them, so the finished image keeps alpha 150 to 200 there. SourceOver returns
    // before the hills so that they blend onto the sky.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    QLinearGradient sky(0, kGlass.top(), 0, kGlass.bottom());
    sky.setColorAt(0, QColor(120, 150, 190, 150));
    sky.setColorAt(1, QColor(230, 170, 110, 200));
    p.fillPath(glass, sky);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // save and restore bound the clip: the hills and the bird are cut to the rounded glass, while
    // the gold rim after restore is stroked unclipped so its outer half shows.
    p.save();
    p.setClipPath(glass);
    QPainterPath hills;
    hills.moveTo(kGlass.left(), kGlass.bottom());
    hills.lineTo(kGlass.left(), 330);
    hills.cubicTo(500, 250, 560, 300, 610, 280);
    hills.cubicTo(660, 260, 700, 230, 760, 270);
    hills.lineTo(kGlass.right() + 1, 300);
    hills.lineTo(kGlass.right() + 1, kGlass.bottom() + 1);
    hills.closeSubpath();
    p.fillPath(hills, QColor(44, 26, 30, 235));
    p.fillPath(Kestrel(QPointF(560, 150), 70), QColor(30, 16, 12, 220));
    p.restore();
    p.setPen(QPen(kGold, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(glass);
}

void DrawStatusPlate(QPainter& p) {
    p.setPen(QPen(QColor(120, 90, 48), 1));
    p.setBrush(kPlate);
    p.drawRoundedRect(QRectF(kStatus).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

// The order matters: the shadow lies under the panel, and the glass comes after the panel so that
// its Source fill overwrites the panel inside the glass.
QImage Background() {
    // Painting works on premultiplied pixels; the conversion at the end gives straight alpha,
    // which PNG stores and SaveIcon reads channel by channel.
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    DrawShadow(p);
    DrawPanel(p);
    DrawTitle(p);
    DrawNewsFrame(p);
    DrawGlass(p);
    DrawStatusPlate(p);
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

QImage Icon() {
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient fill(QPointF(32, 26), 34);
    fill.setColorAt(0, QColor(160, 40, 24));
    fill.setColorAt(1, QColor(70, 14, 8));
    p.setPen(QPen(kGold, 3));
    p.setBrush(fill);
    p.drawEllipse(QRectF(3.5, 3.5, 57, 57));
    // At size 48 from (8, 6), the bird's unit box covers x 8 to 56 and y 6 to 54, inside the disc
    // that spans 3.5 to 60.5.
    p.fillPath(Kestrel(QPointF(8, 6), 48), QColor(255, 226, 150));
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The downloader's icon (its window and the tray): a quill over a downward arrow on a blue disc.
QImage QuillonIcon() {
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient fill(QPointF(30, 24), 36);
    fill.setColorAt(0, QColor(60, 130, 210));
    fill.setColorAt(1, QColor(16, 44, 96));
    p.setPen(QPen(kGold, 3));
    p.setBrush(fill);
    p.drawEllipse(QRectF(3.5, 3.5, 57, 57));
    // The quill: a leaf-shaped vane with its shaft, leaning to the right.
    QPainterPath vane;
    vane.moveTo(22, 44);
    vane.cubicTo(20, 30, 32, 14, 46, 10);
    vane.cubicTo(44, 24, 34, 38, 22, 44);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 244, 225));
    p.drawPath(vane);
    p.setPen(QPen(QColor(16, 44, 96), 1.5));
    p.drawLine(QPointF(22, 44), QPointF(42, 15));
    // The arrow: down into a tray line.
    p.setPen(QPen(QColor(255, 226, 150), 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(40, 32), QPointF(40, 49));
    p.drawPolyline(QPolygonF({QPointF(33, 43), QPointF(40, 50), QPointF(47, 43)}));
    p.drawLine(QPointF(18, 53), QPointF(48, 53));
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

enum class Face { Normal, Hover, Pressed, Disabled };

// One button strip: four frames side by side, no alpha.
QImage Strip(int frameWidth, int height, const QString& caption) {
    // Frame i starts at x = i × frameWidth, so a strip of 70-pixel frames is 280 pixels wide.
    // RGB32 has no alpha channel, so the plate colour fills whatever a rounded frame leaves bare.
    QImage image(frameWidth * 4, height, QImage::Format_RGB32);
    image.fill(kPlate);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // One size for every caption; a caption wider than its frame would be an error of this table.
    const QFont font = Font("DejaVu Sans Condensed", 11, true);
    // The width is measured before any drawing, and 4 pixels of margin remain, so a 70-pixel frame
    // takes captions up to 66 pixels wide. The empty image returned on failure cannot be saved, so
    // main ends with 1.
    if (QFontMetrics(font).horizontalAdvance(caption) > frameWidth - 4) {
        std::fprintf(stderr, "draw_skin: the caption %s does not fit its frame\n",
                     qPrintable(caption));
        return {};
    }
    p.setFont(font);
    for (const Face face : {Face::Normal, Face::Hover, Face::Pressed, Face::Disabled}) {
        const int index = static_cast<int>(face);
        // The half-pixel offset puts the 1-pixel border on whole pixels: frame 2 of a 70-pixel
        // strip spans x 140.5 to 209.5.
        const QRectF frame(index * frameWidth + 0.5, 0.5, frameWidth - 1, height - 1);
        QColor top, bottom, text, border;
        switch (face) {
            case Face::Normal:
                top = QColor(150, 44, 24), bottom = QColor(84, 18, 10);
                text = QColor(250, 230, 180), border = kGold;
                break;
            case Face::Hover:
                top = QColor(214, 86, 40), bottom = QColor(140, 40, 18);
                text = QColor(255, 255, 255), border = QColor(255, 222, 140);
                break;
            case Face::Pressed:
                top = QColor(60, 12, 6), bottom = QColor(110, 28, 14);
                text = QColor(230, 200, 130), border = QColor(150, 110, 50);
                break;
            case Face::Disabled:
                top = QColor(96, 90, 86), bottom = QColor(60, 56, 54);
                text = QColor(160, 154, 148), border = QColor(110, 104, 98);
                break;
        }
        QLinearGradient fill(0, 0, 0, height);
        fill.setColorAt(0, top);
        fill.setColorAt(1, bottom);
        p.setPen(QPen(border, 1));
        p.setBrush(fill);
        p.drawRoundedRect(frame, 4, 4);
        p.setPen(text);
        const QPointF shift = face == Face::Pressed ? QPointF(1, 1) : QPointF(0, 0);
        p.drawText(frame.translated(shift), Qt::AlignCenter, caption);
    }
    p.end();
    return image;
}

bool Save(const QImage& image, const QString& folder, const QString& name) {
    const QString path = QDir(folder).filePath(name);
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "draw_skin: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// A Windows icon file: for each size one 32-bit bottom-up bitmap with its alpha, followed by the
// one-bit mask that the format requires (all zero: the alpha decides).
bool SaveIcon(const QImage& picture, const QString& folder, const QString& name) {
    // Each size becomes one image entry; a size must stay below 256, because the directory stores
    // it in one byte.
    const int sizes[] = {16, 24, 32, 48, 64};
    QByteArray images[std::size(sizes)];
    for (size_t i = 0; i < std::size(sizes); ++i) {
        const int size = sizes[i];
        const QImage scaled =
            picture.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_ARGB32);
        QDataStream out(&images[i], QIODevice::WriteOnly);
        out.setByteOrder(QDataStream::LittleEndian);
        // Each mask row is padded to a multiple of 4 bytes: 16, 24 and 32 pixels take 4 bytes, and
        // 48 and 64 take 8.
        const int maskRow = ((size + 31) / 32) * 4;
        // This is a 40-byte BITMAPINFOHEADER. The height is doubled because the format stacks the
        // colour image and the mask; for size 16 the image size field is 1024 + 64 = 1088 bytes.
        out << quint32(40) << qint32(size) << qint32(size * 2) << quint16(1) << quint16(32)
            << quint32(0) << quint32(size * size * 4 + maskRow * size) << qint32(0) << qint32(0)
            << quint32(0) << quint32(0);
        // Rows are written from the bottom up, and each pixel as blue, green, red, alpha, the
        // order a bottom-up 32-bit bitmap expects.
        for (int y = size - 1; y >= 0; --y) {
            const auto* line = reinterpret_cast<const QRgb*>(scaled.constScanLine(y));
            for (int x = 0; x < size; ++x) {
                out << quint8(qBlue(line[x])) << quint8(qGreen(line[x])) << quint8(qRed(line[x]))
                    << quint8(qAlpha(line[x]));
            }
        }
        for (int b = 0; b < maskRow * size; ++b) {
            out << quint8(0);
        }
    }
    QByteArray file;
    QDataStream out(&file, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << quint16(std::size(sizes));
    // Image data starts after the 6-byte header and one 16-byte entry per size: 6 + 16 × 5 = 86.
    // Each entry then moves the offset on by its image's length, which is 40 + 1088 = 1128 bytes
    // for the 16-pixel one.
    quint32 offset = 6 + 16 * std::size(sizes);
    for (size_t i = 0; i < std::size(sizes); ++i) {
        out << quint8(sizes[i]) << quint8(sizes[i]) << quint8(0) << quint8(0) << quint16(1)
            << quint16(32) << quint32(images[i].size()) << offset;
        offset += images[i].size();
    }
    for (const QByteArray& image : images) {
        file += image;
    }
    QFile target(QDir(folder).filePath(name));
    if (!target.open(QIODevice::WriteOnly) || target.write(file) != file.size()) {
        std::fprintf(stderr, "draw_skin: cannot write %s\n", qPrintable(target.fileName()));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // QGuiApplication is made before the checks because resolving fonts and drawing text need it.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_skin OUTPUT_FOLDER\n");
        return 2;
    }
    // Another family would silently change every picture: refuse to draw without the right ones.
    for (const char* family : {"DejaVu Sans", "DejaVu Sans Condensed", "DejaVu Serif"}) {
        // QFontInfo reports the family the font database actually resolved; when a family is
        // missing, Qt substitutes another and the names differ.
        const QFontInfo info(Font(family, 12, true));
        if (info.family() != QString::fromLatin1(family)) {
            std::fprintf(stderr, "draw_skin: the font %s is not installed\n", family);
            return 1;
        }
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // mkpath's result is not checked; an unusable folder shows up as the first failed write.
    QDir().mkpath(folder);
    struct Button {
        int id;
        int frameWidth;
        int height;
        const char* caption;
    };
    const Button buttons[] = {
        {192, 70, 21, "Thử lại"},   {188, 70, 21, "Đăng nhập"}, {189, 70, 21, "Tùy chọn"},
        {190, 70, 21, "Dừng lại"},  {187, 70, 21, "Thoát ra"},  {201, 70, 21, "Báo lỗi"},
        {198, 70, 26, "Chấp nhận"}, {197, 70, 26, "Mặc định"},  {199, 29, 24, "..."},
    };
    // The && stops at the first failed write, and the loop's `ok &&` keeps later strips from being
    // drawn once anything has failed; any failure gives exit status 1.
    bool ok = Save(Background(), folder, QStringLiteral("background.png")) &&
              Save(Icon(), folder, QStringLiteral("icon.png")) &&
              SaveIcon(Icon(), folder, QStringLiteral("icon.ico")) &&
              Save(QuillonIcon(), folder, QStringLiteral("quillon_icon.png")) &&
              SaveIcon(QuillonIcon(), folder, QStringLiteral("quillon_icon.ico"));
    for (const Button& b : buttons) {
        ok = ok && Save(Strip(b.frameWidth, b.height, QString::fromUtf8(b.caption)), folder,
                        QStringLiteral("button_%1.png").arg(b.id));
    }
    return ok ? 0 : 1;
}
