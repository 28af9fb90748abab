/*
 * Tests the launch code: SplitCommandLine, RunProcess and RunProgram, the compat runner for
 * Windows programs, WaitProcess, KillDownloaderProcesses and ProcessHandle. Most tests start
 * arg_recorder, a helper built with the tests. It writes its program path, current folder,
 * arguments, selected environment variables and open descriptors to the file named by
 * ARG_RECORDER_OUT. It then ends, or keeps running when ARG_RECORDER_HANG is set. ReadRecord
 * parses that file, ProcessGuard kills whatever a test left running, and /proc state letters tell
 * a running process from a zombie.
 */
#include "common/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/platform/process.h"
#include "tests/support/fixture.h"
#include "tests/support/install_tree.h"

// posix_spawn takes the environment to hand the child, and this global is the process's own.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::Sandbox;
using testing_support::ScopedCurrentDirectory;
using testing_support::ScopedEnv;
using testing_support::WaitFor;
using testing_support::WriteFile;

// KESTREL_TEST_BIN_DIR is a string literal macro, joined with the name at compile time.
const std::string kRecorder = KESTREL_TEST_BIN_DIR "/arg_recorder";

// Sets the program that Windows programs are started through for one scope, and clears it on exit.
class ScopedCompatRunner {
public:
    explicit ScopedCompatRunner(const std::string& runner) { SetCompatRunner(runner); }
    ~ScopedCompatRunner() { SetCompatRunner(""); }
};

// What arg_recorder wrote.
struct Record {
    std::string exe;
    std::string cwd;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::vector<std::string> fds;
};

// Each entry is a tag, a space, the value's length in decimal, a newline, the value and one
// separator byte. For "arg 3\na b\n" the tag is arg, the length 3 and the value "a b", so values
// may hold spaces and newlines. arg and fd entries keep their order, env:NAME entries fill the
// map, and unknown tags are skipped.
Record ReadRecord(const std::string& path) {
    const std::string text = ReadFile(path);
    Record record;
    size_t at = 0;
    while (at < text.size()) {
        const size_t space = text.find(' ', at);
        const size_t newline = text.find('\n', space);
        const std::string tag = text.substr(at, space - at);
        const size_t length = std::stoul(text.substr(space + 1, newline - space - 1));
        const std::string value = text.substr(newline + 1, length);
        // Moves past the value and the single separator byte after it.
        at = newline + 1 + length + 1;
        if (tag == "exe") {
            record.exe = value;
        } else if (tag == "cwd") {
            record.cwd = value;
        } else if (tag == "arg") {
            record.args.push_back(value);
        } else if (tag == "fd") {
            record.fds.push_back(value);
        } else if (tag.rfind("env:", 0) == 0) {
            record.env[tag.substr(4)] = value;
        }
    }
    return record;
}

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

void CopyRecorder(const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(kRecorder, to, fs::copy_options::overwrite_existing);
}

// Signal 0 only checks that the pid exists; ESRCH means no such process, and a zombie still counts
// as existing.
bool Gone(int pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// The state letter of a process ('R', 'S', 'Z', ...), or 0 when there is no such process.
char StateOf(int pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The name in parentheses may hold spaces or parentheses, so the last ')' is found; for "42 (a
    // b) S 1" the letter two bytes later is 'S'.
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : 0;
}

// Kills the processes a test started and left running, whatever happens in the test.
class ProcessGuard {
public:
    void Add(int pid) { m_pids.push_back(pid); }
    // SIGKILL cannot be caught, and waiting until the pid is gone keeps one test's processes from
    // outliving it.
    ~ProcessGuard() {
        for (const int pid : m_pids) {
            if (pid > 0 && !Gone(pid)) {
                kill(pid, SIGKILL);
                WaitFor([pid] { return Gone(pid); });
            }
        }
    }

private:
    std::vector<int> m_pids;
};

// The rows pin down the Windows rules. Blanks separate words and quotes group them. 2n backslashes
// before a quote give n backslashes and toggle quoting, while 2n+1 give n backslashes and a
// literal quote. Backslashes before anything else stay as they are. The program word keeps
// backslashes literally, ends at its closing quote, and keeps a quote found mid-word.
TEST(SplitCommandLineTest, WindowsRules) {
    struct Row {
        const char* line;
        std::vector<std::string> args;
    };
    const std::array rows = {
        Row{"", {}},
        Row{"prog", {"prog"}},
        Row{"prog a  b\tc  ", {"prog", "a", "b", "c"}},
        Row{"prog \"a b\" c", {"prog", "a b", "c"}},
        Row{"prog a\\\\b", {"prog", "a\\\\b"}},          // backslashes before no quote
        Row{"prog a\\\"b", {"prog", "a\"b"}},            // 1 backslash: literal quote
        Row{"prog a\\\\\"b c\"", {"prog", "a\\b c"}},    // 2: one backslash, quote opens
        Row{"prog a\\\\\\\"b", {"prog", "a\\\"b"}},      // 3: one backslash, literal quote
        Row{"prog a\\\\\\\\\"b\"", {"prog", "a\\\\b"}},  // 4: two backslashes, quote opens
        Row{"prog \"a\"\"b\"", {"prog", "a\"b"}},        // doubled quote inside quotes
        Row{"prog \"a\"\" b\"", {"prog", "a\"", "b"}},   // ... which ends the quoted part
        Row{"prog \"\"\"\"", {"prog", "\""}},
        Row{"prog \"\" a \"\"", {"prog", "", "a", ""}},  // empty arguments
        Row{"prog \"a b", {"prog", "a b"}},              // unterminated quote
        Row{"prog d\"e f\"g h", {"prog", "de fg", "h"}},
        Row{"prog \\", {"prog", "\\"}},
        Row{"prog \\\"", {"prog", "\""}},
        Row{"\"C:\\Program Files\\x.exe\" -a", {"C:\\Program Files\\x.exe", "-a"}},
        Row{"\"a\\\"b c", {"a\\", "b", "c"}},  // the program takes backslashes literally
        Row{"a\"b c", {"a\"b", "c"}},
        Row{" prog a", {"", "prog", "a"}},  // a leading blank leaves the program empty
        Row{"prog ;rm -rf x $(id) 'q' * `ls` |&",
            {"prog", ";rm", "-rf", "x", "$(id)", "'q'", "*", "`ls`", "|&"}},
        Row{"prog Tiếng\tViệt", {"prog", "Tiếng", "Việt"}},
    };
    for (const auto& [line, args] : rows) {
        EXPECT_EQ(SplitCommandLine(line), args) << '[' << line << ']';
    }
}

class RunProcessTest : public ::testing::Test {
protected:
    // box comes first so out can be built from it; outEnv then points the recorder at out for the
    // whole test.
    Sandbox box;
    std::string out = box / "record.txt";
    ScopedEnv outEnv{"ARG_RECORDER_OUT", out};
};

TEST_F(RunProcessTest, HostileArgumentsArriveAsSplit) {
    const std::string line =
        Quoted(kRecorder) + " \"a b\" c\\\"d \"e\\\\\" f\\\\g \"\" $(id) ;x 'q' * \"Tiếng Việt\"";
    // true means wait, so the record is complete on return; a positive result is the child's pid.
    const int pid = RunProcess(line, true);
    ASSERT_GT(pid, 0);
    const Record record = ReadRecord(out);
    EXPECT_EQ(record.args, (std::vector<std::string>{"a b", "c\"d", "e\\", "f\\\\g", "", "$(id)",
                                                     ";x", "'q'", "*", "Tiếng Việt"}));
    // The recorder reports its resolved path, so the expected value is canonicalised.
    EXPECT_EQ(record.exe, fs::canonical(kRecorder).string());
}

TEST_F(RunProcessTest, WaitBlocksUntilTheProgramHasEnded) {
    // The delay makes the wait visible: without it the call could return before the record exists.
    ScopedEnv delay("ARG_RECORDER_DELAY_MS", "300");
    const int pid = RunProcess(Quoted(kRecorder) + " x", true);
    ASSERT_GT(pid, 0);
    // The record is written last, just before the program ends.
    EXPECT_EQ(ReadRecord(out).args, std::vector<std::string>{"x"});
    // Gone also needs the child reaped, so waiting must collect it, not just see it end.
    EXPECT_TRUE(Gone(pid)) << "ended and collected";
}

TEST_F(RunProcessTest, WithoutWaitReturnsAtOnceAndTheEndedChildIsCollected) {
    ScopedEnv hang("ARG_RECORDER_HANG", "1");
    ProcessGuard guard;
    // Without waiting, the call returns while the child runs, so the test polls for the record.
    const int pid = RunProcess(Quoted(kRecorder) + " y", false);  // it runs until killed
    ASSERT_GT(pid, 0);
    guard.Add(pid);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(out); }));
    EXPECT_EQ(ReadRecord(out).args, std::vector<std::string>{"y"});
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    // A child nobody collects stays a zombie, which still answers kill(pid, 0).
    EXPECT_TRUE(WaitFor([&] { return Gone(pid); }));
}

TEST(WaitProcessTest, GivesTheCodeTheProgramEndedWithOrTheSignalThatEndedIt) {
    struct Row {
        const char* script;
        int status;
    };
    // 137 is 128 plus 9: a process ended by signal 9 is reported as 128 plus the signal number.
    constexpr Row rows[] = {{"exit 0", 0}, {"exit 7", 7}, {"exit 255", 255}, {"kill -9 $$", 137}};
    for (const auto& [script, expected] : rows) {
        // SpawnProcess takes the program path and a full argument vector that includes argv[0].
        const int pid = platform::SpawnProcess("/bin/sh", {"sh", "-c", script}, {});
        ASSERT_GT(pid, 0);
        int status = -2;
        ASSERT_TRUE(platform::WaitProcess(pid, &status)) << script;
        EXPECT_EQ(status, expected) << script;
    }
}

TEST_F(RunProcessTest, BareNamesAreLookedForInTheCurrentFolderFirstThenAlongPath) {
    CopyRecorder(box / "game/kirngame.exe");
    CopyRecorder(box / "bin/kirngame.exe");
    // Puts box/bin first on PATH so the second copy is found there.
    ScopedEnv path("PATH", box / "bin" + ":" + (getenv("PATH") ? getenv("PATH") : ""));
    {
        ScopedCurrentDirectory cwd(box / "game");
        ASSERT_GT(RunProcess("kirngame.exe a", true), 0);
        const Record record = ReadRecord(out);
        EXPECT_EQ(record.exe, box / "game/kirngame.exe");
        EXPECT_EQ(record.cwd, box / "game");
        EXPECT_EQ(record.args, std::vector<std::string>{"a"});
    }
    {
        ScopedCurrentDirectory cwd(box.path());
        ASSERT_GT(RunProcess("kirngame.exe b", true), 0);
        EXPECT_EQ(ReadRecord(out).exe, box / "bin/kirngame.exe");
        // A path is never looked up along PATH, and backslashes separate folders.
        ASSERT_GT(RunProcess("game\\kirngame.exe c", true), 0);
        EXPECT_EQ(ReadRecord(out).exe, box / "game/kirngame.exe");
        // A relative path that does not exist is not looked for anywhere else; 0 means nothing
        // started.
        EXPECT_EQ(RunProcess("other\\kirngame.exe", true), 0);
    }
}

TEST_F(RunProcessTest, QuotedProgramPathWithSpaces) {
    CopyRecorder(box / "Program Files/Kirn Game/kirn game.exe");
    ScopedCurrentDirectory cwd(box.path());
    ASSERT_GT(RunProcess("\"Program Files\\Kirn Game\\kirn game.exe\" --go", true), 0);
    const Record record = ReadRecord(out);
    EXPECT_EQ(record.exe, box / "Program Files/Kirn Game/kirn game.exe");
    EXPECT_EQ(record.args, std::vector<std::string>{"--go"});
}

// Each line must return 0: missing, empty, blank-led, non-executable, folder or empty-quoted
// programs. The checks after the loop show no shell ran script.exe and the recorder never started.
TEST_F(RunProcessTest, WhatCannotStartGivesZeroAndRunsNothing) {
    WriteFile(box / "notes.exe", "hello");  // not executable
    // Executable but neither a program nor a script: no shell may run it as one.
    WriteFile(box / "script.exe", "echo ran > ran.txt\n");
    ASSERT_EQ(chmod((box / "script.exe").c_str(), 0755), 0);
    fs::create_directories(box / "folder.exe");
    ScopedCurrentDirectory cwd(box.path());
    for (const char* line : {"no-such-program.exe", "no-such-program.exe arg", "", "  ",
                             " notes.exe", "notes.exe", "script.exe", "folder.exe", "\"\" x"}) {
        EXPECT_EQ(RunProcess(line, true), 0) << '[' << line << ']';
    }
    EXPECT_FALSE(fs::exists(box / "ran.txt"));
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(RunProcessTest, ChildGetsTheEnvironmentAndNoOtherDescriptors) {
    ScopedEnv probe("KESTREL_PROBE", "value with spaces; and $(symbols)");
    ScopedEnv names("ARG_RECORDER_ENV", "KESTREL_PROBE,ARG_RECORDER_OUT");
    WriteFile(box / "open.txt", "x");
    // Opened without O_CLOEXEC, so the child would inherit it unless the launch closes extra
    // descriptors itself.
    const int leaked = open((box / "open.txt").c_str(), O_RDONLY);  // no close-on-exec
    ASSERT_GE(leaked, 3);
    const int pid = RunProcess(Quoted(kRecorder), true);
    close(leaked);
    ASSERT_GT(pid, 0);
    const Record record = ReadRecord(out);
    EXPECT_EQ(record.env.at("KESTREL_PROBE"), "value with spaces; and $(symbols)");
    EXPECT_EQ(record.env.at("ARG_RECORDER_OUT"), out);
    EXPECT_TRUE(record.fds.empty()) << record.fds.size() << " descriptors passed on";
    EXPECT_TRUE(record.args.empty());
}

TEST_F(RunProcessTest, RunProgramPassesTheArgumentVectorUntouched) {
    const std::vector<std::string> args = {"a b",   "",    "c\"d", "e\\",         "\\\"",
                                           "$(id)", "; x", "*",    "line\nbreak", "Tiếng Việt"};
    // RunProgram takes the arguments without argv[0] and passes them unsplit and unquoted.
    ASSERT_GT(RunProgram(kRecorder, args, {.wait = true}), 0);
    EXPECT_EQ(ReadRecord(out).args, args);

    // An exact path: a bare name is not looked for along PATH.
    CopyRecorder(box / "bin/engine.dat");
    ScopedEnv path("PATH", box / "bin");
    // The only copy is on PATH, and a bare name is not searched there, so the call gives 0.
    EXPECT_EQ(RunProgram("engine.dat", {}, {.wait = true}), 0);
    ScopedCurrentDirectory cwd(box.path());
    // Backslashes in the program path still separate folders, while backslashes in arguments are
    // kept as they are.
    ASSERT_GT(RunProgram("bin\\engine.dat", {"update\\kestrel.exe"}, {.wait = true}), 0);
    EXPECT_EQ(ReadRecord(out).args, std::vector<std::string>{"update\\kestrel.exe"});
}

TEST_F(RunProcessTest, NewSessionDetachesFromTheCallersSession) {
    ScopedEnv hang("ARG_RECORDER_HANG", "1");
    ProcessGuard guard;
    // No wait: the call returns the pid at once.
    const int pid = RunProgram(kRecorder, {}, {.newSession = true});
    ASSERT_GT(pid, 0);
    guard.Add(pid);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(out); }));
    // getsid returns the pid only for a session leader, so the child began a new session.
    EXPECT_EQ(getsid(pid), pid);
    EXPECT_NE(getsid(pid), getsid(0));
}

TEST_F(RunProcessTest, WindowsProgramsStartThroughTheCompatRunner) {
    // The file has no execute bit, so it can only start through the runner, which it reaches
    // because it is taken as a Windows program.
    WriteFile(box / "tessel.exe", std::string("MZ\x90\0\3\0\0\0", 8));  // not executable
    ScopedCurrentDirectory cwd(box.path());
    {
        ScopedCompatRunner runner(kRecorder);
        ASSERT_GT(RunProcess("tessel.exe /S \"a b\"", true), 0);
        Record record = ReadRecord(out);
        EXPECT_EQ(record.exe, fs::canonical(kRecorder).string());
        // Through RunProcess, the runner gets the resolved program path first, then the split
        // arguments.
        EXPECT_EQ(record.args, (std::vector<std::string>{box / "tessel.exe", "/S", "a b"}));

        ASSERT_GT(RunProgram("tessel.exe", {"x"}, {.wait = true}), 0);
        // Through RunProgram, the program is passed to the runner as given, not resolved.
        EXPECT_EQ(ReadRecord(out).args, (std::vector<std::string>{"tessel.exe", "x"}));

        // Other programs start directly even with a runner set.
        CopyRecorder(box / "kirngame.exe");
        ASSERT_GT(RunProcess("kirngame.exe z", true), 0);
        record = ReadRecord(out);
        EXPECT_EQ(record.exe, box / "kirngame.exe");
        EXPECT_EQ(record.args, std::vector<std::string>{"z"});
    }
    {
        ScopedCompatRunner runner("no-such-runner");
        // A runner that cannot start makes the launch give 0.
        EXPECT_EQ(RunProcess("tessel.exe", true), 0);
    }
}

// Starts a copy of the recorder at `path` (copied there unless it is there already) that runs
// until it is killed, and waits until it is up.
int StartHanging(const Sandbox& box, const std::string& path, ProcessGuard& guard) {
    if (!fs::exists(path)) {
        CopyRecorder(path);
    }
    // No options, so the call returns at once while the copy hangs.
    const int pid = RunProgram(path, {});
    guard.Add(pid);
    // With hang.%p the recorder names its record after its own pid, so the file appearing shows
    // the copy is up.
    const std::string record = box / ("hang." + std::to_string(pid));
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(WaitFor([&] { return fs::exists(record); })) << path;
    return pid;
}

class DownloaderProcessKillTest : public ::testing::Test {
protected:
    Sandbox box;
    ScopedEnv outEnv{"ARG_RECORDER_OUT", box / "hang.%p"};
    ScopedEnv hang{"ARG_RECORDER_HANG", "1"};
    ProcessGuard guard;
};

// A zombie has ended but is not yet collected, so it does not count as running.
bool Running(int pid) {
    const char state = StateOf(pid);
    return state != 0 && state != 'Z';
}

TEST_F(DownloaderProcessKillTest, EndsOnlyTheCopiesOfThisInstallationsDownloader) {
    const std::string install = box / "install";
    const int first = StartHanging(box, install + "/quillon.exe", guard);
    const int second = StartHanging(box, install + "/quillon.exe", guard);
    // An update replaces the downloader's file while the older copies still run.
    CopyRecorder(install + "/quillon.exe.new");
    // Renaming over the path replaces the directory entry, so the newer copy runs a different file
    // at the same path; the older copies must still be ended.
    fs::rename(install + "/quillon.exe.new", install + "/quillon.exe");
    const int newer = StartHanging(box, install + "/quillon.exe", guard);
    // The same file reached through a linked folder.
    fs::create_directory_symlink(install, box / "linked");
    // The same file reached through a symlinked folder must also match.
    const int linked = StartHanging(box, box / "linked/quillon.exe", guard);
    // Each of these differs by folder, letter case or file name, and each must keep running.
    const std::vector<std::pair<const char*, int>> others = {
        {"another installation's", StartHanging(box, box / "other/quillon.exe", guard)},
        {"another file of the letters in other case",
         StartHanging(box, install + "/Quillon.EXE", guard)},
        {"a backup", StartHanging(box, install + "/quillon.exe.old", guard)},
        {"the game", StartHanging(box, install + "/kirngame.exe", guard)},
    };

    // This installation's downloader as the launcher names it: in its current folder.
    ScopedCurrentDirectory cwd(install);
    // The relative name is resolved from the current folder, and true comes back once every
    // matching copy has ended.
    EXPECT_TRUE(KillDownloaderProcesses("quillon.exe"));
    // Ended by the time it returns: gone, or a zombie not yet collected.
    for (const int pid : {first, second, newer, linked}) {
        EXPECT_FALSE(Running(pid)) << pid << " is in state " << StateOf(pid);
    }
    for (const auto& [what, pid] : others) {
        EXPECT_TRUE(Running(pid)) << what << " is in state " << StateOf(pid);
    }
}

TEST_F(DownloaderProcessKillTest, NoneRunningIsTrueAndEndsNothing) {
    const int elsewhere = StartHanging(box, box / "other/quillon.exe", guard);
    const int other = StartHanging(box, box / "quillon/kestrel.exe", guard);
    fs::create_directory(box / "install");
    // No copy of this installation's downloader runs, which still counts as success.
    EXPECT_TRUE(KillDownloaderProcesses(box / "install/quillon.exe"));
    EXPECT_TRUE(Running(elsewhere)) << StateOf(elsewhere);
    EXPECT_TRUE(Running(other)) << StateOf(other);
}

TEST_F(DownloaderProcessKillTest, CopyWhoseProgramPathCannotBeReadIsLeftAndLogged) {
    // A copy that has ended and awaits collection still bears the downloader's name, but its
    // program path can no longer be read, as for another user's process.
    const std::string program = box / "install/quillon.exe";
    CopyRecorder(program);
    // HANG 0 makes the copy end at once, leaving a zombie.
    ScopedEnv ends("ARG_RECORDER_HANG", "0");
    std::string argv0 = program;
    char* argv[] = {argv0.data(), nullptr};
    pid_t pid = 0;
    // The test spawns the copy itself so that it stays the parent and the zombie lasts until the
    // waitpid at the end.
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    guard.Add(pid);
    ASSERT_TRUE(WaitFor([&] { return StateOf(pid) == 'Z'; }));

    ScopedCurrentDirectory cwd(box / "install");
    fs::create_directory("logs");
    // The copy is skipped and logged, yet the call still returns true.
    EXPECT_TRUE(KillDownloaderProcesses("quillon.exe"));
    const std::string expected = "End Quillon [process " + std::to_string(pid) +
                                 "] => Skipped: the path of its program cannot be read";
    EXPECT_TRUE(testing_support::Contains(testing_support::ReadLogLines(), expected));
    // waitpid returning the pid shows the zombie was left uncollected by KillDownloaderProcesses.
    EXPECT_EQ(waitpid(pid, nullptr, 0), pid);
}

TEST_F(DownloaderProcessKillTest, HandleEndsAProcessWithOrWithoutPidfd) {
    // Covers both ways of holding a process: a process file descriptor, and the plain pid.
    for (const bool usePidfd : {true, false}) {
        const int pid = StartHanging(box, box / "held.exe", guard);
        platform::ProcessHandle handle = platform::ProcessHandle::Open(pid, usePidfd);
        ASSERT_TRUE(handle.IsOpen()) << usePidfd;
        EXPECT_EQ(handle.Name(), "held.exe") << usePidfd;
        EXPECT_EQ(handle.Path(), box / "held.exe") << usePidfd;
        // kKilled reports that the signal was sent to the held process.
        EXPECT_EQ(handle.Kill(), platform::ProcessHandle::KillResult::kKilled) << usePidfd;
        EXPECT_TRUE(handle.WaitEnded()) << usePidfd;
        // Gone, a zombie, or dead on its way out of the table ('X', seen for a moment while the
        // parent collects it): ended, in every case.
        const char state = StateOf(pid);
        EXPECT_TRUE(state == 0 || state == 'Z' || state == 'X') << usePidfd << " state " << state;
        ASSERT_TRUE(WaitFor([&] { return Gone(pid); }));
        // Once the pid is gone, opening it again must fail.
        EXPECT_FALSE(platform::ProcessHandle::Open(pid, usePidfd).IsOpen()) << usePidfd;
    }
}

}  // namespace
