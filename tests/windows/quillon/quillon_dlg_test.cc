// The downloader's Win32 window under Wine on the suite's display, driving real downloads from
// nginx on the Linux side: controls read with GetWindowTextW, buttons pressed with BM_CLICK, the
// tray icon looked up in the shell, the bar's pixels read back with BitBlt.
#include "quillon/win32/quillon_dlg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/md5.h"
#include "common/platform/fs.h"
#include "common/platform/process.h"
#include "quillon/core/texts.h"
#include "tests/support/fixture.h"
#include "tests/support/quillon_layout.h"
#include "tests/windows/tray_holds.h"
#include "tests/windows/window_support.h"

namespace {

using testing_support::RandomBytes;
using testing_support::ReadFile;
using testing_support::Sandbox;
using testing_support::ScopedCurrentDirectory;
using testing_support::WriteFile;
using win32ui::Narrow;
using win32ui::Wide;
using win32ui::WindowText;

// The suite's server for the downloader, named by its address (Wine shows the POSIX root as Z:).
std::string ServerFolder() { return "Z:" + platform::NativePath(QUILLON_NGINX_DIR); }

std::string ServerPort() {
    std::string port = ReadFile(ServerFolder() + "\\port");
    while (!port.empty() && (port.back() == '\n' || port.back() == '\r')) {
        port.pop_back();
    }
    return port;
}

// Whether the shell holds the window's icon.
bool TrayHolds(HWND owner) { return testing_support::TrayHolds(owner, kTrayIconId); }

// A rectangle in dialog units (left, top, width, height) as the window's pixels.
RECT Units(HWND dialog, int x, int y, int width, int height) {
    // The system converts a template's place and size each on its own, so the right edge is the
    // converted left plus the converted width.
    RECT units{x, y, width, height};
    MapDialogRect(dialog, &units);
    return RECT{units.left, units.top, units.left + units.right, units.top + units.bottom};
}

bool SameRect(const RECT& a, const RECT& b) { return EqualRect(&a, &b) != FALSE; }

class QuillonWin32WindowTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(ServerPort().empty()) << "no server in " << ServerFolder();
        WriteFile(m_served, m_content);
    }
    void TearDown() override {
        m_dialog.reset();
        (void)platform::RemoveFile(m_served);
    }

    // The state file, with a rate limit in KB/s (empty: none).
    void Provision(const std::string& limit) {
        WriteFile(m_box / "quillon.dat",
                  "[Setting]\r\nAddress=127.0.0.1:" + ServerPort() + "/pkg/" + m_name +
                      "\r\nSaveFile=patch.bin\r\nCheckSum=" + MD5Bytes(m_content) +
                      "\r\nLimitRate=" + limit + "\r\n");
    }
    // Opens the window as the program does, which starts the first run.
    CQuillonDlg& Open(const std::string& commandLine) {
        m_dialog = std::make_unique<CQuillonDlg>(LoadIconW(nullptr, IDI_APPLICATION), commandLine);
        EXPECT_TRUE(m_dialog->Create());
        return *m_dialog;
    }
    HWND Item(int id) { return m_dialog->Item(id); }
    std::string Text(int id) { return Narrow(WindowText(Item(id))); }
    int Bar() { return static_cast<int>(SendMessageW(Item(kIdProgress), PBM_GETPOS, 0, 0)); }
    bool Visible() { return IsWindowVisible(m_dialog->hwnd()) != FALSE; }
    void ClickTray(LPARAM mouse) {
        SendMessageW(m_dialog->hwnd(), kTrayMessage, kTrayIconId, mouse);
    }

    // The program's message loop, keys taken as a dialog takes them, until `done` holds or
    // `seconds` pass. The program's quit message is left out: `done` looks at the window.
    bool PumpUntil(const std::function<bool()>& done, int seconds = 60) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message != WM_QUIT && !m_dialog->PreTranslate(msg)) {
                    TranslateMessage(&msg);
                    DispatchMessageW(&msg);
                }
            }
        }
        return true;
    }
    void Pump(int milliseconds) {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        (void)PumpUntil([&] { return std::chrono::steady_clock::now() > until; });
    }
    // A key pressed in the rate edit, as the keyboard delivers it to the control with the focus.
    void Key(UINT key) {
        SetFocus(Item(kIdRate));
        PostMessageW(Item(kIdRate), WM_KEYDOWN, key, 0);
        PostMessageW(Item(kIdRate), WM_KEYUP, key, 0xC0000000);
        Pump(200);
    }
    // The server's log lines about this test's package.
    std::vector<std::string> AccessLog() {
        std::vector<std::string> lines;
        const std::string log = ReadFile(ServerFolder() + "\\logs\\access.log");
        size_t at = 0;
        while (at < log.size()) {
            const size_t end = log.find('\n', at);
            const std::string line = log.substr(at, end - at);
            if (line.find("/pkg/" + m_name) != std::string::npos) {
                lines.push_back(line);
            }
            at = end == std::string::npos ? log.size() : end + 1;
        }
        return lines;
    }

    Sandbox m_box;
    ScopedCurrentDirectory m_inBox{m_box.path()};
    // A package of this test's own: tests of other processes share the server.
    const std::string m_name = "patch-" + std::to_string(platform::CurrentProcessId()) + ".bin";
    const std::string m_served = ServerFolder() + "\\root\\pkg\\" + m_name;
    const std::string m_content = RandomBytes(384 << 10, 7);
    std::unique_ptr<CQuillonDlg> m_dialog;
};

TEST_F(QuillonWin32WindowTest, EveryControlStandsAtItsPlaceWithItsText) {
    Provision("");
    const HWND window = Open("").hwnd();
    ASSERT_NE(window, nullptr);
    const auto rect = [&](const testing_support::DialogPlace& units) {
        return Units(window, units.x, units.y, units.width, units.height);
    };
    EXPECT_EQ(WindowText(window), L"Quillon 1.5");
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_TRUE(SameRect(client, rect({0, 0, testing_support::kQuillonWidthUnits,
                                       testing_support::kQuillonHeightUnits})));
    const LONG style = GetWindowLongW(window, GWL_STYLE);
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX),
              WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
    EXPECT_EQ(style & (WS_MAXIMIZEBOX | WS_THICKFRAME), 0);
    EXPECT_EQ(GetWindow(window, GW_OWNER), nullptr) << "an owner-less window: on the task bar";

    for (const auto& [id, text, units] : testing_support::kQuillonControls) {
        SCOPED_TRACE(id);
        ASSERT_NE(Item(id), nullptr);
        EXPECT_TRUE(SameRect(win32ui::ChildRect(Item(id), window), rect(units)));
        // The run has started, but shows nothing until the window's thread takes its messages.
        EXPECT_EQ(Text(id), text);
    }
    // The captions, found by their texts among the window's children.
    for (const auto& [text, units] : testing_support::kQuillonCaptions) {
        SCOPED_TRACE(text);
        HWND found = nullptr;
        for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
             child = GetWindow(child, GW_HWNDNEXT)) {
            if (WindowText(child) == Wide(text)) {
                found = child;
            }
        }
        ASSERT_NE(found, nullptr);
        // At its place; a face that draws the text longer may take free room on the right.
        const RECT place = win32ui::ChildRect(found, window);
        const RECT wanted = rect(units);
        EXPECT_EQ(place.left, wanted.left);
        EXPECT_EQ(place.top, wanted.top);
        EXPECT_EQ(place.bottom, wanted.bottom);
        EXPECT_GE(place.right, wanted.right);
    }
    // No control covers another.
    for (HWND a = GetWindow(window, GW_CHILD); a != nullptr; a = GetWindow(a, GW_HWNDNEXT)) {
        for (HWND b = GetWindow(a, GW_HWNDNEXT); b != nullptr; b = GetWindow(b, GW_HWNDNEXT)) {
            const RECT first = win32ui::ChildRect(a, window);
            const RECT second = win32ui::ChildRect(b, window);
            RECT common{};
            EXPECT_FALSE(IntersectRect(&common, &first, &second))
                << Narrow(WindowText(a)) << " and " << Narrow(WindowText(b));
        }
    }
    PBRANGE range{};
    SendMessageW(Item(kIdProgress), PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, 0);
    EXPECT_EQ(range.iHigh, 100);
    EXPECT_EQ(SendMessageW(Item(kIdRate), EM_GETLIMITTEXT, 0, 0), 4);
    EXPECT_NE(GetWindowLongW(Item(kIdRate), GWL_STYLE) & ES_NUMBER, 0) << "digits only";
}

TEST_F(QuillonWin32WindowTest, HiddenStartShowsOnlyTheTrayIconUntilItIsClicked) {
    Provision("16");
    CQuillonDlg& dialog = Open("hide");
    Pump(300);
    EXPECT_FALSE(Visible());
    EXPECT_FALSE(dialog.controller().shown());
    ASSERT_TRUE(dialog.trayIconShown());
    EXPECT_TRUE(TrayHolds(dialog.hwnd()));
    const NOTIFYICONDATAW& record = dialog.tray()->record();
    EXPECT_EQ(record.cbSize, 952u);
    EXPECT_EQ(record.hWnd, dialog.hwnd());
    EXPECT_EQ(record.uID, 1u);
    EXPECT_EQ(record.uFlags, 0x17u);  // message, icon, tip, balloon
    EXPECT_EQ(record.uCallbackMessage, 0x0401u);
    EXPECT_STREQ(record.szTip, L"Quillon");
    EXPECT_STREQ(record.szInfoTitle, L"Quillon");
    EXPECT_EQ(std::wstring(record.szInfo), Wide(quillon_texts::kBalloonText));
    EXPECT_EQ(record.uTimeout, 10000u);
    EXPECT_EQ(record.dwInfoFlags, static_cast<DWORD>(NIIF_INFO));

    // Showing the window from outside does not take it out of the tray.
    ShowWindow(dialog.hwnd(), SW_SHOW);
    Pump(100);
    EXPECT_FALSE(Visible());
    // A right click, a double click or a move over the icon is no restore; a left click is.
    for (const LPARAM mouse : {WM_RBUTTONDOWN, WM_LBUTTONDBLCLK, WM_MOUSEMOVE}) {
        ClickTray(mouse);
    }
    Pump(100);
    EXPECT_FALSE(Visible());
    EXPECT_EQ(SendMessageW(dialog.hwnd(), kTrayMessage, kTrayIconId, WM_LBUTTONDOWN), 1);
    EXPECT_TRUE(PumpUntil([&] { return Visible(); }, 10));
    EXPECT_TRUE(dialog.controller().shown());
    EXPECT_FALSE(dialog.trayIconShown());
    EXPECT_FALSE(TrayHolds(dialog.hwnd()));
    EXPECT_TRUE(dialog.controller().running()) << "the download went on all along";
}

TEST_F(QuillonWin32WindowTest, CloseMinimiseAndEscapeHideToTheTrayWhileTheDownloadGoesOn) {
    Provision("16");
    CQuillonDlg& dialog = Open("");
    ASSERT_TRUE(PumpUntil([&] { return Visible(); }, 10));
    EXPECT_FALSE(dialog.trayIconShown());
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"close box", [&] { SendMessageW(dialog.hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0); }},
        {"minimise box", [&] { SendMessageW(dialog.hwnd(), WM_SYSCOMMAND, SC_MINIMIZE, 0); }},
        {"escape", [&] { Key(VK_ESCAPE); }},
    };
    for (const auto& [name, hide] : ways) {
        SCOPED_TRACE(name);
        hide();
        EXPECT_TRUE(PumpUntil([&] { return !Visible(); }, 10));
        EXPECT_TRUE(TrayHolds(dialog.hwnd()));
        EXPECT_TRUE(dialog.controller().running());
        ClickTray(WM_LBUTTONDOWN);
        EXPECT_TRUE(PumpUntil([&] { return Visible(); }, 10));
        EXPECT_FALSE(TrayHolds(dialog.hwnd()));
    }
    // Enter in the rate edit closes nothing and presses nothing.
    Key(VK_RETURN);
    EXPECT_TRUE(Visible());
    EXPECT_FALSE(dialog.ended());
    EXPECT_TRUE(dialog.controller().running());
    EXPECT_EQ(Text(kIdExit), "Dừng lại");
}

TEST_F(QuillonWin32WindowTest, StopKeepsTheBytesAndRetryContinuesWithARangeRequest) {
    Provision("64");  // 64 KB/s: a block a second
    CQuillonDlg& dialog = Open("");
    ASSERT_TRUE(PumpUntil([&] { return Text(kIdDownloaded) != "..."; }));
    EXPECT_EQ(Text(kIdExit), "Dừng lại");
    EXPECT_FALSE(IsWindowEnabled(Item(kIdRetry)));
    SendMessageW(Item(kIdExit), BM_CLICK, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return IsWindowEnabled(Item(kIdRetry)) != FALSE; }));
    EXPECT_EQ(Text(kIdStatus), "Quá trình tải tập tin [patch.bin] thất bại.");
    EXPECT_EQ(Text(kIdExit), "Thoát ra");
    EXPECT_FALSE(dialog.ended());
    const std::string kept = ReadFile(m_box / "patch.bin");
    ASSERT_GT(kept.size(), 0u);
    ASSERT_LT(kept.size(), m_content.size());

    // The edit emptied: no limit for the new run.
    SetWindowTextW(Item(kIdRate), L"");
    SendMessageW(Item(kIdRetry), BM_CLICK, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return dialog.ended(); }));
    EXPECT_EQ(dialog.ExitCode(), 0);
    EXPECT_TRUE(ReadFile(m_box / "patch.bin") == m_content);
    EXPECT_EQ(Text(kIdPercent), "100 %");
    EXPECT_EQ(Bar(), 100);
    const std::vector<std::string> requests = AccessLog();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_NE(requests[1].find("\" 206 "), std::string::npos) << requests[1];
}

TEST_F(QuillonWin32WindowTest, ExitAfterAFailedRunEndsTheProgramWithoutSuccess) {
    WriteFile(m_box / "quillon.dat",
              "[Setting]\r\nAddress=127.0.0.1:" + ServerPort() + "/pkg/" + m_name +
                  "\r\nSaveFile=patch.bin\r\nCheckSum=" + std::string(32, '0') + "\r\n");
    CQuillonDlg& dialog = Open("hide");
    // The failure brings the window back from the tray.
    const std::string failed = "Quá trình tải tập tin [patch.bin] thất bại.";
    ASSERT_TRUE(PumpUntil([&] { return Text(kIdStatus) == failed; }));
    EXPECT_TRUE(Visible());
    EXPECT_FALSE(dialog.trayIconShown());
    EXPECT_TRUE(IsWindowEnabled(Item(kIdRetry)));
    EXPECT_FALSE(dialog.ended());
    SendMessageW(Item(kIdExit), BM_CLICK, 0, 0);
    EXPECT_TRUE(PumpUntil([&] { return dialog.ended(); }, 10));
    EXPECT_EQ(dialog.ExitCode(), 1);
}

TEST_F(QuillonWin32WindowTest, TheBarFillsAsThePackageComes) {
    Provision("");
    CQuillonDlg& dialog = Open("");
    // The window as it opens: the run waits for the window's thread to show its first figures.
    const HWND bar = Item(kIdProgress);
    RedrawWindow(dialog.hwnd(), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    RECT inside{};
    GetClientRect(bar, &inside);
    const int y = inside.bottom / 2;
    const int middle = inside.right / 2;
    const int nearEnd = inside.right * 9 / 10;
    const uint32_t empty = testing_support::WindowPixel(bar, middle, y);
    EXPECT_EQ(testing_support::WindowPixel(bar, nearEnd, y), empty);

    ASSERT_TRUE(PumpUntil([&] { return dialog.ended(); }));
    EXPECT_EQ(dialog.ExitCode(), 0);
    EXPECT_EQ(Bar(), 100);
    EXPECT_EQ(Text(kIdPercent), "100 %");
    EXPECT_EQ(Text(kIdTotal), Text(kIdDownloaded));
    RedrawWindow(bar, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    const uint32_t full = testing_support::WindowPixel(bar, middle, y);
    EXPECT_NE(full, empty);
    EXPECT_EQ(testing_support::WindowPixel(bar, nearEnd, y), full);
}

TEST_F(QuillonWin32WindowTest, AHiddenRunThatCompletesEndsWithItsIconRemovedAndNeverShows) {
    Provision("");
    CQuillonDlg& dialog = Open("hide");
    EXPECT_TRUE(dialog.trayIconShown());
    ASSERT_TRUE(PumpUntil([&] { return dialog.ended(); }));
    EXPECT_EQ(dialog.ExitCode(), 0);
    EXPECT_TRUE(ReadFile(m_box / "patch.bin") == m_content);
    EXPECT_FALSE(dialog.trayIconShown());
    EXPECT_FALSE(TrayHolds(dialog.hwnd()));
    EXPECT_FALSE(Visible());
}

}  // namespace
