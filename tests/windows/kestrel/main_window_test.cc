// The launcher's Win32 window over the skin: its controls at their places with their texts, a
// region of controls only, the buttons switching with the session, clicks through BM_CLICK, the
// inert keys and close, the About entry, the news area without an HTML engine, and a shutdown
// while the worker waits for the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>

#include "common/ini.h"
#include "kestrel/skin_ids.h"
#include "kestrel/texts.h"
#include "kestrel/win32/about_dialog.h"
#include "kestrel/win32/option_dialog.h"
#include "tests/support/install_tree.h"
#include "tests/windows/kestrel/launcher_window.h"
#include "ui/win32/tooltip.h"

namespace {

using namespace testing_support;

// Turns a skin place into a RECT with exclusive right and bottom edges, x + width and y + height,
// the form the window rectangles are compared in.
RECT PlaceRect(int id) {
    const skin::Place p = skin::ControlPlace(id);
    return RECT{p.x, p.y, p.x + p.width, p.y + p.height};
}

// Integer midpoint; a span from 10 to 21 gives 15.
POINT Middle(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// Removes at most one WM_QUIT from this thread's queue, so a second call reports only a quit
// posted since the first.
bool QuitWaiting() {
    MSG msg;
    return PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
}

// The nine windowed controls whose places together must make up the launcher window's region.
constexpr std::array kControls{skin::kNewsPage,      skin::kRetryButton,    skin::kPlayButton,
                               skin::kOptionsButton, skin::kStopExitButton, skin::kReportButton,
                               skin::kCurrentBar,    skin::kOverallBar,     skin::kHomePageCheck};
// The five labels the skin paints itself; the region test checks that none of them lies inside the
// window's region.
constexpr std::array kLabels{skin::kStatusLine1, skin::kStatusLine2, skin::kCurrentCaption,
                             skin::kOverallCaption, skin::kHomePageCaption};

// The About box or a message box owned by `owner` once it shows, within 20 seconds.
HWND OwnedDialog(HWND owner) {
    HWND found = nullptr;
    (void)WaitFor(
        [&] {
            // "#32770" is the system dialog class, used by both the About box and message boxes;
            // the walk goes through every top-level window of that class until one is owned by
            // owner.
            found = FindWindowExW(nullptr, nullptr, L"#32770", nullptr);
            while (found != nullptr && GetWindow(found, GW_OWNER) != owner) {
                found = FindWindowExW(nullptr, found, L"#32770", nullptr);
            }
            // Polled until the match is visible; on timeout the last match is returned, which may
            // be null or a dialog not yet shown.
            return found != nullptr && IsWindowVisible(found);
        },
        std::chrono::seconds(20));
    return found;
}

using LauncherWindow = LauncherWindowTest;

TEST_F(LauncherWindow, ControlsSitAtTheirPlacesAndOnlyTheyCoverTheSkin) {
    Open();
    const HWND window = dialog->hwnd();
    // Starts empty and gathers the union of every control's place, for comparison with the
    // window's own region.
    HRGN expected = CreateRectRgn(0, 0, 0, 0);
    for (const int id : kControls) {
        SCOPED_TRACE(id);
        const HWND control = GetDlgItem(window, id);
        ASSERT_NE(control, nullptr);
        const RECT place = win32ui::ChildRect(control, window);
        const RECT want = PlaceRect(id);
        EXPECT_TRUE(EqualRect(&place, &want))
            << place.left << "," << place.top << " " << place.right - place.left << "x"
            << place.bottom - place.top;
        const HRGN piece = CreateRectRgnIndirect(&want);
        CombineRgn(expected, expected, piece, RGN_OR);
        DeleteObject(piece);
    }
    for (const int id : kLabels) {
        const RECT place = win32ui::ChildRect(GetDlgItem(window, id), window);
        const RECT want = PlaceRect(id);
        EXPECT_TRUE(EqualRect(&place, &want)) << id;
    }
    // Only the controls cover the skin: the labels and the free picture are the skin's, which
    // paints the texts and takes the mouse there.
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    // GetWindowRgn gives ERROR when the window has no region at all, in which case the whole
    // window would cover the skin.
    ASSERT_NE(GetWindowRgn(window, region), ERROR);
    EXPECT_TRUE(EqualRgn(region, expected));
    for (const int id : kLabels) {
        const POINT at = Middle(PlaceRect(id));
        EXPECT_FALSE(PtInRegion(region, at.x, at.y)) << id;
    }
    // The point (20,20) lies on the free picture, away from every control.
    EXPECT_FALSE(PtInRegion(region, 20, 20));
    DeleteObject(region);
    DeleteObject(expected);

    RECT skinPlace{};
    RECT dialogPlace{};
    GetWindowRect(skin->hwnd(), &skinPlace);
    GetWindowRect(window, &dialogPlace);
    // Both windows share one screen rectangle, so places in the region and in the skin's picture
    // use the same origin.
    EXPECT_TRUE(EqualRect(&skinPlace, &dialogPlace));
    EXPECT_EQ(GetWindow(window, GW_OWNER), skin->hwnd());
    BYTE alpha = 0;
    DWORD flags = 0;
    ASSERT_TRUE(GetLayeredWindowAttributes(window, nullptr, &alpha, &flags));
    // The launcher window is itself layered, at constant alpha 250.
    EXPECT_EQ(alpha, 250);
    // Pumping until idle serves the waiting worker, so the refused session ends before TearDown
    // destroys the windows.
    EXPECT_TRUE(WaitIdle());
}

TEST_F(LauncherWindow, ControlsCarryTheirTextsAndTooltips) {
    Open();
    struct Text {
        int id;
        const wchar_t* text;
    };
    constexpr std::array texts{Text{skin::kCurrentCaption, L"Hiện tại:"},
                               Text{skin::kOverallCaption, L"Toàn bộ:"},
                               Text{skin::kHomePageCaption, L"Đặt Lumeo làm trang chủ"},
                               Text{skin::kRetryButton, L"Thử lại"},
                               Text{skin::kPlayButton, L"Đăng nhập"},
                               Text{skin::kOptionsButton, L"Tùy chọn"},
                               Text{skin::kStopExitButton, L"Dừng lại"},
                               Text{skin::kReportButton, L"Báo lỗi"}};
    for (const auto& [id, text] : texts) {
        EXPECT_EQ(win32ui::WindowText(GetDlgItem(dialog->hwnd(), id)), text) << id;
    }
    for (CImageButton* button :
         {&dialog->RetryButton(), &dialog->PlayButton(), &dialog->OptionsButton(),
          &dialog->StopExitButton(), &dialog->ReportButton()}) {
        // Each button's tooltip repeats its caption exactly.
        EXPECT_EQ(win32ui::ToolTipText(button->ToolTip(), button->hwnd()),
                  win32ui::WindowText(button->hwnd()));
    }
    EXPECT_TRUE(WaitIdle());
}

TEST_F(LauncherWindow, SessionSwitchesStopToExitOnItsResultAndKeysAndCloseStayInert) {
    Open();
    // The worker waits for the window at its first line: the session is running.
    ASSERT_TRUE(dialog->Controller().Busy());
    EXPECT_FALSE(IsWindowEnabled(dialog->PlayButton().hwnd()));
    EXPECT_FALSE(IsWindowEnabled(dialog->RetryButton().hwnd()));
    EXPECT_EQ(win32ui::WindowText(dialog->StopExitButton().hwnd()), L"Dừng lại");

    // Enter, Escape and a close of either window change nothing.
    for (const HWND window : {dialog->hwnd(), skin->hwnd()}) {
        SendMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
        SendMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
        // IDOK and IDCANCEL are the commands a dialog produces for Enter and Escape, so they are
        // sent directly as well as the keys.
        SendMessageW(window, WM_COMMAND, IDOK, 0);
        SendMessageW(window, WM_COMMAND, IDCANCEL, 0);
        SendMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_TRUE(IsWindow(window));
    }
    // None of the keys, commands or closes may have posted a quit.
    EXPECT_FALSE(QuitWaiting());

    // Stop only asks: the button changes when the session's result arrives, not at the click.
    SendMessageW(dialog->StopExitButton().hwnd(), BM_CLICK, 0, 0);
    SendMessageW(dialog->StopExitButton().hwnd(), BM_CLICK, 0, 0);
    // Two clicks leave the count at 1: a repeated stop request is recorded only once.
    EXPECT_EQ(dialog->Controller().State().stopRequested, 1);
    EXPECT_TRUE(dialog->Controller().Busy());
    EXPECT_EQ(win32ui::WindowText(dialog->StopExitButton().hwnd()), L"Dừng lại");

    // Pumping lets the worker reach the refused host, and the session ends with a failure result
    // rather than a stop.
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(dialog->Controller().LastResult(), UPDATE_RESULT_FAILED);
    EXPECT_TRUE(IsWindowEnabled(dialog->PlayButton().hwnd()));
    EXPECT_TRUE(IsWindowEnabled(dialog->RetryButton().hwnd()));
    EXPECT_EQ(win32ui::WindowText(dialog->StopExitButton().hwnd()), L"Thoát ra");
    EXPECT_EQ(
        win32ui::ToolTipText(dialog->StopExitButton().ToolTip(), dialog->StopExitButton().hwnd()),
        L"Thoát ra");
    EXPECT_FALSE(QuitWaiting());
    EXPECT_FALSE(platform::Exists("update"));  // the work folder goes with the session
}

TEST_F(LauncherWindow, RetryRunsAnotherSessionAndExitQuitsEverySecondUntilTheLoopEnds) {
    Open();
    ASSERT_TRUE(WaitIdle());
    // The Retry click starts a new session at once, seen as busy before any pumping.
    SendMessageW(dialog->RetryButton().hwnd(), BM_CLICK, 0, 0);
    EXPECT_TRUE(dialog->Controller().Busy());
    EXPECT_FALSE(IsWindowEnabled(dialog->PlayButton().hwnd()));
    ASSERT_TRUE(WaitIdle());
    const std::vector<std::string> log = ReadLogLines();
    // One failed connect line per session: the first from Open, the second from Retry.
    EXPECT_EQ(std::count(log.begin(), log.end(), "Connect to patch server => Failed"), 2);

    SendMessageW(dialog->StopExitButton().hwnd(), BM_CLICK, 0, 0);
    EXPECT_TRUE(dialog->Quitting());
    // The Exit click posts a quit immediately, which this call removes.
    EXPECT_TRUE(QuitWaiting());
    // The exit timer posts the quit message again while the loop has not ended.
    EXPECT_TRUE(PumpUntil([] { return QuitWaiting(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(IsWindowEnabled(dialog->PlayButton().hwnd()));  // buttons stay as they were
}

TEST_F(LauncherWindow, ReportButtonOpensTheSupportPage) {
    Open();
    SendMessageW(dialog->ReportButton().hwnd(), BM_CLICK, 0, 0);
    // The fixture's opener hook records each URL; exactly the deployment's support page must be
    // opened, once.
    EXPECT_EQ(opened, std::vector<std::string>{GetDeployment().supportUrl});
    EXPECT_TRUE(WaitIdle());
}

TEST_F(LauncherWindow, PagesThatAreNotSetOfferNothingToOpen) {
    // Copies the fixture's deployment and replaces it before Open, so the window is built with no
    // news URL and no support URL.
    Deployment values = GetDeployment();
    values.newsUrl.clear();
    values.supportUrl.clear();
    deployment.reset();
    deployment.emplace(values);
    Open();
    EXPECT_FALSE(IsWindowEnabled(dialog->ReportButton().hwnd()));
    // The handler is called directly, bypassing the disabled button, and must open nothing on its
    // own.
    dialog->OnReportProblem();
    EXPECT_TRUE(opened.empty());
    // The news area stays empty: no page, no caption, no link.
    CNewsView& news = dialog->NewsView();
    EXPECT_FALSE(news.HasBrowser());
    EXPECT_EQ(news.Link(), nullptr);
    // The news view has no child windows at all.
    EXPECT_EQ(GetWindow(news.hwnd(), GW_CHILD), nullptr);
    EXPECT_TRUE(IsWindowVisible(news.hwnd()));
    EXPECT_TRUE(WaitIdle());
}

TEST_F(LauncherWindow, HomePageBoxIsTickedByAClickAndTellsTheLauncher) {
    Open();
    ASSERT_TRUE(WaitIdle());
    CCheckBox& box = dialog->HomePageBox();
    const HWND handle = box.hwnd();
    UpdateWindow(handle);
    // Counts pure green pixels in the 9 by 9 square from (2,2) to (10,10), inside the two-pixel
    // frame, where a tick would be drawn.
    const auto greens = [handle] {
        int count = 0;
        for (int y = 2; y < 11; ++y) {
            for (int x = 2; x < 11; ++x) {
                count += WindowPixel(handle, x, y) == Rgb(0, 255, 0) ? 1 : 0;
            }
        }
        return count;
    };
    // Unticked: the two-pixel frame around the skin's picture under the box.
    const skin::Place place = skin::ControlPlace(skin::kHomePageCheck);
    EXPECT_EQ(greens(), 0);
    // Both frame rings, at (0,0) and (1,1), have the frame colour, while (6,6) inside shows the
    // skin's picture at the box's place offset by 6.
    EXPECT_EQ(WindowPixel(handle, 0, 0), Rgb(0, 100, 99));
    EXPECT_EQ(WindowPixel(handle, 1, 1), Rgb(0, 100, 99));
    EXPECT_EQ(WindowPixel(handle, 6, 6), Rgb(skin->Picture().Pixel(place.x + 6, place.y + 6)));

    SendMessageW(handle, BM_CLICK, 0, 0);
    UpdateWindow(handle);
    EXPECT_TRUE(box.IsChecked());
    EXPECT_TRUE(dialog->Controller().HomePageChecked());
    // More than four green pixels count as a drawn tick.
    EXPECT_GT(greens(), 4);

    // The space bar clicks the box for the window, but only a mouse release turns it over.
    SendMessageW(handle, WM_KEYDOWN, VK_SPACE, 0);
    SendMessageW(handle, WM_KEYUP, VK_SPACE, 0);
    EXPECT_TRUE(box.IsChecked());
    SendMessageW(handle, BM_CLICK, 0, 0);
    EXPECT_FALSE(box.IsChecked());
    EXPECT_FALSE(dialog->Controller().HomePageChecked());
}

TEST_F(LauncherWindow, BarsShowTheirPositionInTheirTwoColours) {
    Open();
    ASSERT_TRUE(WaitIdle());
    const HWND bar = dialog->CurrentBar().hwnd();
    // Range 0 to 20 at position 10 fills half the bar; samples sit 2 pixels on either side of
    // width / 2, so rounding at the edge does not matter.
    SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 20));
    SendMessageW(bar, PBM_SETPOS, 10, 0);
    UpdateWindow(bar);
    const int width = skin::ControlPlace(skin::kCurrentBar).width;
    EXPECT_EQ(WindowPixel(bar, 2, 6), Rgb(128, 0, 0));
    EXPECT_EQ(WindowPixel(bar, width / 2 - 2, 6), Rgb(128, 0, 0));
    EXPECT_EQ(WindowPixel(bar, width / 2 + 2, 6), Rgb(253, 233, 205));
    EXPECT_EQ(WindowPixel(bar, width - 2, 6), Rgb(253, 233, 205));
    // Position 20 is the maximum, so the bar colour reaches the last columns.
    SendMessageW(bar, PBM_SETPOS, 20, 0);
    UpdateWindow(bar);
    EXPECT_EQ(WindowPixel(bar, width - 2, 6), Rgb(128, 0, 0));
}

TEST_F(LauncherWindow, AboutEntryOpensTheAboutBoxOverTheDisabledWindow) {
    Open();
    ASSERT_TRUE(WaitIdle());
    const HWND window = dialog->hwnd();
    // Set by the closer thread; the strings it writes are read only after join, which orders those
    // reads after the thread's writes.
    std::atomic<bool> ownerDisabled{false};
    std::wstring portalText;
    std::wstring closeText;
    // The About box runs modally on this thread; another thread looks at it and closes it.
    std::thread closer([&] {
        // If no owned dialog shows in time the thread returns without clicking, and the checks
        // below fail.
        const HWND about = OwnedDialog(window);
        if (about == nullptr) {
            return;
        }
        ownerDisabled = !IsWindowEnabled(window);
        closeText = win32ui::WindowText(GetDlgItem(about, IDOK));
        portalText = win32ui::WindowText(GetDlgItem(about, CAboutDlg::kPortalLink));
        SendMessageW(GetDlgItem(about, IDOK), BM_CLICK, 0, 0);
    });
    // SendMessageW does not return until the modal About box is closed, here by the closer's click
    // on OK.
    SendMessageW(window, WM_SYSCOMMAND, CKestrelDlg::kAboutCommand, 0);
    closer.join();
    EXPECT_TRUE(ownerDisabled);
    EXPECT_EQ(closeText, L"Đóng lại");
    EXPECT_EQ(portalText, L"Cổng game");
    // Closing the box enables the owner again.
    EXPECT_TRUE(IsWindowEnabled(window));
}

TEST_F(LauncherWindow, PlayWithoutTheGameSaysSoAndKeepsTheWindow) {
    Open();
    ASSERT_TRUE(WaitIdle());
    std::wstring message;
    std::atomic<bool> answered{false};
    std::thread player([&] {
        // Keeps the last non-empty Static text as the message and the last Button child as the
        // button to press.
        const HWND box = OwnedDialog(dialog->hwnd());
        HWND button = nullptr;
        for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
             child = GetWindow(child, GW_HWNDNEXT)) {
            wchar_t kind[16] = {};
            GetClassNameW(child, kind, 16);
            if (lstrcmpiW(kind, L"Static") == 0 && !win32ui::WindowText(child).empty()) {
                message = win32ui::WindowText(child);
            } else if (lstrcmpiW(kind, L"Button") == 0) {
                button = child;
            }
        }
        SendMessageW(button, BM_CLICK, 0, 0);
        answered = true;
    });
    // The click returns at once; the message shows from the window's loop.
    SendMessageW(dialog->PlayButton().hwnd(), BM_CLICK, 0, 0);
    EXPECT_FALSE(dialog->Quitting());
    // The message box appears only once the window's loop runs, so the test pumps until the thread
    // has answered it.
    EXPECT_TRUE(PumpUntil([&] { return answered.load(); }));
    player.join();
    // The text must match the launcher's own failure message for kirngame.exe, converted to wide
    // characters.
    EXPECT_EQ(message, win32ui::Wide(kestrel_texts::GameStartFailed("kirngame.exe")));
    EXPECT_TRUE(Contains(ReadLogLines(), "Start game [kirngame.exe] => Failed"));
    EXPECT_FALSE(QuitWaiting());
    EXPECT_TRUE(IsWindowEnabled(dialog->PlayButton().hwnd()));
}

TEST_F(LauncherWindow, OptionsButtonRunsTheOptionsDialogOverTheDisabledWindow) {
    Open();
    ASSERT_TRUE(WaitIdle());
    const HWND window = dialog->hwnd();
    std::atomic<bool> ownerDisabled{false};
    std::thread player([&] {
        const HWND options = OwnedDialog(window);
        if (options != nullptr) {
            ownerDisabled = !IsWindowEnabled(window);
            // Picks the windowed mode option, then accepts the dialog.
            SendMessageW(GetDlgItem(options, COptionDlg::kWindow), BM_CLICK, 0, 0);
            SendMessageW(GetDlgItem(options, COptionDlg::kAccept), BM_CLICK, 0, 0);
        }
    });
    SendMessageW(dialog->OptionsButton().hwnd(), BM_CLICK, 0, 0);
    player.join();
    EXPECT_TRUE(ownerDisabled);
    EXPECT_TRUE(IsWindowEnabled(window));
    // Accepting writes the choice to config.ini, where FullScreen reads back as "0".
    EXPECT_EQ(ReadIniString("FullScreen", "config.ini", "Client"), "0");
}

TEST_F(LauncherWindow, NewsAreaWithoutAnHtmlEngineLinksToThePage) {
    Open();
    CNewsView& news = dialog->NewsView();
    // With an HTML engine the page goes into the browser and the link case cannot be checked, so
    // the test only confirms the browser and skips.
    if (CNewsView::HtmlEngineAvailable()) {
        EXPECT_TRUE(news.HasBrowser());
        GTEST_SKIP() << "this system shows HTML pages: the news page is in the browser";
    }
    ASSERT_FALSE(news.HasBrowser());
    ASSERT_NE(news.Link(), nullptr);
    const std::string url = GetDeployment().newsUrl;
    EXPECT_EQ(win32ui::WindowText(news.Caption()), L"Tin tức mới nhất:");
    EXPECT_EQ(news.Link()->LinkTarget(), url);
    EXPECT_EQ(win32ui::WindowText(news.Link()->hwnd()), win32ui::Wide(url));
    // Simulates the link control's click notification, as the system would send it to the link's
    // parent, the news view.
    SendMessageW(news.hwnd(), WM_COMMAND,
                 MAKEWPARAM(GetDlgCtrlID(news.Link()->hwnd()), STN_CLICKED),
                 reinterpret_cast<LPARAM>(news.Link()->hwnd()));
    EXPECT_EQ(opened, std::vector<std::string>{url});
    EXPECT_TRUE(WaitIdle());
}

TEST_F(LauncherWindow, ShutdownWhileTheWorkerWaitsForTheWindowEndsTheSession) {
    Open();
    ASSERT_TRUE(dialog->Controller().Busy());
    // Nothing served the window yet: the worker waits in its first status line. The shutdown
    // serves it while it waits for the worker, which then ends at its stop check.
    dialog->Shutdown();
    // Busy is already false right after the call, with no pumping by the test.
    EXPECT_FALSE(dialog->Controller().Busy());
    // The session ended on a stop request, counted once.
    EXPECT_EQ(dialog->Controller().State().stopRequested, 1);
    // Once shut down, the controller refuses to start another session.
    EXPECT_FALSE(dialog->Controller().StartUpdateSession());  // nothing starts afterwards
}

}  // namespace
