// The game check against a real X server: a stand-in game window on a private Xvfb display is
// found by its exact class and title, and a whole session with the default services ends at once
// while it is open, before any request or log line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/platform/fs.h"
#include "common/platform/process.h"
#include "common/platform/window.h"
#include "kestrel/session/session.h"
#include "publisher/publish.h"
#include "tests/support/child_program.h"
#include "tests/support/fixture.h"
#include "tests/support/install_tree.h"
#include "tests/support/nginx.h"
#include "tests/support/recording_view.h"
#include "tests/support/scoped_deployment.h"
#include "tests/support/versions.h"

namespace {

using namespace testing_support;

const char* const kClass = "_Class";
const char* const kTitle = "Tarnhold 2 ()";

// Sets (or, with nullopt, removes) an environment variable for one test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (m_old) {
            setenv(m_name.c_str(), m_old->c_str(), 1);
        } else {
            unsetenv(m_name.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

bool GameWindowShown() { return platform::FindTopLevelWindow(kClass, kTitle); }

// Every test gets its own Xvfb on a display number that the server picks among the free ones
// (-displayfd), so tests running side by side never race for one; it writes the number once it
// accepts clients, which is the readiness signal.
class GameWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef KESTREL_GAME_WINDOW_PROGRAM
        GTEST_SKIP() << "the stand-in game window was not built (no X11 headers: install "
                        "libx11-dev and configure again)";
#else
        const std::string xvfb = platform::FindProgram("Xvfb", false);
        if (xvfb.empty()) {
            GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
        }
        // -noreset: the server would otherwise reset, refusing clients for a moment, each time
        // its last client leaves.
        ASSERT_TRUE(server.Start(xvfb, {"-displayfd", "1", "-nolisten", "tcp", "-noreset",
                                        "-screen", "0", "640x480x24"}));
        std::string number;
        ASSERT_TRUE(server.ReadLine(number)) << "Xvfb did not report a display";
        display.emplace("DISPLAY", ":" + number);
#endif
    }

    // Opens a stand-in window and waits until the server holds it.
    void OpenWindow(ChildProgram& window, const std::vector<std::string>& arguments = {}) {
#ifdef KESTREL_GAME_WINDOW_PROGRAM
        ASSERT_TRUE(window.Start(KESTREL_GAME_WINDOW_PROGRAM, arguments));
        std::string line;
        ASSERT_TRUE(window.ReadLine(line));
        ASSERT_EQ(line, "ready");
#else
        (void)window;
        (void)arguments;
#endif
    }

    ChildProgram server;
    std::optional<ScopedEnv> display;
};

TEST_F(GameWindowTest, FindsTheWindowOnlyByItsExactClassAndTitle) {
    ChildProgram game;
    OpenWindow(game);
    EXPECT_TRUE(GameWindowShown());

    struct Query {
        const char* windowClass;
        const char* title;
    };
    constexpr Query kOthers[] = {
        {kClass, "Tarnhold 2"}, {kClass, "Tarnhold 2 () "}, {kClass, "tarnhold 2 ()"}, {kClass, ""},
        {"_class", kTitle},     {"tarnhold", kTitle},       {"Class", kTitle},         {"", kTitle},
    };
    for (const auto& [windowClass, title] : kOthers) {
        EXPECT_FALSE(platform::FindTopLevelWindow(windowClass, title))
            << "class \"" << windowClass << "\", title \"" << title << "\"";
    }

    // The window goes with its program.
    game.Stop();
    EXPECT_TRUE(WaitFor([] { return !GameWindowShown(); }));
}

TEST_F(GameWindowTest, WindowsThatOnlyResembleTheGameAreNotIt) {
    struct Row {
        std::vector<std::string> arguments;
        bool found;
    };
    const Row kRows[] = {
        {{}, true},
        {{"--framed"}, true},  // inside a window manager's frame
        {{"_Class", "Tarnhold 2"}, false},
        {{"_Class", "Tarnhold 2 () - Editor"}, false},
        {{"_CLASS", kTitle}, false},
        {{"Other", kTitle, "_Class"}, false},  // the instance half of WM_CLASS is not the class
    };
    for (const auto& [arguments, found] : kRows) {
        std::string shown;
        for (const std::string& a : arguments) {
            shown += " \"" + a + "\"";
        }
        ChildProgram window;
        OpenWindow(window, arguments);
        EXPECT_EQ(GameWindowShown(), found) << "window:" << shown;
        window.Stop();
        ASSERT_TRUE(WaitFor([] { return !GameWindowShown(); })) << "window:" << shown;
    }
}

TEST_F(GameWindowTest, NoDisplayNoWindow) {
    ChildProgram game;
    OpenWindow(game);
    ASSERT_TRUE(GameWindowShown());
    {
        ScopedEnv none("DISPLAY", std::nullopt);
        EXPECT_FALSE(GameWindowShown());
    }
    {
        ScopedEnv empty("DISPLAY", "");
        EXPECT_FALSE(GameWindowShown());
    }
    {
        // A display number on which no server runs.
        ScopedEnv absent("DISPLAY", ":65000");
        EXPECT_FALSE(GameWindowShown());
    }
}

class GameWindowSessionTest : public GameWindowTest {
protected:
    void SetUp() override {
        GameWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // The default services read the user's settings from the roaming folder.
        config.emplace("XDG_CONFIG_HOME", box / "config");
        WriteVersion(box / "versions/v1", SampleVersion(1), 1600000020);
        ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
        PublishDescription d;
        d.versionName = "v1";
        d.newest = box / "versions/v1";
        d.gameFolder = "tarn2/";
        std::string error;
        ASSERT_TRUE(BuildServerTree(d, nginx.root(), error)) << error;
        Deployment deploy = DefaultDeployment();
        deploy.updateHost = "127.0.0.1:" + std::to_string(nginx.port());
        deploy.reportUrl = nginx.Url("rpt.html");
        deployment.emplace(deploy);
        platform::CreateDirectory(box / "install");
        cwd.emplace(box / "install");
        platform::CreateDirectory("logs");
        platform::CreateDirectory("update");
    }

    int Run(RecordingView& view) {
        SessionState state;
        state.view = &view;
        return RunUpdateSession(state, DefaultSessionServices());
    }

    Sandbox box;
    std::optional<ScopedEnv> config;
    NginxServer nginx{NginxOptions{"127.0.0.1", {"127.0.0.1"}, ""}};
    std::optional<ScopedDeployment> deployment;
    std::optional<ScopedCurrentDirectory> cwd;
};

TEST_F(GameWindowSessionTest, OpenGameWindowEndsTheSessionBeforeAnyRequestOrLogLine) {
    ChildProgram game;
    OpenWindow(game);
    RecordingView view;
    EXPECT_EQ(Run(view), UPDATE_RESULT_DONE);
    EXPECT_EQ(view.First(), "Trò chơi đang chạy.");
    EXPECT_EQ(view.Second(), "Vui lòng thoát ra khỏi trò chơi.");
    EXPECT_TRUE(nginx.AccessLog().empty());
    EXPECT_TRUE(ReadLogLines().empty());

    // Once the game has gone, the same session reaches the server and installs the game.
    game.Stop();
    ASSERT_TRUE(WaitFor([] { return !GameWindowShown(); }));
    RecordingView after;
    EXPECT_EQ(Run(after), UPDATE_RESULT_DONE);
    EXPECT_EQ(after.First(), "Tự động nâng cấp phiên bản v1 thành công.");
    EXPECT_FALSE(nginx.AccessLog().empty());
    EXPECT_TRUE(Contains(ReadLogLines(), "Finished update to the newest version v1"));
}

TEST_F(GameWindowSessionTest, WindowOfAnotherTitleDoesNotStopTheSession) {
    ChildProgram other;
    OpenWindow(other, {kClass, "Tarnhold 2 (launcher)"});
    RecordingView view;
    EXPECT_EQ(Run(view), UPDATE_RESULT_DONE);
    EXPECT_EQ(view.First(), "Tự động nâng cấp phiên bản v1 thành công.");
    EXPECT_FALSE(nginx.AccessLog().empty());
}

}  // namespace
