// The removal of a player's installation: exactly what it owns goes (the files its cached file
// list names, the launcher's own files, the folders left empty), the player's own files stay and
// are named, and nothing outside the folder is ever touched.
#include "kestrel/uninstall/installation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "common/container.h"
#include "tests/support/fixture.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// The launcher's own programs, passed to RemoveInstallation as files the installation owns.
const std::vector<std::string> kPrograms{"kestrel-cli.exe", "uninstall.exe", "game.ico"};

// Every file and folder under `folder`, by relative name with '/' (folders end with '/').
std::vector<std::string> Tree(const std::string& folder) {
    std::vector<std::string> names;
    // The folder itself is not listed, so an existing but empty folder gives an empty vector.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string name = fs::relative(entry.path(), folder).generic_string();
        names.push_back(entry.is_directory() ? name + "/" : name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Packs a file list into the launcher's cache of it.
void WriteFileList(const std::string& install, const std::string& text) {
    // The text is written in a throwaway sandbox and only its packed form lands in the
    // installation as kestrel.fls, so no plain filelist.ini is added to the installation's files.
    Sandbox scratch;
    WriteFile(scratch / "filelist.ini", text);
    ASSERT_TRUE(PackFile(scratch / "filelist.ini", install + "/kestrel.fls"));
}

class UninstallTest : public ::testing::Test {
protected:
    Sandbox box;
    // The installation sits inside the sandbox, so files beside it, such as box / "outside.txt",
    // can show that nothing outside install is touched.
    std::string install = box / "Tarnhold 2";
};

TEST_F(UninstallTest, RemovesWhatTheInstallationOwnsAndKeepsThePlayersFiles) {
    for (const char* name :
         {"kestrel-cli.exe", "uninstall.exe", "game.ico", "deploy.ini", "kestrel.sls",
          "kestrel.trust", "config.ini", "quillon.exe", "patch-1.2.exe", "game.pak",
          "data/items.txt", "data/maps/west.map", "logs/update202612.txt", "logs/update202701.txt",
          "update/engine.dat", "update/filelist.ini"}) {
        WriteFile(install + "/" + name, name);
    }
    // quillon.dat's SaveFile names patch-1.2.exe, which the final tree shows removed.
    WriteFile(install + "/quillon.dat", "[Setting]\r\nSaveFile=patch-1.2.exe\r\n");
    WriteFileList(install,
                  "[ServerConfig]\r\nVersionName=1.2\r\n"
                  "[game.pak]\r\nCheckSum=0\r\n"
                  "[data\\items.txt]\r\nCheckSum=0\r\n"
                  "[data\\maps\\west.map]\r\nCheckSum=0\r\n"
                  "[screenshots]\r\nMethod=Exists\r\nTarget=Folder\r\n"
                  "[music]\r\nMethod=Exists\r\nTarget=Folder\r\n"
                  "[old.txt]\r\nMethod=Remove\r\nTarget=File\r\n");
    // music is listed with Method=Exists and left empty, so it goes; screenshots, also listed,
    // stays because it holds a player's file.
    fs::create_directories(install + "/music");
    // The player's own: beside the game, inside its folders, a folder of their own, and a file
    // that a newer version no longer has but the player put back.
    for (const char* name : {"my notes.txt", "data/my-mod.dat", "mods/a.txt", "screenshots/1.png",
                             "logs/my-log.txt", "old.txt"}) {
        WriteFile(install + "/" + name, "mine");
    }

    const RemovalReport report = RemoveInstallation(install, kPrograms);

    // Kept names use '/', are sorted, and name a folder the list never mentions (mods/) as a whole
    // rather than by its files; old.txt stays although the list marks it Remove.
    const std::vector<std::string> kept{"data/my-mod.dat", "logs/my-log.txt", "mods/",
                                        "my notes.txt",    "old.txt",         "screenshots/1.png"};
    EXPECT_EQ(report.kept, kept);
    EXPECT_TRUE(report.failed.empty());
    // data/ and logs/ stay only because player files remain in them; the listed files, the
    // launcher's logs, update/ and music/ all go.
    EXPECT_EQ(Tree(install),
              (std::vector<std::string>{"data/", "data/my-mod.dat", "logs/", "logs/my-log.txt",
                                        "mods/", "mods/a.txt", "my notes.txt", "old.txt",
                                        "screenshots/", "screenshots/1.png"}));
}

TEST_F(UninstallTest, InstallationTheLauncherNeverUpdatedLeavesAnEmptyFolder) {
    for (const char* name :
         {"kestrel-cli.exe", "uninstall.exe", "deploy.ini", "logs/update202612.txt"}) {
        WriteFile(install + "/" + name, name);
    }
    // With no kestrel.fls, the launcher's own files, deploy.ini and its update log still go,
    // leaving the folder present and empty.
    const RemovalReport report = RemoveInstallation(install, kPrograms);
    EXPECT_TRUE(report.kept.empty() && report.failed.empty());
    EXPECT_TRUE(Tree(install).empty()) << ::testing::PrintToString(Tree(install));
}

TEST_F(UninstallTest, NamesThatLeadOutOfTheFolderAreNeverFollowed) {
    WriteFile(box / "outside.txt", "not ours");
    WriteFile(box / "elsewhere/items.txt", "not ours");
    WriteFile(install + "/game.pak", "ours");
    bool linked = true;
    try {
        // data becomes a link to a folder outside the installation, so data\items.txt in the list
        // resolves outside it.
        fs::create_directory_symlink(box / "elsewhere", install + "/data");
    } catch (const fs::filesystem_error&) {
        linked = false;  // a system without symbolic links for this user
    }
    // Three spellings of a name outside the folder: parent steps with backslash and with slash,
    // and the absolute path; the program list names one too.
    WriteFileList(install,
                  "[ServerConfig]\r\n"
                  "[..\\outside.txt]\r\n[../outside.txt]\r\n[" +
                      box / "outside.txt" +
                      "]\r\n"
                      "[data\\items.txt]\r\n[game.pak]\r\n");
    const RemovalReport report = RemoveInstallation(install, {"..\\outside.txt"});
    EXPECT_EQ(ReadFile(box / "outside.txt"), "not ours");
    EXPECT_EQ(ReadFile(box / "elsewhere/items.txt"), "not ours");
    EXPECT_FALSE(fs::exists(install + "/game.pak"));
    if (linked) {
        // The link itself is reported as kept rather than followed or removed.
        EXPECT_EQ(report.kept, std::vector<std::string>{"data"});
    }
}

TEST(UninstallNoticeTest, NamesWhatStayedAsPlayersReadIt) {
    struct Row {
        RemovalReport report;
        const char* notice;
    };
    RemovalReport many;
    for (int i = 0; i < 17; ++i) {
        many.kept.push_back("f" + std::to_string(i));
    }
    // Each failure gets its own line, failures come before the kept list with a blank line
    // between, kept names are shown with backslashes, and an empty report gives an empty notice.
    const Row rows[] = {
        {{}, ""},
        {{{"mods/", "data/my-mod.dat"}, {}},
         "Các tập tin sau không thuộc bản cài đặt nên vẫn được giữ lại:\r\nmods\\\r\n"
         "data\\my-mod.dat\r\n"},
        {{{}, {"kestrel-cli.exe"}}, "Xóa tập tin [kestrel-cli.exe] thất bại.\r\n"},
        {{{"a.txt"}, {"data/b.dat"}},
         "Xóa tập tin [data\\b.dat] thất bại.\r\n\r\n"
         "Các tập tin sau không thuộc bản cài đặt nên vẫn được giữ lại:\r\na.txt\r\n"},
    };
    for (const auto& [report, notice] : rows) {
        EXPECT_EQ(RemovalNotice(report), notice);
    }
    const std::string text = RemovalNotice(many);
    // Of 17 kept names only f0 to f14 are listed, then one line counts the other 2.
    EXPECT_NE(text.find("f14\r\n... và 2 mục khác.\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("f15"), std::string::npos) << text;
}

TEST(UninstallRunningTest, LauncherFirstThenDownloaderThenGame) {
    const std::vector<std::string> programs{"Kestrel-CLI.exe"};
    struct Row {
        std::vector<std::string> processes;
        bool lockHeld;
        bool gameWindow;
        RunningPart expected;
    };
    // Rows run from the strongest sign down: any launcher sign (the lock, its program name in any
    // case, engine.dat) wins over quillon.exe, which wins over the game's process or window; near
    // names such as kestrel.exe or kirngame.ex match nothing.
    const Row rows[] = {
        {{"explorer.exe", "notepad.exe"}, false, false, RunningPart::kNone},
        {{"explorer.exe"}, true, false, RunningPart::kLauncher},
        {{"KESTREL-CLI.EXE"}, false, false, RunningPart::kLauncher},
        {{"engine.dat"}, false, false, RunningPart::kLauncher},
        {{"kirngame.exe", "quillon.exe", "kestrel-cli.exe"}, false, true, RunningPart::kLauncher},
        {{"kirngame.exe", "Quillon.exe"}, false, false, RunningPart::kDownloader},
        {{"kirngame.exe"}, false, false, RunningPart::kGame},
        {{}, false, true, RunningPart::kGame},
        {{"kestrel.exe", "kirngame.ex"}, false, false, RunningPart::kNone},
    };
    for (const auto& [processes, lockHeld, gameWindow, expected] : rows) {
        EXPECT_EQ(RunningPartOf(processes, programs, lockHeld, gameWindow), expected)
            << ::testing::PrintToString(processes);
    }
}

}  // namespace
