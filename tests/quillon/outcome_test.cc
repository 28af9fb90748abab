// How the downloader ends and what it logs, whatever presents it: the exit status of each end, a
// stop from outside, a front end without retry, and the run's log lines, against nginx on
// loopback.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/md5.h"
#include "common/platform/fs.h"
#include "quillon/core/program.h"
#include "tests/support/fixture.h"
#include "tests/support/nginx.h"

namespace {

using testing_support::NginxOptions;
using testing_support::NginxServer;
using testing_support::RandomBytes;
using testing_support::ReadFile;
using testing_support::Sandbox;
using testing_support::ScopedCurrentDirectory;
using testing_support::WaitFor;
using testing_support::WriteFile;

// The status text the front end is expected to show last whenever a run fails, whether it ended on
// a wrong checksum or on a stop from outside.
constexpr const char* kFailed = "Quá trình tải tập tin [patch.bin] thất bại.";

// What reached the front end: the status texts, the figures, the worker's reports and the ends.
class FrontEnd : public IQuillonView {
public:
    // Each recorder takes the same mutex as the accessors below, so the test thread can read the
    // lists while the program may still be adding to them.
    void ShowStatus(const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_statuses.push_back(text);
    }
    // Totals, percentages, buttons, rate limits and the window are ignored: the tests only check
    // status texts, how many figures arrived, the worker's reports and the ends.
    void ShowTotal(const std::string&) override {}
    // Only counted: the stop test waits for the first figure as the sign that a transfer is under
    // way.
    void ShowFigures(const QuillonFigures&) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_figures;
    }
    void ShowPercent(int) override {}
    void ShowButtons(const QuillonButtons&) override {}
    void ShowRateLimit(const std::string&) override {}
    void ShowWindow(bool) override {}
    // The result is only stored, not acted on; Serve later hands it to OnWorkerDone, the way a
    // message loop would deliver a posted report.
    void PostWorkerDone(int result) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_results.push_back(result);
    }
    // Counts ends without the lock; because one FrontEnd serves several programs in a test,
    // callers compare differences, not totals.
    void Quit() override { ++quits; }

    std::vector<std::string> statuses() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_statuses;
    }
    int figures() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_figures;
    }
    size_t reports() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_results.size();
    }
    // at() throws for an index with no report yet, instead of reading past the end.
    int report(size_t index) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_results.at(index);
    }

    int quits = 0;  // the owner's thread only

private:
    std::mutex m_mutex;
    std::vector<std::string> m_statuses;
    int m_figures = 0;
    std::vector<int> m_results;
};

// Runs CQuillonProgram in-process, with the sandbox as current directory, so quillon.dat,
// patch.bin and log.txt are all found there.
class QuillonProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_nginx.Start()) << m_nginx.ErrorLog();
        WriteFile(m_nginx.root() + "/pkg/patch.bin", m_content);
        m_services.echo.resolve = [](const std::string&, size_t) {
            return std::vector<std::string>();  // dotted addresses only: no name service
        };
        // The log is opened in a member initializer, where no assertion can run, so a failed open
        // is caught here.
        ASSERT_NE(m_log, nullptr);
    }
    void TearDown() override { std::fclose(m_log); }

    // The state file; `checkSum` empty: the package's own digest.
    void Provision(const std::string& more = "", const std::string& checkSum = "") {
        // Lines end in CRLF, and `more` is appended as it is, so each extra line must carry its
        // own "\r\n", as in Provision("LimitRate=64\r\n").
        WriteFile(m_box / "quillon.dat",
                  "[Setting]\r\nAddress=127.0.0.1:" + std::to_string(m_nginx.port()) +
                      "/pkg/patch.bin\r\nSaveFile=patch.bin\r\nCheckSum=" +
                      (checkSum.empty() ? MD5Bytes(m_content) : checkSum) + "\r\n" + more);
    }
    // Waits for report number `run` (from 1) and hands it to the program, as a message loop does.
    void Serve(CQuillonProgram& program, size_t run) {
        // `run` counts reports over every program sharing m_view, so a second program in the same
        // test waits for report 2; the following assertion rules out a second report from one run.
        ASSERT_TRUE(WaitFor([&] { return m_view.reports() >= run; }, std::chrono::seconds(30)));
        ASSERT_EQ(m_view.reports(), run) << "one report per run";
        // Reports are stored from index zero, so report number `run` sits at run - 1.
        program.OnWorkerDone(m_view.report(run - 1));
    }
    std::string Log() {
        std::fflush(m_log);
        return ReadFile(m_box / "log.txt");
    }

    Sandbox m_box;
    // Declared after m_box, so the sandbox exists before the directory changes to it; destruction
    // runs in reverse, restoring the directory before the sandbox goes.
    ScopedCurrentDirectory m_cwd{m_box.path()};
    NginxServer m_nginx{NginxOptions{"127.0.0.1", {"127.0.0.1"}, ""}};
    // 5 × 65536 + 777 = 328457 bytes, so the package does not end on a 64 KiB boundary.
    const std::string m_content = RandomBytes(5 * 65536 + 777, 5);
    FrontEnd m_view;
    QuillonServices m_services;
    // Opened at construction, before SetUp, which is why SetUp checks it.
    std::FILE* m_log = std::fopen((m_box / "log.txt").c_str(), "w");
};

TEST_F(QuillonProgramTest, EachEndHasItsExitStatus) {
    const std::string wrongDigest(32, '0');
    struct Case {
        const char* name;
        bool packageOnServer;
        const char* checkSum;
        QuillonRetry retry;
        bool endsAfterRun;
        int status;  // when it ends after the run
    };
    // A package gone from the server still ends with status 0. A failed check ends the program
    // only when no retry is offered; otherwise it waits for the user.
    const Case cases[] = {
        {"complete and checked", true, "", QuillonRetry::kOffered, true, 0},
        {"gone from the server", false, "", QuillonRetry::kOffered, true, 0},
        {"failed, retry offered", true, wrongDigest.c_str(), QuillonRetry::kOffered, false, 1},
        {"failed, no retry", true, wrongDigest.c_str(), QuillonRetry::kNotOffered, true, 1},
    };
    // Kept across cases because every program reports to the same m_view.
    size_t runs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)platform::RemoveFile(m_box / "patch.bin");
        if (c.packageOnServer) {
            WriteFile(m_nginx.root() + "/pkg/patch.bin", m_content);
        } else {
            ASSERT_TRUE(platform::RemoveFile(m_nginx.root() + "/pkg/patch.bin"));
        }
        Provision("", c.checkSum);
        // Quits accumulate over the cases, so each case measures its own difference.
        const int quitsBefore = m_view.quits;
        CQuillonProgram program(m_view, nullptr, c.retry, m_services);
        // An empty argument is not the background start.
        program.Start("");
        Serve(program, ++runs);
        EXPECT_EQ(program.ended(), c.endsAfterRun);
        EXPECT_EQ(m_view.quits - quitsBefore, c.endsAfterRun ? 1 : 0);
        if (c.endsAfterRun) {
            EXPECT_EQ(program.ExitStatus(), c.status);
            continue;
        }
        // With retry offered, the failed run leaves the failure text showing and the program still
        // running.
        EXPECT_EQ(m_view.statuses().back(), kFailed);
        // The exit button ends it now, and that is the user's end.
        program.controller().OnStopOrExit();
        EXPECT_TRUE(program.ended());
        EXPECT_EQ(program.ExitStatus(), 1);
        EXPECT_EQ(m_view.quits - quitsBefore, 1);
    }
}

TEST_F(QuillonProgramTest, StopFromOutsideEndsAfterTheRunsReportKeepingItsBytes) {
    Provision("LimitRate=64\r\n");  // 64 KB/s: about a second a block
    CQuillonProgram program(m_view, nullptr, QuillonRetry::kOffered, m_services);
    program.Start("");
    // Waiting for figures makes sure bytes are moving when the stop arrives, so a partial package
    // is left behind.
    ASSERT_TRUE(WaitFor([&] { return m_view.figures() > 0; }));
    program.StopFromOutside();
    EXPECT_FALSE(program.ended()) << "the run makes its report first";
    Serve(program, 1);
    // A window offers retry after a stop, but a stop from outside ends the program.
    EXPECT_TRUE(program.ended());
    EXPECT_EQ(program.ExitStatus(), 1);
    EXPECT_EQ(m_view.quits, 1);
    // The stop keeps the bytes already received: more than none, fewer than the whole package.
    const std::string kept = ReadFile(m_box / "patch.bin");
    EXPECT_GT(kept.size(), 0u);
    EXPECT_LT(kept.size(), m_content.size());
    EXPECT_EQ(m_view.statuses().back(), kFailed);

    // A stop from outside while no run is under way ends the program at once.
    Provision("", std::string(32, '0'));
    CQuillonProgram idle(m_view, nullptr, QuillonRetry::kOffered, m_services);
    idle.Start("");
    // Report 2, because this program reports to the same m_view as the first one.
    Serve(idle, 2);
    // The failing checksum with retry offered leaves this program waiting after its run, so the
    // stop below finds no run under way.
    ASSERT_FALSE(idle.ended());
    idle.StopFromOutside();
    EXPECT_TRUE(idle.ended());
    EXPECT_EQ(idle.ExitStatus(), 1);
    EXPECT_EQ(m_view.quits, 2);
}

TEST_F(QuillonProgramTest, TheRunsLogHasTheStatusAndTheFiguresUnlessHidden) {
    Provision();
    {
        // The block ends this program's lifetime before the log is read.
        CQuillonProgram program(m_view, m_log, QuillonRetry::kNotOffered, m_services);
        program.Start("hide");
        Serve(program, 1);
        EXPECT_EQ(program.ExitStatus(), 0);
    }
    // Log() flushes m_log first, so buffered writes would show here.
    EXPECT_EQ(Log(), "") << "the launcher's background start leaves no trace";
    const size_t hiddenStatuses = m_view.statuses().size();
    EXPECT_EQ(hiddenStatuses, 3u) << "the front end is told all the same";

    // Without the old package, the second run transfers all of it and logs the full "size / size
    // 100 %" line.
    ASSERT_TRUE(platform::RemoveFile(m_box / "patch.bin"));
    Provision();
    CQuillonProgram program(m_view, m_log, QuillonRetry::kNotOffered, m_services);
    program.Start("HIDE");  // only exactly "hide" is the background start
    Serve(program, 2);
    EXPECT_EQ(program.ExitStatus(), 0);
    const std::string size = FormatByteSize(m_content.size());
    const std::string log = Log();
    // The figures line has no newline in the expected text, so only its content is matched, not
    // where the line ends.
    const std::vector<std::string> inOrder = {
        "Đang kết nối tới máy chủ [127.0.0.1:" + std::to_string(m_nginx.port()) + "]...\n",
        "Đang tải tập tin [patch.bin]...\n",
        "  " + size + " / " + size + "  100 %",
        "Đang kiểm tra tập tin [patch.bin]...\n",
    };
    // `at` moves past each match, so the lines must appear in this order: were the check line
    // logged before the transfer line, the search for it would start too late and fail.
    size_t at = 0;
    for (const std::string& line : inOrder) {
        const size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " after " << at << " in\n" << log;
        at = found + line.size();
    }
}

}  // namespace
