// A package download cut off at any moment: quillon.exe, killed outright (SIGKILL) while it
// transfers or checks the package and started again, ends with the package complete and
// verified, or fetches it again; it never takes a wrong package for a complete one, not even
// after the package was damaged between runs or a run was stopped half-way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/ini.h"
#include "common/md5.h"
#include "common/platform/fs.h"
#include "tests/support/child_program.h"
#include "tests/support/fixture.h"
#include "tests/support/nginx.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr unsigned kSeed = 20240612;
constexpr const char* kTransfer = "Đang tải tập tin [patch.bin]...";
constexpr const char* kCheck = "Đang kiểm tra tập tin [patch.bin]...";

NginxOptions AddressedServer() {
    NginxOptions options;
    options.serverName = "127.0.0.1";
    return options;
}

class QuillonKillDownloaderProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_nginx.Start()) << m_nginx.ErrorLog();
        WriteFile(m_nginx.root() + "/pkg/patch.bin", m_content);
        fs::create_directories(m_app);
        fs::create_directories(m_box / "run");
        fs::copy_file(QUILLON_PROGRAM, m_app + "/quillon.exe");
        ASSERT_EQ(chmod((m_app + "/quillon.exe").c_str(), 0755), 0);
        // The program's text form: it ends after a failed run instead of offering retry.
        m_environment =
            testing_support::WithoutDesktop(EnvironmentWith("XDG_RUNTIME_DIR", m_box / "run"));
    }
    void TearDown() override {
        if (m_running > 0) {
            kill(m_running, SIGKILL);
            waitpid(m_running, nullptr, 0);
        }
    }

    // A fresh pre-download: the state file as provisioned, no package yet.
    void Provision(const std::string& limitRate) {
        (void)platform::RemoveFile(m_app + "/patch.bin");
        WriteFile(m_app + "/quillon.dat",
                  "[Setting]\r\nAddress=127.0.0.1:" + std::to_string(m_nginx.port()) +
                      "/pkg/patch.bin\r\nSaveFile=patch.bin\r\nCheckSum=" + MD5Bytes(m_content) +
                      "\r\nLimitRate=" + limitRate + "\r\n");
    }
    std::string State(const std::string& key) {
        ClearIniCache();  // the test itself writes the file in place
        return ReadIniString(key, m_app + "/quillon.dat", "Setting");
    }
    std::string Package() { return ReadFile(m_app + "/patch.bin"); }

    // Starts quillon.exe (showing its progress) with its output in out<n>.txt; the output path.
    std::string Start() {
        const std::string output = m_box / ("out" + std::to_string(++m_runs) + ".txt");
        const std::vector<char*> envp = ExecArray(m_environment);
        std::string program = m_app + "/quillon.exe";
        char* argv[] = {program.data(), nullptr};
        m_running = fork();
        if (m_running == 0) {
            const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || dup2(out, 1) < 0 || chdir("/") != 0) {
                _exit(126);
            }
            execve(argv[0], argv, envp.data());
            _exit(127);
        }
        EXPECT_GT(m_running, 0);
        return output;
    }
    // Waits until the output shows `marker`; false when the run ended first (`status` then
    // holds its wait status).
    bool WaitForOutput(const std::string& output, const char* marker, int& status) {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (ReadFile(output).find(marker) == std::string::npos) {
            if (waitpid(m_running, &status, WNOHANG) == m_running) {
                m_running = -1;
                return false;
            }
            if (Clock::now() > deadline) {
                ADD_FAILURE() << "no '" << marker << "' within a minute";
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Ends the run with `signal` (unless it has ended by itself): its wait status.
    int End(int signal) {
        kill(m_running, signal);
        int status = 0;
        EXPECT_EQ(waitpid(m_running, &status, 0), m_running);
        m_running = -1;
        return status;
    }
    int Wait() {
        int status = 0;
        if (!WaitFor([&] { return waitpid(m_running, &status, WNOHANG) == m_running; },
                     std::chrono::seconds(60))) {
            return End(SIGKILL);
        }
        m_running = -1;
        return status;
    }

    // What must hold after every run, however it ended: a package marked complete is the
    // published one.
    void ExpectNeverAcceptedWrong(const std::string& when) {
        if (State("Completed") == "1" &&
            State("DateTime") == GetFileTimeText(m_app + "/patch.bin")) {
            EXPECT_TRUE(Package() == m_content) << when << ": a wrong package is marked complete";
        }
    }

    Sandbox m_box;
    std::string m_app = m_box / "app";
    NginxServer m_nginx{AddressedServer()};
    const std::string m_content = RandomBytes(8 << 20, 51);
    std::vector<std::string> m_environment;
    pid_t m_running = -1;
    int m_runs = 0;
};

TEST_F(QuillonKillDownloaderProcessTest, KilledWhileTransferringOrCheckingTheNextRunsFinish) {
    struct Phase {
        const char* name;
        const char* marker;  // empty: from the start
        int spread;          // milliseconds after the marker
    };
    const Phase phases[] = {
        {"start", "", 40}, {"transfer", kTransfer, 1500}, {"check", kCheck, 25}};
#if defined(__SANITIZE_ADDRESS__)
    int points = 10;
#else
    int points = 20;
#endif
    if (const char* wanted = std::getenv("QUILLON_KILL_POINTS")) {
        points = std::atoi(wanted);
    }
    std::mt19937 random(kSeed);
    int kills = 0;
    int rounds = 0;
    bool damaged = false;
    std::printf("kill points (seed %u):\n", kSeed);
    while (kills < points) {
        ++rounds;
        Provision("8000");  // 8 MB a second: about a second for the package
        for (;;) {
            ASSERT_LT(m_runs, points * 4) << "the runs do not converge";
            const Phase& phase = phases[random() % std::size(phases)];
            const int delay = static_cast<int>(random() % (phase.spread + 1));
            const std::string output = Start();
            int status = 0;
            bool ended = false;
            if (phase.marker[0] != '\0') {
                ended = !WaitForOutput(output, phase.marker, status);
            }
            if (!ended) {
                // The chosen moment itself: the point is to stop the program anywhere.
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                status = End(SIGKILL);
            }
            const std::string seen = ReadFile(output);
            const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            ExpectNeverAcceptedWrong("run " + std::to_string(m_runs));
            if (killed) {
                ++kills;
                const size_t size = fs::exists(m_app + "/patch.bin") ? Package().size() : 0;
                const bool checking = seen.find(kCheck) != std::string::npos;
                std::printf("  %2d. round %d, %-8s + %4d ms: %s, %zu bytes held\n", kills, rounds,
                            phase.name, delay, checking ? "checking" : "transferring", size);
                // Once, the partial package is damaged between runs: the run that completes it
                // must find out and start again.
                if (!damaged && size > 0 && size < m_content.size()) {
                    std::string bytes = Package();
                    bytes[size / 2] = static_cast<char>(bytes[size / 2] ^ 0x5a);
                    WriteFile(m_app + "/patch.bin", bytes);
                    damaged = true;
                    const std::string checked = Start();
                    const int result = Wait();
                    EXPECT_TRUE(WIFEXITED(result) && WEXITSTATUS(result) == 1) << ReadFile(checked);
                    EXPECT_FALSE(fs::exists(m_app + "/patch.bin")) << "a damaged package stays";
                    EXPECT_NE(State("Completed"), "1");
                    std::printf(
                        "      damaged byte %zu: the next run checked, deleted it and "
                        "failed\n",
                        size / 2);
                }
                continue;
            }
            // Not killed: the run ended by itself, and then it must have finished.
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
            break;
        }
        EXPECT_TRUE(Package() == m_content) << "round " << rounds;
        EXPECT_EQ(State("Completed"), "1");
        EXPECT_EQ(State("DateTime"), GetFileTimeText(m_app + "/patch.bin"));
        std::vector<std::string> names;
        ASSERT_TRUE(platform::ListDirectory(m_app, names));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"patch.bin", "quillon.dat", "quillon.exe"}));
    }
    EXPECT_TRUE(damaged);
    std::printf("%d kills in %d runs over %d rounds\n", kills, m_runs, rounds);
}

TEST_F(QuillonKillDownloaderProcessTest, VerifiedPackageDamagedThenStoppedHalfWayIsNotComplete) {
    // A verified package, then damaged while no run is under way.
    Provision("0");
    Start();
    int status = Wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(State("Completed"), "1");
    fs::resize_file(m_app + "/patch.bin", m_content.size() / 2);

    // The next run starts the package afresh and is stopped half-way.
    ASSERT_TRUE(WriteIniString("Setting", "LimitRate", "2000", m_app + "/quillon.dat"));
    const std::string output = Start();
    ASSERT_TRUE(WaitForOutput(output, kTransfer, status));
    ASSERT_TRUE(WaitFor([&] { return Package().size() > (1u << 20); }));
    status = End(SIGTERM);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << ReadFile(output);
    ASSERT_LT(Package().size(), m_content.size());
    ExpectNeverAcceptedWrong("after the stop");

    // The next start does not take the partial package for the verified one.
    ASSERT_TRUE(WriteIniString("Setting", "LimitRate", "0", m_app + "/quillon.dat"));
    const std::string last = Start();
    status = Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(Package() == m_content);
    EXPECT_NE(ReadFile(last).find(kCheck), std::string::npos) << ReadFile(last);
}

}  // namespace
