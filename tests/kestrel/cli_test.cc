// kestrel-cli as players and automation run it: a real process in its installation folder,
// against nginx, with the real self-update helper.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "common/platform/fs.h"
#include "common/platform/instance.h"
#include "publisher/publish.h"
#include "tests/support/child_program.h"
#include "tests/support/fixture.h"
#include "tests/support/install_tree.h"
#include "tests/support/nginx.h"
#include "tests/support/versions.h"

#ifdef KESTREL_CLI_PROGRAM

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

constexpr long long kTimeV1 = 1600000020;
constexpr long long kTimeV3 = 1600200000;

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
        platform::CreateDirectory(install);
        platform::CreateDirectory(box / "run");  // this test's own single-instance locks
        fs::copy_file(KESTREL_CLI_PROGRAM, install + "/kestrel-cli");
        WriteFile(install + "/deploy.ini",
                  "[Deployment]\r\nUpdateHost=127.0.0.1:" + std::to_string(nginx.port()) +
                      "\r\nReportUrl=" + nginx.Url("rpt.html") + "\r\n");
    }
    void Publish(const VersionFiles& newest, const std::vector<std::string>& selfUpdate = {}) {
        PublishInto(nginx, newest, selfUpdate);
    }
    // Publishes into `server`'s tree and points the installation's launcher at it.
    void PublishInto(NginxServer& server, const VersionFiles& newest,
                     const std::vector<std::string>& selfUpdate = {}) {
        WriteVersion(box / "v1", SampleVersion(1), kTimeV1);
        WriteVersion(box / "v3", newest, kTimeV3);
        PublishDescription d;
        d.versionName = "v3";
        d.newest = box / "v3";
        d.older = {box / "v1"};
        d.gameFolder = "tarn2/";
        d.selfUpdate = selfUpdate;
        std::string error;
        ASSERT_TRUE(BuildServerTree(d, server.root(), error)) << error;
        WriteFile(install + "/deploy.ini",
                  "[Deployment]\r\nUpdateHost=127.0.0.1:" + std::to_string(server.port()) +
                      "\r\nReportUrl=" + server.Url("rpt.html") + "\r\n");
    }
    // Runs the installed kestrel-cli with arguments; its exit status and output.
    int Run(const std::string& arguments, std::string& output) {
        const std::string command =
            "cd " + install + " && HOME=" + box / "home" + " XDG_CONFIG_HOME=" + box / "config" +
            " KESTREL_REGISTRY_DIR=" + box / "registry" + " XDG_RUNTIME_DIR=" + box / "run" +
            " ./kestrel-cli " + arguments + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        output.clear();
        char buffer[4096];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) {
            output.append(buffer, n);
        }
        const int status = pclose(pipe);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::vector<std::string> Ignored() const {
        return {"logs",        "update",     "kestrel.sls", "kestrel.fls",
                "kestrel-cli", "deploy.ini", "started.txt"};
    }

    Sandbox box;
    std::string install = box / "install";
    NginxServer nginx{NginxOptions{"127.0.0.1", {"127.0.0.1"}, ""}};
};

TEST_F(CliTest, UpdatesThenPlaysAndShowsTheSession) {
    Publish(SampleVersion(3));
    WriteVersion(install, SampleVersion(1), kTimeV1);
    std::string output;
    ASSERT_EQ(Run("--play", output), 0) << output;
    std::string difference;
    EXPECT_TRUE(SameTree(install, SampleVersion(3), kTimeV3, Ignored(), difference)) << difference;
    // Not a terminal: one plain line per change of a status line.
    EXPECT_NE(output.find("> Tự động nâng cấp phiên bản v3 thành công."), std::string::npos)
        << output;
    EXPECT_NE(output.find("  Vui lòng bấm vào nút đăng nhập để vào trò chơi."), std::string::npos);
    // The play option started the updated game from the installation folder.
    EXPECT_TRUE(WaitFor([&] { return ReadFile(install + "/started.txt") == "version 3\n"; }));
    EXPECT_FALSE(platform::Exists(install + "/update"));

    // Once more: nothing to do, still success.
    ASSERT_EQ(Run("", output), 0) << output;
}

TEST_F(CliTest, FailedOrStoppedUpdateNeverStartsTheGame) {
    WriteVersion(install, SampleVersion(1), kTimeV1);
    // Failed: nothing is published, the connection fails. The game would inherit the output, so
    // once Run has read it to its end a game that was started has run too.
    std::string output;
    EXPECT_EQ(Run("--play", output), 1) << output;
    EXPECT_FALSE(platform::Exists(install + "/started.txt"));

    // Stopped with Ctrl-C during a download from a slow server (half a minute of it at least).
    NginxServer slow{NginxOptions{"127.0.0.1", {"127.0.0.1"}, "limit_rate 64k;"}};
    ASSERT_TRUE(slow.Start()) << slow.ErrorLog();
    VersionFiles newest = SampleVersion(3);
    newest["data/movie.bik"] = RandomBytes(2 << 20, 31);
    PublishInto(slow, newest);
    const ScopedEnv home("HOME", box / "home");
    const ScopedEnv config("XDG_CONFIG_HOME", box / "config");
    const ScopedEnv registry("KESTREL_REGISTRY_DIR", box / "registry");
    const ScopedEnv runtime("XDG_RUNTIME_DIR", box / "run");
    ChildProgram cli;
    ASSERT_TRUE(cli.Start(install + "/kestrel-cli", {"--play"}));
    std::string line;
    while (line.rfind("> Đang tải tập tin [", 0) != 0) {
        ASSERT_TRUE(cli.ReadLine(line, std::chrono::seconds(60))) << "no download began";
    }
    ASSERT_EQ(kill(cli.pid(), SIGINT), 0);
    std::vector<std::string> after;
    while (cli.ReadLine(line, std::chrono::seconds(60))) {
        after.push_back(line);
    }
    // The last status lines say that it stopped, not what it was doing.
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[after.size() - 2], "> Quá trình tự động nâng cấp đã dừng lại.");
    EXPECT_EQ(after.back(), "  Vui lòng bấm vào nút thử lại để tiếp tục.");
    int status = 0;
    ASSERT_TRUE(cli.Wait(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_FALSE(platform::Exists(install + "/started.txt"));
}

TEST_F(CliTest, PlayThatCannotStartTheGameSaysSoAndFails) {
    Publish(SampleVersion(3));
    WriteVersion(install, SampleVersion(3), kTimeV3);
    fs::permissions(install + "/kirngame.exe", fs::perms::owner_read | fs::perms::owner_write);
    std::string output;
    EXPECT_EQ(Run("--play", output), 1) << output;
    EXPECT_NE(output.find("Thực thi tập tin [kirngame.exe] thất bại.\n"
                          "Vui lòng kiểm tra lại tập tin trò chơi."),
              std::string::npos)
        << output;
    EXPECT_TRUE(Contains(ReadLogLinesIn(install), "Start game [kirngame.exe] => Failed"));
}

TEST_F(CliTest, ControlCharactersFromTheServerAreShownEscaped) {
    // A version name that would set the window title and clear the screen.
    WriteVersion(box / "v3", SampleVersion(3), kTimeV3);
    PublishDescription d;
    d.versionName =
        "3\x1b]2;owned\x07\x1b[2J\xc2\x9b"
        "1m";
    d.newest = box / "v3";
    d.gameFolder = "tarn2/";
    std::string error;
    ASSERT_TRUE(BuildServerTree(d, nginx.root(), error)) << error;
    WriteVersion(install, SampleVersion(3), kTimeV3);
    std::string output;
    ASSERT_EQ(Run("", output), 0) << output;
    EXPECT_EQ(output.find('\x1b'), std::string::npos);
    EXPECT_EQ(output.find('\x07'), std::string::npos);
    EXPECT_EQ(output.find("\xc2\x9b"), std::string::npos);
    EXPECT_NE(output.find("3\\x1B]2;owned\\x07\\x1B[2J\\x9B1m"), std::string::npos) << output;
}

TEST_F(CliTest, FailureAndUsageHaveTheirOwnStatus) {
    std::string output;
    EXPECT_EQ(Run("", output), 1) << output;  // nothing published: the connection fails
    EXPECT_NE(output.find("Kết nối tới máy chủ thất bại."), std::string::npos) << output;
    EXPECT_EQ(Run("--bogus", output), 2);
    EXPECT_EQ(Run("--help", output), 0);
    EXPECT_NE(output.find("Usage: kestrel-cli"), std::string::npos);
}

TEST_F(CliTest, SecondLauncherRefusesToRun) {
    Publish(SampleVersion(3));
    const char* previous = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = previous != nullptr ? previous : "";
    setenv("XDG_RUNTIME_DIR", (box / "run").c_str(), 1);
    platform::NamedMutex running("ZR4Launcher");
    if (previous != nullptr) {
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
    ASSERT_FALSE(running.AlreadyExists());
    std::string output;
    EXPECT_EQ(Run("", output), 2);
    EXPECT_NE(output.find("Chương trình tự động cập nhật đang chạy."), std::string::npos) << output;
    EXPECT_FALSE(platform::Exists(install + "/logs"));
}

TEST_F(CliTest, SelfUpdateThroughTheHelperRestartsTheNewLauncherWhichFinishes) {
    // The installed launcher differs from the published one by trailing bytes its loader
    // ignores; the published one is the real program.
    VersionFiles newest = SampleVersion(3);
    newest["kestrel-cli"] = ReadFile(KESTREL_CLI_PROGRAM);
    Publish(newest, {"kestrel-cli"});
    WriteVersion(install, SampleVersion(1), kTimeV1);
    {
        FILE* launcher = std::fopen((install + "/kestrel-cli").c_str(), "ab");
        ASSERT_NE(launcher, nullptr);
        std::fputs("an older build", launcher);
        std::fclose(launcher);
    }
    std::string output;
    // The helper was started: quit now. (The output is read to its end, which the restarted
    // launcher, writing to the same output, closes.)
    ASSERT_EQ(Run("", output), 3) << output;
    EXPECT_TRUE(
        Contains(ReadLogLinesIn(install), "Download selfupdate file [kestrel-cli] => Success"));
    // The helper swaps the launcher and starts it; that session brings everything else.
    std::string difference;
    EXPECT_TRUE(WaitFor(
        [&] {
            return SameTree(install, newest, kTimeV3,
                            {"logs", "update", "kestrel.sls", "kestrel.fls", "deploy.ini"},
                            difference) &&
                   Contains(ReadLogLinesIn(install), "Finished update to the newest version v3");
        },
        std::chrono::seconds(60)))
        << difference;
    EXPECT_NE(platform::Stat(install + "/kestrel-cli").mode & 0100, 0u);
}

}  // namespace

#endif
