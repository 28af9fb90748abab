// The launcher's window over the skin: its controls at their places, a whole session against
// nginx switching the buttons, the inert keys and close, the skin's menu, the check box reaching
// the home-page step, and a window closed during a download.
#include "kestrel/ui/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <optional>
#include <set>

#include "common/platform/fs.h"
#include "kestrel/ui/about_dialog.h"
#include "kestrel/ui/controls.h"
#include "kestrel/ui/hyperlink.h"
#include "kestrel/ui/news_view.h"
#include "kestrel/ui/option_dialog.h"
#include "kestrel/ui/skin_ids.h"
#include "kestrel/ui/url_opener.h"
#include "publisher/publish.h"
#include "tests/support/fixture.h"
#include "tests/support/nginx.h"
#include "tests/support/scoped_deployment.h"
#include "tests/support/slow_publication.h"
#include "tests/support/versions.h"

namespace {

using namespace testing_support;

// Returns the first visible top-level widget that casts to T, or nullptr when none is shown. Tests
// use it to reach menus, dialogs and message boxes that the window opens on its own, since they
// hold no pointer to them. A widget that is still alive but already hidden is skipped.
template <typename T>
T* ShownTopLevel() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<T*>(widget); found != nullptr && found->isVisible()) {
            return found;
        }
    }
    return nullptr;
}

// Each test gets a sandbox with v3 published on nginx and a deployment pointing at that server.
// The current folder is box/install, holding only empty logs and update folders, so the session
// that Open starts brings v3 into it.
class MainWindowTest : public testing::Test {
protected:
    void SetUp() override {
        // The timestamp matches the one later passed to SameTree, so a finished session must
        // reproduce both the content and the file times.
        WriteVersion(box / "v3", SampleVersion(3), 1600200000);
        ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
        PublishDescription d;
        d.versionName = "v3";
        d.newest = box / "v3";
        d.gameFolder = "tarn2/";
        std::string error;
        ASSERT_TRUE(BuildServerTree(d, nginx.root(), error)) << error;
        // The news URL gets a real page to fetch. PagesThatAreNotSetOfferNothingToOpen checks the
        // access log for tarn-2 to show that no page was asked for.
        WriteFile(nginx.root() + "/tarn-2/tarn-2.html", "<html><body>Tin tức</body></html>");
        Deployment values = DefaultDeployment();
        values.updateHost = "127.0.0.1:" + std::to_string(nginx.port());
        values.reportUrl = nginx.Url("rpt.html");
        values.newsUrl = nginx.Url("tarn-2/tarn-2.html");
        values.supportUrl = "https://support.example.test/postrequest/postrequest.150.150.716.html";
        // The deployment is held in an optional so that a test can replace its values before Open,
        // as PagesThatAreNotSetOfferNothingToOpen does.
        deployment.emplace(values);
        platform::CreateDirectory(box / "install");
        // From here the relative folders created next, and the options dialog's config.ini, land
        // inside the installation.
        cwd.emplace(box / "install");
        platform::CreateDirectory("logs");
        platform::CreateDirectory("update");
        // Clicks that would open a page in a browser only record the URL in opened; TearDown
        // clears the stub with an empty function.
        SetUrlOpenerForTesting([this](const QUrl& url) {
            opened.push_back(url.toString());
            return true;
        });
    }
    void TearDown() override {
        // The dialog is freed first because it was built on skin.get(); freeing the skin first
        // would leave the dialog pointing at a destroyed skin.
        dialog.reset();
        skin.reset();
        SetUrlOpenerForTesting({});
    }

    // Opens the window as the program does; the session starts at once.
    void Open() {
        // Open follows the program's start-up order: it builds the skin's background, puts the
        // dialog over it and counts QuitRequested in quits. The connection is made before
        // OnInitDialog starts the session, so no quit can be missed. The skin is then shown and
        // waited for until exposed, so key and mouse events reach it.
        skin = std::make_unique<CBackgroundWnd>();
        ASSERT_TRUE(skin->CreateBackground());
        LauncherOptions options;
        options.executablePath = box / "install/kestrel";
        // Reporting the game as not running leaves Play free to start it. The user settings file
        // sits in the sandbox.
        options.services.isGameRunning = [] { return false; };
        options.services.userSettingsPath = [this] { return box / "qrx.ini"; };
        dialog = std::make_unique<CKestrelDlg>(skin.get(), options);
        QObject::connect(dialog.get(), &CKestrelDlg::QuitRequested, [this] { ++quits; });
        dialog->OnInitDialog();
        skin->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(skin.get()));
    }
    // Polls the controller's Busy flag for up to 60 s. It returns false on timeout, so callers can
    // assert on it.
    bool WaitIdle() {
        return QTest::qWaitFor([this] { return !dialog->Controller().Busy(); }, 60000);
    }

    Sandbox box;
    testing_support::ScopedRegistryFolder registry{box / "registry"};
    ScopedEnv config{"XDG_CONFIG_HOME", box / "config"};
    ScopedEnv home{"HOME", box / "home"};
    // kSlowLocation comes from slow_publication.h, which also gives PublishSlowVersion used by
    // ClosingDuringADownloadDoesNotHang on this same server.
    NginxServer nginx{NginxOptions{"127.0.0.1", {"127.0.0.1"}, kSlowLocation}};
    std::optional<ScopedDeployment> deployment;
    std::optional<ScopedCurrentDirectory> cwd;
    std::unique_ptr<CBackgroundWnd> skin;
    std::unique_ptr<CKestrelDlg> dialog;
    // URLs the stubbed opener was asked for, in order.
    std::vector<QString> opened;
    // The number of QuitRequested signals; only a successful exit or game start raises it.
    int quits = 0;
};

// Each of the nine controls must sit exactly at its skin rectangle, and the window's mask must be
// the union of those rectangles and nothing more.
TEST_F(MainWindowTest, ControlsSitAtTheirPlacesAndOnlyTheyCoverTheSkin) {
    Open();
    const std::array<std::pair<int, QWidget*>, 9> controls{{
        {skin::kNewsPage, dialog->NewsView()},
        {skin::kRetryButton, dialog->RetryButton()},
        {skin::kPlayButton, dialog->PlayButton()},
        {skin::kOptionsButton, dialog->OptionsButton()},
        {skin::kStopExitButton, dialog->StopExitButton()},
        {skin::kReportButton, dialog->ReportButton()},
        {skin::kCurrentBar, dialog->Status().current},
        {skin::kOverallBar, dialog->Status().overall},
        {skin::kHomePageCheck, dialog->Status().homePage},
    }};
    QRegion controlsOnly;
    for (const auto& [id, widget] : controls) {
        SCOPED_TRACE(id);
        EXPECT_EQ(widget->geometry(), skin::ControlRect(id));
        controlsOnly += skin::ControlRect(id);
    }
    // Only the controls cover the skin: the labels and the free picture are the skin's, which
    // paints the texts and takes the mouse there.
    const QRegion mask = dialog->mask();
    // (20,20) lies outside every control, as does the status line's corner. The context-menu test
    // sends its event at the same point, so the skin receives it.
    EXPECT_EQ(mask, controlsOnly);
    EXPECT_FALSE(mask.contains(skin::ControlRect(skin::kStatusLine1).topLeft()));
    EXPECT_FALSE(mask.contains(QPoint(20, 20)));
    // The dialog covers the whole picture from the origin, so skin rectangles are also dialog
    // coordinates.
    EXPECT_EQ(dialog->geometry(), QRect(QPoint(0, 0), skin->PictureSize()));
    // Waiting here keeps the session from still running when TearDown frees the window.
    EXPECT_TRUE(WaitIdle());
}

TEST_F(MainWindowTest, SessionSwitchesStopToExitAndKeysAndCloseStayInert) {
    Open();
    // While the session runs, Play and Retry are disabled and the stop/exit button carries its
    // stop tooltip.
    EXPECT_FALSE(dialog->PlayButton()->isEnabled());
    EXPECT_FALSE(dialog->RetryButton()->isEnabled());
    EXPECT_EQ(dialog->StopExitButton()->toolTip(), QStringLiteral("Dừng lại"));
    // Enter, Escape and the window's close during the session change nothing.
    QTest::keyClick(skin.get(), Qt::Key_Return);
    QTest::keyClick(skin.get(), Qt::Key_Escape);
    // close() returning false means the close was refused.
    EXPECT_FALSE(skin->close());
    EXPECT_TRUE(skin->isVisible());

    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(dialog->Controller().LastResult(), UPDATE_RESULT_DONE);
    EXPECT_TRUE(dialog->PlayButton()->isEnabled());
    EXPECT_TRUE(dialog->RetryButton()->isEnabled());
    EXPECT_EQ(dialog->StopExitButton()->toolTip(), QStringLiteral("Thoát ra"));
    EXPECT_EQ(dialog->Status().line1->text(),
              QStringLiteral("Tự động nâng cấp phiên bản v3 thành công."));
    std::string difference;
    // logs, kestrel.sls and kestrel.fls are ignored because they are not among v3's files.
    EXPECT_TRUE(SameTree(box / "install", SampleVersion(3), 1600200000,
                         {"logs", "kestrel.sls", "kestrel.fls"}, difference))
        << difference;

    // After the session, Enter, Escape and close are still refused, and quits stays 0: only the
    // exit button ends the launcher.
    QTest::keyClick(skin.get(), Qt::Key_Return);
    QTest::keyClick(skin.get(), Qt::Key_Escape);
    EXPECT_FALSE(skin->close());
    EXPECT_TRUE(skin->isVisible());
    EXPECT_EQ(quits, 0);

    // Retry runs again and finds everything current; exit then ends the launcher.
    QTest::mouseClick(dialog->RetryButton(), Qt::LeftButton);
    // The tooltip switches back to stop at once, before the second session has finished.
    EXPECT_EQ(dialog->StopExitButton()->toolTip(), QStringLiteral("Dừng lại"));
    ASSERT_TRUE(WaitIdle());
    // Now that the button means exit, one click emits QuitRequested once and sets Quitting.
    QTest::mouseClick(dialog->StopExitButton(), Qt::LeftButton);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(dialog->Quitting());
}

TEST_F(MainWindowTest, TabShowsWhichControlHasTheFocus) {
    Open();
    ASSERT_TRUE(WaitIdle());
    skin->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(skin.get()));
    const std::vector<QWidget*> controls{dialog->RetryButton(),   dialog->PlayButton(),
                                         dialog->OptionsButton(), dialog->StopExitButton(),
                                         dialog->ReportButton(),  dialog->Status().homePage};
    // Every entry in controls that is not a CImageButton is the home-page check box, so the second
    // cast is expected to succeed.
    auto cueShown = [](QWidget* control) {
        if (auto* button = qobject_cast<CImageButton*>(control)) {
            return button->ShowsFocusCue();
        }
        return qobject_cast<CCheckBox*>(control)->ShowsFocusCue();
    };
    std::set<QWidget*> visited;
    // Eight presses exceed the six controls plus the news page, so the focus chain wraps at least
    // once. At least four visited controls leaves room for presses spent on the news view.
    for (int press = 0; press < 8; ++press) {
        // The key goes to the focused widget, or to the skin while nothing has focus yet.
        QTest::keyClick(
            QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : skin.get(),
            Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        if (std::find(controls.begin(), controls.end(), focused) == controls.end()) {
            continue;  // the news page takes its turn too
        }
        visited.insert(focused);
        // Exactly the focused control shows the cue.
        for (QWidget* control : controls) {
            // Exactly one control shows the cue after each press: the focused one.
            EXPECT_EQ(cueShown(control), control == focused);
        }
    }
    EXPECT_GE(visited.size(), 4u);
}

// The box starts unchecked, and each click flips both the box and the controller's
// homePageChecked.
TEST_F(MainWindowTest, CheckBoxReachesTheHomePageStep) {
    Open();
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(dialog->Controller().State().homePageChecked);
    QTest::mouseClick(dialog->Status().homePage, Qt::LeftButton);
    EXPECT_TRUE(dialog->Status().homePage->IsChecked());
    EXPECT_TRUE(dialog->Controller().State().homePageChecked);
    QTest::mouseClick(dialog->Status().homePage, Qt::LeftButton);
    EXPECT_FALSE(dialog->Controller().State().homePageChecked);
}

TEST_F(MainWindowTest, SkinMenuOpensAboutAndButtonsOpenOptionsAndTheSupportPage) {
    Open();
    ASSERT_TRUE(WaitIdle());
    // (20,20) is a spot the mask leaves to the skin, so the skin's own menu answers the event.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(20, 20),
                                skin->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(skin.get(), &menuEvent);
    QMenu* menu = nullptr;
    // The menu is looked up inside the lambda; the lambda returns true once a visible QMenu
    // exists, waiting at most 2 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (menu = ShownTopLevel<QMenu>()) != nullptr; }, 2000));
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("&Thông tin Kestrel..."));
    // Triggering the single action opens the About dialog; the menu is closed by hand because
    // triggering does not hide it here.
    menu->actions()[0]->trigger();
    menu->close();
    CAboutDlg* about = ShownTopLevel<CAboutDlg>();
    ASSERT_NE(about, nullptr);
    about->close();

    QTest::mouseClick(dialog->OptionsButton(), Qt::LeftButton);
    // The options dialog is already visible when the click returns; Accept writes config.ini into
    // the installation folder.
    COptionDlg* options = ShownTopLevel<COptionDlg>();
    ASSERT_NE(options, nullptr);
    options->AcceptButton()->click();

    QTest::mouseClick(dialog->ReportButton(), Qt::LeftButton);
    // The report button opens the deployment's support URL exactly once, through the stubbed
    // opener.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toStdString(), GetDeployment().supportUrl);
}

TEST_F(MainWindowTest, PlayThatCannotStartTheGameSaysSoAndKeepsTheWindow) {
    Open();
    ASSERT_TRUE(WaitIdle());
    // Leaving only owner read and write takes the execute bit off the game file that v3 brought,
    // so starting it fails.
    const std::string game = box / "install/kirngame.exe";
    std::filesystem::permissions(
        game, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    QTest::mouseClick(dialog->PlayButton(), Qt::LeftButton);
    QMessageBox* message = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (message = ShownTopLevel<QMessageBox>()) != nullptr; }, 2000));
    EXPECT_EQ(message->text(), QStringLiteral("Thực thi tập tin [kirngame.exe] thất bại.\n"
                                              "Vui lòng kiểm tra lại tập tin trò chơi."));
    // The failure is shown as a warning, and the window neither quits nor closes.
    EXPECT_EQ(message->icon(), QMessageBox::Warning);
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(dialog->Quitting());
    EXPECT_TRUE(skin->isVisible());
    message->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(QTest::qWaitFor([] { return ShownTopLevel<QMessageBox>() == nullptr; }, 2000));
    // The buttons still work: retry runs a session, and play then starts the game.
    EXPECT_TRUE(dialog->PlayButton()->isEnabled());
    // A new session after the error shows the buttons still work.
    QTest::mouseClick(dialog->RetryButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    // The execute bit is restored only after that session, and only then does Play start the game.
    std::filesystem::permissions(game, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    QTest::mouseClick(dialog->PlayButton(), Qt::LeftButton);
    // A successful start emits QuitRequested once and marks the dialog as quitting. started.txt
    // appearing in the installation shows the game process ran.
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(dialog->Quitting());
    EXPECT_TRUE(WaitFor([&] { return platform::Exists(box / "install/started.txt"); }));
}

TEST_F(MainWindowTest, PagesThatAreNotSetOfferNothingToOpen) {
    // News, support and portal pages are emptied while a home page is kept. The old deployment is
    // reset before the new values take its place, and all of this happens before Open.
    Deployment values = GetDeployment();
    values.newsUrl.clear();
    values.supportUrl.clear();
    values.portalUrl.clear();
    values.homeUrl = "http://home.example.test/";
    deployment.reset();
    deployment.emplace(values);
    Open();
    ASSERT_TRUE(WaitIdle());
    // With no support URL the report button is disabled. Neither the click nor a direct
    // OnReportProblem call opens anything.
    EXPECT_FALSE(dialog->ReportButton()->isEnabled());
    QTest::mouseClick(dialog->ReportButton(), Qt::LeftButton);
    dialog->OnReportProblem();
    EXPECT_TRUE(opened.empty());
    dialog->OnAbout();
    CAboutDlg* about = ShownTopLevel<CAboutDlg>();
    ASSERT_NE(about, nullptr);
    // The About dialog shows the empty portal as plain text and the home page as a link.
    EXPECT_FALSE(about->PortalLink()->IsLink());
    EXPECT_TRUE(about->HomeLink()->IsLink());
    about->close();
    // The news area stays empty: no page was asked for, no link is shown.
    for (const AccessEntry& entry : nginx.AccessLog()) {
        EXPECT_EQ(entry.uri.find("tarn-2"), std::string::npos) << entry.uri;
    }
    // When the news view is a label, its text must be empty; when it is the web engine view,
    // nothing more is checked.
    if (auto* link = qobject_cast<QLabel*>(dialog->NewsView()->PageWidget())) {
        EXPECT_TRUE(link->text().isEmpty()) << link->text().toStdString();
    }
}

TEST_F(MainWindowTest, ClosingDuringADownloadDoesNotHang) {
    // A large file served slowly keeps the session in its download when the window goes.
    std::string error;
    ASSERT_TRUE(PublishSlowVersion(box / "big", nginx.root(), error)) << error;
    Open();
    // The status line naming big.pak, waited for up to 30 s, shows the download of that file has
    // begun.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return dialog->Status().line1->text().contains(QStringLiteral("big.pak")); },
        30000));
    EXPECT_TRUE(dialog->SessionRunning());
    // The window goes while the worker is inside the download: it is stopped, not waited out.
    dialog->Shutdown();
    EXPECT_FALSE(dialog->SessionRunning());
    EXPECT_FALSE(platform::Exists(box / "install/data/big.pak"));
}

}  // namespace
