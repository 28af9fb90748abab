// The launcher's controller: sessions and their results, the one command-line fallback, exit,
// the home page, the install registration and play with the hand-off to the game.
#include "kestrel/session/launcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>

#include "common/platform/fs.h"
#include "common/platform/registry.h"
#include "kestrel/predownload/predownload.h"
#include "publisher/publish.h"
#include "tests/support/fixture.h"
#include "tests/support/install_tree.h"
#include "tests/support/nginx.h"
#include "tests/support/recording_view.h"
#include "tests/support/scoped_deployment.h"
#include "tests/support/versions.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const std::string kRecorder = KESTREL_TEST_BIN_DIR "/arg_recorder";

class TestHost : public ILauncherHost {
public:
    ISessionView& View() override { return view; }
    void PostSessionFinished(int code) override {
        std::lock_guard lock(m_mutex);
        m_codes.push_back(code);
        m_changed.notify_all();
    }
    void Quit() override { ++quits; }
    void ButtonsChanged() override { ++buttonChanges; }

    int WaitResult() {
        std::unique_lock lock(m_mutex);
        EXPECT_TRUE(m_changed.wait_for(lock, std::chrono::seconds(60),
                                       [this] { return !m_codes.empty(); }));
        const int code = m_codes.empty() ? -1 : m_codes.front();
        if (!m_codes.empty()) {
            m_codes.pop_front();
        }
        return code;
    }

    RecordingView view;
    int quits = 0;
    int buttonChanges = 0;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<int> m_codes;
};

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteVersion(box / "v3", SampleVersion(3), 1600200000);
        ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
        PublishDescription d;
        d.versionName = "v3";
        d.newest = box / "v3";
        d.gameFolder = "tarn2/";
        std::string error;
        ASSERT_TRUE(BuildServerTree(d, nginx.root(), error)) << error;
        Deployment deploymentValues = DefaultDeployment();
        deploymentValues.updateHost = "127.0.0.1:" + std::to_string(nginx.port());
        deploymentValues.reportUrl = nginx.Url("rpt.html");
        deployment.emplace(deploymentValues);
        platform::CreateDirectory(box / "install");
        cwd.emplace(box / "install");
        platform::CreateDirectory("logs");
        platform::CreateDirectory("update");
        platform::CreateDirectory(box / "home");
    }
    LauncherOptions Options(const std::string& commandLine = "") {
        LauncherOptions options;
        options.commandLine = commandLine;
        options.executablePath = box / "install/kestrel";
        options.services.isGameRunning = [] { return false; };
        options.services.userSettingsPath = [this] { return box / "qrx.ini"; };
        return options;
    }
    // Runs sessions until the controller is idle; the results in order.
    std::vector<int> RunToIdle(LauncherController& controller) {
        std::vector<int> results;
        controller.StartUpdateSession();
        while (controller.Busy()) {
            const int code = host.WaitResult();
            if (code < 0) {
                break;
            }
            results.push_back(code);
            controller.OnUpdateFinished(code);
        }
        return results;
    }
    std::string UserHive() const { return box / "registry/user.ini"; }

    Sandbox box;
    ScopedEnv registry{"KESTREL_REGISTRY_DIR", box / "registry"};
    ScopedEnv config{"XDG_CONFIG_HOME", box / "config"};
    ScopedEnv home{"HOME", box / "home"};
    NginxServer nginx{NginxOptions{"127.0.0.1", {"127.0.0.1"}, ""}};
    std::optional<ScopedDeployment> deployment;
    std::optional<ScopedCurrentDirectory> cwd;
    TestHost host;
};

TEST_F(LauncherTest, SuccessfulSessionOffersPlayAndRemovesTheWorkFolder) {
    platform::CreateDirectory(box / "home/Desktop");
    WriteFile(box / "install/tallow.exe", "shortcut program");
    WriteFile(box / "home/Desktop/other.txt", "x");
    LauncherController controller(host, Options());
    EXPECT_TRUE(controller.Buttons().stopMode);
    EXPECT_EQ(RunToIdle(controller), std::vector<int>{UPDATE_RESULT_DONE});
    const LauncherButtons buttons = controller.Buttons();
    EXPECT_TRUE(buttons.playEnabled);
    EXPECT_TRUE(buttons.retryEnabled);
    EXPECT_FALSE(buttons.stopMode);
    EXPECT_FALSE(platform::Exists("update"));
    EXPECT_EQ(ReadFile(box / "home/Desktop/tallow.exe"), "shortcut program");
    // An existing copy on the desktop is left as it is.
    WriteFile(box / "home/Desktop/tallow.exe", "the user's own");
    EXPECT_EQ(RunToIdle(controller), std::vector<int>{UPDATE_RESULT_DONE});
    EXPECT_EQ(ReadFile(box / "home/Desktop/tallow.exe"), "the user's own");
}

TEST_F(LauncherTest, WorkFolderThatIsALinkIsRemovedItselfAndItsTargetKept) {
    WriteFile(box / "elsewhere/keep.txt", "precious");
    ASSERT_TRUE(platform::RemoveDirectory("update"));
    ASSERT_EQ(symlink((box / "elsewhere").c_str(), "update"), 0);
    LauncherController controller(host, Options());
    EXPECT_EQ(RunToIdle(controller), std::vector<int>{UPDATE_RESULT_DONE});
    EXPECT_FALSE(platform::Stat("update").exists);
    EXPECT_EQ(ReadFile(box / "elsewhere/keep.txt"), "precious");
}

TEST_F(LauncherTest, FailingCommandLineServerFallsBackOnceToTheResolvedServer) {
    const std::string commandLine = nginx.Url("BremGameAU/");  // nothing published there
    LauncherController controller(host, Options(commandLine));
    EXPECT_EQ(RunToIdle(controller), (std::vector<int>{UPDATE_RESULT_FAILED, UPDATE_RESULT_DONE}));
    EXPECT_EQ(controller.CommandLine(), "");
    EXPECT_TRUE(controller.Buttons().playEnabled);

    // With the resolved server failing too, the second failure leaves the launcher idle.
    Deployment d = GetDeployment();
    d.updateHost = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    ScopedDeployment unreachable(d);
    LauncherController second(host, Options(commandLine));
    EXPECT_EQ(RunToIdle(second), (std::vector<int>{UPDATE_RESULT_FAILED, UPDATE_RESULT_FAILED}));
    EXPECT_TRUE(second.Buttons().retryEnabled);
}

TEST_F(LauncherTest, StopOnlySetsTheFlagWhileASessionRuns) {
    LauncherController controller(host, Options());
    controller.StartUpdateSession();
    controller.OnStopOrExit();
    controller.OnStopOrExit();
    EXPECT_EQ(host.quits, 0);
    EXPECT_TRUE(controller.Buttons().stopMode);  // it changes when the result arrives
    controller.OnUpdateFinished(host.WaitResult());
    EXPECT_FALSE(controller.Busy());
    EXPECT_FALSE(controller.Buttons().stopMode);
}

TEST_F(LauncherTest, ExitSetsTheHomePageOnlyWhenAskedAndRegistersTheInstallation) {
    LauncherController controller(host, Options());
    EXPECT_EQ(RunToIdle(controller), std::vector<int>{UPDATE_RESULT_DONE});
    controller.OnStopOrExit();
    EXPECT_EQ(host.quits, 1);
    EXPECT_TRUE(controller.Buttons().quitting);
    platform::RegistryValue value;
    ASSERT_TRUE(platform::RegistryRead(platform::RegistryRoot::CurrentUser,
                                       "SOFTWARE\\Corvane\\Launcher\\ZR4", "Path", value));
    EXPECT_EQ(value.type, platform::kRegMultiString);
    EXPECT_EQ(value.data, box / "install/kestrel");
    // The check box is clear (the server did not tick it): no start page.
    EXPECT_FALSE(platform::RegistryRead(platform::RegistryRoot::CurrentUser,
                                        "Software\\Microsoft\\Internet Explorer\\Main",
                                        "Start Page", value));

    controller.State().homePageChecked = true;
    controller.State().defaultSite = "http://home.example/";
    controller.ApplyHomePage();
    ASSERT_TRUE(platform::RegistryRead(platform::RegistryRoot::CurrentUser,
                                       "Software\\Microsoft\\Internet Explorer\\Main", "Start Page",
                                       value));
    EXPECT_EQ(value.data, "http://home.example/");
}

TEST_F(LauncherTest, RegistrationLeavesTheSamePathInAnotherCaseAndRewritesOthers) {
    const std::string key = "SOFTWARE\\Corvane\\Launcher\\ZR4";
    platform::CreateDirectory(box / "registry");
    ASSERT_TRUE(platform::RegistryWrite(platform::RegistryRoot::CurrentUser, key, "Path",
                                        {platform::kRegString, box / "INSTALL/KESTREL"}));
    RegisterInstallPath(box / "install/kestrel");
    platform::RegistryValue value;
    ASSERT_TRUE(platform::RegistryRead(platform::RegistryRoot::CurrentUser, key, "Path", value));
    EXPECT_EQ(value.data, box / "INSTALL/KESTREL");
    EXPECT_EQ(value.type, platform::kRegString);

    ASSERT_TRUE(platform::RegistryWrite(platform::RegistryRoot::CurrentUser, key, "Path",
                                        {platform::kRegDword, "7"}));
    RegisterInstallPath(box / "install/kestrel");
    ASSERT_TRUE(platform::RegistryRead(platform::RegistryRoot::CurrentUser, key, "Path", value));
    EXPECT_EQ(value.type, platform::kRegMultiString);
    EXPECT_EQ(value.data, box / "install/kestrel");
}

TEST(HandOffTest, TextIsExactAndTooLongAPageIsRefused) {
    EXPECT_EQ(FormatHandOff(5, "http://news.example/page", 1234, 10, 1),
              "[Config]\r\nGameAlias=ZR4\r\nDeltaTime=5\r\nOpenBrowser=http://news.example/page"
              "\r\nPID=1234\r\nWaitTime=10\r\nOpenType=1");
    const std::string fits(259 - FormatHandOff(0, "", 1, 0, 0).size(), 'a');
    EXPECT_EQ(FormatHandOff(0, fits, 1, 0, 0).size(), 259u);
    EXPECT_EQ(FormatHandOff(0, fits + "a", 1, 0, 0), "");
}

class PlayTest : public LauncherTest {
protected:
    void SetUp() override {
        LauncherTest::SetUp();
        fs::copy_file(kRecorder, box / "install/kirngame.exe");
        fs::copy_file(kRecorder, box / "install/QRX.dat");
    }
    // The started programs (name, process id), once `count` have written their records.
    std::vector<std::pair<std::string, unsigned long>> Started(size_t count) {
        std::vector<std::pair<std::string, unsigned long>> started;
        EXPECT_TRUE(WaitFor([&] {
            started.clear();
            for (const auto& entry : fs::directory_iterator(box / "records")) {
                const std::string name = entry.path().filename().string();
                if (name.rfind("run.", 0) != 0 || name.find(".part") != std::string::npos) {
                    continue;  // a record still being written
                }
                const std::string text = ReadFile(entry.path().string());
                started.emplace_back(
                    text.find("QRX.dat") != std::string::npos ? "QRX.dat" : "kirngame.exe",
                    std::stoul(name.substr(4)));
            }
            return started.size() >= count;
        }));
        std::sort(started.begin(), started.end());
        return started;
    }

    ScopedEnv out{"ARG_RECORDER_OUT", box / "records/run.%p"};
};

TEST_F(PlayTest, HandOffStartsTheGameThenWritesTheFileThenStartsTheCompanion) {
    platform::CreateDirectory(box / "records");
    LauncherController controller(host, Options());
    SessionState& state = controller.State();
    state.openBrowser = "http://news.example/page";
    state.deltaTime = 5;
    state.waitTime = 10;
    state.openType = 1;
    controller.OnPlay();
    EXPECT_EQ(host.quits, 1);
    const auto started = Started(2);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].first, "QRX.dat");
    EXPECT_EQ(started[1].first, "kirngame.exe");
    EXPECT_EQ(ReadFile(box / "config/Launcher/game.ini"),
              FormatHandOff(5, "http://news.example/page", started[1].second, 10, 1));
}

TEST_F(PlayTest, WithoutAPageOrCompanionOnlyTheGameStarts) {
    platform::CreateDirectory(box / "records");
    {
        LauncherController controller(host, Options());
        controller.OnPlay();  // OpenBrowser empty: QRX.dat is present but not started
    }
    platform::RemoveFile(box / "install/QRX.dat");
    {
        LauncherController controller(host, Options());
        controller.State().openBrowser = "http://news.example/page";
        controller.OnPlay();  // no companion program
    }
    const auto started = Started(2);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].first, "kirngame.exe");
    EXPECT_EQ(started[1].first, "kirngame.exe");
    EXPECT_FALSE(platform::Exists(box / "config/Launcher/game.ini"));
    EXPECT_EQ(host.quits, 2);
}

TEST_F(PlayTest, PageTooLongForTheHandOffStillStartsBothPrograms) {
    platform::CreateDirectory(box / "records");
    LauncherController controller(host, Options());
    controller.State().openBrowser = "http://news.example/" + std::string(300, 'p');
    controller.OnPlay();
    const auto started = Started(2);
    EXPECT_EQ(started.size(), 2u);
    EXPECT_FALSE(platform::Exists(box / "config/Launcher/game.ini"));
}

}  // namespace
