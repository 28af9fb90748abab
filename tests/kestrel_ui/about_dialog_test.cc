/*
 * Tests the about box, its hyperlinks and the dialog-unit arithmetic without opening a real
 * browser. RecordedOpener replaces the desktop URL opener for its lifetime, so each click is
 * recorded as a string and answered with a chosen success value. ShownAbout builds a CAboutDlg
 * that deletes itself when closed, shows it and waits until it is exposed. The hyperlink test
 * walks one link through idle, hover, click and leave, checking its colour, underline, tooltip and
 * cursor. The remaining tests check the dialog's layout, its two links (including an unset page),
 * Escape, and how DialogUnits scales with the font.
 */
#include "kestrel/ui/about_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <vector>

#include "kestrel/ui/hyperlink.h"
#include "kestrel/ui/url_opener.h"
#include "ui/dialog_units.h"

namespace {

// Records the addresses handed to the desktop, answering with `accept`.
class RecordedOpener {
public:
    // The hook captures `this`, so it records into this object's vector and must not outlive it;
    // every click that should be recorded has to happen while an instance is alive.
    explicit RecordedOpener(bool accept) {
        SetUrlOpenerForTesting([this, accept](const QUrl& url) {
            opened.push_back(url.toString());
            return accept;
        });
    }
    // Installing an empty function removes the hook, so a later test never writes into the vector
    // of a destroyed opener.
    ~RecordedOpener() { SetUrlOpenerForTesting({}); }
    std::vector<QString> opened;
};

// True when some pixel of the widget's picture has exactly this colour.
bool ShowsColour(QWidget& widget, QColor colour) {
    // Only rgb() is compared, so alpha is ignored. The match must be exact, so antialiased edge
    // pixels do not count, but a single matching pixel is enough.
    const QImage image = widget.grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y).rgb() == colour.rgb()) {
                return true;
            }
        }
    }
    return false;
}

// Passing an empty portal lets a test check the case where that page is not set. The
// WA_DeleteOnClose attribute means closing the dialog frees it, so tests close it instead of
// deleting it.
CAboutDlg* ShownAbout(const QString& portal = QStringLiteral("http://portal.example.test/")) {
    auto* about = new CAboutDlg(QIcon(), portal, QStringLiteral("http://home.example.test/"));
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->show();
    // EXPECT is used rather than ASSERT because gtest's fatal assertions can only appear in
    // functions that return void.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(about));
    return about;
}

TEST(HyperLinkTest, HoverClickAndVisitChangeItsLook) {
    struct Row {
        const char* name;
        bool accept;
        QColor afterClick;
    };
    // An opener that accepts the address marks the link visited and gives it the visited colour.
    // One that refuses leaves it unvisited in the plain link colour.
    const std::array<Row, 2> rows{{
        {"opened", true, CHyperLink::kVisitedColour},
        {"refused", false, CHyperLink::kLinkColour},
    }};
    for (const auto& [name, accept, afterClick] : rows) {
        SCOPED_TRACE(name);
        // A fresh opener for each row means `opened` holds only this row's click, which is why its
        // size must be exactly 1.
        RecordedOpener opener(accept);
        QWidget parent;
        parent.resize(300, 60);
        auto* link = new CHyperLink(QStringLiteral("Trang chủ"), &parent);
        link->move(10, 10);
        link->SetLinkTarget(QStringLiteral("http://home.example.test/"));
        parent.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
        // The pointer may rest where the previous row clicked: start from outside the link.
        QEvent away(QEvent::Leave);
        QApplication::sendEvent(link, &away);

        EXPECT_EQ(link->TextColour(), CHyperLink::kLinkColour);
        EXPECT_TRUE(ShowsColour(*link, CHyperLink::kLinkColour));
        EXPECT_FALSE(link->font().underline());
        EXPECT_EQ(link->toolTip(), QStringLiteral("http://home.example.test/"));
        EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);

        // Two moves inside the link deliver the enter and move events, and qWaitFor then polls for
        // up to 1000 ms until the link reports the pointer is over it.
        QTest::mouseMove(link, QPoint(4, 4));
        QTest::mouseMove(link, QPoint(6, 5));
        EXPECT_TRUE(QTest::qWaitFor([&] { return link->IsOver(); }, 1000));
        EXPECT_TRUE(link->font().underline());
        EXPECT_TRUE(ShowsColour(*link, CHyperLink::kHoverColour));

        QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(5, 5));
        ASSERT_EQ(opener.opened.size(), 1u);
        EXPECT_EQ(opener.opened[0], QStringLiteral("http://home.example.test/"));
        // The visited state follows the opener's answer: true in the "opened" row, false in the
        // "refused" row.
        EXPECT_EQ(link->IsVisited(), accept);
        EXPECT_EQ(link->TextColour(), afterClick);

        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(link, &leave);
        EXPECT_FALSE(link->font().underline());
        EXPECT_TRUE(ShowsColour(*link, afterClick));
    }
}

TEST(HyperLinkTest, LinkWithoutTextShowsItsTargetAndFitsIt) {
    QWidget parent;
    auto* link = new CHyperLink(QString(), &parent);
    // The 5x40 size is deliberately wrong. Setting the target must refit the link to the
    // underlined text's width and the font height, while keeping the top-left corner at (20, 10).
    link->setGeometry(20, 10, 5, 40);
    link->SetLinkTarget(QStringLiteral("http://portal.example.test/"));
    EXPECT_EQ(link->text(), QStringLiteral("http://portal.example.test/"));
    QFont underlined = link->font();
    underlined.setUnderline(true);
    const QFontMetrics metrics(underlined);
    EXPECT_EQ(link->geometry(),
              QRect(20, 10, metrics.horizontalAdvance(link->text()), metrics.height()));

    // A right-aligned link keeps its right edge.
    auto* right = new CHyperLink(QStringLiteral("x"), &parent);
    right->setAlignment(Qt::AlignRight);
    // The right edge is 100 + 200 - 1 = 299. After refitting, the width becomes the advance of "x"
    // and the left edge moves so that 299 stays put.
    right->setGeometry(100, 10, 200, 30);
    right->SetLinkTarget(QStringLiteral("http://home.example.test/"));
    EXPECT_EQ(right->geometry().right(), 299);
    EXPECT_EQ(right->width(), metrics.horizontalAdvance(QStringLiteral("x")));
}

TEST(AboutDialogTest, ShowsItsTextsAndOpensBothLinks) {
    RecordedOpener opener(true);
    CAboutDlg* about = ShownAbout();
    const DialogUnits du(about->font());
    // The size is given in dialog units, 212 across and 87 down, converted with the dialog's own
    // font.
    EXPECT_EQ(about->size(), QSize(du.X(212), du.Y(87)));
    EXPECT_TRUE(about->windowTitle().isEmpty());

    std::vector<QString> texts;
    for (QLabel* label : about->findChildren<QLabel*>()) {
        texts.push_back(label->text());
        // Every text fits inside the box.
        EXPECT_TRUE(about->rect().contains(label->geometry())) << label->text().toStdString();
    }
    // Each of these strings must be the text of at least one label, wherever that label sits.
    for (const char* expected : {"Version: 2.0.8.5 - Dravex 3.6", "Web Site:", "-"}) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), QString::fromUtf8(expected)), texts.end())
            << expected;
    }
    QPushButton* close = about->findChild<QPushButton*>();
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), QStringLiteral("Đóng lại"));
    EXPECT_TRUE(close->isDefault());

    // The portal is clicked before the home page, and the recorded vector must keep that order.
    QTest::mouseClick(about->PortalLink(), Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseClick(about->HomeLink(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(opener.opened, (std::vector<QString>{QStringLiteral("http://portal.example.test/"),
                                                   QStringLiteral("http://home.example.test/")}));
    EXPECT_EQ(about->PortalLink()->toolTip(), QStringLiteral("http://portal.example.test/"));

    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(about->isVisible());
}

TEST(AboutDialogTest, PageThatIsNotSetIsPlainText) {
    RecordedOpener opener(true);
    // With an empty portal address, the portal control falls back to plain caption text.
    CAboutDlg* about = ShownAbout(QString());
    CHyperLink* portal = about->PortalLink();
    EXPECT_FALSE(portal->IsLink());
    EXPECT_EQ(portal->text(), QStringLiteral("Cổng game"));
    // Plain text takes the palette's WindowText colour rather than any of the link colours.
    EXPECT_EQ(portal->TextColour(), about->palette().color(QPalette::WindowText));
    EXPECT_FALSE(ShowsColour(*portal, CHyperLink::kLinkColour));
    EXPECT_NE(portal->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(portal->toolTip().isEmpty());
    QTest::mouseMove(portal, QPoint(3, 3));
    QTest::mouseMove(portal, QPoint(4, 4));
    EXPECT_FALSE(portal->IsOver());
    EXPECT_FALSE(portal->font().underline());
    QTest::mouseClick(portal, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_TRUE(opener.opened.empty());
    // The page that is set stays a link.
    EXPECT_TRUE(about->HomeLink()->IsLink());
    QTest::mouseClick(about->HomeLink(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(opener.opened, std::vector<QString>{QStringLiteral("http://home.example.test/")});
    // Closing triggers WA_DeleteOnClose, so the dialog is freed here.
    about->close();
}

TEST(AboutDialogTest, EscapeClosesIt) {
    CAboutDlg* about = ShownAbout();
    QTest::keyClick(about, Qt::Key_Escape);
    EXPECT_FALSE(about->isVisible());
}

TEST(DialogUnitsTest, FollowTheFontsAverageWidthAndHeight) {
    const std::array<int, 3> sizes{8, 12, 20};
    for (const int points : sizes) {
        // DialogFont() is the base font, and its point size is overridden on each pass.
        QFont font = DialogFont();
        font.setPointSize(points);
        const QFontMetrics metrics(font);
        const DialogUnits du(font);
        // The 52 letters divided by 26 give the width of two letters; adding 1 and halving gives
        // the rounded average. For example, an advance of 364 gives 364 / 26 = 14, then (14 + 1) /
        // 2 = 7.
        const int average = (metrics.horizontalAdvance(QStringLiteral(
                                 "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                                 26 +
                             1) /
                            2;
        EXPECT_EQ(du.baseX(), average);
        // Four horizontal units equal one average character width, and eight vertical units equal
        // the font's line height.
        EXPECT_EQ(du.X(4), average);
        EXPECT_EQ(du.Y(8), metrics.height());
        // Halves round away from zero.
        EXPECT_EQ(du.X(2), (average + 1) / 2);
    }
}

}  // namespace
