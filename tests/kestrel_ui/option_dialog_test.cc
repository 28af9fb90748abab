/*
 * Tests COptionDlg, which reads the [Client] settings of config.ini in the current folder into its
 * controls and writes them back only when accepted. The fixture makes a fresh sandbox the current
 * folder and clears the ini cache, so each dialog reads that folder's file. Where the rows check a
 * whole file, accepting keeps existing sections, keys, letter case and line endings. It rewrites
 * only the values, and appends missing keys in the order the first row shows. The folder chooser
 * is replaced with a stub for one test and restored in TearDown.
 */
#include "kestrel/ui/option_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include "common/ini.h"
#include "tests/support/fixture.h"

namespace {

using testing_support::ReadFile;
using testing_support::Sandbox;
using testing_support::WriteFile;

// Runs a test inside a sandbox that is the current folder, as the launcher's folder is.
class OptionDialogTest : public testing::Test {
protected:
    void SetUp() override {
        // The previous folder is kept so that TearDown can return to it. ClearIniCache stops
        // values read in an earlier test's folder from being reused here.
        previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(box.path())));
        ClearIniCache();
    }
    void TearDown() override {
        // An empty function puts the real folder chooser back after the stub test.
        SetFolderChooserForTesting({});
        QDir::setCurrent(previous);
    }
    std::string Config() const { return ReadFile(box / "config.ini"); }

    Sandbox box;
    QString previous;
};

TEST_F(OptionDialogTest, ReadsTheSettingsAndWritesAllFourKeysOnAccept) {
    // before and after are the whole config.ini text around one Accept. window, dynamicLight and
    // folder are what the controls must show after reading before.
    struct Row {
        const char* name;
        const char* before;  // config.ini before; nullptr: no file
        bool window;
        bool dynamicLight;
        const char* folder;
        const char* after;
    };
    // Worked rows. With no file, all four keys are appended, and an empty folder is written as
    // screenshot. "00", "false" and lower-case names count as full screen; the value becomes 1
    // while the names keep their case. An empty DynamicLight counts as on and is written as 1.
    // Line ending "\n" stays "\n".
    const std::array<Row, 6> rows{{
        {"no file", nullptr, false, true, "",
         "[Client]\r\nRepresent=3\r\nDynamicLight=1\r\nFullScreen=1\r\nCapPath=screenshot\r\n"},
        {"window, no light, a folder",
         "[Client]\r\nFullScreen=0\r\nDynamicLight=0\r\nCapPath=shots\\may\r\n", true, false,
         "shots\\may",
         "[Client]\r\nFullScreen=0\r\nDynamicLight=0\r\nCapPath=shots\\may\r\nRepresent=3\r\n"},
        {"00 is not window mode", "[Client]\nFullScreen=00\n", false, true, "",
         "[Client]\nFullScreen=1\nRepresent=3\nDynamicLight=1\nCapPath=screenshot\n"},
        {"false is not window mode either", "[client]\r\nfullscreen=false\r\n", false, true, "",
         "[client]\r\nfullscreen=1\r\nRepresent=3\r\nDynamicLight=1\r\nCapPath=screenshot\r\n"},
        {"an empty light value checks the box", "[Client]\r\nDynamicLight=\r\n", false, true, "",
         "[Client]\r\nDynamicLight=1\r\nRepresent=3\r\nFullScreen=1\r\nCapPath=screenshot\r\n"},
        {"other sections stay", "[Game]\r\nName=Tarnhold\r\n[Client]\r\nCapPath=ảnh chụp\r\n",
         false, true, "ảnh chụp",
         "[Game]\r\nName=Tarnhold\r\n[Client]\r\nCapPath=ảnh chụp\r\nRepresent=3\r\n"
         "DynamicLight=1\r\nFullScreen=1\r\n"},
    }};
    for (const auto& [name, before, window, dynamicLight, folder, after] : rows) {
        SCOPED_TRACE(name);
        // The file is removed first so that a row never reads the previous row's output; a null
        // before means the dialog starts with no file.
        std::remove((box / "config.ini").c_str());
        if (before != nullptr) {
            WriteFile(box / "config.ini", before);
        }
        COptionDlg dialog;
        // The render choice is checked in every row, which matches Represent=3 in every expected
        // file.
        EXPECT_TRUE(dialog.RenderButton()->isChecked());
        EXPECT_EQ(dialog.WindowButton()->isChecked(), window);
        EXPECT_EQ(dialog.FullScreenButton()->isChecked(), !window);
        EXPECT_EQ(dialog.DynamicLightBox()->isChecked(), dynamicLight);
        EXPECT_EQ(dialog.FolderEdit()->text().toStdString(), folder);
        // Nothing is written before the player accepts.
        EXPECT_EQ(Config(), before == nullptr ? "" : before);
        dialog.AcceptButton()->click();
        EXPECT_EQ(Config(), after);
    }
}

// The bytes the player cannot read come back unchanged, and only the two missing keys are appended
// after the existing ones.
TEST_F(OptionDialogTest, AcceptKeepsAFolderInAnotherCharacterSetByteForByte) {
    // "C:\Trò chơi\Ảnh" as the Vietnamese code page writes it, read on a system whose set is
    // another: the player sees replacement characters, and accepting keeps the bytes.
    const std::string folder = "C:\\Tr\xF2 ch\xF5i\\A\xD2nh";
    WriteFile(box / "config.ini", "[Client]\r\nCapPath=" + folder + "\r\nFullScreen=0\r\n");
    COptionDlg dialog;
    EXPECT_TRUE(dialog.WindowButton()->isChecked());
    dialog.AcceptButton()->click();
    EXPECT_EQ(Config(), "[Client]\r\nCapPath=" + folder +
                            "\r\nFullScreen=0\r\nRepresent=3\r\nDynamicLight=1\r\n");
}

// The dynamic-light box is disabled first so that the test can see Defaults enable it again.
// Defaults choose full screen and light on, but keep the folder in the edit.
TEST_F(OptionDialogTest, DefaultsRestoreTheDisplayAndKeepTheFolder) {
    WriteFile(box / "config.ini", "[Client]\r\nFullScreen=0\r\nDynamicLight=0\r\nCapPath=pics\r\n");
    COptionDlg dialog;
    dialog.DynamicLightBox()->setEnabled(false);
    dialog.DefaultsButton()->click();
    EXPECT_TRUE(dialog.RenderButton()->isChecked());
    EXPECT_TRUE(dialog.FullScreenButton()->isChecked());
    EXPECT_FALSE(dialog.WindowButton()->isChecked());
    EXPECT_TRUE(dialog.DynamicLightBox()->isEnabled());
    EXPECT_TRUE(dialog.DynamicLightBox()->isChecked());
    EXPECT_EQ(dialog.FolderEdit()->text(), QStringLiteral("pics"));
    // Defaults alone write nothing; accepting writes them.
    EXPECT_EQ(Config(), "[Client]\r\nFullScreen=0\r\nDynamicLight=0\r\nCapPath=pics\r\n");
    dialog.AcceptButton()->click();
    EXPECT_EQ(Config(),
              "[Client]\r\nFullScreen=1\r\nDynamicLight=1\r\nCapPath=pics\r\nRepresent=3\r\n");
}

// Escape does not close the dialog and close() is refused, so it stays visible and writes no file.
// Only Accept hides it.
TEST_F(OptionDialogTest, EscapeAndCloseLeaveItOpenAndWriteNothing) {
    COptionDlg dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.close());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("config.ini")));
    dialog.AcceptButton()->click();
    EXPECT_FALSE(dialog.isVisible());
}

// The stub records the title and start folder it is asked with. It returns answer, and an empty
// answer stands for a cancel.
TEST_F(OptionDialogTest, ChosenFolderFillsTheEditAndCancelKeepsIt) {
    QString askedTitle;
    QString askedStart;
    QString answer = QStringLiteral("/games/shots");
    SetFolderChooserForTesting([&](QWidget*, const QString& title, const QString& start) {
        askedTitle = title;
        askedStart = start;
        return answer;
    });
    COptionDlg dialog;
    dialog.ChooseButton()->click();
    EXPECT_EQ(askedTitle, QStringLiteral("Bạn hãy chọn đường dẫn cài đặt Tarnhold..."));
    // The chooser starts in the current folder, which is the sandbox.
    EXPECT_EQ(askedStart, QDir::currentPath());
    // The chosen path is shown with native separators.
    EXPECT_EQ(dialog.FolderEdit()->text(), QDir::toNativeSeparators(answer));
    answer.clear();  // cancelled
    dialog.ChooseButton()->click();
    // A cancelled choice leaves the previous path in the edit, and choosing never writes
    // config.ini.
    EXPECT_EQ(dialog.FolderEdit()->text(),
              QDir::toNativeSeparators(QStringLiteral("/games/shots")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("config.ini")));
}

TEST_F(OptionDialogTest, DialogAndEditBoxLieOnThePaperColour) {
    COptionDlg dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QImage image = dialog.grab().toImage();
    // The pixel two columns in and three rows up from the bottom edge samples the dialog's own
    // background; the centre of the edit samples the edit box. Both must be the paper colour
    // 253,233,205.
    EXPECT_EQ(image.pixelColor(2, image.height() - 3), QColor(253, 233, 205));
    const QRect edit = dialog.FolderEdit()->geometry();
    EXPECT_EQ(image.pixelColor(edit.center()), QColor(253, 233, 205));
}

}  // namespace
