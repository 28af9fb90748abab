#include "kestrel/ui/background_wnd.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QPainter>
#include <QScreen>
#include <array>

#include "kestrel/ui/skin_ids.h"
#include "tests/kestrel_ui/ui_fixture.h"

namespace {

using testing_support::ProcessUntil;
using testing_support::Shown;
using testing_support::SkinTest;

bool HasWhite(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) >= 240 && qGreen(p) >= 240 && qBlue(p) >= 240 && qAlpha(p) >= 250) {
                return true;
            }
        }
    }
    return false;
}

TEST_F(SkinTest, WindowIsThePictureWithItsAlphaCentredOnTheScreen) {
    EXPECT_EQ(window.size(), QSize(850, 650));
    const QRect screen = window.screen()->geometry();
    EXPECT_EQ(window.pos(), QPoint(screen.x() + (screen.width() - 850) / 2,
                                   screen.y() + (screen.height() - 650) / 2));
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    const QImage shown = Shown(window);
    struct Row {
        QPoint at;
        int minAlpha;
        int maxAlpha;
    };
    constexpr std::array rows{
        Row{{0, 0}, 0, 0},                                 // the corner outside the rounded panel
        Row{{849, 649}, 0, 0},     Row{{8, 325}, 1, 254},  // the soft shadow along the left edge
        Row{{425, 640}, 1, 254},                           // and below the panel
        Row{{620, 125}, 1, 254},                           // the tinted glass
        Row{{300, 620}, 255, 255},                         // the panel itself
    };
    for (const auto& [at, minAlpha, maxAlpha] : rows) {
        const QRgb pixel = shown.pixel(at);
        EXPECT_GE(qAlpha(pixel), minAlpha) << at.x() << "," << at.y();
        EXPECT_LE(qAlpha(pixel), maxAlpha) << at.x() << "," << at.y();
        // What the window shows there is the picture's premultiplied pixel.
        EXPECT_EQ(pixel, window.Picture().pixel(at)) << at.x() << "," << at.y();
    }
}

TEST(BackgroundWndTest, PictureThatDoesNotDecodeCreatesNothing) {
    CBackgroundWnd window;
    EXPECT_FALSE(window.CreateBackground(QByteArray("not a picture")));
    EXPECT_EQ(window.m_nWidth, 0);
    EXPECT_TRUE(window.Picture().isNull());
}

TEST(BackgroundWndTest, PremultipliesEachChannelRoundingDown) {
    QImage straight(1, 1, QImage::Format_ARGB32);
    straight.setPixel(0, 0, qRgba(255, 200, 3, 128));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(straight.save(&buffer, "PNG"));
    CBackgroundWnd window;
    ASSERT_TRUE(window.CreateBackground(png));
    // 255 * 128 / 255 = 128, 200 * 128 / 255 = 100.39, 3 * 128 / 255 = 1.5
    EXPECT_EQ(window.Picture().pixel(0, 0), qRgba(128, 100, 1, 128));
}

TEST_F(SkinTest, LabelTextIsPaintedWhiteAndAnEmptyTextGivesThePictureBack) {
    // The status line at its place, and moved over the detailed picture of the glass pane,
    // where a stretched copy of the picture would not match it.
    for (const QRect line : {skin::ControlRect(skin::kStatusLine1), QRect(560, 140, 200, 120)}) {
        area.line1->setGeometry(line);
        const QImage picture = window.Picture().copy(line);
        ASSERT_FALSE(HasWhite(picture));
        area.line1->setText(QStringLiteral("Đang kiểm tra tập tin [data\\a.pak]..."));
        EXPECT_TRUE(HasWhite(Shown(window).copy(line)));

        area.line1->setText(QString());
        EXPECT_EQ(Shown(window).copy(line), picture) << line.x() << "," << line.y();
        // Nothing around the label's rectangle changed either.
        const QRect around = line.adjusted(-3, -3, 3, 3);
        EXPECT_EQ(Shown(window).copy(around), window.Picture().copy(around));
    }
}

TEST_F(SkinTest, LabelWithoutNotifyKeepsTheScreenAsItIs) {
    const QImage before = Shown(window);
    area.homePageCaption->setText(QStringLiteral("Một dòng khác"));
    EXPECT_EQ(area.homePageCaption->text(), QStringLiteral("Một dòng khác"));
    EXPECT_EQ(Shown(window), before);
    // Ids that are not painted labels change nothing either.
    window.DrawControlText(skin::kPlayButton);
    EXPECT_EQ(Shown(window), before);
}

TEST_F(SkinTest, TextIsCutToTwoHundredFiftyNineCharacters) {
    // A label big enough to show every character of a long text.
    area.line1->setGeometry(433, 113, 372, 285);
    QString text;
    for (int i = 0; i < 300; ++i) {
        text += QLatin1Char(i % 10 == 4 ? ' ' : 'x');
    }
    const auto show = [&](const QString& t) {
        area.line1->setText(t);
        return Shown(window);
    };
    const QImage cut = show(text.left(259));
    EXPECT_EQ(show(text), cut);
    // The 259th character is drawn.
    EXPECT_NE(show(text.left(258)), cut);
}

TEST_F(SkinTest, TextKeepsItsPixelSizeAtAnyScreenScale) {
    QFont font = LauncherDialogFont();
    for (const double scale : {1.0, 1.25, 2.0}) {
        window.m_dScale = scale;
        window.AttachDialog(&window);
        EXPECT_EQ(window.TextPixelSize(), 11) << scale;
    }
    // A font given in pixels of a screen at 120 dpi comes out as at 96 dpi.
    font.setPixelSize(14);
    window.setFont(font);
    window.m_dScale = 1.25;
    window.AttachDialog(&window);
    EXPECT_EQ(window.TextPixelSize(), 11);
}

TEST_F(SkinTest, WithoutACompositorTheMaskCutsTheTransparentCorners) {
    EXPECT_TRUE(window.mask().isEmpty());
    bool composes = false;
    window.SetCompositorProbeForTesting([&composes] { return composes; });
    ASSERT_FALSE(window.Composited());
    const QRegion mask = window.mask();
    for (const QPoint outside : {QPoint(0, 0), QPoint(849, 0), QPoint(0, 649), QPoint(849, 649),
                                 QPoint(17, 15), QPoint(8, 325)}) {
        EXPECT_FALSE(mask.contains(outside)) << outside.x() << "," << outside.y();
    }
    for (const QPoint inside :
         {QPoint(425, 325), QPoint(20, 325), QPoint(620, 125), QPoint(44, 14)}) {
        EXPECT_TRUE(mask.contains(inside)) << inside.x() << "," << inside.y();
    }
    // A compositor that appears later is noticed without a call, and the mask goes.
    composes = true;
    EXPECT_TRUE(ProcessUntil([&] { return window.mask().isEmpty(); }));
    EXPECT_TRUE(window.Composited());
    composes = false;
    EXPECT_TRUE(ProcessUntil([&] { return !window.mask().isEmpty(); }));
}

TEST_F(SkinTest, DraggingThePictureMovesTheWindowByTheMouseDelta) {
    struct Row {
        QPoint press;
        QPoint delta;
    };
    const std::array rows{
        Row{{300, 60}, {30, 20}},                                        // the title
        Row{skin::ControlRect(skin::kStatusLine1).center(), {-15, 40}},  // over a label
    };
    for (const auto& [press, delta] : rows) {
        const QPoint start = window.pos();
        const QPoint grip = window.mapToGlobal(press);
        // The mouse moves on the screen; the window under it follows.
        const auto moveTo = [&](QPoint global) {
            QTest::mouseMove(&window, window.mapFromGlobal(global));
        };
        QTest::mousePress(&window, Qt::LeftButton, {}, press);
        moveTo(grip + delta / 2);
        moveTo(grip + delta);
        QTest::mouseRelease(&window, Qt::LeftButton, {}, window.mapFromGlobal(grip + delta));
        EXPECT_EQ(window.pos(), start + delta) << press.x() << "," << press.y();
    }
}

}  // namespace
