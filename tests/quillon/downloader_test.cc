// The download worker and its owner's logic, in process, against nginx on loopback (ranges, 416
// and 404 as a real server gives them) and a scripted server for a 200 answer to a range.

#include "quillon/core/downloader.h"
#include "quillon/core/state_file.h"
#include "quillon/core/texts.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/disk_reserve.h"
#include "common/files.h"
#include "common/format.h"
#include "common/ini.h"
#include "common/md5.h"
#include "common/platform/fs.h"
#include "common/platform/net.h"
#include "tests/support/fixture.h"
#include "tests/support/nginx.h"
#include "tests/support/scripted_server.h"
#include "tests/support/small_fs.h"

namespace {

using testing_support::AccessEntry;
using testing_support::NginxOptions;
using testing_support::NginxServer;
using testing_support::RandomBytes;
using testing_support::ReadFile;
using testing_support::Sandbox;
using testing_support::ScopedCurrentDirectory;
using testing_support::ScriptedReply;
using testing_support::ScriptedServer;
using testing_support::WaitFor;
using testing_support::WriteFile;

// The block size the worker is expected to write in: a stopped transfer leaves a multiple of it on
// disk, and the figures count one update per block. The test package is 5 * 65536 + 777 = 328457
// bytes, which is six blocks with the last one partial.
constexpr uint64_t kBlock = 65536;
// The start of the first status line; tests append the host exactly as the state file names it,
// then "]...".
constexpr const char* kConnecting = "Đang kết nối tới máy chủ [";
// The status that stays after a run fails or is stopped; tests compare the last status text with
// it.
constexpr const char* kFailed = "Quá trình tải tập tin [patch.bin] thất bại.";

// Everything the logic showed, and the owner's side of the worker's report.
class RecordingView : public IQuillonView {
public:
    void ShowStatus(const std::string& text) override { Record(kIdStatus, text); }
    void ShowTotal(const std::string& text) override { Record(kIdTotal, text); }
    // Splits one figures update into per-id records. The percent goes through ShowPercent so that
    // it also lands in m_progress. Speed and remaining are recorded only when present, so an empty
    // kIdSpeed list means no speed was ever computed.
    void ShowFigures(const QuillonFigures& figures) override {
        Record(kIdDownloaded, figures.downloaded);
        ShowPercent(figures.percent);
        if (figures.speed) {
            Record(kIdSpeed, *figures.speed);
        }
        if (figures.remaining) {
            Record(kIdRemaining, *figures.remaining);
        }
        // The hook is copied under the lock and called after it is released. The hook calls
        // OnStopOrExit, which can call back into this view and lock m_mutex again. A std::mutex is
        // not recursive, so calling the hook while holding it would deadlock.
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Counts display updates; tests use it as the number of figures shown so far.
            ++m_figures;
            hook = onFigures;
        }
        if (hook) {
            hook();
        }
    }
    // Keeps both the formatted text and the raw number, so tests can check the order of percents
    // without parsing text.
    void ShowPercent(int percent) override {
        Record(kIdPercent, quillon_texts::Percent(percent));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_progress.push_back(percent);
    }
    // Of the buttons, only the exit text and the retry flag are kept.
    void ShowButtons(const QuillonButtons& buttons) override {
        Record(kIdExit, buttons.exitText);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_enabled[kIdRetry] = buttons.retryEnabled;
    }
    void ShowRateLimit(const std::string& text) override { Record(kIdRate, text); }
    // Every show and hide is kept in order, so the hide-mode test can see the start state and the
    // later reappearance.
    void ShowWindow(bool shown) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_shown.push_back(shown);
    }
    // One entry per finished run. The test's Finish helper waits on this list's size to know a run
    // has reported.
    void PostWorkerDone(int result) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_results.push_back(result);
    }
    // m_quits is atomic and is not guarded by m_mutex, so quits() reads it without locking.
    void Quit() override { ++m_quits; }

    // Returns a copy taken under the lock, so the test thread can inspect it while the worker
    // keeps appending. For an id never shown, operator[] inserts and returns an empty list.
    std::vector<std::string> Texts(int id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts[id];
    }
    // Returns an empty string when nothing was shown for the id.
    std::string Last(int id) {
        const std::vector<std::string> texts = Texts(id);
        return texts.empty() ? std::string() : texts.back();
    }
    bool Showed(int id, const std::string& text) {
        const std::vector<std::string> texts = Texts(id);
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    int figures() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_figures;
    }
    std::vector<int> progress() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_progress;
    }
    std::vector<int> results() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_results;
    }
    // Returns false for an id that was never set, because operator[] default-inserts it.
    bool enabled(int id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_enabled[id];
    }
    int quits() const { return m_quits; }
    std::vector<bool> shown() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_shown;
    }
    // Resets texts, progress and the figures count only. Results, window states, button states and
    // quits survive, so a view reused across runs still counts earlier reports and quits.
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.clear();
        m_progress.clear();
        m_figures = 0;
    }

    // Runs on the worker's thread after each display update (a user pressing stop then).
    std::function<void()> onFigures;

private:
    void Record(int id, const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts[id].push_back(text);
    }

    // Guards every field below except m_quits.
    std::mutex m_mutex;
    std::map<int, std::vector<std::string>> m_texts;
    std::vector<bool> m_shown;
    std::map<int, bool> m_enabled;
    std::vector<int> m_progress;
    std::vector<int> m_results;
    int m_figures = 0;
    std::atomic<int> m_quits{0};
};

// Runs every call of the worker on the owner's thread, as a window's blocking queued calls do:
// the worker waits until the owner has served it. Calls made on the owner's thread run at once.
class OwnerThreadView : public IQuillonView {
public:
    // The owner thread is the one that constructs this view, through the initializer of m_owner.
    // Construct it on the thread that will call Serve.
    explicit OwnerThreadView(IQuillonView& inner) : m_inner(inner) {}

    // The lambda captures the argument by reference. Relay does not return until the call has run,
    // so the reference outlives its use.
    void ShowStatus(const std::string& text) override {
        Relay([&] { m_inner.ShowStatus(text); });
    }
    void ShowTotal(const std::string& text) override {
        Relay([&] { m_inner.ShowTotal(text); });
    }
    void ShowFigures(const QuillonFigures& figures) override {
        Relay([&] { m_inner.ShowFigures(figures); });
    }
    void ShowPercent(int percent) override {
        Relay([&] { m_inner.ShowPercent(percent); });
    }
    void ShowButtons(const QuillonButtons& buttons) override {
        Relay([&] { m_inner.ShowButtons(buttons); });
    }
    void ShowRateLimit(const std::string& text) override {
        Relay([&] { m_inner.ShowRateLimit(text); });
    }
    void ShowWindow(bool shown) override {
        Relay([&] { m_inner.ShowWindow(shown); });
    }
    // The report and Quit bypass the relay and reach the inner view directly. Finish waits for
    // results without serving, and the worker's last report must not depend on the owner pumping.
    void PostWorkerDone(int result) override { m_inner.PostWorkerDone(result); }
    void Quit() override { m_inner.Quit(); }

    // The owner's event loop: runs the calls waiting for it, or waits a little for one.
    void Serve() {
        // Waits at most 10 ms for a first call. Callers loop on Serve, and a bounded wait lets
        // each loop re-check its own condition.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(10), [&] { return !m_calls.empty(); });
        // Drains every queued call. The lock is released while a call runs, so workers can queue
        // more and the inner view never runs under this mutex. The lock is retaken to mark the
        // call done and wake its Relay.
        while (!m_calls.empty()) {
            // The pointer refers to a Call on the worker's stack inside Relay. That frame stays
            // alive until done is set below.
            Call* call = m_calls.front();
            m_calls.pop_front();
            lock.unlock();
            call->run();
            lock.lock();
            call->done = true;
            m_changed.notify_all();
        }
    }

private:
    // One relayed call. The flag done is guarded by m_mutex and is set only by Serve.
    struct Call {
        std::function<void()> run;
        bool done = false;
    };

    // A call from the owner's own thread runs at once; queueing it would make the owner wait for
    // itself. Any other thread queues the call and blocks until Serve has run it, like a blocking
    // queued window call.
    void Relay(const std::function<void()>& run) {
        if (std::this_thread::get_id() == m_owner) {
            run();
            return;
        }
        Call call{run};
        std::unique_lock<std::mutex> lock(m_mutex);
        m_calls.push_back(&call);
        m_changed.notify_all();
        // The predicate covers spurious wakeups and notifications meant for other calls.
        m_changed.wait(lock, [&] { return call.done; });
    }

    IQuillonView& m_inner;
    const std::thread::id m_owner = std::this_thread::get_id();
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Calls are served first in, first out, in the order the worker made them.
    std::deque<Call*> m_calls;
};

// A scripted echo facility: per address, the answers to single echoes (EchoOnce) in turn;
// the ordering's rounds (several addresses) get no answer.
struct EchoScript {
    // Guards answers and single. Every ScriptedEcho made by openEcho shares this one script, so
    // counts carry over across echo objects.
    std::mutex mutex;
    // For each dotted address, whether its n-th single echo gets a reply. A missing entry or an
    // unlisted address means silence.
    std::map<std::string, std::vector<bool>> answers;
    std::vector<std::string> single;  // the addresses single echoes went to, in order

    size_t SingleCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return single.size();
    }
    std::vector<std::string> Single() {
        std::lock_guard<std::mutex> lock(mutex);
        return single;
    }
};

class ScriptedEcho : public platform::IIcmpEcho {
public:
    explicit ScriptedEcho(EchoScript& script) : m_script(script) {}
    std::vector<std::optional<uint32_t>> EchoAll(const std::vector<uint32_t>& addresses,
                                                 uint32_t) override {
        std::vector<std::optional<uint32_t>> replies(addresses.size());
        if (addresses.size() == 1) {
            std::lock_guard<std::mutex> lock(m_script.mutex);
            const std::string text = platform::FormatDottedIPv4(addresses[0]);
            // Counts the earlier echoes to this address before recording this one, so the count is
            // this echo's index in its answer list.
            const size_t asked = static_cast<size_t>(
                std::count(m_script.single.begin(), m_script.single.end(), text));
            m_script.single.push_back(text);
            // For an unscripted address, operator[] inserts an empty list, so the check below
            // fails and the echo stays silent.
            const std::vector<bool>& answers = m_script.answers[text];
            if (asked < answers.size() && answers[asked]) {
                // Any value marks a reply; the script never looks at the value.
                replies[0] = 1;
            }
        }
        return replies;
    }

private:
    EchoScript& m_script;
};

// A port on 127.0.0.2 and 127.0.0.3 where connections are refused: bound, never listening.
class RefusingAddresses {
public:
    explicit RefusingAddresses(uint16_t port) {
        for (const char* address : {"127.0.0.2", "127.0.0.3"}) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in sin{};
            sin.sin_family = AF_INET;
            sin.sin_port = htons(port);
            inet_pton(AF_INET, address, &sin.sin_addr);
            EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0) << address;
            m_fds.push_back(fd);
        }
    }
    ~RefusingAddresses() {
        for (const int fd : m_fds) {
            close(fd);
        }
    }

private:
    std::vector<int> m_fds;
};

// Used as the initializer of the fixture's server member.
NginxOptions AddressedServer() {
    NginxOptions options;
    options.serverName = "127.0.0.1";  // requests name the server by its address
    return options;
}

class DownloaderTest : public ::testing::Test {
protected:
    // Each test starts its own server and serves the package at /pkg/patch.bin. Names resolve only
    // through m_names, so an unknown host yields no address and no attempt. Every echo object is
    // scripted by m_echo. Both waits are cut to 10 ms; a test changes m_services before it
    // constructs its controller.
    void SetUp() override {
        ASSERT_TRUE(m_nginx.Start()) << m_nginx.ErrorLog();
        WriteFile(m_nginx.root() + "/pkg/patch.bin", m_content);
        // The second parameter of the resolver is ignored.
        m_services.echo.resolve = [this](const std::string& host, size_t) {
            const auto found = m_names.find(host);
            return found == m_names.end() ? std::vector<std::string>() : found->second;
        };
        m_services.echo.openEcho = [this]() -> std::unique_ptr<platform::IIcmpEcho> {
            return std::make_unique<ScriptedEcho>(m_echo);
        };
        m_services.retryWait = std::chrono::milliseconds(10);
        m_services.failedRoundWait = std::chrono::milliseconds(10);
    }

    std::string Port() const { return std::to_string(m_nginx.port()); }

    // A state file as the publisher provisions it, plus `more` lines.
    void Provision(const std::string& host, const std::string& more = "",
                   const std::string& checkSum = "") {
        // Writes a CRLF state file with the Setting section: the address with the package path,
        // the save name and a checksum. An empty checkSum means the correct digest of m_content,
        // so this helper cannot write an empty checksum. The extra text in `more` goes last and
        // must end in CRLF itself.
        WriteFile(m_box / "quillon.dat",
                  "[Setting]\r\nAddress=" + host + "/pkg/patch.bin\r\nSaveFile=patch.bin\r\n" +
                      "CheckSum=" + (checkSum.empty() ? MD5Bytes(m_content) : checkSum) + "\r\n" +
                      more);
    }
    // The loopback address and the server's port: the plain case in which nothing needs resolving.
    void Provision() { Provision("127.0.0.1:" + Port()); }

    // Returns an empty string for an absent key; tests use "" to mean "not recorded".
    std::string State(const std::string& key) {
        return ReadIniString(key, m_box / "quillon.dat", "Setting");
    }
    std::string Package() { return ReadFile(m_box / "patch.bin"); }
    bool PackageExists() { return platform::Exists(m_box / "patch.bin"); }

    // Waits for the worker's report number `runs` and hands it to the owner, as the window's
    // message loop does.
    int Finish(CQuillonController& controller, size_t runs = 1) {
        // `runs` counts every report this view has had, including earlier runs, so a retry passes
        // 2. After the wait, the check requires exactly that many, so no run may report twice. The
        // last report goes to OnWorkerDone, as the window's message loop would pass it.
        EXPECT_TRUE(
            WaitFor([&] { return m_view.results().size() >= runs; }, std::chrono::seconds(30)));
        const std::vector<int> results = m_view.results();
        EXPECT_EQ(results.size(), runs) << "one report per run";
        if (results.size() < runs) {
            // -1 matches no real result, so an assertion on 0 or 1 fails visibly when no report
            // came.
            return -1;
        }
        controller.OnWorkerDone(results[runs - 1]);
        return results[runs - 1];
    }

    int RunOnce(CQuillonController& controller) {
        controller.OnInitDialog("");
        return Finish(controller);
    }

    // Waits until the access log holds at least `count` entries and returns the whole log, which
    // may hold more.
    std::vector<AccessEntry> Requests(size_t count) {
        EXPECT_TRUE(m_nginx.WaitForRequests(count));
        return m_nginx.AccessLog();
    }

    Sandbox m_box;
    // Declared after m_box because its initializer reads m_box.path(); members initialize in
    // declaration order.
    ScopedCurrentDirectory m_cwd{m_box.path()};
    NginxServer m_nginx{AddressedServer()};
    // 328457 bytes, deliberately not a whole number of blocks.
    const std::string m_content = RandomBytes(5 * kBlock + 777, 21);
    RecordingView m_view;
    EchoScript m_echo;
    std::map<std::string, std::vector<std::string>> m_names;
    QuillonServices m_services;
};

TEST_F(DownloaderTest, ResumesAPartialFileWithARangeAndEndsCompleteAndChecked) {
    // held: the size of the file on disk before the run (none: no file). range: the Range header
    // the download request must carry; empty means no header and a 200 answer.
    struct Case {
        const char* what;
        std::optional<size_t> held;  // bytes on disk before the run; none: no file
        std::string range;
    };
    // An empty file is treated like no file: the whole package is asked for without a range. Only
    // a file holding some bytes is resumed, here from byte 100000 with a 206 answer.
    const Case cases[] = {
        {"no file", std::nullopt, ""},
        {"an empty file", 0, ""},
        {"a partial file", 100'000, "bytes=100000-"},
    };
    size_t requests = 0;
    for (const auto& [what, held, range] : cases) {
        SCOPED_TRACE(what);
        // Rewritten for every case, so Completed and DateTime from the previous case do not carry
        // over.
        Provision();
        (void)platform::RemoveFile(m_box / "patch.bin");
        if (held) {
            WriteFile(m_box / "patch.bin", m_content.substr(0, *held));
        }
        m_view.Clear();
        CQuillonController controller(m_view, m_services);
        // The view's results are not cleared between cases, so this run's report is number size +
        // 1.
        const size_t runs = m_view.results().size() + 1;
        controller.OnInitDialog("");
        ASSERT_EQ(Finish(controller, runs), 1);

        EXPECT_TRUE(Package() == m_content);
        EXPECT_EQ(State("Completed"), "1");
        EXPECT_EQ(State("DateTime"), GetFileTimeText(m_box / "patch.bin"));
        // Each successful run sends two requests: the download, then the completion notice. The
        // download is therefore the second-to-last log entry.
        requests += 2;
        const std::vector<AccessEntry> log = Requests(requests);
        ASSERT_EQ(log.size(), requests);
        EXPECT_EQ(log[requests - 2].uri, "/pkg/patch.bin");
        EXPECT_EQ(log[requests - 2].range, range);
        EXPECT_EQ(log[requests - 2].status, range.empty() ? 200 : 206);
        EXPECT_EQ(log[requests - 1].uri, "/pkg/patch.bin?");  // the completion notice

        // Clear ran before this run, so this list holds exactly this run's three statuses:
        // connecting, downloading, checking.
        EXPECT_EQ(m_view.Texts(kIdStatus),
                  (std::vector<std::string>{kConnecting + ("127.0.0.1:" + Port()) + "]...",
                                            "Đang tải tập tin [patch.bin]...",
                                            "Đang kiểm tra tập tin [patch.bin]..."}));
        EXPECT_EQ(m_view.Last(kIdTotal), FormatByteSize(m_content.size()));
        EXPECT_EQ(m_view.Last(kIdDownloaded), FormatByteSize(m_content.size()));
        EXPECT_EQ(m_view.Last(kIdPercent), "100 %");
        EXPECT_EQ(m_view.progress().back(), 100);
    }
    // One quit per successful run, counted across all three cases because Clear never resets
    // quits.
    EXPECT_EQ(m_view.quits(), 3);
}

TEST_F(DownloaderTest, CompleteFileGets416AndIsCheckedAgainstAnUpperCaseDigest) {
    // Upper-casing the digest checks that it is compared without regard to case.
    std::string upper = MD5Bytes(m_content);
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    Provision("127.0.0.1:" + Port(), "", upper);
    WriteFile(m_box / "patch.bin", m_content);
    CQuillonController controller(m_view, m_services);
    EXPECT_EQ(RunOnce(controller), 1);

    const std::vector<AccessEntry> log = Requests(2);
    EXPECT_EQ(log[0].status, 416);
    // A complete file asks to resume at its own size, 328457, which the server refuses with 416.
    // The run then only checks the digest, and no figures are shown.
    EXPECT_EQ(log[0].range, "bytes=" + std::to_string(m_content.size()) + "-");
    EXPECT_EQ(State("Completed"), "1");
    EXPECT_TRUE(Package() == m_content);
    EXPECT_EQ(m_view.figures(), 0);  // nothing was transferred
    EXPECT_EQ(m_view.quits(), 1);
}

TEST_F(DownloaderTest, WrongDigestDeletesThePackageAndOffersRetry) {
    // 32 zeros match no digest of the package, so the check fails.
    Provision("127.0.0.1:" + Port(), "", std::string(32, '0'));
    CQuillonController controller(m_view, m_services);
    EXPECT_EQ(RunOnce(controller), 0);

    EXPECT_FALSE(PackageExists());
    EXPECT_EQ(State("Completed"), "");
    EXPECT_EQ(m_view.Last(kIdStatus), kFailed);
    EXPECT_EQ(m_view.quits(), 0);
    EXPECT_FALSE(controller.running());
    const QuillonButtons buttons = controller.buttons();
    EXPECT_TRUE(buttons.retryEnabled);
    EXPECT_EQ(buttons.exitText, "Thoát ra");
    EXPECT_TRUE(m_view.enabled(kIdRetry));
    // The first exit text is the one shown while running; the stop test expects the same text
    // then. The second replaces it after the failure.
    EXPECT_EQ(m_view.Texts(kIdExit), (std::vector<std::string>{"Dừng lại", "Thoát ra"}));

    // The exit button now quits.
    controller.OnStopOrExit();
    EXPECT_EQ(m_view.quits(), 1);
}

TEST_F(DownloaderTest, VerifiedPackageWhoseCompletionCannotBeRecordedIsNoSuccess) {
    Provision();
    // Recording Completed fails, so the run reports 0 even though the package passed its check.
    ASSERT_TRUE(platform::SetReadOnly(m_box / "quillon.dat", true));  // refused even to root
    CQuillonController controller(m_view, m_services);
    EXPECT_EQ(RunOnce(controller), 0);
    EXPECT_EQ(State("Completed"), "");
    EXPECT_TRUE(Package() == m_content);  // verified: the next run only checks it again
    EXPECT_EQ(m_view.Last(kIdStatus), kFailed);
    EXPECT_EQ(m_view.quits(), 0);
}

TEST_F(DownloaderTest, PackageGoneFromTheServerEndsQuietlyAndLeavesNothing) {
    ASSERT_TRUE(platform::RemoveFile(m_nginx.root() + "/pkg/patch.bin"));
    Provision();
    CQuillonController controller(m_view, m_services);
    EXPECT_EQ(RunOnce(controller), 0);

    // A 404 ends the run quietly. Nothing is written or recorded, no failure status appears, no
    // server rotation starts, and no completion notice is sent: one request in all.
    EXPECT_TRUE(controller.notFound());
    EXPECT_EQ(m_view.quits(), 1);
    EXPECT_FALSE(PackageExists());
    EXPECT_EQ(State("DateTime"), "");
    EXPECT_FALSE(m_view.Showed(kIdStatus, kFailed));
    EXPECT_EQ(m_echo.SingleCount(), 0u);  // no rotation after a 404
    EXPECT_EQ(Requests(1).size(), 1u);
}

TEST_F(DownloaderTest, StopDuringTheTransferKeepsTheBytesAndRetryContinues) {
    // At this limit a block takes about a second, which leaves time to stop the run mid-package.
    Provision("127.0.0.1:" + Port(), "LimitRate=64\r\n");  // 64 KB/s: about a second a block
    CQuillonController controller(m_view, m_services);
    controller.OnInitDialog("");
    ASSERT_TRUE(WaitFor([&] { return m_view.figures() > 0; }));
    EXPECT_EQ(controller.buttons().exitText, "Dừng lại");
    EXPECT_FALSE(controller.buttons().retryEnabled);
    controller.OnStopOrExit();
    EXPECT_EQ(Finish(controller), 0);

    const std::string kept = Package();
    ASSERT_GT(kept.size(), 0u);
    ASSERT_LT(kept.size(), m_content.size());
    // A stop keeps only whole blocks: the kept size is a multiple of 65536 and is a prefix of the
    // package.
    EXPECT_EQ(kept.size() % kBlock, 0u);
    EXPECT_TRUE(m_content.compare(0, kept.size(), kept) == 0);
    // The stamp of the partial file is recorded, so the retry can resume from it.
    EXPECT_EQ(State("DateTime"), GetFileTimeText(m_box / "patch.bin"));
    EXPECT_EQ(m_view.Last(kIdStatus), kFailed);
    EXPECT_TRUE(controller.buttons().retryEnabled);
    EXPECT_EQ(m_view.quits(), 0);

    // Retry with the edit emptied: no limit, and the empty text is stored.
    controller.StartWorker("");
    EXPECT_EQ(Finish(controller, 2), 1);
    EXPECT_EQ(State("LimitRate"), "");
    EXPECT_TRUE(Package() == m_content);
    EXPECT_EQ(State("Completed"), "1");
    const std::vector<AccessEntry> log = Requests(3);
    // log[0] is the stopped download, log[1] the retry, log[2] the completion notice. The retry
    // resumes at the kept size with a 206.
    EXPECT_EQ(log[1].range, "bytes=" + std::to_string(kept.size()) + "-");
    EXPECT_EQ(log[1].status, 206);
}

TEST_F(DownloaderTest, PackageTouchedBetweenRunsIsFetchedAfresh) {
    WriteFile(m_box / "patch.bin", m_content.substr(0, 3 * kBlock));
    uint64_t fileTime = 0;
    ASSERT_TRUE(ParseFileTimeText(GetFileTimeText(m_box / "patch.bin"), fileTime));
    Provision("127.0.0.1:" + Port(), "DateTime=" + FormatFileTimeText(fileTime) + "\r\n");
    // Someone changes the package while no run is under way.
    ASSERT_TRUE(platform::SetWriteTime(m_box / "patch.bin", fileTime - 10'000'000));

    CQuillonController controller(m_view, m_services);
    EXPECT_EQ(RunOnce(controller), 1);
    const std::vector<AccessEntry> log = Requests(2);
    EXPECT_EQ(log[0].range, "");
    EXPECT_EQ(log[0].status, 200);
    EXPECT_TRUE(Package() == m_content);
}

TEST_F(DownloaderTest, VerifiedPackageTouchedThenStoppedHalfWayIsNoLongerComplete) {
    // A package that passed its check, then changed while no run was under way.
    WriteFile(m_box / "patch.bin", m_content.substr(0, 3 * kBlock));
    uint64_t fileTime = 0;
    ASSERT_TRUE(ParseFileTimeText(GetFileTimeText(m_box / "patch.bin"), fileTime));
    // The stamp is one unit older than the file, so the package counts as touched despite
    // Completed=1 and is fetched afresh. The rate limit leaves time to stop it halfway.
    Provision("127.0.0.1:" + Port(), "Completed=1\r\nLimitRate=64\r\nDateTime=" +
                                         FormatFileTimeText(fileTime - 1) + "\r\n");
    CQuillonController controller(m_view, m_services);
    controller.OnInitDialog("");
    ASSERT_TRUE(WaitFor([&] { return m_view.figures() > 0; }));
    controller.OnStopOrExit();
    EXPECT_EQ(Finish(controller), 0);
    ASSERT_LT(Package().size(), m_content.size());
    // The stamp of the partial package is recorded; it must not pass for a complete one.
    EXPECT_EQ(State("DateTime"), GetFileTimeText(m_box / "patch.bin"));
    EXPECT_NE(State("Completed"), "1");
    // After the stop, neither the Completed flag nor the start check may treat the partial file as
    // the finished package.
    EXPECT_NE(CheckQuillonStart(), QuillonStart::Complete);
}

TEST_F(DownloaderTest, UntouchedPartialPackageIsContinued) {
    WriteFile(m_box / "patch.bin", m_content.substr(0, 3 * kBlock));
    Provision("127.0.0.1:" + Port(), "DateTime=" + GetFileTimeText(m_box / "patch.bin") + "\r\n");
    CQuillonController controller(m_view, m_services);
    EXPECT_EQ(RunOnce(controller), 1);
    // The stamp matches, so the run resumes at 3 * 65536 = 196608.
    EXPECT_EQ(Requests(2)[0].range, "bytes=" + std::to_string(3 * kBlock) + "-");
}

TEST_F(DownloaderTest, RotationWaitsWhileEchoIsSilentAndMovesOnOnceItAnswers) {
    const RefusingAddresses refusing(m_nginx.port());
    // Both addresses stay silent while they are ordered, so the resolver's order stands.
    m_names["packages.test"] = {"127.0.0.2", "127.0.0.1"};
    m_echo.answers["127.0.0.2"] = {false, true};
    Provision("packages.test:" + Port());
    CQuillonController controller(m_view, m_services);
    EXPECT_EQ(RunOnce(controller), 1);

    // First failure: no echo, so a wait and the same server; second: it answers, so the next.
    EXPECT_EQ(m_echo.Single(), (std::vector<std::string>{"127.0.0.2", "127.0.0.2"}));
    const std::vector<AccessEntry> log = Requests(2);
    // The request's host is the chosen address with the port, not the name from the state file.
    EXPECT_EQ(log[0].host, "127.0.0.1:" + Port());
    EXPECT_TRUE(Package() == m_content);
    // The status names the host as the state file has it.
    EXPECT_EQ(m_view.Texts(kIdStatus).front(), kConnecting + ("packages.test:" + Port()) + "]...");
}

TEST_F(DownloaderTest, UserAllowedNoEchoStillDownloadsFromTheResolvedServers) {
    m_names["packages.test"] = {"127.0.0.1", "127.0.0.2"};
    // An empty echo object stands for echo being unavailable. The run must still use the resolved
    // addresses in their given order.
    m_services.echo.openEcho = [] { return std::unique_ptr<platform::IIcmpEcho>(); };
    Provision("packages.test:" + Port());
    CQuillonController controller(m_view, m_services);
    EXPECT_EQ(RunOnce(controller), 1);
    const std::vector<AccessEntry> log = Requests(2);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].host, "127.0.0.1:" + Port());
    EXPECT_TRUE(Package() == m_content);
    EXPECT_EQ(State("Completed"), "1");
}

TEST_F(DownloaderTest, RotationWrapsAroundToTheFirstServer) {
    const RefusingAddresses refusing(m_nginx.port());
    m_names["packages.test"] = {"127.0.0.2", "127.0.0.3"};
    // Both addresses refuse but answer every echo, so each failure moves on. After .3 the rotation
    // returns to .2.
    m_echo.answers["127.0.0.2"] = {true, true, true};
    m_echo.answers["127.0.0.3"] = {true, true, true};
    Provision("packages.test:" + Port());
    CQuillonController controller(m_view, m_services);
    controller.OnInitDialog("");
    ASSERT_TRUE(WaitFor([&] { return m_echo.SingleCount() >= 3; }));
    controller.OnStopOrExit();
    EXPECT_EQ(Finish(controller), 0);
    const std::vector<std::string> asked = m_echo.Single();
    ASSERT_GE(asked.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(asked.begin(), asked.begin() + 3),
              (std::vector<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.2"}));
}

TEST_F(DownloaderTest, StopEndsTheWaitForTheNetwork) {
    const RefusingAddresses refusing(m_nginx.port());
    m_services.retryWait = std::chrono::hours(1);  // only a stop can end it
    Provision("127.0.0.2:" + Port());
    CQuillonController controller(m_view, m_services);
    controller.OnInitDialog("");
    ASSERT_TRUE(WaitFor([&] { return m_echo.SingleCount() == 1; }));
    EXPECT_TRUE(controller.running());
    controller.OnStopOrExit();
    EXPECT_EQ(Finish(controller), 0);
    // Still one echo: the stop ended the wait before any further attempt.
    EXPECT_EQ(m_echo.SingleCount(), 1u);
    EXPECT_FALSE(PackageExists());  // the failed attempts made no empty package
    EXPECT_EQ(m_view.Last(kIdStatus), kFailed);
}

TEST_F(DownloaderTest, NoServerAddressEndsTheRunWithoutAnAttempt) {
    // The resolver knows no address for this name, so the run fails before any request and shows
    // only the failure status.
    Provision("unknown.test:" + Port());
    CQuillonController controller(m_view, m_services);
    EXPECT_EQ(RunOnce(controller), 0);
    EXPECT_TRUE(m_view.Texts(kIdStatus) == std::vector<std::string>{kFailed});
    EXPECT_EQ(m_nginx.AccessLog().size(), 0u);
}

TEST_F(DownloaderTest, RateLimitHoldsTheAverageAtOrBelowTheLimit) {
    // 328457 / 1024 = 320 in integer division, so the run must take at least 320 ms; the + 1 below
    // allows for the last pause being cut to whole milliseconds.
    const uint32_t limit = 1024;  // bytes per millisecond
    Provision("127.0.0.1:" + Port(), "LimitRate=" + std::to_string(limit) + "\r\n");
    CQuillonController controller(m_view, m_services);
    const auto start = std::chrono::steady_clock::now();
    controller.OnInitDialog("");
    ASSERT_TRUE(WaitFor([&] { return !m_view.results().empty(); }));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_EQ(Finish(controller), 1);
    // The pause after the last block is cut to whole milliseconds.
    EXPECT_GE(took.count() + 1, static_cast<int64_t>(m_content.size() / limit));
    EXPECT_EQ(State("LimitRate"), std::to_string(limit));
}

TEST_F(DownloaderTest, FiguresShowAtMostOnceASecondAndOnceAtTheEnd) {
    Provision();
    // A clock that never moves: the package arrives "within one second".
    m_services.tickCount = [] { return uint64_t{5000}; };
    {
        CQuillonController controller(m_view, m_services);
        EXPECT_EQ(RunOnce(controller), 1);
    }
    EXPECT_EQ(m_view.figures(), 1);
    EXPECT_TRUE(m_view.Texts(kIdSpeed).empty());  // no interval to measure a speed in
    EXPECT_EQ(m_view.Texts(kIdRemaining), std::vector<std::string>{"00:00:00"});
    EXPECT_EQ(m_view.Texts(kIdDownloaded),
              std::vector<std::string>{FormatByteSize(m_content.size())});

    // A clock that moves 1001 ms between readings: every block shows, and the end once more.
    ASSERT_TRUE(platform::RemoveFile(m_box / "patch.bin"));
    Provision();
    m_view.Clear();
    uint64_t now = 0;
    // Each reading advances the clock 1001 ms, just over a second, so every one of the six blocks
    // shows figures, plus one more at the end: 7 in all.
    m_services.tickCount = [&now] { return now += 1001; };
    CQuillonController controller(m_view, m_services);
    controller.OnInitDialog("");
    // The view's results keep the first part's report, so this is report 2.
    EXPECT_EQ(Finish(controller, 2), 1);
    const int blocks = static_cast<int>((m_content.size() + kBlock - 1) / kBlock);
    EXPECT_EQ(m_view.figures(), blocks + 1);
    // Between two blocks: 64 KiB in 1001 ms with the factor 1024.
    EXPECT_TRUE(m_view.Showed(kIdSpeed, FormatByteSize(kBlock * 1024 / 1001) + "/s"));
    EXPECT_EQ(m_view.Texts(kIdDownloaded).front(), FormatByteSize(kBlock));
}

TEST_F(DownloaderTest, WholePackageAnsweredToARangeStartsTheFileAfresh) {
    // This server answers every request with 200 and the whole package, ignoring any Range.
    ScriptedServer server(ScriptedReply::Ok(m_content));
    ASSERT_TRUE(server.listening());
    // The held 1000 bytes are unrelated to the package. After a 200 to its range request, the
    // worker must start the file from byte 0 rather than append.
    WriteFile(m_box / "patch.bin", std::string(1000, 'x'));
    Provision("127.0.0.1:" + std::to_string(server.port()));
    CQuillonController controller(m_view, m_services);
    EXPECT_EQ(RunOnce(controller), 1);

    EXPECT_TRUE(Package() == m_content);
    EXPECT_EQ(State("Completed"), "1");
    ASSERT_TRUE(server.WaitForRequests(1));
    EXPECT_NE(server.Requests()[0].find("\r\nRange: bytes=1000-\r\n"), std::string::npos);
    EXPECT_EQ(m_view.Last(kIdTotal), FormatByteSize(m_content.size()));
}

TEST_F(DownloaderTest, PackageAbove4GiBResumesFromItsWholeSize) {
    // 5 GiB served and 4 GiB + 4096 = 4294971392 bytes held. Both sizes pass 2^32, so the resume
    // offset and the totals need 64 bits.
    constexpr uint64_t kServed = 5ULL << 30;
    constexpr uint64_t kHeld = (4ULL << 30) + 4096;
    // Sparse files: only the block that travels holds data.
    const std::string served = m_nginx.root() + "/pkg/patch.bin";
    std::filesystem::resize_file(served, kServed);
    const std::string block = RandomBytes(kBlock, 23);
    {
        const int fd = open(served.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // The one real block sits just past the held size, so it is exactly the block the resumed
        // transfer fetches.
        ASSERT_EQ(pwrite(fd, block.data(), block.size(), static_cast<off_t>(kHeld)),
                  static_cast<ssize_t>(block.size()));
        close(fd);
    }
    WriteFile(m_box / "patch.bin", "");
    std::filesystem::resize_file(m_box / "patch.bin", kHeld);
    Provision();

    // The user stops as soon as the first figures show, which a clock that moves a second per
    // reading brings after the first block.
    uint64_t now = 0;
    m_services.tickCount = [&now] { return now += 1001; };
    CQuillonController controller(m_view, m_services);
    // Stops from inside the first figures update, on the worker's thread, so exactly one block is
    // written.
    m_view.onFigures = [&controller] { controller.OnStopOrExit(); };
    EXPECT_EQ(RunOnce(controller), 0);

    const std::vector<AccessEntry> log = Requests(1);
    EXPECT_EQ(log[0].range, "bytes=4294971392-");
    EXPECT_EQ(log[0].status, 206);
    EXPECT_EQ(std::filesystem::file_size(m_box / "patch.bin"), kHeld + kBlock);
    std::string got(kBlock, '\0');
    const int fd = open((m_box / "patch.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pread(fd, got.data(), got.size(), static_cast<off_t>(kHeld)),
              static_cast<ssize_t>(kBlock));
    close(fd);
    EXPECT_TRUE(got == block);
    EXPECT_EQ(m_view.Last(kIdTotal), FormatByteSize(kServed));
    EXPECT_EQ(m_view.Texts(kIdDownloaded).front(), FormatByteSize(kHeld + kBlock));
    // (4294971392 + 65536) / 5368709120 is just above 0.8, which shows as 80.
    EXPECT_EQ(m_view.Texts(kIdPercent).front(), "80 %");
}

TEST_F(DownloaderTest, ServersThatFailEveryRequestAreAskedLessAndLessOften) {
    ScriptedServer server(ScriptedReply::Raw(
        "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(server.listening());
    // Every echo answers, so each failed round counts as a live server failing, not as a network
    // outage.
    m_echo.answers["127.0.0.1"] = std::vector<bool>(100000, true);  // alive, yet failing
    Provision("127.0.0.1:" + std::to_string(server.port()));
    // Waits of 50, 100, 200, 400, 800, 1600 ms... between the rounds.
    m_services.failedRoundWait = std::chrono::milliseconds(50);
    CQuillonController controller(m_view, m_services);
    const auto start = std::chrono::steady_clock::now();
    controller.OnInitDialog("");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const size_t requests = server.Requests().size();
    const double minutes =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 60;
    // Without the growing wait the rotation sends thousands of requests in these 3 seconds.
    EXPECT_GE(requests, 3u);
    EXPECT_LE(requests, 8u) << requests / minutes << " requests per minute";
    // A stop ends the wait under way at once.
    controller.OnStopOrExit();
    EXPECT_EQ(Finish(controller), 0);
    // No request after the stop: the stop ended the wait under way instead of starting another
    // round.
    EXPECT_EQ(server.Requests().size(), requests);
}

TEST_F(DownloaderTest, StopEndsTheWaitAfterAFailedRound) {
    ScriptedServer server(ScriptedReply::Raw(
        "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(server.listening());
    // A single echo answers once the one request has failed, which signals that the run has
    // entered its one-hour wait.
    m_echo.answers["127.0.0.1"] = {true};
    Provision("127.0.0.1:" + std::to_string(server.port()));
    m_services.failedRoundWait = std::chrono::hours(1);  // only a stop can end it
    CQuillonController controller(m_view, m_services);
    controller.OnInitDialog("");
    ASSERT_TRUE(WaitFor([&] { return m_echo.SingleCount() == 1; }));
    controller.OnStopOrExit();
    EXPECT_EQ(Finish(controller), 0);
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(DownloaderTest, EndlessAnswerEndsTheRunAndRemovesThePackage) {
    // The package's folder is a small file system of its own.
    testing_support::SmallFileSystem disk(16 << 20);
    REQUIRE_SMALL_FILE_SYSTEM(disk);
    SetFreeSpaceReserveForTesting(4 << 20);
    ScopedCurrentDirectory inDisk(disk.path());
    struct Case {
        const char* what;
        ScriptedReply reply;
    };
    const Case cases[] = {
        {"a chunked body past its Content-Length", ScriptedReply::EndlessChunked(300000)},
        {"more than the disk holds", ScriptedReply::Trickle(1ULL << 30, std::string(kBlock, 'z'),
                                                            std::chrono::milliseconds(0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server(c.reply);
        ASSERT_TRUE(server.listening());
        // Echo keeps answering, so only the worker's own handling can prevent a second round.
        m_echo.answers["127.0.0.1"] = std::vector<bool>(100, true);
        WriteFile(disk / "patch.bin", std::string(1000, 'x'));
        // A second name of the package's file keeps what the run wrote into it after the run
        // removed the package: the writes must have stopped short of the reserve.
        ASSERT_TRUE(platform::HardLink(disk / "patch.bin", disk / "written"));
        // This state file carries no CheckSum line.
        WriteFile(disk / "quillon.dat",
                  "[Setting]\r\nAddress=127.0.0.1:" + std::to_string(server.port()) +
                      "/pkg/patch.bin\r\nSaveFile=patch.bin\r\n");
        const uint64_t freeBefore = disk.FreeBytes();
        // A fresh view per case, so its results start empty.
        RecordingView view;
        CQuillonController controller(view, m_services);
        controller.OnInitDialog("");
        ASSERT_TRUE(WaitFor([&] { return !view.results().empty(); }, std::chrono::seconds(30)));
        controller.OnWorkerDone(view.results().front());
        EXPECT_EQ(view.results().front(), 0);
        EXPECT_EQ(server.Requests().size(), 1u);  // no second round to fill the disk again
        EXPECT_FALSE(platform::Exists(disk / "patch.bin"));
        const uint64_t written = platform::Stat(disk / "written").size;
        // (The page that held the first 1000 bytes may have come free when the run began anew.)
        EXPECT_LE(written, freeBefore + 4096 - (4 << 20));
        EXPECT_GT(written, 1000u) << "the body never flowed";
        ASSERT_TRUE(platform::RemoveFile(disk / "written"));
        // Removing the second name returns all the space the run took.
        EXPECT_GE(disk.FreeBytes(), freeBefore);
    }
    // Clears the reserve so later tests are unaffected.
    SetFreeSpaceReserveForTesting(0);
}

TEST_F(DownloaderTest, ShutdownDuringADownloadServesTheOwnersViewUntilTheWorkerHasEnded) {
    Provision("127.0.0.1:" + Port(), "LimitRate=64\r\n");  // 64 KB/s: about a second a block
    OwnerThreadView view(m_view);
    {
        CQuillonController controller(view, m_services);
        controller.OnInitDialog("");
        // Serves the owner's queue until figures show, up to 3000 loops of at most 10 ms each.
        for (int i = 0; i < 3000 && m_view.figures() == 0; ++i) {
            view.Serve();
        }
        ASSERT_GT(m_view.figures(), 0);
        ASSERT_TRUE(controller.running());
        // The worker is in the middle of the package and every one of its calls waits for this
        // thread: a join here would never return.
        controller.Shutdown([&] { view.Serve(); });
        EXPECT_EQ(m_view.results().size(), 1u) << "the worker has made its report";
    }
    // Checked after the controller is destroyed: exactly one report, 0, for the stopped run.
    EXPECT_EQ(m_view.results(), std::vector<int>{0});  // the stopped run's one report
    const std::string kept = Package();
    EXPECT_GT(kept.size(), 0u);
    EXPECT_LT(kept.size(), m_content.size());
}

TEST_F(DownloaderTest, HideModeKeepsTheWindowAwayUntilARunFails) {
    struct Case {
        const char* commandLine;
        std::vector<bool> shownAtStart;
    };
    // Only the exact lowercase "hide" hides the window at start; any other command line makes no
    // ShowWindow call at start.
    const Case cases[] = {{"hide", {false}}, {"HIDE", {}}, {"", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        Provision("127.0.0.1:" + Port(), "", std::string(32, '0'));  // the check fails
        RecordingView view;
        CQuillonController controller(view, m_services);
        controller.OnInitDialog(c.commandLine);
        EXPECT_EQ(controller.shown(), c.shownAtStart.empty());
        ASSERT_TRUE(WaitFor([&] { return !view.results().empty(); }, std::chrono::seconds(30)));
        EXPECT_EQ(view.shown(), c.shownAtStart);
        controller.OnWorkerDone(view.results().front());
        // The failure is shown to the user: the window comes back from the tray.
        std::vector<bool> shown = c.shownAtStart;
        shown.push_back(true);
        EXPECT_EQ(view.shown(), shown);
        EXPECT_TRUE(controller.shown());
        EXPECT_EQ(view.Last(kIdStatus), kFailed);
    }
}

TEST(QuillonStatusCallbackTest, ShowsTheDigestsPercentOnlyWhenItChanges) {
    RecordingView view;
    CQuillonStatusCallback callback(view);
    EXPECT_TRUE(callback.OnCheckFile("patch.bin"));
    // 0 of 0 shows 0 without a division by zero. 1 and 2 of 300 round down to 0 again and are
    // skipped. 100 of 300 gives 33, 101 of 300 repeats 33, and 300 of 300 gives 100.
    for (const auto& [done, total] : std::vector<std::pair<uint64_t, uint64_t>>{
             {0, 0}, {1, 300}, {2, 300}, {100, 300}, {101, 300}, {300, 300}}) {
        EXPECT_TRUE(callback.OnProgress(done, total));
    }
    EXPECT_EQ(view.progress(), (std::vector<int>{0, 33, 100}));
    EXPECT_EQ(view.Texts(kIdPercent), (std::vector<std::string>{"0 %", "33 %", "100 %"}));
}

TEST(HideCommandLineTest, OnlyExactlyHide) {
    EXPECT_TRUE(IsHideCommandLine("hide"));
    // No case folding, no trimming and no extra words are accepted.
    for (const char* text : {"HIDE", "Hide", " hide", "hide ", "", "hide x"}) {
        EXPECT_FALSE(IsHideCommandLine(text)) << text;
    }
}

}  // namespace
