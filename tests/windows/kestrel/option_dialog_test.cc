// The Win32 Options dialog over the shared settings model: what it shows for a file, what accept
// and defaults do, the keys and close that leave it open, the folder browser, its places in
// dialog units and its face colour.
#include "kestrel/win32/option_dialog.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "common/ini.h"
#include "common/platform/fs.h"
#include "kestrel/skin_ids.h"
#include "kestrel/texts.h"
#include "tests/support/fixture.h"
#include "tests/windows/window_support.h"

namespace {

using namespace testing_support;

// Each test runs with its own sandbox as the current folder, so the dialog's relative "config.ini"
// is read and written there. The folder browser is replaced by a lambda that records each request
// and answers with `chosen`.
class OptionDialogTest : public testing::Test {
protected:
    void SetUp() override {
        cwd.emplace(box.path());
        SetFolderChooserForTesting(
            [this](HWND owner, const std::string& title, const std::string& start) {
                asked.push_back({owner, title, start});
                // An empty answer acts as a cancel: the box keeps its text, as the first click in
                // the folder test shows.
                return chosen;
            });
    }
    // Teardown runs in the reverse order of setup: first the dialog, then the chooser hook, then
    // the working folder.
    void TearDown() override {
        dialog.reset();
        SetFolderChooserForTesting({});
        cwd.reset();
    }
    // Each Open builds a fresh dialog, which reads config.ini as it stands at that moment.
    void Open() {
        dialog.emplace();
        ASSERT_TRUE(dialog->Create(nullptr));
    }
    bool Checked(int id) const { return IsDlgButtonChecked(dialog->hwnd(), id) == BST_CHECKED; }
    std::wstring Folder() const { return win32ui::WindowText(dialog->Item(COptionDlg::kFolder)); }
    void Click(int id) { SendMessageW(dialog->Item(id), BM_CLICK, 0, 0); }
    // Reads the [Client] section of config.ini in the current folder, which is the sandbox.
    static std::string Key(const char* key) { return ReadIniString(key, "config.ini", "Client"); }

    struct Asked {
        HWND owner;
        std::string title;
        std::string start;
    };
    Sandbox box;
    std::optional<ScopedCurrentDirectory> cwd;
    std::optional<COptionDlg> dialog;
    std::vector<Asked> asked;
    std::string chosen;
};

TEST_F(OptionDialogTest, ShowsWhatTheSettingsFileHolds) {
    struct Case {
        const char* file;  // nullptr: no file
        bool window, light;
        const wchar_t* folder;
    };
    // Only "0" turns full screen off. "00" and "false" still leave full screen checked. An empty
    // DynamicLight keeps the light on, just as a missing file does.
    const std::array cases{
        Case{nullptr, false, true, L""},
        Case{"[Client]\r\nFullScreen=0\r\nDynamicLight=0\r\nCapPath=D:\\shots\r\n", true, false,
             L"D:\\shots"},
        Case{"[Client]\r\nFullScreen=00\r\nDynamicLight=\r\n", false, true, L""},
        Case{"[Client]\r\nFullScreen=false\r\nDynamicLight=1\r\n", false, true, L""},
    };
    for (const auto& [file, window, light, folder] : cases) {
        SCOPED_TRACE(file != nullptr ? file : "no file");
        (void)platform::RemoveFile("config.ini");
        if (file != nullptr) {
            WriteFile(box / "config.ini", file);
        }
        Open();
        EXPECT_TRUE(Checked(COptionDlg::kRender));
        EXPECT_EQ(Checked(COptionDlg::kWindow), window);
        EXPECT_EQ(Checked(COptionDlg::kFullScreen), !window);
        EXPECT_EQ(Checked(COptionDlg::kDynamicLight), light);
        EXPECT_EQ(Folder(), folder);
        // Closing the dialog between cases makes the next Open read the newly written file.
        dialog.reset();
    }
}

TEST_F(OptionDialogTest, AcceptWritesTheFourKeysAndCloses) {
    // The dialog opens with no file present. Accept then writes the defaults, and the empty folder
    // box is written as CapPath "screenshot".
    Open();
    EXPECT_FALSE(platform::Exists("config.ini"));
    Click(COptionDlg::kAccept);
    // A null handle after Accept shows the dialog has destroyed its window.
    EXPECT_EQ(dialog->hwnd(), nullptr);
    EXPECT_EQ(Key("Represent"), "3");
    EXPECT_EQ(Key("DynamicLight"), "1");
    EXPECT_EQ(Key("FullScreen"), "1");
    EXPECT_EQ(Key("CapPath"), "screenshot");
}

TEST_F(OptionDialogTest, DefaultsChangeOnlyTheControlsAndKeepTheFolder) {
    const std::string file = "[Client]\r\nFullScreen=0\r\nDynamicLight=0\r\nCapPath=pics\r\n";
    WriteFile(box / "config.ini", file);
    Open();
    // Defaults resets only the checks. The box keeps "pics", and the file stays untouched until
    // Accept writes the reset values.
    Click(COptionDlg::kDefaults);
    EXPECT_TRUE(Checked(COptionDlg::kFullScreen));
    EXPECT_FALSE(Checked(COptionDlg::kWindow));
    EXPECT_TRUE(Checked(COptionDlg::kDynamicLight));
    EXPECT_TRUE(Checked(COptionDlg::kRender));
    EXPECT_EQ(Folder(), L"pics");
    EXPECT_EQ(ReadFile(box / "config.ini"), file);
    Click(COptionDlg::kAccept);
    EXPECT_EQ(Key("DynamicLight"), "1");
    EXPECT_EQ(Key("FullScreen"), "1");
    EXPECT_EQ(Key("CapPath"), "pics");
}

TEST_F(OptionDialogTest, EscapeEnterAndCloseLeaveItOpenAndWriteNothing) {
    Open();
    // IDOK and IDCANCEL, which Enter and Escape send in a dialog, are followed by WM_CLOSE and
    // SC_CLOSE. None of them closes the dialog or writes the file.
    for (const WPARAM command : {WPARAM{IDOK}, WPARAM{IDCANCEL}}) {
        SendMessageW(dialog->hwnd(), WM_COMMAND, command, 0);
    }
    SendMessageW(dialog->hwnd(), WM_CLOSE, 0, 0);
    SendMessageW(dialog->hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_NE(dialog->hwnd(), nullptr);
    EXPECT_TRUE(IsWindow(dialog->hwnd()));
    EXPECT_FALSE(platform::Exists("config.ini"));
    MENUITEMINFOW close{};
    close.cbSize = sizeof(close);
    close.fMask = MIIM_STATE;
    // The Close item of the system menu is greyed, so the title bar offers no way out either.
    ASSERT_TRUE(GetMenuItemInfoW(GetSystemMenu(dialog->hwnd(), FALSE), SC_CLOSE, FALSE, &close));
    EXPECT_NE(close.fState & MFS_GRAYED, 0u);
}

TEST_F(OptionDialogTest, ChosenFolderGoesIntoTheBoxAndACancelLeavesIt) {
    WriteFile(box / "config.ini", "[Client]\r\nCapPath=old\r\n");
    Open();
    chosen.clear();
    Click(COptionDlg::kChooseFolder);
    EXPECT_EQ(Folder(), L"old");
    chosen = "C:\\Trò chơi\\ảnh";
    Click(COptionDlg::kChooseFolder);
    EXPECT_EQ(Folder(), L"C:\\Trò chơi\\ảnh");
    // (The file keeps it in the system's character set, the model's business.)
    chosen = "D:\\Game shots";
    Click(COptionDlg::kChooseFolder);
    EXPECT_EQ(Folder(), L"D:\\Game shots");
    // Each click asks the chooser once, the cancelled one included, giving three requests.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].owner, dialog->hwnd());
    EXPECT_EQ(asked[0].title, kestrel_texts::kFolderTitle);
    // The browser starts in the current folder, the installation.
    EXPECT_TRUE(platform::IsDirectory(asked[0].start));
    // Choosing a folder changes only the box. The file still holds "old" until Accept writes the
    // last choice.
    EXPECT_EQ(ReadFile(box / "config.ini"), "[Client]\r\nCapPath=old\r\n");
    Click(COptionDlg::kAccept);
    EXPECT_EQ(Key("CapPath"), "D:\\Game shots");
}

TEST_F(OptionDialogTest, ControlsSitInDialogUnitsOnTheSkinsPaper) {
    Open();
    const HWND window = dialog->hwnd();
    // Places are given in dialog units and mapped to pixels with the dialog's own font before
    // comparing, so the check holds at any font size.
    for (const auto& [id, place] : {std::pair{COptionDlg::kFolder, RECT{16, 74, 168, 86}},
                                    std::pair{COptionDlg::kDisplayGroup, RECT{7, 5, 205, 55}},
                                    std::pair{COptionDlg::kWindow, RECT{100, 36, 180, 46}}}) {
        RECT want = place;
        MapDialogRect(window, &want);
        const RECT got = win32ui::ChildRect(dialog->Item(id), window);
        EXPECT_TRUE(EqualRect(&got, &want)) << id;
    }
    // The picture buttons take their pictures' sizes and keep their places' right edges.
    RECT acceptPlace{97, 101, 149, 116};
    MapDialogRect(window, &acceptPlace);
    const RECT accept = win32ui::ChildRect(dialog->AcceptButton().hwnd(), window);
    EXPECT_EQ(accept.right, acceptPlace.right);
    EXPECT_EQ(accept.right - accept.left, 70);
    EXPECT_EQ(accept.bottom - accept.top, 26);
    EXPECT_EQ(win32ui::WindowText(dialog->Item(COptionDlg::kDynamicLight)), L"Ánh sáng động");
    EXPECT_EQ(win32ui::WindowText(dialog->Item(COptionDlg::kFullScreen)), L"&Toàn màn hình");

    // The window is painted before its pixels are read. The point 3 pixels in from the bottom-left
    // corner shows the face colour.
    UpdateWindow(window);
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(WindowPixel(window, 3, client.bottom - 3), Rgb(253, 233, 205));
    const win32ui::Picture strip = win32ui::Picture::FromResource(skin::kAcceptImage);
    // The button's pixel at (35, 13) equals the strip's pixel at the same point, so the picture is
    // drawn at the button's origin without scaling.
    EXPECT_EQ(WindowPixel(dialog->AcceptButton().hwnd(), 35, 13), Rgb(strip.Pixel(35, 13)));
}

}  // namespace
