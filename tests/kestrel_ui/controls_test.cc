/*
 * Checks the skin's button pictures and the custom controls drawn from them, by grabbing widgets
 * and comparing their pixels with the decoded resources. Resource copies a "DATA" resource into a
 * QByteArray, and Strip decodes it as PNG into premultiplied ARGB32. ImageButtonTest puts a play
 * button on the SkinTest window and drives it with mouse, keyboard and enable changes, expecting
 * one of four frames from its strip. The check-box and progress-bar tests use the controls the
 * fixture already places, and check individual pixels against the control colour constants.
 */
#include "kestrel/ui/controls.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <array>

#include "common/resource.h"
#include "kestrel/ui/skin_ids.h"
#include "tests/kestrel_ui/ui_fixture.h"

namespace {

using testing_support::Shown;
using testing_support::SkinTest;

// The size is cast to qsizetype to match QByteArray's constructor. The bytes are copied, so the
// array does not depend on the resource's storage.
QByteArray Resource(int id) {
    const auto bytes = FindResource("DATA", id);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

// QImage::fromData gives a null image if decoding fails, and converting it keeps it null.
QImage Strip(int id) {
    return QImage::fromData(Resource(id), "PNG")
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

TEST(SkinPicturesTest, EveryButtonStripHasFourDifferentFramesAtItsSize) {
    struct Row {
        int id;
        QSize size;
    };
    // A strip is four frames side by side. A 280-wide strip gives four 70-pixel frames, and the
    // 116-wide one gives four 29-pixel frames.
    const std::array rows{Row{192, {280, 21}}, Row{188, {280, 21}}, Row{189, {280, 21}},
                          Row{190, {280, 21}}, Row{187, {280, 21}}, Row{201, {280, 21}},
                          Row{198, {280, 26}}, Row{197, {280, 26}}, Row{199, {116, 24}}};
    for (const auto& [id, size] : rows) {
        const QImage strip = QImage::fromData(Resource(id), "PNG");
        ASSERT_EQ(strip.size(), size) << id;
        EXPECT_FALSE(strip.hasAlphaChannel()) << id;
        const int w = size.width() / 4;
        for (int a = 0; a < 4; ++a) {
            for (int b = a + 1; b < 4; ++b) {
                // All six pairs of frames are compared, so any two identical frames fail, each
                // reported with its id.
                EXPECT_NE(strip.copy(a * w, 0, w, size.height()),
                          strip.copy(b * w, 0, w, size.height()))
                    << id << " frames " << a << " and " << b;
            }
        }
    }
    // The background picture must be 850x650 and the icon must carry an alpha channel.
    EXPECT_EQ(QImage::fromData(Resource(skin::kBackgroundImage), "PNG").size(), QSize(850, 650));
    EXPECT_TRUE(QImage::fromData(Resource(skin::kIconImage), "PNG").hasAlphaChannel());
}

class ImageButtonTest : public SkinTest {
public:
    void SetUp() override {
        SkinTest::SetUp();
        // The button is parented to the skin window and placed at the play control's top-left
        // corner.
        button = new CImageButton(&window);
        button->SetImage(skin::kPlayImage);
        button->move(skin::ControlRect(skin::kPlayButton).topLeft());
        button->show();
        strip = Strip(skin::kPlayImage);
    }
    // Frame n of the 280x21 play strip is the 70x21 block starting at x = 70n.
    QImage FrameImage(int frame) const { return strip.copy(frame * 70, 0, 70, 21); }
    void Hover() { QTest::mouseMove(button, QPoint(35, 10)); }
    // (300, 60) is a point on the window away from the button, and the "left" row relies on it to
    // move the pointer off.
    void Away() { QTest::mouseMove(&window, QPoint(300, 60)); }

    CImageButton* button = nullptr;
    QImage strip;
};

TEST_F(ImageButtonTest, ShowsTheFrameOfEachState) {
    EXPECT_EQ(button->size(), QSize(70, 21));
    struct Row {
        const char* state;
        std::function<void(ImageButtonTest&)> act;
        int frame;
    };
    // Frame 0 is normal, 1 hover, 2 pressed and 3 disabled. Dragging off while pressed falls back
    // to 0, a release under the pointer returns to hover, and a disabled button stays at 3 even
    // when pressed.
    const std::vector<Row> rows{
        {"normal", [](ImageButtonTest&) {}, 0},
        {"hover", [](ImageButtonTest& t) { t.Hover(); }, 1},
        {"pressed",
         [](ImageButtonTest& t) {
             t.Hover();
             QTest::mousePress(t.button, Qt::LeftButton, {}, QPoint(35, 10));
         },
         2},
        {"pressed, then dragged off",
         [](ImageButtonTest& t) {
             t.Hover();
             QTest::mousePress(t.button, Qt::LeftButton, {}, QPoint(35, 10));
             QTest::mouseMove(t.button, QPoint(35, 40));
         },
         0},
        {"released",
         [](ImageButtonTest& t) {
             t.Hover();
             QTest::mouseClick(t.button, Qt::LeftButton, {}, QPoint(35, 10));
         },
         1},
        {"left",
         [](ImageButtonTest& t) {
             t.Hover();
             t.Away();
         },
         0},
        {"disabled", [](ImageButtonTest& t) { t.button->setEnabled(false); }, 3},
        {"disabled under the mouse",
         [](ImageButtonTest& t) {
             t.button->setEnabled(false);
             t.Hover();
             QTest::mousePress(t.button, Qt::LeftButton, {}, QPoint(35, 10));
         },
         3},
    };
    for (const Row& row : rows) {
        row.act(*this);
        EXPECT_EQ(button->Frame(), row.frame) << row.state;
        EXPECT_EQ(Shown(*button), FrameImage(row.frame)) << row.state;
        // Back to the normal state for the next row.
        QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(35, 40));
        button->setEnabled(true);
        Away();
        ASSERT_EQ(button->Frame(), 0) << row.state;
    }
}

TEST_F(ImageButtonTest, ClicksOnlyWhenEnabled) {
    // QSignalSpy counts emissions of clicked, and a disabled button must add none.
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(35, 10));
    EXPECT_EQ(clicked.count(), 1);
    button->setEnabled(false);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(35, 10));
    EXPECT_EQ(clicked.count(), 1);
}

TEST_F(ImageButtonTest, ImageAndToolTipChangeAtRunTime) {
    button->SetToolTipText(QStringLiteral("Dừng lại"));
    // The second tooltip replaces the first.
    button->SetToolTipText(QStringLiteral("Thoát ra"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Thoát ra"));
    button->SetImage(skin::kExitImage);
    EXPECT_EQ(Shown(*button), Strip(skin::kExitImage).copy(0, 0, 70, 21));
    // A bigger strip resizes the button to its frame.
    button->SetImage(skin::kAcceptImage);
    EXPECT_EQ(button->size(), QSize(70, 26));
    // One that does not decode leaves no image and the size as it was.
    button->SetImage(QByteArray("not a picture"));
    EXPECT_FALSE(button->HasImage());
    EXPECT_EQ(button->size(), QSize(70, 26));
}

TEST_F(ImageButtonTest, KeyboardFocusDrawsADottedCueInsideTheFrame) {
    // Focus only takes effect in an active window, so the test waits for activation before setting
    // it.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const QImage plain = FrameImage(0);
    struct Row {
        const char* how;
        Qt::FocusReason reason;
        bool cue;
    };
    // Only keyboard focus reasons (Tab and Backtab) show the cue. Focus from a click or from the
    // program does not.
    const std::array rows{Row{"Tab", Qt::TabFocusReason, true},
                          Row{"Shift+Tab", Qt::BacktabFocusReason, true},
                          Row{"a click", Qt::MouseFocusReason, false},
                          Row{"the program", Qt::OtherFocusReason, false}};
    for (const auto& [how, reason, cue] : rows) {
        SCOPED_TRACE(how);
        button->clearFocus();
        button->setFocus(reason);
        ASSERT_TRUE(button->hasFocus());
        EXPECT_EQ(button->ShowsFocusCue(), cue);
        const QImage shown = Shown(*button);
        // Every pixel the cue changes lies on the rectangle 3 pixels inside the frame, and is
        // drawn in the cue's colour; enough of them to be seen.
        int changed = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                if (shown.pixel(x, y) == plain.pixel(x, y)) {
                    continue;
                }
                ++changed;
                // The outline lies 3 pixels inside the 70x21 frame: columns 3 and 70 - 1 - 3 = 66,
                // and rows 3 and 21 - 1 - 3 = 17.
                const bool onOutline = ((x == 3 || x == 66) && y >= 3 && y <= 17) ||
                                       ((y == 3 || y == 17) && x >= 3 && x <= 66);
                EXPECT_TRUE(onOutline) << x << "," << y;
                EXPECT_EQ(QColor::fromRgba(shown.pixel(x, y)), FocusCue::kColour) << x << "," << y;
            }
        }
        // More than 40 changed pixels counts as a visible cue, and the rows without a cue must
        // change none.
        EXPECT_EQ(changed > 40, cue) << changed << " pixels changed";
        button->clearFocus();
        EXPECT_FALSE(button->ShowsFocusCue());
        EXPECT_EQ(Shown(*button), plain);
    }
}

// The pixel is converted with its alpha, so colour comparisons include it.
QColor At(const QImage& image, int x, int y) { return QColor::fromRgba(image.pixel(x, y)); }

TEST_F(SkinTest, CheckBoxDrawsFrameFaceAndTickAndTogglesOnRelease) {
    CCheckBox& box = *area.homePage;
    ASSERT_EQ(box.geometry(), skin::ControlRect(skin::kHomePageCheck));
    const QImage unchecked = Shown(box);
    // A two-pixel frame around the face copied from the picture under the box.
    for (const QPoint frame :
         {QPoint(0, 0), QPoint(1, 1), QPoint(12, 12), QPoint(11, 6), QPoint(6, 0), QPoint(0, 11)}) {
        EXPECT_EQ(At(unchecked, frame.x(), frame.y()), CCheckBox::kFrameColour)
            << frame.x() << "," << frame.y();
    }
    // The 9x9 face inside the frame must equal the window picture under it. Both sides are
    // converted to RGB32 so that only colour is compared.
    const QImage face = window.Picture().copy(512, 519, 9, 9).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(unchecked.copy(2, 2, 9, 9).convertToFormat(QImage::Format_RGB32), face);

    QSignalSpy clicked(&box, &QAbstractButton::clicked);
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(6, 6));
    EXPECT_TRUE(box.IsChecked());
    EXPECT_EQ(clicked.count(), 1);
    const QImage checked = Shown(box);
    // The tick's corners (4, 6), (6, 9) and (9, 4) and a point on each stroke.
    for (const QPoint tick :
         {QPoint(4, 6), QPoint(5, 8), QPoint(6, 9), QPoint(8, 6), QPoint(9, 4)}) {
        EXPECT_EQ(At(checked, tick.x(), tick.y()), CCheckBox::kTickColour)
            << tick.x() << "," << tick.y();
        // Each tick pixel must be new, not already present in the unchecked picture.
        EXPECT_NE(At(unchecked, tick.x(), tick.y()), CCheckBox::kTickColour);
    }
    // The tick stays inside the frame.
    EXPECT_EQ(At(checked, 1, 1), CCheckBox::kFrameColour);

    // The space bar clicks without toggling; a further release toggles back.
    box.setFocus();
    // The space bar emits clicked but leaves the state alone, so the following mouse click toggles
    // the box back to unchecked.
    QTest::keyClick(&box, Qt::Key_Space);
    EXPECT_EQ(clicked.count(), 2);
    EXPECT_TRUE(box.IsChecked());
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(6, 6));
    EXPECT_FALSE(box.IsChecked());
    EXPECT_EQ(Shown(box), unchecked);
    // Toggle flips the state directly, without a mouse event.
    box.Toggle();
    EXPECT_TRUE(box.IsChecked());
}

TEST_F(SkinTest, CheckBoxShowsKeyboardFocusInItsOuterFrame) {
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    CCheckBox& box = *area.homePage;
    box.clearFocus();  // the window may have given it the focus as it came up
    const QImage plain = Shown(box);
    box.setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(box.ShowsFocusCue());
    const QImage focused = Shown(box);
    // The cue recolours only the outer ring, leaving the inner frame line and the face as they
    // were.
    for (const QPoint outer : {QPoint(0, 0), QPoint(12, 12), QPoint(6, 0), QPoint(0, 11)}) {
        EXPECT_EQ(At(focused, outer.x(), outer.y()), FocusCue::kColour)
            << outer.x() << "," << outer.y();
    }
    // The inner line and the face stay as they were.
    EXPECT_EQ(focused.copy(1, 1, 11, 11), plain.copy(1, 1, 11, 11));
    box.clearFocus();
    box.setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(box.ShowsFocusCue());
    EXPECT_EQ(Shown(box), plain);
}

TEST_F(SkinTest, BarsShowTheirPositionInTheirTwoColours) {
    struct Row {
        unsigned maximum;
        unsigned position;
        int filled;  // of 317 pixels
    };
    // The fill is 317 × position / maximum, rounded down. For example, 50/100 gives 158.5, so 158
    // pixels, and 3/20 gives 47.55, so 47. An empty bar and a full one cover both ends.
    constexpr std::array rows{Row{100, 50, 158}, Row{20, 3, 47}, Row{100, 0, 0}, Row{1, 1, 317}};
    for (const auto& [maximum, position, filled] : rows) {
        CProgressCtrl& bar = *area.current;
        bar.Model().SetRange(maximum);
        bar.Model().SetPosition(position);
        // update() makes sure the grabbed picture reflects the new position.
        bar.update();
        const QImage shown = Shown(bar);
        ASSERT_EQ(shown.size(), QSize(317, 13));
        // Only the boundary columns are checked on the top, middle and bottom rows: the first and
        // last filled pixels, and the first and last empty ones.
        for (const int y : {0, 6, 12}) {
            if (filled > 0) {
                EXPECT_EQ(At(shown, 0, y), kBarColour);
                EXPECT_EQ(At(shown, filled - 1, y), kBarColour) << position << "/" << maximum;
            }
            if (filled < 317) {
                EXPECT_EQ(At(shown, filled, y), kBarBackground) << position << "/" << maximum;
                EXPECT_EQ(At(shown, 316, y), kBarBackground);
            }
        }
    }
}

}  // namespace
