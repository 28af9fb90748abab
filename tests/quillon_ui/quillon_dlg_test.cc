// The downloader's window on Qt's offscreen platform, driving real downloads from nginx.
#include "quillon/ui/quillon_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/ini.h"
#include "common/md5.h"
#include "quillon/core/texts.h"
#include "tests/support/fixture.h"
#include "tests/support/nginx.h"
#include "tests/support/qt_wait.h"
#include "tests/support/quillon_layout.h"
#include "ui/dialog_units.h"

namespace {

using testing_support::NginxOptions;
using testing_support::NginxServer;
using testing_support::ProcessUntil;
using testing_support::RandomBytes;
using testing_support::ReadFile;
using testing_support::Sandbox;
using testing_support::ScopedCurrentDirectory;
using testing_support::WriteFile;

// Records what the window asked of the notification area.
class FakeTray : public IQuillonTray {
public:
    bool Available() const override { return available; }
    // While available is false nothing is recorded and false is returned; otherwise the icon is
    // marked shown and each tip and balloon is kept in call order.
    bool Add(const std::string& tip, const TrayBalloon& balloon) override {
        if (!available) {
            return false;
        }
        shown = true;
        tips.push_back(tip);
        balloons.push_back(balloon);
        return true;
    }
    // Counts every call and clears shown, even when no icon was shown.
    bool Remove() override {
        shown = false;
        ++removals;
        return true;
    }
    // Calls onClicked as a user's click on the icon would, so tests can drive the window's way
    // back from the tray.
    void Click() { onClicked(); }

    // Cleared before OnInitDialog to stand for a desktop without a notification area.
    bool available = true;
    bool shown = false;
    std::vector<std::string> tips;
    std::vector<TrayBalloon> balloons;
    int removals = 0;
};

// Members are built in declaration order and destroyed in reverse: the sandbox exists before the
// current directory moves into it, and the tray is built before, and destroyed after, the dialog
// it is given to.
class QuillonWindowTest : public ::testing::Test {
protected:
    // The server starts first because that is when it picks its port, which Provision needs; the
    // package then goes under its document root at /pkg/patch.bin.
    void SetUp() override {
        ASSERT_TRUE(m_nginx.Start()) << m_nginx.ErrorLog();
        WriteFile(m_nginx.root() + "/pkg/patch.bin", m_content);
    }

    // The state file, with a rate limit in KB/s (empty: none).
    void Provision(const std::string& limit) {
        WriteFile(m_box / "quillon.dat",
                  "[Setting]\r\nAddress=127.0.0.1:" + std::to_string(m_nginx.port()) +
                      "/pkg/patch.bin\r\nSaveFile=patch.bin\r\nCheckSum=" + MD5Bytes(m_content) +
                      "\r\nLimitRate=" + limit + "\r\n");
    }
    std::string State(const std::string& key) {
        return ReadIniString(key, m_box / "quillon.dat", "Setting");
    }
    // Gives the caption of a label or button, or the contents of an edit; any other kind of item,
    // such as the progress bar, gives an empty string.
    QString Text(int id) {
        QWidget* item = m_dialog.Item(id);
        if (auto* label = qobject_cast<QLabel*>(item)) {
            return label->text();
        }
        if (auto* button = qobject_cast<QPushButton*>(item)) {
            return button->text();
        }
        if (auto* edit = qobject_cast<QLineEdit*>(item)) {
            return edit->text();
        }
        return {};
    }
    // Expects the progress item to be a QProgressBar.
    int Bar() { return qobject_cast<QProgressBar*>(m_dialog.Item(kIdProgress))->value(); }
    QPushButton* Button(int id) { return qobject_cast<QPushButton*>(m_dialog.Item(id)); }

    Sandbox m_box;
    ScopedCurrentDirectory m_inBox{m_box.path()};
    // With the server named by the address the client uses, the package request reaches the server
    // with the document root instead of the default one that answers 404.
    NginxServer m_nginx{NginxOptions{"127.0.0.1", {"127.0.0.1"}, ""}};  // named by its address
    // 384 << 10 is 393216 bytes; seed 7 gives the same bytes on every run, so the size and
    // checksum checks can be repeated.
    const std::string m_content = RandomBytes(384 << 10, 7);
    FakeTray m_tray;
    CQuillonDlg m_dialog{QIcon(), m_tray};
    // Counts QuitRequested emissions; the tests treat the first one as the end of the program.
    QSignalSpy m_quits{&m_dialog, &CQuillonDlg::QuitRequested};
};

// Positions are given in dialog units and converted through the dialog's own font before they are
// compared with each control's geometry.
TEST_F(QuillonWindowTest, EveryControlStandsAtItsPlaceWithItsText) {
    const DialogUnits du(m_dialog.font());
    const auto rect = [&](const testing_support::DialogPlace& units) {
        return du.Rect(units.x, units.y, units.width, units.height);
    };
    EXPECT_EQ(m_dialog.windowTitle(), QStringLiteral("Quillon 1.5"));
    EXPECT_EQ(m_dialog.size(),
              du.Size(testing_support::kQuillonWidthUnits, testing_support::kQuillonHeightUnits));
    for (const auto& [id, text, units] : testing_support::kQuillonControls) {
        SCOPED_TRACE(id);
        ASSERT_NE(m_dialog.Item(id), nullptr);
        EXPECT_EQ(m_dialog.Item(id)->geometry(), rect(units));
        EXPECT_EQ(Text(id), QString::fromUtf8(text));
    }
    for (const auto& [text, units] : testing_support::kQuillonCaptions) {
        SCOPED_TRACE(text);
        const QLabel* found = nullptr;
        // If several labels carry the same caption, the last one found is the one checked.
        for (const QLabel* label : m_dialog.findChildren<QLabel*>()) {
            if (label->text() == QString::fromUtf8(text)) {
                found = label;
            }
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->geometry(), rect(units));
    }
    const auto* bar = qobject_cast<QProgressBar*>(m_dialog.Item(kIdProgress));
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
}

TEST_F(QuillonWindowTest, FiguresAndBarFollowTheDownloadAndTheEndRemovesTheTrayIcon) {
    Provision("128");  // 128 KB/s: three seconds for the package
    m_dialog.OnInitDialog("hide");
    EXPECT_FALSE(m_dialog.isVisible());
    EXPECT_TRUE(m_tray.shown);
    // 393216 bytes at 128 KB/s take three seconds, so sampling every 50 ms catches about sixty
    // states of the bar and of the downloaded figure.
    std::set<int> bars;
    std::set<QString> downloaded;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] {
        bars.insert(Bar());
        downloaded.insert(Text(kIdDownloaded));
    });
    sample.start(50);
    // Allows up to 20 seconds for the window to ask to quit once the package is complete.
    ASSERT_TRUE(ProcessUntil([&] { return m_quits.count() > 0; }, 20000));
    EXPECT_GE(std::count_if(bars.begin(), bars.end(), [](int v) { return v > 0 && v < 100; }), 1)
        << "the bar moved while the package came";
    EXPECT_GE(downloaded.size(), 3u);  // "...", at least one part, the whole
    EXPECT_EQ(Text(kIdTotal).toStdString(), FormatByteSize(m_content.size()));
    EXPECT_EQ(Text(kIdDownloaded).toStdString(), FormatByteSize(m_content.size()));
    EXPECT_NE(Text(kIdSpeed), QStringLiteral("..."));
    EXPECT_EQ(Text(kIdPercent), QStringLiteral("100 %"));
    EXPECT_EQ(Bar(), 100);
    EXPECT_EQ(m_dialog.ExitCode(), 0);
    EXPECT_EQ(State("Completed"), "1");
    EXPECT_FALSE(m_tray.shown) << "the icon goes with the program";
    EXPECT_FALSE(m_dialog.trayIconShown());
    EXPECT_FALSE(m_dialog.isVisible()) << "a complete package never showed the window";
}

TEST_F(QuillonWindowTest, RateEditTakesDigitsOnlyAndFourAtMostAndEnterDoesNothing) {
    Provision("7");
    m_dialog.OnInitDialog("");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_dialog));
    auto* rate = qobject_cast<QLineEdit*>(m_dialog.Item(kIdRate));
    EXPECT_EQ(rate->text(), QStringLiteral("7"));  // the state file's limit
    rate->clear();
    // Of the typed characters only the digits 1 to 5 pass, and the 5 would be a fifth digit, so
    // the edit ends at 1234.
    QTest::keyClicks(rate, QStringLiteral("1a2-3 45"));
    EXPECT_EQ(rate->text(), QStringLiteral("1234"));
    // Neither Return in the edit nor Enter on the dialog may hide the window, add a tray icon or
    // ask to quit.
    QTest::keyClick(rate, Qt::Key_Return);
    QTest::keyClick(&m_dialog, Qt::Key_Enter);
    EXPECT_TRUE(m_dialog.isVisible());
    EXPECT_TRUE(m_tray.tips.empty());
    EXPECT_EQ(m_quits.count(), 0);
    m_dialog.Shutdown();
}

TEST_F(QuillonWindowTest, StopKeepsTheBytesAndRetryContinuesWithARangeRequest) {
    Provision("64");  // 64 KB/s: a block a second
    m_dialog.OnInitDialog("");
    // Waits for some bytes to arrive, so that stopping leaves a partial file; at 64 KB/s the whole
    // package would take six seconds.
    ASSERT_TRUE(ProcessUntil([&] { return Text(kIdDownloaded) != QStringLiteral("..."); }));
    EXPECT_EQ(Text(kIdExit), QStringLiteral("Dừng lại"));
    EXPECT_FALSE(Button(kIdRetry)->isEnabled());
    // While a download runs, the exit button stops it instead of quitting: the window stays and no
    // quit is requested.
    QTest::mouseClick(Button(kIdExit), Qt::LeftButton);
    ASSERT_TRUE(ProcessUntil([&] { return Button(kIdRetry)->isEnabled(); }));
    EXPECT_EQ(Text(kIdStatus), QStringLiteral("Quá trình tải tập tin [patch.bin] thất bại."));
    EXPECT_EQ(Text(kIdExit), QStringLiteral("Thoát ra"));
    const std::string kept = ReadFile(m_box / "patch.bin");
    ASSERT_GT(kept.size(), 0u);
    // The partial file must be neither empty nor whole for the resumed request to prove anything.
    ASSERT_LT(kept.size(), m_content.size());
    EXPECT_EQ(m_quits.count(), 0);

    // The edit emptied: no limit for the new run, and the state file keeps the empty text.
    qobject_cast<QLineEdit*>(m_dialog.Item(kIdRate))->clear();
    QTest::mouseClick(Button(kIdRetry), Qt::LeftButton);
    ASSERT_TRUE(ProcessUntil([&] { return m_quits.count() > 0; }, 20000));
    EXPECT_EQ(m_dialog.ExitCode(), 0);
    EXPECT_TRUE(ReadFile(m_box / "patch.bin") == m_content);
    EXPECT_EQ(State("LimitRate"), "");
    // log[0] is the first download, log[1] the resumed one and log[2] the completion notice.
    ASSERT_TRUE(m_nginx.WaitForRequests(3));  // two package requests and the completion notice
    const std::vector<testing_support::AccessEntry> log = m_nginx.AccessLog();
    // With 131072 bytes kept, for example, the second request must ask for bytes=131072- and get
    // 206 Partial Content.
    EXPECT_EQ(log[1].range, "bytes=" + std::to_string(kept.size()) + "-");
    EXPECT_EQ(log[1].status, 206);
}

TEST_F(QuillonWindowTest, HideShowsOnlyTheTrayIconUntilItIsClicked) {
    Provision("16");
    m_dialog.OnInitDialog("hide");
    // Waits 200 ms so that any late showing of the window would already have happened.
    QTest::qWait(200);
    EXPECT_FALSE(m_dialog.isVisible());
    EXPECT_FALSE(m_dialog.controller().shown());
    ASSERT_EQ(m_tray.tips, std::vector<std::string>{"Quillon"});
    ASSERT_EQ(m_tray.balloons.size(), 1u);
    EXPECT_EQ(m_tray.balloons[0].title, "Quillon");
    EXPECT_EQ(m_tray.balloons[0].text,
              "Chương trình đang tải trước bản cập nhật.\nBạn có thể điều chỉnh tốc độ tải trên "
              "giao diện.");
    EXPECT_EQ(m_tray.balloons[0].timeoutMs, 10000);

    // Clicking the icon must show the window and remove the icon.
    m_tray.Click();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&m_dialog));
    EXPECT_TRUE(m_dialog.controller().shown());
    EXPECT_FALSE(m_tray.shown);
    EXPECT_FALSE(m_dialog.trayIconShown());
    m_dialog.Shutdown();
}

TEST_F(QuillonWindowTest, CloseEscapeAndMinimiseHideToTheTrayWhileTheDownloadGoesOn) {
    Provision("16");
    m_dialog.OnInitDialog("");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_dialog));
    // Each way is tried in turn on the same window, with a click on the icon between them to bring
    // it back, so three icons are added in all.
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"close", [&] { m_dialog.close(); }},
        {"escape", [&] { QTest::keyClick(&m_dialog, Qt::Key_Escape); }},
        {"minimise", [&] { m_dialog.showMinimized(); }},
    };
    for (const auto& [name, hide] : ways) {
        SCOPED_TRACE(name);
        hide();
        EXPECT_TRUE(ProcessUntil([&] { return !m_dialog.isVisible(); }, 5000));
        EXPECT_TRUE(m_tray.shown);
        EXPECT_TRUE(m_dialog.controller().running()) << "the download goes on";
        m_tray.Click();
        EXPECT_TRUE(m_dialog.isVisible());
        EXPECT_FALSE(m_tray.shown);
    }
    EXPECT_EQ(m_tray.tips.size(), 3u);
    EXPECT_EQ(m_quits.count(), 0);
    m_dialog.Shutdown();
    // At 16 KB/s the package needs 24 seconds, so the file is still partial when the test ends the
    // run.
    EXPECT_LT(ReadFile(m_box / "patch.bin").size(), m_content.size());
}

TEST_F(QuillonWindowTest, WithoutATrayTheWindowStaysWithinReach) {
    // Without a notification area a hidden window could not be brought back, so hide, close and
    // Escape must all leave it shown.
    m_tray.available = false;
    Provision("16");
    m_dialog.OnInitDialog("hide");
    EXPECT_TRUE(m_dialog.isVisible()) << "hidden, it could never come back";
    m_dialog.close();
    QTest::keyClick(&m_dialog, Qt::Key_Escape);
    QTest::qWait(100);
    EXPECT_TRUE(m_dialog.isVisible());
    EXPECT_TRUE(m_tray.tips.empty());
    m_dialog.Shutdown();
}

}  // namespace
