// Download and apply against a real server: whole files and patches put in place, failures
// kept to their own files, and nothing wrong ever reported as a finished update.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "common/files.h"
#include "common/md5.h"
#include "common/platform/fs.h"
#include "kestrel/updater/session_link.h"
#include "kestrel/updater/updater.h"
#include "patch/encoder.h"
#include "tests/support/fixture.h"
#include "tests/support/install_tree.h"
#include "tests/support/nginx.h"
#include "tests/support/recording_view.h"

namespace {

using namespace testing_support;

// Two seconds counts summed and scaled by 10,000,000, in the text form FormatFileTimeText gives;
// every entry lists it as DateTime, and every applied file must end with exactly this time.
constexpr uint64_t kListedTime = (11644473600ULL + 1600000000ULL) * 10000000ULL;

class StageUpdater : public CUpdater {
public:
    StageUpdater(const std::string& serverUrl, const SessionLink& session,
                 IStatusCallback* callback)
        : CUpdater(session, callback, UpdateHost{}) {
        // Set after the base constructor, which gets an empty UpdateHost; whole-file downloads
        // then come from ServerUrl() plus files/, the folder WholeFile serves from.
        m_serverUrl = serverUrl;
        m_updateFolder = "files/";
    }
};

// Stops the session when the first line names a given text.
class StoppingView : public RecordingView {
public:
    // Holds a reference to the fixture's stop flag, the same one Run hands to SessionLink, so
    // raising it here is what the updater sees as a stop; the flag must outlive the view.
    StoppingView(std::atomic<int>& stop, std::string trigger)
        : m_stop(stop), m_trigger(std::move(trigger)) {}
    void SetLine(StatusLine line, const std::string& text) override {
        RecordingView::SetLine(line, text);
        // Fires only on an exact match of the whole text, and only after the line is recorded, so
        // the recorded events still include the trigger line.
        if (text == m_trigger) {
            m_stop = 1;
        }
    }

private:
    std::atomic<int>& m_stop;
    std::string m_trigger;
};

class StageTest : public ::testing::Test {
protected:
    // The server must be up before any test runs a session; logs and update are made in the
    // current directory, which m_cwd has already moved into the sandbox because members are built
    // before SetUp runs.
    void SetUp() override {
        ASSERT_TRUE(m_nginx.Start()) << m_nginx.ErrorLog();
        platform::CreateDirectory("logs");
        platform::CreateDirectory("update");
    }
    std::string ServerUrl() const { return m_nginx.Url("tarn2/"); }
    // MD5File works on a path, so the content goes through a scratch file in the sandbox, removed
    // again so it never shows among the installation's files.
    std::string Digest(const std::string& content) {
        WriteFile(m_install / "digest.tmp", content);
        const std::string digest = MD5File(m_install / "digest.tmp");
        platform::RemoveFile(m_install / "digest.tmp");
        return digest;
    }
    // A whole file on the server and its entry.
    std::string WholeFile(const std::string& name, const std::string& content,
                          const std::string& checkSum = "") {
        // The served copy is packed with WriteContainer under tarn2/files/ with native separators,
        // while the entry keeps the backslash name. A non-empty checkSum replaces the real digest,
        // which is how a test lists a file whose served content cannot match it.
        WriteContainer(m_nginx.root(), "tarn2/files/" + platform::NativePath(name), content);
        return "[" + name + "]\r\nMethod=Update\r\nDateTime=" + FormatFileTimeText(kListedTime) +
               "\r\nCheckSum=" + (checkSum.empty() ? Digest(content) : checkSum) + "\r\n";
    }
    // A patch from the installed content to `content` on the server and its entry.
    std::string Patch(const std::string& name, const std::string& installed,
                      const std::string& content, const std::string& patchStream = "",
                      const std::string& checkSum = "") {
        // The installed file is written first, so the old content is on disk when the session
        // checks it; the entry's last line maps the installed content's digest to p1/, where the
        // patch is served, and CheckSum is the digest of the wanted result.
        WriteFile(m_install / platform::NativePath(name), installed);
        // A given patchStream is served in place of the encoded one, letting a test serve a patch
        // that cannot rebuild.
        const std::string stream =
            patchStream.empty() ? EncodePatch(installed, content) : patchStream;
        WriteContainer(m_nginx.root(), "tarn2/p1/" + platform::NativePath(name), stream);
        return "[" + name + "]\r\nMethod=Patch\r\nDateTime=" + FormatFileTimeText(kListedTime) +
               "\r\nCheckSum=" + (checkSum.empty() ? Digest(content) : checkSum) + "\r\n" +
               Digest(installed) + "=p1/\r\n";
    }
    // Every list starts with the same ServerConfig section; entries from WholeFile and Patch each
    // end in CRLF, so they can simply be concatenated after it.
    void WriteList(const std::string& entries) {
        WriteFile(m_install / "update/filelist.ini",
                  "[ServerConfig]\r\nVersionName=2\r\n" + entries);
    }
    // One stage of a session shown in `view`, its downloads reported to `callback`.
    CUpdater::StageResult Run(RecordingView& view, IStatusCallback* callback = nullptr) {
        // The session shares the fixture's m_stop, so a view or callback raising it stops this
        // run; CheckFileList has to read the list before RunDownloadAndApply, whose result each
        // test inspects.
        const SessionLink session(view, m_stop);
        StageUpdater updater(ServerUrl(), session, callback);
        EXPECT_TRUE(updater.CheckFileList());
        return updater.RunDownloadAndApply();
    }

    // Declared before m_cwd so the sandbox exists when the current directory moves into it;
    // members are destroyed in reverse, so m_cwd goes before the sandbox.
    Sandbox m_install;
    ScopedCurrentDirectory m_cwd{m_install.path()};
    NginxServer m_nginx{NginxOptions{"127.0.0.1", {"127.0.0.1"}, ""}};
    std::atomic<int> m_stop{0};
};

// Covers three kinds of target at once: a read-only file replaced whole, a new file in folders
// that do not exist yet, and a patched file of 300000 bytes.
TEST_F(StageTest, AppliesWholeFilesAndPatchesWithTheirTimes) {
    const std::string oldBig = RandomBytes(300000, 1);
    std::string newBig = oldBig;
    // The replacement text is 51 characters over 50 bytes, so everything after offset 1000 moves
    // by one byte before the tail is appended; the patch has to carry that shift.
    newBig.replace(1000, 50, "changed bytes of the new version, a little longer!!");
    newBig += "appended tail";
    WriteFile(m_install / "data/readonly.pak", "old");
    // The whole-file update has to replace a file marked read-only.
    ASSERT_TRUE(platform::SetReadOnly("data/readonly.pak", true));
    WriteList(WholeFile("data\\readonly.pak", "new whole content") +
              WholeFile("fresh\\folder\\new file.txt", "brand new") +
              Patch("data\\big.pak", oldBig, newBig));
    RecordingView view;
    const CUpdater::StageResult stage = Run(view);
    EXPECT_FALSE(stage.stopped);
    EXPECT_TRUE(stage.success);
    EXPECT_EQ(ReadFile(m_install / "data/readonly.pak"), "new whole content");
    EXPECT_EQ(ReadFile(m_install / "fresh/folder/new file.txt"), "brand new");
    EXPECT_TRUE(ReadFile(m_install / "data/big.pak") == newBig);  // too long to print
    for (const char* name : {"data/readonly.pak", "fresh/folder/new file.txt", "data/big.pak"}) {
        EXPECT_EQ(GetFileTimeText(m_install / name), FormatFileTimeText(kListedTime)) << name;
    }
    // stage.bytes counts what was fetched, so these are the sizes of the served packed files and
    // the patch stream, not of the installed results.
    const uint64_t expectedBytes =
        QueryFileSize64(m_nginx.root() + "/tarn2/files/data/readonly.pak") +
        QueryFileSize64(m_nginx.root() + "/tarn2/files/fresh/folder/new file.txt") +
        QueryFileSize64(m_nginx.root() + "/tarn2/p1/data/big.pak");
    EXPECT_EQ(stage.bytes, expectedBytes);
    const std::vector<std::string> lines = ReadLogLines();
    for (const char* line : {"Download update file [data\\readonly.pak] => Success",
                             "Download patch file [data\\big.pak] => Success",
                             "Rebuild patch file [data\\big.pak] => Success",
                             "Apply update file [fresh\\folder\\new file.txt] => Success",
                             "Apply patch file [data\\big.pak] => Success"}) {
        EXPECT_TRUE(Contains(lines, line)) << line;
    }
}

TEST_F(StageTest, ExactProgressRequestsForOneFileAndOnePatch) {
    WriteList(WholeFile("a.dat", "aaa") + Patch("b.dat", "old b content", "new b content"));
    RecordingView view;
    ASSERT_TRUE(Run(view).success);
    // Compared event by event, so any added, dropped or reordered bar call fails the test; the
    // inline comments group the events by phase.
    const std::vector<std::string> expected{
        "overall range 6", "overall step 1", "overall stepit",  "overall stepit",  // two downloads
        "current range 1", "current pos 0",  "current step 1",                     // rebuild phase
        "current stepit",  "overall stepit", "current range 2", "current pos 0",
        "current step 1",  // apply phases
        "current stepit",  "current stepit"};
    EXPECT_EQ(view.BarEvents(), expected);
}

TEST_F(StageTest, OneFailedDownloadLeavesTheOthersApplied) {
    // missing.dat has no served file, DateTime or CheckSum, and sits between two good files, so
    // its failure must not keep c.dat after it from being applied.
    WriteList(WholeFile("a.dat", "new a") + "[missing.dat]\r\nMethod=Update\r\n" +
              WholeFile("c.dat", "new c"));
    RecordingView view;
    const CUpdater::StageResult stage = Run(view);
    EXPECT_FALSE(stage.success);
    EXPECT_EQ(ReadFile(m_install / "a.dat"), "new a");
    EXPECT_EQ(ReadFile(m_install / "c.dat"), "new c");
    EXPECT_FALSE(platform::Exists("missing.dat"));
    // Only the two files that arrived count toward the fetched bytes.
    EXPECT_EQ(stage.bytes, QueryFileSize64(m_nginx.root() + "/tarn2/files/a.dat") +
                               QueryFileSize64(m_nginx.root() + "/tarn2/files/c.dat"));
    EXPECT_TRUE(Contains(ReadLogLines(), "Download update file [missing.dat] => Failed"));
}

TEST_F(StageTest, WrongRebuildsAndWrongFilesAreNeverPutInPlace) {
    const std::string beyondOldFile("\xa7\xa3\xfd\x10\x00", 5);  // EQL of 4096 bytes
    // Three ways to be wrong: a patch stream that cannot rebuild from the short installed file, a
    // rebuild whose listed checksum does not match, and a whole file whose served content does not
    // match its listed checksum.
    WriteList(Patch("broken.pak", "short old file", "whatever", beyondOldFile) +
              Patch("mismatch.pak", "old content", "new content", "",
                    "0123456789abcdef0123456789abcdef") +
              WholeFile("tampered.dat", "served content", "0123456789abcdef0123456789abcdef"));
    // tampered.dat already exists, so the test can see it stays as it was rather than being
    // replaced.
    WriteFile(m_install / "tampered.dat", "installed");
    RecordingView view;
    const CUpdater::StageResult stage = Run(view);
    EXPECT_FALSE(stage.success);
    EXPECT_EQ(ReadFile(m_install / "broken.pak"), "short old file");
    EXPECT_EQ(ReadFile(m_install / "mismatch.pak"), "old content");
    EXPECT_EQ(ReadFile(m_install / "tampered.dat"), "installed");
    const std::vector<std::string> lines = ReadLogLines();
    EXPECT_TRUE(Contains(lines, "Rebuild patch file [broken.pak] => Failed"));
    EXPECT_TRUE(Contains(lines, "Rebuild patch file [mismatch.pak] => Failed"));
    EXPECT_TRUE(Contains(lines, "Apply update file [tampered.dat] => Failed"));
    // A failed rebuild must never be followed by a successful apply for the same file.
    EXPECT_FALSE(Contains(lines, "Apply patch file [broken.pak] => Success"));
}

// Calls `onLine` whenever the first line changes, with the text.
class WatchingView : public RecordingView {
public:
    explicit WatchingView(std::function<void(const std::string&)> onLine)
        : m_onLine(std::move(onLine)) {}
    // Only StatusLine::First reaches the callback, after the line is recorded; the callback runs
    // inside SetLine, so what it reads from disk is the state at the moment that status is shown.
    void SetLine(StatusLine line, const std::string& text) override {
        RecordingView::SetLine(line, text);
        if (line == StatusLine::First) {
            m_onLine(text);
        }
    }

private:
    std::function<void(const std::string&)> m_onLine;
};

// Sorted so comparisons do not depend on listing order; a listing failure is reported, and
// whatever names were gathered are still returned.
std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    EXPECT_TRUE(platform::ListDirectory(folder, names));
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(StageTest, NoFileTakesItsPlaceBeforeEveryFileIsWritten) {
    // Everything is written (and made durable in one go) before the first file is replaced: a
    // power cut then never leaves a file with its listed time and part of its content.
    WriteFile(m_install / "game/a.dat", "old a");
    WriteFile(m_install / "game/b.dat", "old b");
    WriteList(WholeFile("game\\a.dat", "new a") + WholeFile("game\\b.dat", "new b") +
              Patch("game\\c.dat", "old c content", "new c content"));
    // When the last whole file is about to be written, the other files are still the old ones.
    std::vector<std::string> seenAtLastFile;
    // Fires at the status line for b.dat, the last whole file, and records a.dat and c.dat as they
    // stand on disk at that moment.
    WatchingView view([&](const std::string& line) {
        if (line == "Đang cập nhật tập tin [game\\b.dat]...") {
            seenAtLastFile = {ReadFile(m_install / "game/a.dat"),
                              ReadFile(m_install / "game/c.dat")};
        }
    });
    ASSERT_TRUE(Run(view).success);
    EXPECT_EQ(seenAtLastFile, (std::vector<std::string>{"old a", "old c content"}));
    EXPECT_EQ(ReadFile(m_install / "game/a.dat"), "new a");
    EXPECT_EQ(ReadFile(m_install / "game/b.dat"), "new b");
    EXPECT_EQ(ReadFile(m_install / "game/c.dat"), "new c content");
    // Exactly three names means nothing written beside the targets is left behind.
    EXPECT_EQ(FolderNames(m_install / "game"),
              (std::vector<std::string>{"a.dat", "b.dat", "c.dat"}));
    EXPECT_EQ(GetFileTimeText(m_install / "game/a.dat"), FormatFileTimeText(kListedTime));
}

TEST_F(StageTest, StopWhileFilesAreWrittenReplacesNothingAndLeavesNothingBeside) {
    WriteFile(m_install / "game/a.dat", "old a");
    WriteList(WholeFile("game\\a.dat", "new a") + WholeFile("game\\b.dat", "new b") +
              WholeFile("game\\c.dat", "new c"));
    // The stop is raised when the status line for b.dat appears, after a.dat's turn among the
    // files being written.
    StoppingView view(m_stop, "Đang cập nhật tập tin [game\\b.dat]...");
    EXPECT_TRUE(Run(view).stopped);
    EXPECT_EQ(ReadFile(m_install / "game/a.dat"), "old a");
    // Only the installed a.dat remains: neither b.dat, c.dat nor anything written beside a target
    // survives the stop.
    EXPECT_EQ(FolderNames(m_install / "game"), std::vector<std::string>{"a.dat"});
}

TEST_F(StageTest, StopDuringTheDownloadsClearsWhatWasUnpackedBesideTheTargets) {
    WriteFile(m_install / "game/a.dat", "old a");
    WriteList(WholeFile("game\\a.dat", "new a") + WholeFile("game\\b.dat", "new b") +
              Patch("game\\c.dat", "old c content", "new c content") +
              Patch("game\\d.dat", "old d content", "new d content"));
    // When the last patch is about to be fetched, the files before it lie unpacked or rebuilt
    // beside their targets (the work beside the downloads has done them); then the player stops.
    WatchingView view([&](const std::string& line) {
        // Six names at this point: the three installed files (a.dat, plus c.dat and d.dat written
        // by Patch) and, beside them, the unpacked a.dat and b.dat and the rebuilt c.dat. The stop
        // is raised only after that count is reached.
        if (line == "Đang tải tập tin [game\\d.dat]...") {
            EXPECT_TRUE(WaitFor([&] { return FolderNames(m_install / "game").size() == 6; }))
                << FolderNames(m_install / "game").size();
            m_stop = 1;
        }
    });
    EXPECT_TRUE(Run(view).stopped);
    // After the stop only the three installed names are left, and the two checked still hold their
    // old content.
    EXPECT_EQ(FolderNames(m_install / "game"),
              (std::vector<std::string>{"a.dat", "c.dat", "d.dat"}));
    EXPECT_EQ(ReadFile(m_install / "game/a.dat"), "old a");
    EXPECT_EQ(ReadFile(m_install / "game/c.dat"), "old c content");
}

// Stops the download it reports once as many bytes as `limit` have come, as a player's stop does.
class StopAfter : public IStatusCallback {
public:
    explicit StopAfter(uint64_t limit) : m_limit(limit) {}
    bool OnCheckFile(const std::string&) override { return true; }
    // Returns false from the first report whose received count reaches the limit, e.g. at 100000
    // of 400000 bytes; OnCheckFile always lets the session go on.
    bool OnProgress(uint64_t received, uint64_t) override { return received < m_limit; }

private:
    uint64_t m_limit;
};

// Two sessions share one sandbox and one server: the first breaks off partway, and the second must
// fetch only the missing part.
TEST_F(StageTest, DownloadStoppedHalfwayIsContinuedByTheRetryWithOneRangedRequest) {
    const std::string content = RandomBytes(400000, 5);  // about as large packed
    const std::string entries = WholeFile("data\\big.pak", content);
    WriteList(entries);
    const std::string served = m_nginx.root() + "/tarn2/files/data/big.pak";
    {
        // Scoped so the callback is gone before the second session, which runs without one.
        StopAfter stop(100000);
        RecordingView view;
        EXPECT_FALSE(Run(view, &stop).success);
    }
    EXPECT_TRUE(Contains(ReadLogLines(), "Download update file [data\\big.pak] => Failed"));
    // The launcher clears the work folder after the failed session, but for what broke off.
    ClearWorkFolder(kUpdateWorkFolder, true);
    // The partial download stays in the work folder under the file's own path, strictly between
    // empty and the served size.
    const uint64_t kept = QueryFileSize64(m_install / "update/data/big.pak");
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, QueryFileSize64(served));
    // Waits until the first session's request is in the access log, so the count taken next is
    // complete before the retry adds to it.
    ASSERT_TRUE(m_nginx.WaitForRequests(1));
    const size_t logged = m_nginx.AccessLog().size();

    WriteList(entries);  // as the next session's check finds it
    RecordingView view;
    ASSERT_TRUE(Run(view).success);
    EXPECT_TRUE(ReadFile(m_install / "data/big.pak") == content);
    ASSERT_TRUE(m_nginx.WaitForRequests(logged + 1));
    const std::vector<AccessEntry> log = m_nginx.AccessLog();
    // Exactly one new request, so the retry does not start over: e.g. with 100000 bytes kept it
    // asks for bytes=100000- and receives the served size minus 100000 with status 206.
    ASSERT_EQ(log.size(), logged + 1);
    EXPECT_EQ(log.back().uri, "/tarn2/files/data/big.pak");
    EXPECT_EQ(log.back().range, "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(log.back().status, 206);
    EXPECT_EQ(log.back().bytes, QueryFileSize64(served) - kept);
    // Nothing is left to continue after the finished session.
    ClearWorkFolder(kUpdateWorkFolder, false);
    EXPECT_FALSE(platform::Exists(m_install / "update"));
}

TEST_F(StageTest, StopBetweenItemsEndsTheStage) {
    WriteList(WholeFile("a.dat", "new a") + WholeFile("b.dat", "new b"));
    // The stop is raised as the download status for a.dat appears, so a.dat is fetched but the
    // stage ends before applying it or requesting b.dat.
    StoppingView view(m_stop, "Đang tải tập tin [a.dat]...");
    const CUpdater::StageResult stage = Run(view);
    EXPECT_TRUE(stage.stopped);
    EXPECT_FALSE(platform::Exists("a.dat"));  // downloaded, never applied
    // No request for b.dat may appear anywhere in the access log.
    for (const AccessEntry& e : m_nginx.AccessLog()) {
        EXPECT_NE(e.uri, "/tarn2/files/b.dat");
    }
}

}  // namespace
