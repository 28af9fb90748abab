// The self-update helper as the launcher uses it: a real `engine` process in an installation
// folder, new files in its work folder, and a stand-in launcher that records its restart.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/fs.h"
#include "common/platform/instance.h"
#include "tests/support/child_program.h"
#include "tests/support/fixture.h"

namespace {

using testing_support::EnvironmentWith;
using testing_support::ExecArray;
using testing_support::ReadFile;
using testing_support::Sandbox;
using testing_support::WaitFor;
using testing_support::WriteFile;

constexpr const char* kRecordName = "launcher-record.txt";

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string FakeLauncherBytes() {
    const std::string bytes = ReadFile(std::string(KESTREL_TEST_BIN_DIR) + "/fake_launcher");
    EXPECT_FALSE(bytes.empty()) << "the stand-in launcher was not built";
    return bytes;
}

void WriteFileWithMode(const std::string& path, const std::string& content, unsigned mode) {
    WriteFile(path, content);
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// What the stand-in launcher records for one run without arguments in `folder`.
std::string RecordOfOneRun(const std::string& folder, const std::string& name) {
    return "run\ncwd " + std::filesystem::canonical(folder).string() + "\nargv0 " + name +
           "\nsession own\nend\n";
}

// Runs `engine` with the given arguments in `folder` and collects what it started.
//
// The helper starts the launcher detached: it ends without waiting, and the launcher is no
// child of it. The test process makes itself the collector of orphaned descendants, so every
// program the helper started becomes the test's child and can be counted and waited for once
// the helper has ended, with no guessing about timing.
class EngineTest : public ::testing::Test {
protected:
    EngineTest() { EXPECT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
    ~EngineTest() override {
        if (m_engine > 0) {
            kill(m_engine, SIGKILL);
            waitpid(m_engine, nullptr, 0);
        }
        (void)CollectStarted();
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    // Starts the helper in `folder`. `waitMs` shortens the pause before each move attempt.
    void StartEngine(const std::string& folder, const std::vector<std::string>& arguments,
                     std::optional<unsigned> waitMs) {
        std::vector<std::string> args = {ENGINE_PROGRAM};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<std::string> env =
            EnvironmentWith("KESTREL_ENGINE_WAIT_MS",
                            waitMs ? std::optional(std::to_string(*waitMs)) : std::nullopt);
        const std::vector<char*> argv = ExecArray(args);
        const std::vector<char*> envp = ExecArray(env);

        m_engine = fork();
        ASSERT_GE(m_engine, 0);
        if (m_engine == 0) {
            if (chdir(folder.c_str()) == 0) {
                execve(argv[0], argv.data(), envp.data());
            }
            _exit(126);
        }
    }

    bool EngineRunning() {
        int status = 0;
        return m_engine > 0 && waitpid(m_engine, &status, WNOHANG) == 0;
    }

    // The helper's exit status; -1 when it did not end within the watchdog's time.
    int WaitEngine() {
        int status = 0;
        const bool ended = WaitFor([&] { return waitpid(m_engine, &status, WNOHANG) == m_engine; },
                                   std::chrono::seconds(15));
        if (!ended) {
            return -1;
        }
        m_engine = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    int RunEngine(const std::string& folder, const std::vector<std::string>& arguments,
                  std::optional<unsigned> waitMs = 1) {
        StartEngine(folder, arguments, waitMs);
        return WaitEngine();
    }

    // Waits for every process the helper started to end; how many there were (a start whose
    // program could not be run counts too: its record file then tells). Call it after the
    // helper has ended: the test process has no other children then.
    int CollectStarted() {
        int count = 0;
        const bool done = WaitFor(
            [&] {
                for (;;) {
                    int status = 0;
                    const pid_t pid = waitpid(-1, &status, WNOHANG);
                    if (pid > 0) {
                        ++count;
                        m_lastStatus = status;
                        continue;
                    }
                    return pid < 0;  // no child left; 0 means one still runs
                }
            },
            std::chrono::seconds(10));
        EXPECT_TRUE(done) << "a started program did not end";
        return count;
    }

    Sandbox m_box;
    const std::string m_install = m_box / "install";
    pid_t m_engine = 0;
    int m_lastStatus = -1;
};

TEST_F(EngineTest, MovesEveryFileIntoPlaceAndRestartsTheFirstAlone) {
    const std::string launcher = FakeLauncherBytes();
    WriteFileWithMode(m_install + "/kestrel", "old launcher", 0755);
    WriteFileWithMode(m_install + "/data.pak", "old data", 0640);
    WriteFileWithMode(m_install + "/update/kestrel", launcher, 0644);
    WriteFileWithMode(m_install + "/update/data.pak", "new data", 0600);

    EXPECT_EQ(RunEngine(m_install, {"update\\kestrel", "update\\data.pak"}), 0);

    EXPECT_EQ(ReadFile(m_install + "/kestrel"), launcher);
    EXPECT_EQ(ReadFile(m_install + "/data.pak"), "new data");
    EXPECT_FALSE(platform::Exists(m_install + "/update/kestrel"));
    EXPECT_FALSE(platform::Exists(m_install + "/update/data.pak"));
    // Replaced files keep the installed files' permission bits, so the launcher stays runnable.
    EXPECT_EQ(ModeOf(m_install + "/kestrel"), 0755u);
    EXPECT_EQ(ModeOf(m_install + "/data.pak"), 0640u);

    ASSERT_EQ(CollectStarted(), 1);
    EXPECT_TRUE(WIFEXITED(m_lastStatus) && WEXITSTATUS(m_lastStatus) == 0);
    EXPECT_EQ(ReadFile(m_install + "/" + kRecordName), RecordOfOneRun(m_install, "kestrel"));
}

TEST_F(EngineTest, RetriesWhileTheTargetIsBusyAndMovesOnceItIsFree) {
    const std::string launcher = FakeLauncherBytes();
    WriteFileWithMode(m_install + "/update/kestrel", launcher, 0644);
    // A folder in the target's place refuses every move, for root as well; removing it frees
    // the name, as a launcher that exits lets go of its program file.
    WriteFile(m_install + "/kestrel/held", "x");

    StartEngine(m_install, {"update\\kestrel"}, 50);
    // The name stays taken for several attempts; 31 of them take over a second and a half.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ASSERT_TRUE(EngineRunning()) << "the helper gave up while the target was busy";
    EXPECT_TRUE(platform::Exists(m_install + "/update/kestrel"));
    std::filesystem::remove_all(m_install + "/kestrel");

    EXPECT_EQ(WaitEngine(), 0);
    EXPECT_EQ(ReadFile(m_install + "/kestrel"), launcher);
    ASSERT_EQ(CollectStarted(), 1);
    EXPECT_EQ(ReadFile(m_install + "/" + kRecordName), RecordOfOneRun(m_install, "kestrel"));
}

TEST_F(EngineTest, RestartWaitsUntilTheOldLauncherHasLetGoOfItsLock) {
    // A lock folder of this test's own, so that no other launcher lock on the machine counts.
    const testing_support::ScopedEnv runtime("XDG_RUNTIME_DIR", m_box.path());
    const testing_support::ScopedEnv lockName("FAKE_LAUNCHER_LOCK",
                                              platform::kLauncherInstanceName);
    WriteFileWithMode(m_install + "/kestrel", "old launcher", 0755);
    WriteFileWithMode(m_install + "/update/kestrel", FakeLauncherBytes(), 0644);

    // The old launcher, still on its way out: it holds its lock for two seconds after the
    // helper starts, although its program file can be replaced at once.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t old = fork();
    ASSERT_GE(old, 0);
    if (old == 0) {
        close(ready[0]);
        const platform::NamedMutex instance(platform::kLauncherInstanceName);
        const char held = instance.Created() && !instance.AlreadyExists() ? '1' : '0';
        (void)!write(ready[1], &held, 1);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        _exit(0);
    }
    close(ready[1]);
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    close(ready[0]);
    ASSERT_EQ(held, '1') << "the stand-in could not take the lock";

    StartEngine(m_install, {"update\\kestrel"}, 1);
    int oldStatus = 0;
    ASSERT_EQ(waitpid(old, &oldStatus, 0), old);
    EXPECT_EQ(WaitEngine(), 0);
    EXPECT_EQ(ReadFile(m_install + "/kestrel"), FakeLauncherBytes());
    ASSERT_EQ(CollectStarted(), 1);
    std::string expected = RecordOfOneRun(m_install, "kestrel");
    expected.insert(expected.size() - 4, "lock free\n");  // before "end"
    EXPECT_EQ(ReadFile(m_install + "/" + kRecordName), expected);
}

TEST_F(EngineTest, FileThatNeverMovesIsGivenUpTheOthersStillMoveAndNothingStarts) {
    const std::string launcher = FakeLauncherBytes();
    WriteFileWithMode(m_install + "/kestrel", "old launcher", 0755);
    WriteFileWithMode(m_install + "/update/kestrel", launcher, 0644);
    WriteFile(m_install + "/update/data.pak", "new data");
    WriteFile(m_install + "/data.pak/held", "x");  // stays in the way for all attempts
    WriteFile(m_install + "/update/extra.txt", "extra");

    EXPECT_EQ(RunEngine(m_install, {"update\\kestrel", "update\\data.pak", "update\\extra.txt"}),
              1);

    EXPECT_EQ(ReadFile(m_install + "/kestrel"), launcher);
    EXPECT_EQ(ReadFile(m_install + "/update/data.pak"), "new data");
    EXPECT_EQ(ReadFile(m_install + "/extra.txt"), "extra");
    (void)CollectStarted();
    EXPECT_FALSE(platform::Exists(m_install + "/" + kRecordName));
}

TEST_F(EngineTest, ReadOnlyTargetIsMadeWritableAndReplaced) {
    const std::string launcher = FakeLauncherBytes();
    WriteFileWithMode(m_install + "/kestrel", "old launcher", 0555);
    WriteFileWithMode(m_install + "/update/kestrel", launcher, 0644);

    EXPECT_EQ(RunEngine(m_install, {"update\\kestrel"}), 0);

    EXPECT_EQ(ReadFile(m_install + "/kestrel"), launcher);
    // Only the owner's write permission is added; the other bits are the old file's.
    EXPECT_EQ(ModeOf(m_install + "/kestrel"), 0755u);
    EXPECT_EQ(CollectStarted(), 1);
}

TEST_F(EngineTest, ReadOnlyTargetThatStaysReadOnlyEndsTheRunAtOnce) {
    // The process information folder holds read-only files whose permissions nobody, root
    // included, can change: the helper must stop before its first move attempt and leave the
    // later files alone. With the full one-second pause, going on would outlast the watchdog.
    WriteFile(m_box / "new/environ", "new");
    WriteFile(m_box / "new/other", "other");
    const std::string folder = "/proc/" + std::to_string(getpid());
    ASSERT_TRUE(platform::Stat(folder + "/environ").readOnly);

    EXPECT_EQ(RunEngine(folder, {m_box / "new/environ", m_box / "new/other"}, std::nullopt), 1);

    EXPECT_EQ(ReadFile(m_box / "new/environ"), "new");
    EXPECT_EQ(ReadFile(m_box / "new/other"), "other");
    EXPECT_EQ(CollectStarted(), 0);
}

TEST_F(EngineTest, ArgumentWithoutSeparatorIsMovedOntoItself) {
    const std::string launcher = FakeLauncherBytes();
    WriteFileWithMode(m_install + "/kestrel", launcher, 0750);

    EXPECT_EQ(RunEngine(m_install, {"kestrel"}), 0);

    EXPECT_EQ(ReadFile(m_install + "/kestrel"), launcher);
    EXPECT_EQ(ModeOf(m_install + "/kestrel"), 0750u);
    ASSERT_EQ(CollectStarted(), 1);
    EXPECT_EQ(ReadFile(m_install + "/" + kRecordName), RecordOfOneRun(m_install, "kestrel"));
}

TEST_F(EngineTest, MissingTargetIsCreatedAndAProgramBecomesRunnable) {
    const std::string launcher = FakeLauncherBytes();
    WriteFileWithMode(m_install + "/update/kestrel", launcher, 0644);
    WriteFileWithMode(m_install + "/update/readme.txt", "text", 0644);

    EXPECT_EQ(RunEngine(m_install, {"update\\kestrel", "update\\readme.txt"}), 0);

    EXPECT_EQ(ReadFile(m_install + "/kestrel"), launcher);
    EXPECT_EQ(ModeOf(m_install + "/kestrel"), 0755u);
    EXPECT_EQ(ReadFile(m_install + "/readme.txt"), "text");
    EXPECT_EQ(ModeOf(m_install + "/readme.txt"), 0644u);  // no program, no execute bits
    ASSERT_EQ(CollectStarted(), 1);
    EXPECT_EQ(ReadFile(m_install + "/" + kRecordName), RecordOfOneRun(m_install, "kestrel"));
}

TEST_F(EngineTest, FirstFileThatCannotBeStartedEndsWithOneAndStaysMoved) {
    // Named like a program on the search path: the helper must start the file in its folder,
    // which is no program, and never a namesake found elsewhere.
    WriteFileWithMode(m_install + "/update/true", "not a program", 0644);
    WriteFileWithMode(m_install + "/update/data.pak", "new data", 0644);

    EXPECT_EQ(RunEngine(m_install, {"update\\true", "update\\data.pak"}), 1);

    EXPECT_EQ(ReadFile(m_install + "/true"), "not a program");
    EXPECT_EQ(ReadFile(m_install + "/data.pak"), "new data");
    (void)CollectStarted();
    EXPECT_FALSE(platform::Exists(m_install + "/" + kRecordName));
}

TEST_F(EngineTest, NoArgumentsEndsWithOne) {
    std::filesystem::create_directories(m_install);
    EXPECT_EQ(RunEngine(m_install, {}), 1);
    EXPECT_EQ(CollectStarted(), 0);
}

}  // namespace
