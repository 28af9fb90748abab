// The kestrel program as a player starts it: a real process on Qt's offscreen platform in its
// installation folder, against nginx, beside kestrel-cli doing the same update.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "common/platform/fs.h"
#include "common/platform/instance.h"
#include "common/platform/process.h"
#include "publisher/publish.h"
#include "tests/support/child_program.h"
#include "tests/support/fixture.h"
#include "tests/support/install_tree.h"
#include "tests/support/nginx.h"
#include "tests/support/versions.h"

#if defined(KESTREL_PROGRAM) && defined(KESTREL_CLI_PROGRAM)

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

constexpr long long kTimeV1 = 1600000020;
constexpr long long kTimeV3 = 1600200000;

class KestrelProgramTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
        WriteVersion(box / "v1", SampleVersion(1), kTimeV1);
        WriteVersion(box / "v3", SampleVersion(3), kTimeV3);
        PublishDescription d;
        d.versionName = "v3";
        d.newest = box / "v3";
        d.older = {box / "v1"};
        d.gameFolder = "tarn2/";
        std::string error;
        ASSERT_TRUE(BuildServerTree(d, nginx.root(), error)) << error;
        platform::CreateDirectory(box / "run");
    }
    // An installation of the oldest version with `program` beside it, pointed at nginx.
    std::string Install(const std::string& name, const std::string& program) {
        const std::string folder = box / name;
        WriteVersion(folder, SampleVersion(1), kTimeV1);
        fs::copy_file(program, folder + "/" + fs::path(program).filename().string());
        WriteFile(folder + "/deploy.ini",
                  "[Deployment]\r\nUpdateHost=127.0.0.1:" + std::to_string(nginx.port()) +
                      "\r\nReportUrl=" + nginx.Url("rpt.html") +
                      "\r\nNewsUrl=" + nginx.Url("tarn-2/tarn-2.html") + "\r\n");
        return folder;
    }
    std::vector<std::string> Ignored() const {
        return {"logs", "kestrel.sls", "kestrel.fls", "kestrel", "kestrel-cli", "deploy.ini"};
    }

    Sandbox box;
    NginxServer nginx{NginxOptions{"127.0.0.1", {"127.0.0.1"}, ""}};
    ScopedEnv platformName{"QT_QPA_PLATFORM", "offscreen"};
    ScopedEnv home{"HOME", box / "home"};
    ScopedEnv config{"XDG_CONFIG_HOME", box / "config"};
    ScopedEnv registry{"KESTREL_REGISTRY_DIR", box / "registry"};
    ScopedEnv runtime{"XDG_RUNTIME_DIR", box / "run"};
};

TEST_F(KestrelProgramTest, UpdatesAnOldInstallationFromAnotherFolderAsKestrelCliDoes) {
    const std::string windowed = Install("windowed", KESTREL_PROGRAM);
    const std::string console = Install("console", KESTREL_CLI_PROGRAM);
    // Started from elsewhere, it works in its own folder.
    ScopedCurrentDirectory elsewhere(box.path());
    ChildProgram kestrel;
    ASSERT_TRUE(kestrel.Start(windowed + "/kestrel", {}));
    ASSERT_TRUE(WaitFor(
        [&] {
            return platform::Exists(windowed + "/logs") &&
                   !platform::Exists(windowed + "/update") && !ReadLogLinesIn(windowed).empty() &&
                   ReadLogLinesIn(windowed).back().rfind("Finished update", 0) == 0;
        },
        std::chrono::seconds(60)));
    kestrel.Stop();
    std::string difference;
    EXPECT_TRUE(SameTree(windowed, SampleVersion(3), kTimeV3, Ignored(), difference)) << difference;
    EXPECT_FALSE(platform::Exists(box / "logs"));

    ScopedCurrentDirectory inConsole(console);
    ASSERT_EQ(std::system("./kestrel-cli > /dev/null 2>&1"), 0);
    // The same session's lines; the window may say how it shows its news page (as root).
    std::vector<std::string> windowLines = ReadLogLinesIn(windowed);
    std::erase_if(windowLines,
                  [](const std::string& line) { return line.rfind("Show news page [", 0) == 0; });
    EXPECT_EQ(windowLines, ReadLogLinesIn(console));
}

TEST_F(KestrelProgramTest, AsRootTheNewsPageIsALinkAndTheWindowWorks) {
    if (!platform::RunsAsSuperUser()) {
        GTEST_SKIP() << "the web engine refuses only the superuser";
    }
    // Nothing switches the web engine's sandbox off, as in a player's session.
    const ScopedEnv noSwitch("QTWEBENGINE_DISABLE_SANDBOX", std::nullopt);
    const ScopedEnv flags("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    const std::string folder = Install("install", KESTREL_PROGRAM);
    ChildProgram kestrel;
    ASSERT_TRUE(kestrel.Start(folder + "/kestrel", {}));
    // The window came up and ran its session.
    ASSERT_TRUE(WaitFor(
        [&] {
            return !ReadLogLinesIn(folder).empty() &&
                   ReadLogLinesIn(folder).back().rfind("Finished update", 0) == 0;
        },
        std::chrono::seconds(60)))
        << "the window did not run its session";
    EXPECT_EQ(waitpid(kestrel.pid(), nullptr, WNOHANG), 0);  // still open
    kestrel.Stop();
    const std::vector<std::string> lines = ReadLogLinesIn(folder);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Show news page [" + nginx.Url("tarn-2/tarn-2.html") +
                             "] => As a link: the web engine runs without its sandbox as root"),
              1);
}

TEST_F(KestrelProgramTest, SecondCopyCreatesNothing) {
    const std::string folder = Install("install", KESTREL_PROGRAM);
    platform::NamedMutex first("ZR4Launcher");
    ASSERT_FALSE(first.AlreadyExists());
    ChildProgram second;
    ASSERT_TRUE(second.Start(folder + "/kestrel", {}));
    // It shows its message and waits for the player; in that time it makes no folder and asks
    // the server nothing.
    EXPECT_FALSE(
        WaitFor([&] { return platform::Exists(folder + "/logs"); }, std::chrono::seconds(3)));
    EXPECT_FALSE(platform::Exists(folder + "/update"));
    EXPECT_TRUE(nginx.AccessLog().empty());
    EXPECT_EQ(waitpid(second.pid(), nullptr, WNOHANG), 0);  // still showing the message
    second.Stop();
}

}  // namespace

#endif
