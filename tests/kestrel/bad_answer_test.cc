// Whole sessions against a patch server that answers badly: a container cut in half or not a
// container at all, a file list whose entries leave the installation, a patch that does not
// rebuild, a server error on a whole file. Each ends with its own failure lines and log lines,
// leaves every installed file whole (its old or its new content, never anything else), and the
// next session against the repaired server brings the installation to the newest version.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/ini.h"
#include "common/platform/fs.h"
#include "kestrel/session/session.h"
#include "tests/support/fixture.h"
#include "tests/support/install_tree.h"
#include "tests/support/nginx.h"
#include "tests/support/publish_versions.h"
#include "tests/support/recording_view.h"
#include "tests/support/scoped_deployment.h"
#include "tests/support/scripted_server.h"
#include "tests/support/versions.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

constexpr long long kTimeV1 = 1600000020;
constexpr long long kTimeV2 = 1600100040;
// A broken file list gets a time of its own, so that the repaired one is fetched again rather
// than taken from the launcher's cache.
constexpr long long kBrokenListTime = 1500000000;

// The sample game with one more file that changes wholly, so that version 2 brings it whole.
VersionFiles Version(int version) {
    VersionFiles files = SampleVersion(version);
    files["data/scores.bin"] = RandomBytes(20000, version == 1 ? 61 : 62);
    return files;
}

const std::string kFailedHint = "Vui lòng bấm vào nút thử lại để tiếp tục.";
const std::string kNetworkHint = "Vui lòng kiểm tra lại đường truyền.";

class BadAnswerTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteVersion(box / "v1", Version(1), kTimeV1);
        WriteVersion(box / "v2", Version(2), kTimeV2);
        ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
        ASSERT_EQ(PublishVersions(box / "published", "v2", box / "v2", {box / "v1"}), "");
        m_deployment.emplace(LoopbackDeployment(nginx.port(), nginx.Url("rpt.html")));
    }

    // The published tree served again as it was built, times included.
    void Repair() {
        fs::remove_all(nginx.root());
        fs::copy(box / "published", nginx.root(), fs::copy_options::recursive);
        for (const auto& entry : fs::recursive_directory_iterator(box / "published")) {
            if (entry.is_regular_file()) {
                fs::last_write_time(
                    nginx.root() + "/" + fs::relative(entry.path(), box / "published").string(),
                    entry.last_write_time());
            }
        }
    }
    // A fresh installation of version 1, without any cache of the launcher.
    void InstallVersion1() {
        fs::remove_all(install);
        fs::create_directories(install + "/logs");
        fs::create_directories(install + "/update");
        WriteVersion(install, Version(1), kTimeV1);
    }
    int RunSession(RecordingView& view) {
        ClearIniCache();
        SessionState state;
        state.view = &view;
        SessionServices services;
        services.isGameRunning = [] { return false; };
        services.userSettingsPath = [this] { return box / "qrx.ini"; };
        return RunUpdateSession(state, services);
    }
    // Every file of version 1 is still whole: its old content with its old time, its new content,
    // or (for a file the new version no longer has) gone; `untouched` keeps its old content.
    void ExpectInstalledFilesWhole(const std::string& untouched) {
        const VersionFiles v1 = Version(1);
        const VersionFiles v2 = Version(2);
        for (const auto& [name, content] : v1) {
            const std::string path = install + "/" + name;
            if (!fs::exists(path)) {
                EXPECT_EQ(v2.count(name), 0u) << name << " is gone";
                continue;
            }
            const std::string now = ReadFile(path);
            const auto newer = v2.find(name);
            EXPECT_TRUE(now == content || (newer != v2.end() && now == newer->second))
                << name << " is damaged";
        }
        if (!untouched.empty()) {
            EXPECT_TRUE(ReadFile(install + "/" + untouched) == v1.at(untouched))
                << untouched << " changed";
        }
    }
    // The names beside the installation, to show that a session created nothing there.
    std::vector<std::string> BesideInstallation() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(box.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    Sandbox box;
    std::string install = box / "install";
    NginxServer nginx{
        NginxOptions{"127.0.0.1",
                     {"127.0.0.1"},
                     // A switch for the 500 answer: the file "fail-500" in the document root.
                     "location = /tarn2/update/data/scores.bin { if (-f $document_root/fail-500) { "
                     "return 500; } }"}};
    std::optional<ScopedDeployment> m_deployment;
};

TEST_F(BadAnswerTest, EachBadAnswerFailsWithItsLinesKeepsTheFilesAndTheNextSessionConverges) {
    const std::string root = nginx.root();
    const std::string cut = [&] {
        const std::string whole = ReadFile(box / "published/tarn2/update/data/scores.bin");
        return whole.substr(0, whole.size() / 2);
    }();
    struct Case {
        const char* name;
        std::function<void()> breakServer;
        std::string first;
        std::string second;
        std::vector<std::string> log;
        std::string untouched;  // the installed file the bad answer was about
    };
    const std::vector<Case> cases = {
        {"a whole file's container cut in half",
         [&] { WriteFile(root + "/tarn2/update/data/scores.bin", cut); },
         "Tự động nâng cấp phiên bản v2 thất bại.",
         kFailedHint,
         {"Download update file [data\\scores.bin] => Success",
          "Apply update file [data\\scores.bin] => Failed",
          "Cannot update to the newest version v2"},
         "data/scores.bin"},
        // A patch that cannot be used is replaced by its whole file in the same session (see
        // the session's tests); here the whole file is not there either.
        {"a patch that is not a container",
         [&] {
             WriteFile(root + "/tarn2/patch/v1/game.pak", "no zlib stream in here");
             fs::remove(root + "/tarn2/update/game.pak");
         },
         "Tự động nâng cấp phiên bản v2 thất bại.",
         kFailedHint,
         {"Download patch file [game.pak] => Success", "Rebuild patch file [game.pak] => Failed",
          "Download update file [game.pak] => Failed", "Cannot update to the newest version v2"},
         "game.pak"},
        {"a patch that reaches past the old file",
         [&] {
             // EQL of 2 GiB from the start of a 400 kB file.
             WriteContainer(root, "tarn2/patch/v1/game.pak", "\xA7\xA3\xFE\x7F\xFF\xFF\xFF");
             fs::remove(root + "/tarn2/update/game.pak");
         },
         "Tự động nâng cấp phiên bản v2 thất bại.",
         kFailedHint,
         {"Rebuild patch file [game.pak] => Failed", "Download update file [game.pak] => Failed",
          "Cannot update to the newest version v2"},
         "game.pak"},
        {"a patch that rebuilds other content",
         [&] {
             WriteContainer(root, "tarn2/patch/v1/game.pak", "\xA7\xA3\xFD\x10\x00");
             fs::remove(root + "/tarn2/update/game.pak");
         },
         "Tự động nâng cấp phiên bản v2 thất bại.",
         kFailedHint,
         {"Rebuild patch file [game.pak] => Failed", "Download update file [game.pak] => Failed",
          "Cannot update to the newest version v2"},
         "game.pak"},
        {"a server error on a whole file",
         [&] { WriteFile(root + "/fail-500", ""); },
         "Tự động nâng cấp phiên bản v2 thất bại.",
         kFailedHint,
         {"Download update file [data\\scores.bin] => Failed",
          "Cannot update to the newest version v2"},
         "data/scores.bin"},
        {"a file list that is not a container",
         [&] {
             WriteFile(root + "/tarn2/filelist.enc", "[ServerConfig]\r\nVersionName=v2\r\n");
             SetModificationTime(root + "/tarn2/filelist.enc", kBrokenListTime);
         },
         "Lấy thông tin cập nhật thất bại.",
         kNetworkHint,
         {"Get description update information => Failed"},
         ""},
        {"a file list whose entry leaves the installation",
         [&] {
             WriteContainer(root, "tarn2/filelist.enc",
                            "[ServerConfig]\r\nVersionName=v2\r\nUpdateFolder=update/\r\n"
                            "[..\\escape.dat]\r\nMethod=Update\r\n"
                            "[readme.txt]\r\nMethod=Remove\r\nTarget=File\r\n");
             SetModificationTime(root + "/tarn2/filelist.enc", kBrokenListTime + 1);
         },
         "Lỗi kiểm tra danh sách các tập tin.",
         "Quá trình tự động nâng cấp thất bại.",
         {"Check file [..\\escape.dat] => Failed",
          "Check description update information => Failed"},
         "readme.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Repair();
        InstallVersion1();
        const std::vector<std::string> beside = BesideInstallation();
        c.breakServer();
        ScopedCurrentDirectory cwd(install);

        RecordingView view;
        EXPECT_EQ(RunSession(view), UPDATE_RESULT_FAILED);
        EXPECT_EQ(view.First(), c.first);
        EXPECT_EQ(view.Second(), c.second);
        const std::vector<std::string> log = ReadLogLines();
        for (const std::string& line : c.log) {
            EXPECT_TRUE(Contains(log, line)) << line;
        }
        ExpectInstalledFilesWhole(c.untouched);
        EXPECT_EQ(BesideInstallation(), beside);

        Repair();
        RecordingView again;
        ASSERT_EQ(RunSession(again), UPDATE_RESULT_DONE) << again.First();
        EXPECT_EQ(again.First(), "Tự động nâng cấp phiên bản v2 thành công.");
        std::string difference;
        EXPECT_TRUE(SameTree(install, Version(2), kTimeV2,
                             {"logs", "update", "kestrel.sls", "kestrel.fls"}, difference))
            << difference;
    }
}

TEST_F(BadAnswerTest, ServerGivingHalfContainersAndCutAnswersIsNoServer) {
    std::string container;
    {
        Sandbox packed;
        WriteContainer(packed.path(), "rootfolder.enc", "[ServerConfig]\r\nZR4Folder=tarn2/\r\n");
        container = ReadFile(packed / "rootfolder.enc");
    }
    const ScriptedReply replies[] = {
        ScriptedReply::Ok(container.substr(0, container.size() / 2)),
        ScriptedReply::ShortBody(container.size(), container.substr(0, 5)),
    };
    for (const ScriptedReply& reply : replies) {
        InstallVersion1();
        ScopedCurrentDirectory cwd(install);
        {
            ScriptedServer server(reply);
            ASSERT_TRUE(server.listening());
            ScopedDeployment scripted("127.0.0.1:" + std::to_string(server.port()));
            RecordingView view;
            EXPECT_EQ(RunSession(view), UPDATE_RESULT_FAILED);
            EXPECT_EQ(view.First(), "Kết nối tới máy chủ thất bại.");
            EXPECT_EQ(view.Second(), kNetworkHint);
            EXPECT_TRUE(Contains(ReadLogLines(), "Connect to patch server => Failed"));
            EXPECT_FALSE(fs::exists("kestrel.sls"));
            EXPECT_FALSE(server.Requests().empty());
        }
        std::string difference;
        EXPECT_TRUE(SameTree(install, Version(1), kTimeV1, {"logs", "update"}, difference))
            << difference;

        Repair();
        RecordingView again;
        ASSERT_EQ(RunSession(again), UPDATE_RESULT_DONE) << again.First();
        EXPECT_TRUE(SameTree(install, Version(2), kTimeV2,
                             {"logs", "update", "kestrel.sls", "kestrel.fls"}, difference))
            << difference;
    }
}

}  // namespace
