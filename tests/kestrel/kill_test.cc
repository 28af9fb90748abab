// An update cut off at any moment finishes on the next run: kestrel-cli, started again and again
// in its installation folder against nginx and killed outright (SIGKILL, as a power cut ends it)
// while it connects, checks, downloads, rebuilds or applies, ends with an installation equal to
// the newest version, byte for byte and with the listed times, and nothing of its own left
// outside its work folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "publisher/publish.h"
#include "tests/support/child_program.h"
#include "tests/support/fixture.h"
#include "tests/support/nginx.h"
#include "tests/support/versions.h"

extern char** environ;

#ifdef KESTREL_CLI_PROGRAM

namespace {

using namespace testing_support;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr long long kTimeV1 = 1600000020;
constexpr long long kTimeV2 = 1600100040;
constexpr size_t kLargeFile = 3 << 20;
constexpr unsigned kSeed = 20240611;

// The sample game with two large files: one patched from version 1 to 2, one new in version 2
// and fetched whole in 48 blocks.
VersionFiles Version(int version) {
    VersionFiles files = SampleVersion(version);
    std::string movie = RandomBytes(kLargeFile, 41);
    if (version >= 2) {
        movie.replace(100000, 4000, RandomBytes(4000, 43));
        movie.replace(2000000, 300, RandomBytes(300, 44));
        files["data/music.pak"] = RandomBytes(kLargeFile, 42);
    }
    files["data/movie.bik"] = movie;
    return files;
}

// A moment to kill at: after the first status line starting with `marker` showed (at once
// when the marker is empty), plus up to `spread` milliseconds.
struct Phase {
    const char* name;
    const char* marker;
    int spread;
};
constexpr Phase kPhases[] = {
    {"connect", "", 60},
    {"check", "> Đang kiểm tra tập tin [", 15},
    {"download", "> Đang tải tập tin [", 1200},
    {"rebuild", "> Đang nâng cấp tập tin [", 20},
    {"apply", "> Đang cập nhật tập tin [", 20},
};

// The last first status line a run printed ("> ..."), without its marker.
std::string LastLine(const std::string& output) {
    std::string last = "(nothing yet)";
    size_t start = 0;
    while (start < output.size()) {
        const size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            break;  // a line still being written
        }
        if (output.compare(start, 2, "> ") == 0) {
            last = output.substr(start + 2, end - start - 2);
        }
        start = end + 1;
    }
    return last;
}

class KillDuringUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
        WriteVersion(box / "v1", Version(1), kTimeV1);
        WriteVersion(box / "v2", Version(2), kTimeV2);
        PublishDescription d;
        d.versionName = "v2";
        d.newest = box / "v2";
        d.older = {box / "v1"};
        d.gameFolder = "tarn2/";
        std::string error;
        ASSERT_TRUE(BuildServerTree(d, nginx.root(), error)) << error;
        ASSERT_TRUE(fs::exists(nginx.root() + "/tarn2/patch"));
        fs::create_directories(install);
        fs::create_directories(box / "run");
        fs::copy_file(KESTREL_CLI_PROGRAM, install + "/kestrel-cli");
        WriteFile(install + "/deploy.ini",
                  "[Deployment]\r\nUpdateHost=127.0.0.1:" + std::to_string(nginx.port()) +
                      "\r\nReportUrl=" + nginx.Url("rpt.html") + "\r\n");
        for (const std::string& name :
             {"HOME=" + box / "home", "XDG_CONFIG_HOME=" + box / "config",
              "KESTREL_REGISTRY_DIR=" + box / "registry", "XDG_RUNTIME_DIR=" + box / "run"}) {
            environment.push_back(name);
        }
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string key = entry.substr(0, entry.find('='));
            if (key != "HOME" && key != "XDG_CONFIG_HOME" && key != "KESTREL_REGISTRY_DIR" &&
                key != "XDG_RUNTIME_DIR") {
                environment.push_back(entry);
            }
        }
    }
    void TearDown() override {
        if (running > 0) {
            kill(running, SIGKILL);
            waitpid(running, nullptr, 0);
        }
    }

    // The installation back at version 1, with the launcher's own files.
    void InstallVersion1() {
        for (const auto& entry : fs::directory_iterator(install)) {
            const std::string name = entry.path().filename().string();
            if (name != "kestrel-cli" && name != "deploy.ini") {
                fs::remove_all(entry.path());
            }
        }
        WriteVersion(install, Version(1), kTimeV1);
    }

    // Starts the installed kestrel-cli with its output in `output`.
    void Start(const std::string& output) {
        const std::vector<char*> envp = ExecArray(environment);
        std::string program = install + "/kestrel-cli";
        char* argv[] = {program.data(), nullptr};
        running = fork();
        ASSERT_GE(running, 0);
        if (running == 0) {
            const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 || chdir("/") != 0) {
                _exit(126);
            }
            execve(argv[0], argv, envp.data());
            _exit(127);
        }
    }

    // Waits for the moment of `phase`, then kills the run unless it has ended by itself. True
    // when the kill ended it; `status` is its wait status either way.
    bool KillAt(const Phase& phase, int delayMs, const std::string& output, int& status,
                std::string& lastLine) {
        auto ended = [&] { return waitpid(running, &status, WNOHANG) == running; };
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        if (phase.marker[0] != '\0') {
            while (ReadFile(output).find(phase.marker) == std::string::npos) {
                if (ended()) {
                    running = -1;
                    lastLine = LastLine(ReadFile(output));
                    return false;
                }
                if (Clock::now() > deadline) {
                    ADD_FAILURE() << "no '" << phase.marker << "' within a minute";
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        // The chosen moment itself: the point of the test is to stop the program anywhere.
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        lastLine = LastLine(ReadFile(output));
        kill(running, SIGKILL);
        EXPECT_EQ(waitpid(running, &status, 0), running);
        running = -1;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    // Whenever the launcher stops, each game file holds its old or its new content, never a
    // mixture or a part.
    void ExpectEveryGameFileWhole(const std::string& when) {
        for (const VersionFiles& version : {v1, v2}) {
            for (const auto& [name, content] : version) {
                const std::string path = install + "/" + name;
                if (!fs::exists(path)) {
                    continue;
                }
                const std::string now = ReadFile(path);
                const auto old = v1.find(name);
                const auto newer = v2.find(name);
                EXPECT_TRUE((old != v1.end() && now == old->second) ||
                            (newer != v2.end() && now == newer->second))
                    << when << ": " << name << " is neither version";
            }
        }
    }

    // Files of the launcher's own that may stay beside the game: its caches, log, settings.
    std::vector<std::string> LauncherFiles() const {
        return {"logs", "update", "kestrel.sls", "kestrel.fls", "kestrel-cli", "deploy.ini"};
    }

    Sandbox box;
    std::string install = box / "install";
    NginxServer nginx{NginxOptions{"127.0.0.1", {"127.0.0.1"}, "limit_rate 4m;"}};
    std::vector<std::string> environment;
    pid_t running = -1;
    const VersionFiles v1 = Version(1);
    const VersionFiles v2 = Version(2);
};

TEST_F(KillDuringUpdateTest, EveryRunAfterAKillGoesOnUntilTheInstallationIsTheNewestVersion) {
    // The sanitizer build runs several times slower: fewer points there, unless asked.
#if defined(__SANITIZE_ADDRESS__)
    int points = 12;
#else
    int points = 30;
#endif
    if (const char* wanted = std::getenv("KESTREL_KILL_POINTS")) {
        points = std::atoi(wanted);
    }
    std::mt19937 random(kSeed);
    std::map<std::string, int> byLastLine;
    int kills = 0;
    int runs = 0;
    int rounds = 0;
    std::printf("kill points (seed %u):\n", kSeed);
    while (kills < points) {
        ++rounds;
        InstallVersion1();
        for (;;) {
            ASSERT_LT(runs, points * 4) << "the runs do not converge";
            const Phase& phase = kPhases[random() % std::size(kPhases)];
            const int delay = static_cast<int>(random() % (phase.spread + 1));
            const std::string output = box / ("out" + std::to_string(++runs) + ".txt");
            Start(output);
            int status = 0;
            std::string lastLine;
            if (KillAt(phase, delay, output, status, lastLine)) {
                ++kills;
                ++byLastLine[lastLine.substr(0, lastLine.find('['))];
                std::printf("  %2d. round %d, %-8s + %4d ms, last line: %s\n", kills, rounds,
                            phase.name, delay, lastLine.c_str());
                ExpectEveryGameFileWhole("kill " + std::to_string(kills));
                continue;
            }
            // Not killed: the run ended by itself, and every such run must succeed.
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "run " << runs << " failed after " << kills << " kills:\n"
                << ReadFile(output);
            break;
        }
        std::string difference;
        ASSERT_TRUE(SameTree(install, Version(2), kTimeV2, LauncherFiles(), difference))
            << "round " << rounds << ": " << difference;
        EXPECT_FALSE(fs::exists(install + "/update")) << "round " << rounds;
    }
    std::printf("%d kills in %d runs over %d rounds; last lines at the kills:\n", kills, runs,
                rounds);
    for (const auto& [line, count] : byLastLine) {
        std::printf("  %3d  %s\n", count, line.c_str());
    }
}

}  // namespace

#endif
