// The launcher's controller: sessions and their results, the one command-line fallback, one
// session at a time, a worker that cannot be made, exit, the home page, the install
// registration, play with the hand-off to the game, and a shutdown while the worker waits for
// the front end's thread.
#include "kestrel/session/launcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "common/http.h"
#include "common/platform/fs.h"
#include "common/platform/registry.h"
#include "kestrel/predownload/predownload.h"
#include "kestrel/session/progress_model.h"
#include "kestrel/updater/resume.h"
#include "kestrel/updater/updater.h"
#include "publisher/publish.h"
#include "tests/support/fixture.h"
#include "tests/support/install_tree.h"
#include "tests/support/nginx.h"
#include "tests/support/recording_view.h"
#include "tests/support/scoped_deployment.h"
#include "tests/support/scripted_server.h"
#include "tests/support/slow_publication.h"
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
    // The recording view never waits for this thread: only a result can be waited for.
    void ServeEvents() override {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(100),
                           [this] { return !m_codes.empty(); });
    }
    void Quit() override { ++quits; }
    void ButtonsChanged() override { ++buttonChanges; }
    void ShowError(const std::string& text) override { errors.push_back(text); }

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
    std::vector<std::string> errors;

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
    testing_support::ScopedRegistryFolder registry{box / "registry"};
    ScopedEnv config{"XDG_CONFIG_HOME", box / "config"};
    ScopedEnv home{"HOME", box / "home"};
    NginxServer nginx{NginxOptions{"127.0.0.1", {"127.0.0.1"}, kSlowLocation}};
    std::optional<ScopedDeployment> deployment;
    std::optional<ScopedCurrentDirectory> cwd;
    TestHost host;
};

// The front end's thread as an event loop would be: tasks posted from any thread, run only by
// the thread that serves the queue.
class EventQueue {
public:
    void Post(std::function<void()> task) {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        m_changed.notify_all();
    }
    // Runs every waiting task; waits up to `wait` for one when there is none.
    void Serve(std::chrono::milliseconds wait) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, wait, [this] { return !m_tasks.empty(); });
        while (!m_tasks.empty()) {
            std::function<void()> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;
};

// A view whose every call is carried out on the thread that made it (the "UI" thread) and
// returns only once that thread has run it, as a window's blocking calls do. `shown` records
// what the UI thread applied.
class RelayingView : public ISessionView {
public:
    RelayingView(EventQueue& queue, ISessionView& shown)
        : m_queue(queue), m_shown(shown), m_uiThread(std::this_thread::get_id()) {}

    void SetLine(StatusLine line, const std::string& text) override {
        Relay([&] { m_shown.SetLine(line, text); });
    }
    void SetRange(ProgressBar bar, unsigned maximum) override {
        Relay([&] { m_shown.SetRange(bar, maximum); });
    }
    void SetPosition(ProgressBar bar, unsigned position) override {
        Relay([&] { m_shown.SetPosition(bar, position); });
    }
    void SetStep(ProgressBar bar, unsigned step) override {
        Relay([&] { m_shown.SetStep(bar, step); });
    }
    void StepIt(ProgressBar bar) override {
        Relay([&] { m_shown.StepIt(bar); });
    }
    void SetHomePageChecked(bool checked) override {
        Relay([&] { m_shown.SetHomePageChecked(checked); });
    }

private:
    template <typename F>
    void Relay(F change) {
        if (std::this_thread::get_id() == m_uiThread) {
            change();  // a blocking call to itself would wait for ever
            return;
        }
        std::promise<void> done;
        std::future<void> applied = done.get_future();
        m_queue.Post([&] {
            change();
            done.set_value();
        });
        applied.wait();
    }

    EventQueue& m_queue;
    ISessionView& m_shown;
    std::thread::id m_uiThread;
};

// Records every request and keeps both bars as the windows do.
class BarsView : public RecordingView {
public:
    void SetRange(ProgressBar bar, unsigned maximum) override {
        RecordingView::SetRange(bar, maximum);
        Bar(bar).SetRange(maximum);
    }
    void SetPosition(ProgressBar bar, unsigned position) override {
        RecordingView::SetPosition(bar, position);
        Bar(bar).SetPosition(position);
    }
    void SetStep(ProgressBar bar, unsigned step) override {
        RecordingView::SetStep(bar, step);
        Bar(bar).SetStep(step);
    }
    void StepIt(ProgressBar bar) override {
        RecordingView::StepIt(bar);
        Bar(bar).StepIt();
    }

    ProgressModel overall;
    ProgressModel current;

private:
    ProgressModel& Bar(ProgressBar bar) { return bar == ProgressBar::Overall ? overall : current; }
};

// A host whose thread runs an event queue, made on that thread: the worker reaches it only
// through the relaying view and the posted result.
class QueueHost : public ILauncherHost {
public:
    ISessionView& View() override { return view; }
    void PostSessionFinished(int code) override {
        queue.Post([this, code] {
            results.push_back(code);
            if (controller != nullptr) {
                controller->OnUpdateFinished(code);
            }
        });
    }
    void ServeEvents() override { queue.Serve(std::chrono::milliseconds(100)); }
    void Quit() override {}
    void ButtonsChanged() override {}
    void ShowError(const std::string&) override {}

    EventQueue queue;
    BarsView shown;  // what the UI thread applied
    RelayingView view{queue, shown};
    LauncherController* controller = nullptr;
    std::vector<int> results;  // the posted results, in the order the UI thread saw them
};

class ScopedStallTimeout {
public:
    explicit ScopedStallTimeout(std::chrono::seconds timeout) {
        SetStallTimeoutForTesting(timeout);
    }
    ~ScopedStallTimeout() { SetStallTimeoutForTesting(std::chrono::seconds(0)); }
};

// True once the UI thread has shown the progress of `name`'s download.
bool DownloadUnderWay(const RecordingView& view, const std::string& name) {
    const std::vector<std::string> events = view.Events();
    const auto line = std::find_if(events.rbegin(), events.rend(), [&](const std::string& e) {
        return e.rfind("line1 ", 0) == 0 && e.find(name) != std::string::npos;
    });
    return std::any_of(events.rbegin(), line, [](const std::string& e) {
        return e.rfind("line2 Dung lượng tải hiện tại ", 0) == 0;
    });
}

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

TEST_F(LauncherTest, FailedSessionKeepsWhatBrokeOffForTheRetryAndASuccessfulOneClearsAll) {
    // What an earlier session left: a download that broke off, with its record, and other work.
    const std::string partial = "update\\data\\movie.bik";
    WriteFile(box / "install/update/data/movie.bik", std::string(70000, 'm'));
    WriteFile(box / "install/update/filelist.ini", "[ServerConfig]\r\n");
    WriteFile(box / "install/update/data/done.pak", "a finished download");
    ResumeStore(kUpdateWorkFolder)
        .Begin(partial, nginx.Url("tarn2/update/data/movie.bik"),
               DownloadAnswer{300000, "\"5f5e-493e0\"", false});
    Deployment d = GetDeployment();
    d.updateHost = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    {
        ScopedDeployment unreachable(d);
        LauncherController controller(host, Options());
        EXPECT_EQ(RunToIdle(controller), std::vector<int>{UPDATE_RESULT_FAILED});
    }
    EXPECT_EQ(ReadFile(box / "install/update/data/movie.bik"), std::string(70000, 'm'));
    EXPECT_FALSE(platform::Exists("update/filelist.ini"));
    EXPECT_FALSE(platform::Exists("update/data/done.pak"));
    EXPECT_EQ(ResumeStore::Partials(kUpdateWorkFolder), std::vector<std::string>{partial});

    LauncherController controller(host, Options());
    EXPECT_EQ(RunToIdle(controller), std::vector<int>{UPDATE_RESULT_DONE});
    EXPECT_FALSE(platform::Exists("update"));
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

TEST_F(LauncherTest, StartWhileASessionRunsIsRefusedUntilItsResultIsHandled) {
    LauncherController controller(host, Options());
    ASSERT_TRUE(controller.StartUpdateSession());
    const int changes = host.buttonChanges;
    EXPECT_FALSE(controller.StartUpdateSession());
    EXPECT_FALSE(controller.OnRetry());
    EXPECT_EQ(host.buttonChanges, changes);
    const int code = host.WaitResult();
    EXPECT_FALSE(controller.OnRetry());  // the result is posted, not yet handled
    controller.OnUpdateFinished(code);
    EXPECT_EQ(code, UPDATE_RESULT_DONE);
    EXPECT_TRUE(controller.OnRetry());
    controller.OnUpdateFinished(host.WaitResult());
    EXPECT_FALSE(controller.Busy());
}

TEST_F(LauncherTest, ShutdownEndsTheSessionForGood) {
    LauncherController controller(host, Options());
    ASSERT_TRUE(controller.StartUpdateSession());
    controller.Shutdown();
    EXPECT_FALSE(controller.Busy());
    EXPECT_FALSE(controller.StartUpdateSession());
    // The worker's result, still on its way to the front end, changes nothing any more.
    const int changes = host.buttonChanges;
    controller.OnUpdateFinished(host.WaitResult());
    EXPECT_EQ(host.buttonChanges, changes);
    EXPECT_TRUE(controller.Buttons().stopMode);
    EXPECT_FALSE(controller.Buttons().retryEnabled);
}

TEST_F(LauncherTest, WorkerThatCannotBeMadeEndsTheSessionAsFailedAndRetryWorks) {
    struct Case {
        const char* what;
        std::string commandLine;
        int attempts;  // a failed command-line session falls back once, as any failure does
    };
    const Case cases[] = {
        {"configured server", "", 1},
        {"command-line server", nginx.Url("BremGameAU/"), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::CreateDirectory("update");
        int attempts = 0;
        bool fail = true;
        LauncherOptions options = Options(c.commandLine);
        options.startThreadForTesting = [&](std::function<void()> work) {
            ++attempts;
            if (fail) {
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            return std::thread(std::move(work));
        };
        LauncherController controller(host, options);
        const size_t requests = nginx.AccessLog().size();
        EXPECT_TRUE(controller.StartUpdateSession());
        EXPECT_EQ(attempts, c.attempts);
        EXPECT_EQ(controller.LastResult(), UPDATE_RESULT_FAILED);
        EXPECT_FALSE(controller.Busy());
        const LauncherButtons buttons = controller.Buttons();
        EXPECT_TRUE(buttons.playEnabled);
        EXPECT_TRUE(buttons.retryEnabled);
        EXPECT_FALSE(buttons.stopMode);
        EXPECT_EQ(controller.CommandLine(), "");
        EXPECT_FALSE(platform::Exists("update"));
        EXPECT_EQ(nginx.AccessLog().size(), requests);

        fail = false;
        EXPECT_EQ(RunToIdle(controller), std::vector<int>{UPDATE_RESULT_DONE});
        EXPECT_EQ(attempts, c.attempts + 1);
    }
}

TEST_F(LauncherTest, UserTicksOrClearsTheHomePageBoxThroughTheController) {
    struct Case {
        const char* serverTicks;
        std::optional<bool> userTicks;
        bool startPageWritten;
    };
    const Case cases[] = {
        {"1", std::nullopt, true},
        {"1", false, false},
        {"0", true, true},
        {"0", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("server ") + c.serverTicks + ", user " +
                     (c.userTicks ? std::to_string(*c.userTicks) : "-"));
        PublishDescription d;
        d.versionName = "v3";
        d.newest = box / "v3";
        d.gameFolder = "tarn2/";
        d.serverConfig = {{"DefaultSite", "http://home.example/"},
                          {"DefaultCheckBoxSite", c.serverTicks}};
        std::string error;
        ASSERT_TRUE(BuildServerTree(d, nginx.root(), error)) << error;
        platform::RemoveFile(UserHive());

        LauncherController controller(host, Options());
        EXPECT_EQ(RunToIdle(controller), std::vector<int>{UPDATE_RESULT_DONE});
        EXPECT_EQ(controller.HomePageChecked(), std::string(c.serverTicks) == "1");
        if (c.userTicks) {
            controller.SetHomePageChecked(*c.userTicks);
            EXPECT_EQ(controller.HomePageChecked(), *c.userTicks);
        }
        controller.OnStopOrExit();
        platform::RegistryValue value;
        EXPECT_EQ(platform::RegistryRead(platform::RegistryRoot::CurrentUser,
                                         "Software\\Microsoft\\Internet Explorer\\Main",
                                         "Start Page", value),
                  c.startPageWritten);
    }
}

TEST_F(LauncherTest, DestroyedDuringATransferWhileItsWorkerWaitsForTheUiThread) {
    // Only a stop ends these transfers: the download is slowed to half a minute, and the silent
    // server is given up on only after an hour.
    const ScopedStallTimeout patient(std::chrono::hours(1));
    ScriptedServer silent(ScriptedReply::NeverAnswer());
    ASSERT_TRUE(silent.listening());
    std::string error;
    ASSERT_TRUE(PublishSlowVersion(box / "big", nginx.root(), error)) << error;

    struct Case {
        const char* what;
        int port;
        std::function<bool(const RecordingView&)> underWay;
    };
    const Case cases[] = {
        {"slow download", nginx.port(),
         [](const RecordingView& shown) { return DownloadUnderWay(shown, kSlowFileName); }},
        {"server that never answers", silent.port(),
         [&silent](const RecordingView&) { return !silent.Requests().empty(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Deployment values = GetDeployment();
        values.updateHost = "127.0.0.1:" + std::to_string(c.port);
        const ScopedDeployment server(values);
        // This thread is the UI thread: it owns the controller and serves the queue.
        QueueHost ui;
        auto controller = std::make_unique<LauncherController>(ui, Options());
        ui.controller = controller.get();
        ASSERT_TRUE(controller->StartUpdateSession());
        while (!c.underWay(ui.shown)) {
            ui.queue.Serve(std::chrono::milliseconds(50));
            ASSERT_TRUE(ui.results.empty()) << "the session ended before the transfer";
        }
        ui.controller = nullptr;
        controller.reset();  // the worker may be waiting for this very thread now
        ui.queue.Serve(std::chrono::milliseconds(0));
        EXPECT_EQ(ui.results, std::vector<int>{UPDATE_RESULT_FAILED});  // posted once
    }
    EXPECT_FALSE(platform::Exists(box / ("install/" + std::string(kSlowFileName))));
}

// A launcher whose front end's thread is the test's, over a publication slow enough to stop
// its download.
class StoppedLauncherTest : public LauncherTest {
protected:
    void SetUp() override {
        LauncherTest::SetUp();
        std::string error;
        ASSERT_TRUE(PublishSlowVersion(box / "big", nginx.root(), error)) << error;
        controller.emplace(ui, Options());
        ui.controller = &*controller;
    }
    void TearDown() override {
        ui.controller = nullptr;
        controller.reset();
    }
    // Runs a started session until the slow file's download is under way, then stops it; this
    // thread serves the front end's queue until the launcher is idle again.
    void StopDuringTheSlowDownload() {
        while (!DownloadUnderWay(ui.shown, kSlowFileName)) {
            ui.queue.Serve(std::chrono::milliseconds(50));
            ASSERT_TRUE(controller->Busy()) << "the session ended before the download";
        }
        controller->OnStopOrExit();
        while (controller->Busy()) {
            ui.queue.Serve(std::chrono::milliseconds(50));
        }
    }

    QueueHost ui;
    std::optional<LauncherController> controller;
};

TEST_F(StoppedLauncherTest, EverySessionStartsWithBothBarsEmpty) {
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE(round);
        ui.shown.Clear();
        ASSERT_TRUE(controller->StartUpdateSession());
        // As the bars stand before this thread serves the worker's first request.
        EXPECT_EQ(ui.shown.overall.Position(), 0u);
        EXPECT_EQ(ui.shown.current.Position(), 0u);
        StopDuringTheSlowDownload();
        EXPECT_GT(ui.shown.overall.Position(), 0u) << "the stopped session moved it";
    }
}

TEST_F(StoppedLauncherTest, SessionSaysItStoppedInsteadOfItsLastActivity) {
    ASSERT_TRUE(controller->StartUpdateSession());
    StopDuringTheSlowDownload();
    EXPECT_EQ(controller->LastResult(), UPDATE_RESULT_FAILED);
    EXPECT_EQ(ui.shown.First(), "Quá trình tự động nâng cấp đã dừng lại.");
    EXPECT_EQ(ui.shown.Second(), "Vui lòng bấm vào nút thử lại để tiếp tục.");
    // The session itself ended silently, its last first line the download's.
    std::vector<std::string> firstLines;
    for (const std::string& event : ui.shown.Events()) {
        if (event.rfind("line1 ", 0) == 0) {
            firstLines.push_back(event.substr(6));
        }
    }
    ASSERT_GE(firstLines.size(), 2u);
    EXPECT_EQ(firstLines[firstLines.size() - 2], "Đang tải tập tin [data\\big.pak]...");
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

TEST_F(PlayTest, GameThatCannotStartIsLoggedAndShownAndTheLauncherStaysUsable) {
    platform::CreateDirectory(box / "records");
    const struct {
        const char* what;
        bool present;  // as a file without execute permission
    } cases[] = {{"not executable", true}, {"missing", false}};
    for (const auto& [what, present] : cases) {
        SCOPED_TRACE(what);
        host.errors.clear();
        LauncherController controller(host, Options());
        EXPECT_EQ(RunToIdle(controller), std::vector<int>{UPDATE_RESULT_DONE});
        fs::remove(box / "install/kirngame.exe");
        if (present) {
            fs::copy_file(kRecorder, box / "install/kirngame.exe");
            fs::permissions(box / "install/kirngame.exe",
                            fs::perms::owner_read | fs::perms::owner_write);
        }
        controller.State().openBrowser = "http://news.example/page";  // the hand-off applies
        EXPECT_FALSE(controller.OnPlay());
        EXPECT_EQ(host.errors,
                  std::vector<std::string>{"Thực thi tập tin [kirngame.exe] thất bại."
                                           "\nVui lòng kiểm tra lại tập tin trò chơi."});
        EXPECT_TRUE(Contains(ReadLogLines(), "Start game [kirngame.exe] => Failed"));
        EXPECT_FALSE(platform::Exists(box / "config/Launcher/game.ini"));
        EXPECT_EQ(host.quits, 0);
        const LauncherButtons buttons = controller.Buttons();
        EXPECT_FALSE(buttons.quitting);
        EXPECT_TRUE(buttons.playEnabled);
        EXPECT_TRUE(buttons.retryEnabled);
        EXPECT_FALSE(buttons.stopMode);
    }
    // Once the game can start, play starts it with its companion and ends the launcher.
    fs::remove(box / "install/kirngame.exe");
    fs::copy_file(kRecorder, box / "install/kirngame.exe");
    LauncherController controller(host, Options());
    controller.State().openBrowser = "http://news.example/page";
    EXPECT_TRUE(controller.OnPlay());
    EXPECT_EQ(host.quits, 1);
    EXPECT_EQ(Started(2).size(), 2u);
    EXPECT_TRUE(platform::Exists(box / "config/Launcher/game.ini"));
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
