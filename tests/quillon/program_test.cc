// The program itself, as the launcher starts it: a real quillon.exe in an installation folder
// beside its state file, against nginx on loopback.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/format.h"
#include "common/ini.h"
#include "common/md5.h"
#include "common/platform/fs.h"
#include "tests/support/child_program.h"
#include "tests/support/fixture.h"
#include "tests/support/nginx.h"

namespace {

using testing_support::EnvironmentWith;
using testing_support::ExecArray;
using testing_support::NginxOptions;
using testing_support::NginxServer;
using testing_support::RandomBytes;
using testing_support::ReadFile;
using testing_support::Sandbox;
using testing_support::WaitFor;
using testing_support::WriteFile;

constexpr size_t kBlock = 65536;

NginxOptions AddressedServer() {
    NginxOptions options;
    options.serverName = "127.0.0.1";
    return options;
}

class QuillonDownloaderProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_nginx.Start()) << m_nginx.ErrorLog();
        WriteFile(m_nginx.root() + "/pkg/patch.bin", m_content);
        std::filesystem::copy_file(QUILLON_PROGRAM, m_box / "quillon.exe");
        ASSERT_EQ(chmod((m_box / "quillon.exe").c_str(), 0755), 0);
        // The single-instance lock lives in the runtime folder: one of the test's own.
        ASSERT_EQ(mkdir((m_box / "run").c_str(), 0700), 0);
    }
    void TearDown() override {
        for (const pid_t pid : m_started) {
            if (waitpid(pid, nullptr, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    }

    void Provision(const std::string& more = "") {
        WriteFile(m_box / "quillon.dat",
                  "[Setting]\r\nAddress=127.0.0.1:" + std::to_string(m_nginx.port()) +
                      "/pkg/patch.bin\r\nSaveFile=patch.bin\r\nCheckSum=" + MD5Bytes(m_content) +
                      "\r\n" + more);
    }
    std::string State(const std::string& key) {
        return ReadIniString(key, m_box / "quillon.dat", "Setting");
    }

    // Starts the program from another folder (it must move to its own); its standard output goes
    // to out<n>.txt. The index of the run.
    size_t Start(const std::vector<std::string>& arguments) {
        const size_t run = m_started.size();
        const std::string output = m_box / ("out" + std::to_string(run) + ".txt");
        std::vector<std::string> args = {m_box / "quillon.exe"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        const std::string errors = m_box / ("err" + std::to_string(run) + ".txt");
        // The program's text form unless the window is asked for: the text form ends after a
        // failed run instead of offering retry. The window opens on Qt's offscreen platform,
        // a desktop without a notification area.
        std::vector<std::string> env =
            testing_support::WithoutDesktop(EnvironmentWith("XDG_RUNTIME_DIR", m_box / "run"));
        if (m_windowed) {
            env.push_back("QT_QPA_PLATFORM=offscreen");
        }
        const std::vector<char*> argv = ExecArray(args);
        const std::vector<char*> envp = ExecArray(env);
        const pid_t pid = fork();
        if (pid == 0) {
            const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir("/") != 0) {
                _exit(126);
            }
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        EXPECT_GT(pid, 0);
        m_started.push_back(pid);
        return run;
    }
    // The exit status of run `run`; -1 when it did not end (the watchdog) or did not exit.
    int Wait(size_t run) {
        int status = 0;
        const pid_t pid = m_started.at(run);
        if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                     std::chrono::seconds(30))) {
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int Run(const std::vector<std::string>& arguments) { return Wait(Start(arguments)); }
    std::string Output(size_t run) {
        return ReadFile(m_box / ("out" + std::to_string(run) + ".txt"));
    }
    std::string Errors(size_t run) {
        return ReadFile(m_box / ("err" + std::to_string(run) + ".txt"));
    }
    std::string Package() { return ReadFile(m_box / "patch.bin"); }

    Sandbox m_box;
    NginxServer m_nginx{AddressedServer()};
    const std::string m_content = RandomBytes(6 * kBlock + 99, 31);
    std::vector<pid_t> m_started;
    bool m_windowed = false;
};

TEST_F(QuillonDownloaderProcessTest, FetchesAndChecksThePackageAndShowsItsProgressUnlessHidden) {
    struct Case {
        std::vector<std::string> arguments;
        bool prints;
    };
    const Case cases[] = {{{}, true}, {{"hide"}, false}, {{"HIDE"}, true}};
    size_t requests = 0;
    for (const auto& [arguments, prints] : cases) {
        SCOPED_TRACE(arguments.empty() ? "no argument" : arguments[0]);
        (void)platform::RemoveFile(m_box / "patch.bin");
        Provision();
        const size_t run = Start(arguments);
        EXPECT_EQ(Wait(run), 0);
        EXPECT_TRUE(Package() == m_content);
        EXPECT_EQ(State("Completed"), "1");
        EXPECT_EQ(State("DateTime"), GetFileTimeText(m_box / "patch.bin"));
        requests += 2;  // the package and the completion notice
        EXPECT_TRUE(m_nginx.WaitForRequests(requests));

        const std::string output = Output(run);
        if (!prints) {
            EXPECT_EQ(output, "");
            continue;
        }
        const std::string size = FormatByteSize(m_content.size());
        for (const std::string& line :
             {"Đang kết nối tới máy chủ [127.0.0.1:" + std::to_string(m_nginx.port()) + "]...\n",
              std::string("Đang tải tập tin [patch.bin]...\n"),
              "  " + size + " / " + size + "  100 %",
              std::string("Đang kiểm tra tập tin [patch.bin]...\n")}) {
            EXPECT_NE(output.find(line), std::string::npos) << line << " in\n" << output;
        }
    }
}

TEST_F(QuillonDownloaderProcessTest, EndsAtOnceWhenThereIsNothingToDo) {
    // No state file.
    EXPECT_EQ(Run({}), 1);
    // A complete, untouched package.
    WriteFile(m_box / "patch.bin", m_content);
    Provision("Completed=1\r\nDateTime=" + GetFileTimeText(m_box / "patch.bin") + "\r\n");
    EXPECT_EQ(Run({}), 0);
    // A target outside the program's folder.
    WriteFile(m_box / "quillon.dat",
              "[Setting]\r\nAddress=127.0.0.1:" + std::to_string(m_nginx.port()) +
                  "/pkg/patch.bin\r\nSaveFile=../patch.bin\r\n");
    EXPECT_EQ(Run({}), 1);

    EXPECT_TRUE(m_nginx.AccessLog().empty());
    for (size_t run = 0; run < 3; ++run) {
        EXPECT_EQ(Output(run), "") << run;
    }
}

TEST_F(QuillonDownloaderProcessTest, PackageGoneFromTheServerEndsQuietly) {
    ASSERT_TRUE(platform::RemoveFile(m_nginx.root() + "/pkg/patch.bin"));
    Provision();
    EXPECT_EQ(Run({"hide"}), 0);
    EXPECT_FALSE(platform::Exists(m_box / "patch.bin"));
    EXPECT_EQ(Output(0), "");
    ASSERT_TRUE(m_nginx.WaitForRequests(1));
    EXPECT_EQ(m_nginx.AccessLog()[0].status, 404);
}

TEST_F(QuillonDownloaderProcessTest, SecondCopyEndsAtOnceAndAStopSignalKeepsTheBytes) {
    Provision("LimitRate=16\r\n");  // 16 KB/s: about four seconds a block
    const size_t first = Start({});
    ASSERT_TRUE(WaitFor([&] {
        return Output(first).find("Đang tải tập tin [patch.bin]...") != std::string::npos;
    }));

    const size_t second = Start({});
    EXPECT_EQ(Wait(second), 1);
    EXPECT_EQ(Output(second), "");

    ASSERT_EQ(kill(m_started[first], SIGTERM), 0);
    EXPECT_EQ(Wait(first), 1);
    EXPECT_NE(Output(first).find("Quá trình tải tập tin [patch.bin] thất bại."), std::string::npos);
    const std::string kept = Package();
    ASSERT_GE(kept.size(), kBlock);
    ASSERT_LT(kept.size(), m_content.size());
    EXPECT_TRUE(m_content.compare(0, kept.size(), kept) == 0);
    EXPECT_EQ(State("DateTime"), GetFileTimeText(m_box / "patch.bin"));

    // The next start continues where the stopped one ended.
    ASSERT_TRUE(WriteIniString("Setting", "LimitRate", "0", m_box / "quillon.dat"));
    EXPECT_EQ(Run({"hide"}), 0);
    EXPECT_TRUE(Package() == m_content);
    ASSERT_TRUE(m_nginx.WaitForRequests(3));
    const auto log = m_nginx.AccessLog();
    EXPECT_EQ(log[1].range, "bytes=" + std::to_string(kept.size()) + "-");
    EXPECT_EQ(log[1].status, 206);
}

// The program a player's desktop gets: the same download through the window, a stop signal that
// keeps the bytes, and a hidden run that shows the window instead where there is no tray.
TEST_F(QuillonDownloaderProcessTest, WindowStopsOnASignalKeepingTheBytesAndTheNextRunFinishes) {
#if !QUILLON_HAS_WINDOW
    GTEST_SKIP() << "built without the window (KESTREL_UI=OFF)";
#endif
    m_windowed = true;
    Provision("LimitRate=16\r\n");  // 16 KB/s: about four seconds a block
    const size_t first = Start({"hide"});
    ASSERT_TRUE(WaitFor([&] { return Package().size() >= kBlock; }));
    ASSERT_EQ(kill(m_started[first], SIGTERM), 0);
    EXPECT_EQ(Wait(first), 1);
    const std::string kept = Package();
    ASSERT_LT(kept.size(), m_content.size());
    EXPECT_TRUE(m_content.compare(0, kept.size(), kept) == 0);
    EXPECT_EQ(State("Completed"), "");

    ASSERT_TRUE(WriteIniString("Setting", "LimitRate", "0", m_box / "quillon.dat"));
    const size_t second = Start({"hide"});
    EXPECT_EQ(Wait(second), 0);
    EXPECT_TRUE(Package() == m_content);
    EXPECT_EQ(State("Completed"), "1");
    ASSERT_TRUE(m_nginx.WaitForRequests(3));
    const auto log = m_nginx.AccessLog();
    EXPECT_EQ(log[1].range, "bytes=" + std::to_string(kept.size()) + "-");

    for (const size_t run : {first, second}) {
        // Hidden: nothing on standard output; the missing tray is said once.
        EXPECT_EQ(Output(run), "");
        const std::string errors = Errors(run);
        const std::string said = "the desktop has no notification area";
        const size_t at = errors.find(said);
        EXPECT_NE(at, std::string::npos) << errors;
        EXPECT_EQ(errors.find(said, at + 1), std::string::npos) << errors;
    }
}

}  // namespace
