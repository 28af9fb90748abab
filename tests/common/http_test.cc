/*
 * Tests the download layer against a running nginx and a scripted socket server: whole-file
 * downloads with progress calls, resumed downloads guarded by a validator, Last-Modified queries
 * by HEAD or by a GET cut after its headers, reachability checks, redirects, and the helpers that
 * build URL paths, take update hosts apart and resolve them to addresses. What reached the server
 * is read from its access log, after waiting for the expected number of requests. The stall
 * timeout and the host resolver are set through test setters that scoped guards reset when they
 * leave scope. The recording callback can refuse from a chosen call on, which drives the
 * cancellation cases.
 */
#include "common/http.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/deployment.h"
#include "common/platform/fs.h"
#include "tests/support/fixture.h"
#include "tests/support/nginx.h"
#include "tests/support/scoped_deployment.h"
#include "tests/support/scripted_server.h"

namespace {

using testing_support::AccessEntry;
using testing_support::FreeLoopbackPort;
using testing_support::NginxOptions;
using testing_support::NginxServer;
using testing_support::RandomBytes;
using testing_support::ReadFile;
using testing_support::Sandbox;
using testing_support::ScopedCurrentDirectory;
using testing_support::ScopedDeployment;
using testing_support::ScriptedReply;
using testing_support::ScriptedServer;
using testing_support::WriteFile;

// DownloadFile reports progress after each block of this size, so the expected progress lists
// below step by it.
constexpr uint64_t kBlock = 65536;
// 2009-03-05 07:08:09 UTC (a Thursday) as a file time.
constexpr uint64_t kMarch2009 = (11644473600ULL + 1236236889ULL) * 10000000ULL;

// Records every progress call; answers false from call number `refuseAt` on (0 = the first).
class RecordingCallback : public IStatusCallback {
public:
    explicit RecordingCallback(size_t refuseAt = SIZE_MAX) : m_refuseAt(refuseAt) {}
    // Every file check is accepted; only progress calls are recorded.
    bool OnCheckFile(const std::string&) override { return true; }
    bool OnProgress(uint64_t received, uint64_t total) override {
        calls.emplace_back(received, total);
        // The count after the push is 1-based: refuseAt 0 makes the very first call return false,
        // and refuseAt 2 lets two calls pass and refuses the third.
        return calls.size() <= m_refuseAt;
    }
    std::vector<std::pair<uint64_t, uint64_t>> calls;

private:
    size_t m_refuseAt;
};

// Sets the stall timeout for one test; the destructor sets it back to 0.
class ScopedStallTimeout {
public:
    explicit ScopedStallTimeout(std::chrono::seconds timeout) {
        SetStallTimeoutForTesting(timeout);
    }
    ~ScopedStallTimeout() { SetStallTimeoutForTesting(std::chrono::seconds(0)); }
};

// Installs a resolver for one scope; the destructor passes nullptr to remove it.
class ScopedResolver {
public:
    explicit ScopedResolver(HostResolver resolver) {
        SetHostResolverForTesting(std::move(resolver));
    }
    ~ScopedResolver() { SetHostResolverForTesting(nullptr); }
};

// A started nginx and a sandbox for the downloaded files.
class NginxTest : public ::testing::Test {
protected:
    // Default options unless a derived fixture passes its own server name, listen addresses and
    // extra configuration.
    explicit NginxTest(NginxOptions options = {}) : m_nginx(std::move(options)) {}
    // Every test needs the server running; on failure its error log is printed.
    void SetUp() override { ASSERT_TRUE(m_nginx.Start()) << m_nginx.ErrorLog(); }
    void Publish(const std::string& path, const std::string& content) {
        // Paths are relative to the document root, matching what m_nginx.Url(path) requests.
        WriteFile(m_nginx.root() + "/" + path, content);
    }

    NginxServer m_nginx;
    Sandbox m_box;
};

using DownloadFileTest = NginxTest;

TEST_F(DownloadFileTest, WritesTheWholeBodyAndReportsEveryBlock) {
    const std::string content = RandomBytes(3 * kBlock + 5, 1);
    Publish("data/file.bin", content);
    const std::string out = m_box / "out.bin";
    WriteFile(out, std::string(5 * kBlock, 'x'));  // an older, longer file is replaced

    RecordingCallback callback;
    ASSERT_TRUE(DownloadFile(out, m_nginx.serverName(), m_nginx.Url("data/file.bin"), &callback));
    EXPECT_EQ(ReadFile(out), content);
    const uint64_t total = content.size();
    // A (0, 0) call comes before the request, then one per 65536-byte block and a last one for the
    // 5-byte tail: five calls for 3 * 65536 + 5 bytes.
    const std::vector<std::pair<uint64_t, uint64_t>> expected{
        {0, 0}, {kBlock, total}, {2 * kBlock, total}, {3 * kBlock, total}, {total, total}};
    EXPECT_EQ(callback.calls, expected);

    ASSERT_TRUE(m_nginx.WaitForRequests(1));
    const AccessEntry entry = m_nginx.AccessLog().at(0);
    EXPECT_EQ(entry.method, "GET");
    EXPECT_EQ(entry.uri, "/data/file.bin");
    EXPECT_EQ(entry.host, m_nginx.serverName());
    // An empty Range shows a plain download asks for the whole file.
    EXPECT_EQ(entry.range, "");
}

// An empty body still leaves a file, cut down from the old three bytes to none, and a null
// callback is accepted.
TEST_F(DownloadFileTest, EmptyFileAndNoCallback) {
    Publish("empty.bin", "");
    const std::string out = m_box / "empty.bin";
    WriteFile(out, "old");
    ASSERT_TRUE(DownloadFile(out, m_nginx.serverName(), m_nginx.Url("empty.bin"), nullptr));
    EXPECT_TRUE(platform::Exists(out));
    EXPECT_EQ(ReadFile(out), "");
}

TEST_F(DownloadFileTest, SendsTheHostHeaderAsGivenAndOnlyTheNamedHostServes) {
    Publish("detectfile.enc", "probe");
    const std::string own = "127.0.0.1:" + std::to_string(m_nginx.port());
    // Each tuple is the host argument, the Host header the server logs, and whether the named
    // server answers with the file; the rest get 404 from the default server.
    const std::array<std::tuple<std::string, std::string, bool>, 4> cases{{
        {m_nginx.serverName(), m_nginx.serverName(), true},
        {m_nginx.HostWithPort(), m_nginx.HostWithPort(), true},
        {"", own, false},  // the URL's own host reaches the default server
        {"other.example.test", "other.example.test", false},
    }};
    size_t requests = 0;
    for (const auto& [host, sentHost, served] : cases) {
        SCOPED_TRACE(host);
        const std::string out = m_box / "probe";
        platform::RemoveFile(out);
        EXPECT_EQ(DownloadFile(out, host, m_nginx.Url("detectfile.enc"), nullptr), served);
        // The file was removed before each case, so a failed download must not create it.
        EXPECT_EQ(platform::Exists(out), served);
        // Each case adds exactly one request, so back() is this case's entry.
        ASSERT_TRUE(m_nginx.WaitForRequests(++requests));
        const AccessEntry entry = m_nginx.AccessLog().back();
        EXPECT_EQ(entry.host, sentHost);
        EXPECT_EQ(entry.status, served ? 200 : 404);
    }
}

// Text that does not name http or https is never requested: the library would take its first
// segment for a host and guess a scheme.
TEST_F(DownloadFileTest, UrlWithoutHttpSchemeIsNeverRequested) {
    Publish("qupdate/quillon.exe.enc", "program");
    Publish("sentinel", "s");
    const std::string own = "127.0.0.1:" + std::to_string(m_nginx.port());
    // A bare host, a scheme-relative URL, another scheme and a leading space: none may be
    // requested.
    const std::array<std::string, 4> refused{
        own + "/qupdate/quillon.exe.enc",
        "//" + own + "/qupdate/quillon.exe.enc",
        "ftp://" + own + "/qupdate/quillon.exe.enc",
        " http://" + own + "/qupdate/quillon.exe.enc",
    };
    for (const std::string& url : refused) {
        SCOPED_TRACE(url);
        const std::string out = m_box / "out.bin";
        EXPECT_FALSE(DownloadFile(out, m_nginx.serverName(), url, nullptr));
        EXPECT_FALSE(platform::Exists(out));
        DateTimeRecord record;
        EXPECT_FALSE(QueryLastModified(m_nginx.serverName(), url, record));
        // HitUrl refuses the same texts, so none of the three calls sends anything.
        EXPECT_FALSE(HitUrl(url, m_nginx.serverName()));
    }
    // Letter case does not matter in a scheme.
    EXPECT_TRUE(HitUrl("HTTP://" + own + "/sentinel", m_nginx.serverName()));
    ASSERT_TRUE(m_nginx.WaitForRequests(1));
    const std::vector<AccessEntry> log = m_nginx.AccessLog();
    // Only the sentinel is logged, so none of the refused texts produced a request.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].uri, "/sentinel");
}

TEST_F(DownloadFileTest, RefusingTheFirstProgressCallSendsNoRequest) {
    Publish("file.bin", "content");
    Publish("sentinel", "s");
    // refuseAt 0: the first (0, 0) call returns false, before any connection is made.
    RecordingCallback refuse(0);
    EXPECT_FALSE(
        DownloadFile(m_box / "out.bin", m_nginx.serverName(), m_nginx.Url("file.bin"), &refuse));
    // That single call is all the callback sees; no block progress follows.
    EXPECT_EQ(refuse.calls, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 0}}));
    EXPECT_FALSE(platform::Exists(m_box / "out.bin"));

    // Once a later request shows in the log, an earlier one would show too.
    EXPECT_TRUE(HitUrl(m_nginx.Url("sentinel"), m_nginx.serverName()));
    ASSERT_TRUE(m_nginx.WaitForRequests(1));
    const std::vector<AccessEntry> log = m_nginx.AccessLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].uri, "/sentinel");
}

TEST_F(DownloadFileTest, CancellingInTheBodyStopsAfterThatBlock) {
    Publish("big.bin", RandomBytes(8 * kBlock, 2));
    RecordingCallback callback(2);  // (0, 0) and the first block pass; the second cancels
    const std::string out = m_box / "big.bin";
    EXPECT_FALSE(DownloadFile(out, m_nginx.serverName(), m_nginx.Url("big.bin"), &callback));
    EXPECT_EQ(callback.calls.size(), 3u);
    // The file holds the two blocks that arrived before the refusing call, so each block is
    // written before its progress call.
    EXPECT_EQ(platform::Stat(out).size, 2 * kBlock);
}

TEST_F(DownloadFileTest, LocalFileThatCannotBeWrittenFails) {
    Publish("file.bin", RandomBytes(kBlock + 1, 3));
    platform::CreateDirectory(m_box / "folder");
    // A directory as target, a file in a folder that does not exist, and a device that fails every
    // write.
    const std::array<std::string, 3> targets{m_box / "folder", m_box / "missing/file.bin",
                                             "/dev/full"};
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        EXPECT_FALSE(DownloadFile(target, m_nginx.serverName(), m_nginx.Url("file.bin"), nullptr));
    }
    // DownloadFile does not create missing folders, unlike DownloadItem below.
    EXPECT_FALSE(platform::Exists(m_box / "missing"));
}

TEST_F(DownloadFileTest, EntryNamesWithSpacesVietnameseAndUrlCharactersReachTheServer) {
    struct Case {
        const char* entry;     // as a file list names it
        const char* served;    // the file under the document root
        const char* sentPath;  // the request path in the access log
    };
    // Entries use backslashes between folders; the conversion turns them into slashes and
    // percent-encodes spaces, '%', '#', '?' and non-ASCII bytes, as the logged paths show.
    const std::array<Case, 3> cases{{
        {"t\xe1\xba\xa3i v\xe1\xbb\x81\\b\xe1\xba\xa3n v\xc3\xa1 1.bin",
         "t\xe1\xba\xa3i v\xe1\xbb\x81/b\xe1\xba\xa3n v\xc3\xa1 1.bin",
         "/t%E1%BA%A3i%20v%E1%BB%81/b%E1%BA%A3n%20v%C3%A1%201.bin"},
        {"data\\100%#1?.txt", "data/100%#1?.txt", "/data/100%25%231%3F.txt"},
        {"plain\\name.dat", "plain/name.dat", "/plain/name.dat"},
    }};
    size_t requests = 0;
    for (const auto& [entry, served, sentPath] : cases) {
        SCOPED_TRACE(served);
        const std::string content = std::string("content of ") + served;
        Publish(served, content);
        const std::string out = m_box / "out";
        ASSERT_TRUE(DownloadFile(out, m_nginx.serverName(),
                                 m_nginx.Url("") + EntryNameToUrlPath(entry), nullptr));
        EXPECT_EQ(ReadFile(out), content);
        ASSERT_TRUE(m_nginx.WaitForRequests(++requests));
        EXPECT_EQ(m_nginx.AccessLog().back().uri, sentPath);
    }
    // A URL built without the entry conversion still reaches the file when it holds only
    // spaces, backslashes and non-ASCII letters.
    const std::string out = m_box / "raw";
    ASSERT_TRUE(DownloadFile(out, m_nginx.serverName(), m_nginx.Url(cases[0].entry), nullptr));
    // The raw URL reached the same file as the converted one.
    EXPECT_EQ(ReadFile(out), std::string("content of ") + cases[0].served);
}

TEST_F(DownloadFileTest, ProxySettingsOfTheEnvironmentAreIgnored) {
    Publish("file.bin", "direct");
    const std::string proxy = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
    const std::array<const char*, 4> names{"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"};
    for (const char* name : names) {
        // Every proxy variable points at a port with nothing listening, so any use of them would
        // make the download fail.
        setenv(name, proxy.c_str(), 1);
    }
    const bool ok =
        DownloadFile(m_box / "out", m_nginx.serverName(), m_nginx.Url("file.bin"), nullptr);
    // Cleared before the checks, so no later test inherits a proxy.
    for (const char* name : names) {
        unsetenv(name);
    }
    EXPECT_TRUE(ok);
    EXPECT_EQ(ReadFile(m_box / "out"), "direct");
}

TEST(DownloadFileAnswersTest, Accepts206LikeA200) {
    Sandbox box;
    const std::string content = RandomBytes(kBlock + 7, 4);
    // A 206 answer is taken as success, and its body is written and reported like a 200's.
    ScriptedServer server(ScriptedReply::Partial206(content));
    ASSERT_TRUE(server.listening());
    RecordingCallback callback;
    EXPECT_TRUE(DownloadFile(box / "out", "update.example.test", server.Url("f"), &callback));
    EXPECT_EQ(ReadFile(box / "out"), content);
    // The last progress call reports 65536 + 7 bytes of 65536 + 7.
    EXPECT_EQ(callback.calls.back().first, kBlock + 7);
    EXPECT_EQ(callback.calls.back().second, kBlock + 7);
    ASSERT_EQ(server.Requests().size(), 1u);
    // The host argument goes out as the Host header, found in the raw request text.
    EXPECT_NE(server.Requests()[0].find("\r\nHost: update.example.test\r\n"), std::string::npos);
}

TEST(DownloadFileAnswersTest, WrongStatusOrNoContentLengthFailsBeforeTheFileIsCreated) {
    // Each reply lacks a 200 or 206 with a Content-Length, so every download fails.
    const std::array<std::pair<const char*, ScriptedReply>, 5> cases{{
        {"no Content-Length", ScriptedReply::NoContentLength("body without length")},
        {"404", ScriptedReply::Raw("HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!")},
        {"500", ScriptedReply::Raw("HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n")},
        {"redirect", ScriptedReply::Raw("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\n"
                                        "Content-Length: 0\r\n\r\n")},
        {"204", ScriptedReply::Raw("HTTP/1.1 204 No Content\r\n\r\n")},
    }};
    for (const auto& [label, reply] : cases) {
        SCOPED_TRACE(label);
        Sandbox box;
        ScriptedServer server(reply);
        ASSERT_TRUE(server.listening());
        WriteFile(box / "existing", "keep me");
        RecordingCallback callback;
        // The answer is judged before the target is opened: the absent file is never created and
        // the existing one keeps its bytes.
        EXPECT_FALSE(DownloadFile(box / "absent", "", server.Url("f"), &callback));
        EXPECT_FALSE(DownloadFile(box / "existing", "", server.Url("f"), &callback));
        EXPECT_FALSE(platform::Exists(box / "absent"));
        EXPECT_EQ(ReadFile(box / "existing"), "keep me");
        // One request per call; neither failure retries.
        EXPECT_EQ(server.Requests().size(), 2u);
        // Only the two initial calls: no block was ever reported.
        EXPECT_EQ(callback.calls.size(), 2u);
    }
}

TEST(DownloadFileAnswersTest, BodyThatEndsEarlyLeavesThePartialFileAndFails) {
    const std::string sent = RandomBytes(kBlock + 1000, 5);
    const std::array<std::pair<const char*, ScriptedReply::After>, 2> cases{{
        {"closed", ScriptedReply::After::Close},
        {"reset", ScriptedReply::After::Reset},
    }};
    for (const auto& [label, after] : cases) {
        SCOPED_TRACE(label);
        Sandbox box;
        // Announces 3 * 65536 bytes, sends 65536 + 1000 of them, then closes or resets.
        ScriptedServer server(ScriptedReply::ShortBody(3 * kBlock, sent, after));
        ASSERT_TRUE(server.listening());
        EXPECT_FALSE(DownloadFile(box / "partial", "", server.Url("f"), nullptr));
        // Unlike a refused answer, a body that broke off leaves what arrived on disk.
        ASSERT_TRUE(platform::Exists(box / "partial"));
        const std::string kept = ReadFile(box / "partial");
        if (after == ScriptedReply::After::Close) {
            EXPECT_EQ(kept, sent);  // everything that arrived is on disk
        } else {
            // After a reset the file only has to be a prefix of what was sent.
            EXPECT_EQ(kept, sent.substr(0, kept.size()));
        }
    }
}

TEST(DownloadFileAnswersTest, ServerThatNeverAnswersOrIsNotThereFails) {
    // A one-second stall limit lets the silent servers fail quickly.
    ScopedStallTimeout stall(std::chrono::seconds(1));
    Sandbox box;
    ScriptedServer silent(ScriptedReply::NeverAnswer());
    // Sends headers announcing 10 * 65536 bytes and then no body.
    ScriptedServer silentBody(ScriptedReply::HeadersThenHold(10 * kBlock));
    ASSERT_TRUE(silent.listening() && silentBody.listening());
    const std::string nobody = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/f";

    EXPECT_FALSE(DownloadFile(box / "a", "", silent.Url("f"), nullptr));
    // No headers came, so the file is never created.
    EXPECT_FALSE(platform::Exists(box / "a"));
    // Headers came here but the body stalls; only the failure is checked.
    EXPECT_FALSE(DownloadFile(box / "b", "", silentBody.Url("f"), nullptr));
    EXPECT_FALSE(DownloadFile(box / "c", "", nobody, nullptr));
    EXPECT_FALSE(platform::Exists(box / "c"));

    // QueryLastModified reads the headers the same way as HitUrl.
    EXPECT_FALSE(HitUrl(silent.Url("f"), ""));
    // No server at the port: HitUrl fails too.
    EXPECT_FALSE(HitUrl(nobody, ""));
}

using DownloadItemTest = NginxTest;

TEST_F(DownloadItemTest, CreatesTheFoldersReplacesAReadOnlyFileAndStoresTheResult) {
    Publish("game/v2/data/map.dat", "new map");
    // The item paths are relative, so they resolve inside the sandbox.
    ScopedCurrentDirectory cwd(m_box.path());
    WriteFile(m_box / "update/old/map.dat", "old map");
    // The download must replace this read-only file.
    ASSERT_TRUE(platform::SetReadOnly(m_box / "update/old/map.dat", true));

    RecordingCallback callback;
    // Backslash paths: the first needs two new folders, the second meets the read-only file.
    const std::array<std::string, 2> paths{"update\\new\\deeper\\map.dat", "update\\old\\map.dat"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        UpdateItem item;
        item.localPath = path;
        item.url = m_nginx.Url("game/v2/data/map.dat");
        item.callback = &callback;
        EXPECT_TRUE(DownloadItem(item, m_nginx.serverName()));
        EXPECT_EQ(item.result, 1);
        // NativePath turns the backslash path into the platform's form for reading.
        EXPECT_EQ(ReadFile(platform::NativePath(path)), "new map");
    }
    // Two calls per download: (0, 0) and one for the 7-byte body.
    EXPECT_EQ(callback.calls.size(), 4u);

    UpdateItem missing;
    // Set to 1 beforehand so the check below shows a failure writes 0.
    missing.result = 1;
    missing.localPath = "update\\gone\\x.dat";
    missing.url = m_nginx.Url("game/v2/data/absent.dat");
    EXPECT_FALSE(DownloadItem(missing, m_nginx.serverName()));
    EXPECT_EQ(missing.result, 0);
    // The folders are made before the request, so they remain after it failed.
    EXPECT_TRUE(platform::IsDirectory(m_box / "update/gone"));
}

// A server that continues files, and a folder where it ignores ranges (as some servers do).
class ContinueTest : public NginxTest {
protected:
    ContinueTest()
        : NginxTest(NginxOptions{
              "update.example.test", {"127.0.0.1"}, "location /noranges/ { max_ranges 0; }"}) {}
};

TEST_F(ContinueTest, ContinuesOnlyTheSameContentAndAlwaysEndsWithTheWholeFile) {
    constexpr size_t kSize = 200000;
    constexpr size_t kKept = 61000;
    struct Case {
        const char* name;
        const char* folder;
        bool changedOnServer;
        bool withValidator;
        int status;
        bool continued;
    };
    // Fields: name, folder, whether the file changes between attempts, whether the saved validator
    // is passed, the status the server logs, and whether the answer continued the file.
    constexpr std::array<Case, 4> cases{{
        {"the same file", "files", false, true, 206, true},
        {"a file changed on the server", "files", true, true, 200, false},
        {"a server that ignores ranges", "noranges", false, true, 200, false},
        {"bytes without a validator", "files", false, false, 200, false},
    }};
    // Each case uses its own seeds and file names from them, so no case sees another's file.
    unsigned seed = 70;
    for (const auto& [name, folder, changedOnServer, withValidator, status, continued] : cases) {
        SCOPED_TRACE(name);
        const std::string path = std::string(folder) + "/f" + std::to_string(seed) + ".bin";
        const std::string local = m_box / ("f" + std::to_string(seed) + ".bin");
        const std::string before = RandomBytes(kSize, ++seed);
        Publish(path, before);
        // A fixed write time, so the validator saved from this first download stays valid unless
        // the time changes.
        ASSERT_TRUE(platform::SetWriteTime(m_nginx.root() + "/" + path, kMarch2009));
        DownloadAnswer first;
        // An empty PartialDownload makes a fresh download; the answer callback keeps the total and
        // validator.
        ASSERT_TRUE(DownloadFileContinuing(local, m_nginx.serverName(), m_nginx.Url(path), nullptr,
                                           PartialDownload{},
                                           [&](const DownloadAnswer& a) { first = a; }));
        EXPECT_EQ(first.total, kSize);
        EXPECT_FALSE(first.validator.empty());
        WriteFile(local, before.substr(0, kKept));  // where an earlier attempt broke off
        std::string now = before;
        if (changedOnServer) {
            now = RandomBytes(kSize, ++seed);
            Publish(path, now);
            // A later write time as well as new bytes, so the validator saved earlier no longer
            // matches.
            ASSERT_TRUE(platform::SetWriteTime(m_nginx.root() + "/" + path,
                                               kMarch2009 + 600 * 10000000ULL));
        }
        const size_t logged = m_nginx.AccessLog().size();
        RecordingCallback progress;
        DownloadAnswer second;
        ASSERT_TRUE(
            DownloadFileContinuing(local, m_nginx.serverName(), m_nginx.Url(path), &progress,
                                   PartialDownload{kKept, withValidator ? first.validator : ""},
                                   [&](const DownloadAnswer& a) { second = a; }));
        EXPECT_TRUE(ReadFile(local) == now);  // too long to print
        EXPECT_EQ(second.continued, continued);
        EXPECT_EQ(second.total, kSize);
        ASSERT_FALSE(progress.calls.empty());
        // Progress counts the kept bytes too, so even a continued download ends at 200000 of
        // 200000.
        EXPECT_EQ(progress.calls.back().first, kSize);
        EXPECT_EQ(progress.calls.back().second, kSize);
        // One request, ranged when there was a validator to guard it.
        ASSERT_TRUE(m_nginx.WaitForRequests(logged + 1));
        const std::vector<AccessEntry> log = m_nginx.AccessLog();
        ASSERT_EQ(log.size(), logged + 1);
        EXPECT_EQ(log.back().range, withValidator ? "bytes=61000-" : "");
        EXPECT_EQ(log.back().status, status);
        // A continued answer sends 200000 - 61000 = 139000 bytes; the others send all 200000.
        EXPECT_EQ(log.back().bytes, continued ? kSize - kKept : kSize);
    }
}

using LastModifiedTest = NginxTest;

TEST_F(LastModifiedTest, ReadsTheServersTimeInGmt) {
    Publish("rootfolder.enc", "config");
    ASSERT_TRUE(platform::SetWriteTime(m_nginx.root() + "/rootfolder.enc", kMarch2009));
    DateTimeRecord record;
    ASSERT_TRUE(QueryLastModified(m_nginx.serverName(), m_nginx.Url("rootfolder.enc"), record));
    EXPECT_EQ(record.year, 2009);
    EXPECT_EQ(record.month, 3);
    EXPECT_EQ(record.dayOfWeek, 4);  // Thursday
    EXPECT_EQ(record.day, 5);
    EXPECT_EQ(record.hour, 7);
    EXPECT_EQ(record.minute, 8);
    EXPECT_EQ(record.second, 9);
    EXPECT_EQ(record.milliseconds, 0);
    // The stamp holds the same fields, year first, each after it as two digits.
    EXPECT_EQ(GetLastModifiedStamp(m_nginx.Url("rootfolder.enc"), m_nginx.serverName()),
              "20090305070809");

    // Both queries used HEAD, with the given Host.
    ASSERT_TRUE(m_nginx.WaitForRequests(2));
    for (const AccessEntry& entry : m_nginx.AccessLog()) {
        EXPECT_EQ(entry.method, "HEAD");
        EXPECT_EQ(entry.host, m_nginx.serverName());
    }
}

TEST_F(LastModifiedTest, HeadersOnlyTheBodyIsNotTransferred) {
    // 64 MiB, so a transferred body would show plainly in the logged bytes.
    const size_t size = 64u << 20;
    Publish("big.bin", std::string(size, 'b'));
    DateTimeRecord record;
    EXPECT_TRUE(QueryLastModified(m_nginx.serverName(), m_nginx.Url("big.bin"), record));
    EXPECT_TRUE(HitUrl(m_nginx.Url("big.bin"), m_nginx.serverName()));
    ASSERT_TRUE(m_nginx.WaitForRequests(2));
    const std::vector<AccessEntry> log = m_nginx.AccessLog();
    ASSERT_EQ(log.size(), 2u);
    // The time is asked for with HEAD, which the server answers without a body; the report's
    // GET is closed once its headers are in.
    EXPECT_EQ(log[0].method, "HEAD");
    EXPECT_EQ(log[0].status, 200);
    EXPECT_EQ(log[0].bytes, 0u);
    EXPECT_EQ(log[1].method, "GET");
    // Well under the file size shows the GET was cut short.
    EXPECT_LT(log[1].bytes, size / 2);
}

// A server whose folder refuses HEAD, as some configurations do.
class RefusedHeadTest : public NginxTest {
protected:
    // HEAD is refused with 405 in one folder and 501 in the other; GET still serves both.
    RefusedHeadTest()
        : NginxTest(NginxOptions{
              "update.example.test",
              {"127.0.0.1"},
              "location /nohead/ { if ($request_method = HEAD) { return 405; } }\n"
              "location /nohead501/ { if ($request_method = HEAD) { return 501; } }"}) {}
};

TEST_F(RefusedHeadTest, RefusedHeadIsAskedAgainWithAGetClosedAfterItsHeaders) {
    const size_t size = 8u << 20;
    for (const char* folder : {"nohead", "nohead501"}) {
        SCOPED_TRACE(folder);
        const std::string path = std::string(folder) + "/rootfolder.enc";
        Publish(path, std::string(size, 'r'));
        ASSERT_TRUE(platform::SetWriteTime(m_nginx.root() + "/" + path, kMarch2009));
        // Both refusals fall back to a GET, so the stamp still comes out.
        EXPECT_EQ(GetLastModifiedStamp(m_nginx.Url(path), m_nginx.serverName()), "20090305070809");
    }
    ASSERT_TRUE(m_nginx.WaitForRequests(4));
    const std::vector<AccessEntry> log = m_nginx.AccessLog();
    ASSERT_EQ(log.size(), 4u);
    // Per folder the log holds a pair: the refused HEAD, then the GET that replaced it.
    for (size_t i = 0; i < 4; i += 2) {
        EXPECT_EQ(log[i].method, "HEAD");
        EXPECT_EQ(log[i].status, i == 0 ? 405 : 501);
        EXPECT_EQ(log[i + 1].method, "GET");
        EXPECT_EQ(log[i + 1].status, 200);
        EXPECT_LT(log[i + 1].bytes, size / 2);
    }
}

TEST_F(LastModifiedTest, NoAnswerOrNoHeaderZeroesTheRecord) {
    ScriptedServer noHeader(ScriptedReply::WithoutLastModified("x"));
    ScriptedServer badHeader(ScriptedReply::Raw(
        "HTTP/1.1 200 OK\r\nLast-Modified: yesterday-ish\r\nContent-Length: 0\r\n\r\n"));
    ASSERT_TRUE(noHeader.listening() && badHeader.listening());
    // No Last-Modified, one that does not parse, a 404, and no server at all.
    const std::array<std::pair<std::string, std::string>, 4> cases{{
        {noHeader.Url("f"), ""},
        {badHeader.Url("f"), ""},
        {m_nginx.Url("absent.enc"), m_nginx.serverName()},  // a 404 carries no Last-Modified
        {"http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/f", ""},
    }};
    for (const auto& [url, host] : cases) {
        SCOPED_TRACE(url);
        DateTimeRecord record;
        // Nonzero fields beforehand show that a failure clears the record instead of leaving it as
        // it was.
        record.year = 1999;
        record.second = 30;
        EXPECT_FALSE(QueryLastModified(host, url, record));
        EXPECT_EQ(record.year, 0);
        EXPECT_EQ(record.second, 0);
        // Each failure also gives an empty stamp.
        EXPECT_EQ(GetLastModifiedStamp(url, host), "");
    }
}

using HitUrlTest = NginxTest;

TEST_F(HitUrlTest, AnyAnswerCountsAndTheQueryIsSentAsBuilt) {
    Publish("game/filelist.enc", "list");
    // The query holds a space and non-ASCII bytes; the log shows them percent-encoded while '?',
    // '&' and '=' pass unchanged.
    const std::string query =
        "game/filelist.enc?Result=18&Version=T\xe1\xbb\xb1 \xc4\x91\xe1\xbb\x99ng&Mac=00-11";
    EXPECT_TRUE(HitUrl(m_nginx.Url(query), m_nginx.serverName()));
    // A 404 still counts: any answer makes HitUrl true.
    EXPECT_TRUE(HitUrl(m_nginx.Url("absent?x=1"), m_nginx.serverName()));
    ASSERT_TRUE(m_nginx.WaitForRequests(2));
    const std::vector<AccessEntry> log = m_nginx.AccessLog();
    EXPECT_EQ(log[0].uri,
              "/game/filelist.enc?Result=18&Version=T%E1%BB%B1%20%C4%91%E1%BB%99ng&Mac=00-11");
    EXPECT_EQ(log[0].status, 200);
    EXPECT_EQ(log[1].uri, "/absent?x=1");
    EXPECT_EQ(log[1].status, 404);
}

// A patch server behind a CDN: its answers send the client on to another place. The update
// host redirects within itself and to a second server ("localhost", another port); a redirect
// loop and a redirect to another scheme end the request, even where that scheme would answer:
// a file of the test's, a listening FTP port.
class RedirectTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_cdn.Start()) << m_cdn.ErrorLog();
        ASSERT_TRUE(m_ftp.listening());
        WriteFile(m_box / "local.bin", m_content);
        // The CDN is reached as localhost, its own server name, so the origin's Host header would
        // not be served there.
        const std::string cdn = "http://localhost:" + std::to_string(m_cdn.port());
        // Built here, after the CDN has started, because its configuration holds the CDN's and the
        // FTP listener's ports.
        m_origin.emplace(NginxOptions{"update.example.test",
                                      {"127.0.0.1"},
                                      "absolute_redirect off;\n"
                                      "location = /moved.bin { return 301 /data/file.bin; }\n"
                                      "location = /found.bin { return 302 /moved.bin; }\n"
                                      "location = /cdn.bin { return 301 " +
                                          cdn +
                                          "/data/file.bin; }\n"
                                          "location = /loop.bin { return 302 /loop.bin; }\n"
                                          "location = /ftp.bin { return 301 ftp://127.0.0.1:" +
                                          std::to_string(m_ftp.port()) +
                                          "/data/file.bin; }\n"
                                          "location = /file.bin { return 301 file://" +
                                          m_box / "local.bin" + "; }\n"});
        ASSERT_TRUE(m_origin->Start()) << m_origin->ErrorLog();
        WriteFile(m_origin->root() + "/data/file.bin", m_content);
        WriteFile(m_cdn.root() + "/data/file.bin", m_content);
        // Only the CDN's copy gets the fixed time, so reading that time shows the query followed
        // the redirect.
        ASSERT_TRUE(platform::SetWriteTime(m_cdn.root() + "/data/file.bin", kMarch2009));
    }
    std::string Url(const char* path) const { return m_origin->Url(path); }

    NginxServer m_cdn{NginxOptions{
        "localhost",
        {"127.0.0.1"},
        "absolute_redirect off;\nlocation = /pkg.bin { return 302 /data/file.bin; }\n"}};
    std::optional<NginxServer> m_origin;
    // Where an FTP server would take the connection.
    ScriptedServer m_ftp{ScriptedReply::NeverAnswer()};
    Sandbox m_box;
    const std::string m_content = RandomBytes(2 * kBlock + 7, 5);
};

TEST_F(RedirectTest, FollowsWithinTheHostAndToAnotherHostWithoutTheHostHeader) {
    const std::string host = "update.example.test";
    // moved.bin is one 301, found.bin a 302 and then a 301, cdn.bin a 301 to the other server.
    for (const char* path : {"moved.bin", "found.bin", "cdn.bin"}) {
        SCOPED_TRACE(path);
        const std::string out = m_box / "out.bin";
        platform::RemoveFile(out);
        RecordingCallback callback;
        ASSERT_TRUE(DownloadFile(out, host, Url(path), &callback));
        EXPECT_EQ(ReadFile(out), m_content);
        // Only the final answer's body is written and reported.
        EXPECT_EQ(callback.calls.back(),
                  std::make_pair(uint64_t{m_content.size()}, uint64_t{m_content.size()}));
    }
    // 2 + 3 + 1 = 6 origin requests, each with the given Host.
    ASSERT_TRUE(m_origin->WaitForRequests(6));
    for (const AccessEntry& entry : m_origin->AccessLog()) {
        EXPECT_EQ(entry.host, host) << entry.uri;
    }
    ASSERT_TRUE(m_cdn.WaitForRequests(1));
    const std::vector<AccessEntry> cdnLog = m_cdn.AccessLog();
    ASSERT_EQ(cdnLog.size(), 1u);
    // Past the redirect to another host, the Host header names the new host and port.
    EXPECT_EQ(cdnLog[0].host, "localhost:" + std::to_string(m_cdn.port()));
    EXPECT_EQ(cdnLog[0].status, 200);

    // The time and the stream (with its Range) come from where the redirect leads.
    DateTimeRecord record;
    ASSERT_TRUE(QueryLastModified(host, Url("cdn.bin"), record));
    EXPECT_EQ(record.year, 2009);
    EXPECT_EQ(record.second, 9);
    std::string streamed;
    std::vector<long> statuses;
    // pkg.bin redirects within the CDN; the Range line survives the hop.
    EXPECT_EQ(
        HttpGetStream(
            "http://localhost:" + std::to_string(m_cdn.port()) + "/pkg.bin", {"Range: bytes=7-"},
            [&](long status, bool, uint64_t) {
                statuses.push_back(status);
                return true;
            },
            [&](const char* data, size_t size) {
                streamed.append(data, size);
                return true;
            }),
        StreamResult::Complete);
    // Only the final status reaches the handler; the 302 is never reported.
    EXPECT_EQ(statuses, std::vector<long>{206});
    EXPECT_EQ(streamed, m_content.substr(7));
}

TEST_F(RedirectTest, LoopsAndOtherSchemesFailWithoutAFile) {
    for (const char* path : {"loop.bin", "ftp.bin", "file.bin"}) {
        SCOPED_TRACE(path);
        const std::string out = m_box / "out.bin";
        EXPECT_FALSE(DownloadFile(out, "update.example.test", Url(path), nullptr));
        EXPECT_FALSE(platform::Exists(out));
        DateTimeRecord record;
        EXPECT_FALSE(QueryLastModified("update.example.test", Url(path), record));
        std::string streamed;
        // Each of the three calls must fail without handing over a byte.
        EXPECT_NE(
            HttpGetStream(
                Url(path), {"Host: update.example.test"}, [](long, bool, uint64_t) { return true; },
                [&](const char* data, size_t size) {
                    streamed.append(data, size);
                    return true;
                }),
            StreamResult::Complete);
        EXPECT_EQ(streamed, "");
    }
    // Nothing went where the other schemes lead.
    EXPECT_EQ(m_ftp.Connections(), 0u);
    // Counting loop.bin requests over the three calls: more than two shows the loop was followed
    // before it was ended.
    size_t loops = 0;
    for (const AccessEntry& entry : m_origin->AccessLog()) {
        loops += entry.uri == "/loop.bin";
    }
    EXPECT_GT(loops, 2u);
    EXPECT_LE(loops, 3u * 11u);  // three requests, each ended after its limit of hops
}

TEST(EntryNameToUrlPathTest, EncodesWhatAPathCannotHold) {
    // Backslashes become slashes; spaces, '%', '#', '?', control bytes, DEL and non-ASCII bytes
    // are percent-encoded in upper-case hex; the reserved characters of the last case pass
    // unchanged.
    const std::array<std::pair<const char*, const char*>, 6> cases{{
        {"data\\sub\\file.pak", "data/sub/file.pak"},
        {"with space.txt", "with%20space.txt"},
        {"100%#?.txt", "100%25%23%3F.txt"},
        {"Ti\xe1\xba\xbfng Vi\xe1\xbb\x87t", "Ti%E1%BA%BFng%20Vi%E1%BB%87t"},
        {"tab\there\x7f", "tab%09here%7F"},
        {"keep-_.~+&=;,!$'()*@:/", "keep-_.~+&=;,!$'()*@:/"},
    }};
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(EntryNameToUrlPath(name), expected) << name;
    }
}

TEST(UpdateHostTest, KeepsTheTextAsHostHeaderAndTakesNameAndPortApart) {
    struct Case {
        std::string text;
        std::string name;
        std::string port;
    };
    const std::string longName(300, 'a');
    // header keeps the input as given; name drops any scheme, port and path; port keeps its colon,
    // or is empty.
    const std::array<Case, 5> cases{{
        {"update.example.test:18080", "update.example.test", ":18080"},
        {"http://update.example.test:18080/game/", "update.example.test", ":18080"},
        {"10.1.2.3", "10.1.2.3", ""},
        {"http://", "", ""},
        // Only the first 259 characters count: a port beyond them is cut with the rest.
        {longName + ":18080", longName.substr(0, 259), ""},
    }};
    for (const auto& [text, name, port] : cases) {
        SCOPED_TRACE(text.substr(0, 40));
        const UpdateHost host = ParseUpdateHost(text);
        EXPECT_EQ(host.header, text);
        EXPECT_EQ(host.name, name);
        EXPECT_EQ(host.port, port);
    }
}

class ResolveHostAddressesTest : public ::testing::Test {
protected:
    // A resolver that records its calls and answers with `m_answer`.
    ResolveHostAddressesTest()
        : m_resolver([this](const std::string& name, size_t limit) {
              m_calls.emplace_back(name, limit);
              return m_answer;
          }) {}

    std::vector<std::string> Resolve(const std::string& updateHost) {
        // The update host is set only while this call runs.
        ScopedDeployment deployment(updateHost);
        // Starts with a stale entry to show the call replaces the list; the empty expected results
        // show it is cleared.
        std::vector<std::string> addresses{"stale"};
        ResolveHostAddresses(GetUpdateHost(), addresses);
        return addresses;
    }

    std::vector<std::string> m_answer;
    std::vector<std::pair<std::string, size_t>> m_calls;
    ScopedResolver m_resolver;
};

TEST_F(ResolveHostAddressesTest, ReducesTheHostTextAndLooksUpOnlyNames) {
    using List = std::vector<std::string>;
    struct Case {
        const char* updateHost;
        List answer;       // what the name lookup returns
        const char* name;  // the name looked up; null when none
        List expected;
    };
    // Each case: the host text, the fake lookup's answer, the name expected to be looked up (null
    // when the text is an address or invalid), and the result, which carries any port the text
    // had.
    const std::array<Case, 11> cases{{
        {"127.0.0.5", {"10.0.0.1"}, nullptr, {"127.0.0.5"}},
        {"http://10.1.2.3/some/path", {}, nullptr, {"10.1.2.3"}},
        {"10.1.2.3:8080", {}, nullptr, {"10.1.2.3:8080"}},
        {"update.example.test", {"127.0.0.2"}, "update.example.test", {"127.0.0.2"}},
        {"http://update.example.test:18080/game/",
         {"127.0.0.3"},
         "update.example.test",
         {"127.0.0.3:18080"}},
        {"//update.example.test/x", {"127.0.0.4"}, "update.example.test", {"127.0.0.4"}},
        {"update.example.test", {}, "update.example.test", {}},
        {"1.2.3", {"10.0.0.1"}, nullptr, {}},
        {"999.1.1.1", {"10.0.0.1"}, nullptr, {}},
        {"-update.example.test", {"10.0.0.1"}, nullptr, {}},
        {"", {"10.0.0.1"}, nullptr, {}},
    }};
    for (const auto& [updateHost, answer, name, expected] : cases) {
        SCOPED_TRACE(updateHost);
        m_answer = answer;
        m_calls.clear();
        EXPECT_EQ(Resolve(updateHost), expected);
        if (name == nullptr) {
            EXPECT_TRUE(m_calls.empty());
        } else {
            ASSERT_EQ(m_calls.size(), 1u);
            EXPECT_EQ(m_calls[0].first, name);
            // Each lookup asks for at most 16 addresses.
            EXPECT_EQ(m_calls[0].second, 16u);
        }
    }
}

TEST_F(ResolveHostAddressesTest, ShuffleKeepsEveryAddressOnceAndAtMostSixteen) {
    for (int i = 0; i < 20; ++i) {
        m_answer.push_back("10.0.0." + std::to_string(i + 1));
    }
    // Of 20 answers only the first 16 are kept, each with the port appended.
    std::vector<std::string> got = Resolve("update.example.test:8080");
    ASSERT_EQ(got.size(), 16u);
    std::vector<std::string> expected;
    for (int i = 0; i < 16; ++i) {
        expected.push_back(m_answer[static_cast<size_t>(i)] + ":8080");
    }
    // Sorted on both sides because the kept addresses come back shuffled.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

// Every address of the update host serves, each named by the same Host header.
class SeveralAddressesTest : public NginxTest {
protected:
    SeveralAddressesTest()
        : NginxTest(
              NginxOptions{"update.example.test", {"127.0.0.2", "127.0.0.3", "127.0.0.4"}, ""}) {}
};

TEST_F(SeveralAddressesTest, EveryResolvedAddressIsTriedWithTheHostHeader) {
    // Every lookup answers with the three addresses the server listens on.
    ScopedResolver resolver([](const std::string&, size_t) {
        return std::vector<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    });
    ScopedDeployment deployment(m_nginx.HostWithPort());
    Publish("detectfile.enc", "probe");
    std::vector<std::string> addresses;
    ResolveHostAddresses(GetUpdateHost(), addresses);
    ASSERT_EQ(addresses.size(), 3u);
    const std::string port = ":" + std::to_string(m_nginx.port());
    std::vector<std::string> sorted = addresses;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"127.0.0.2" + port, "127.0.0.3" + port,
                                                "127.0.0.4" + port}));
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        const std::string out = m_box / "probe";
        platform::RemoveFile(out);
        // The URL names a bare address, so only the deployment's Host header leads the request to
        // the named server.
        EXPECT_TRUE(DownloadFile(out, GetDeployment().updateHost,
                                 "http://" + address + "/detectfile.enc", nullptr));
        EXPECT_EQ(ReadFile(out), "probe");
    }
    ASSERT_TRUE(m_nginx.WaitForRequests(3));
    for (const AccessEntry& entry : m_nginx.AccessLog()) {
        // Every request carried the update host's name and port as Host.
        EXPECT_EQ(entry.host, m_nginx.HostWithPort());
    }
}

// The system's own resolver, through a name every machine has.
class LocalhostTest : public NginxTest {
protected:
    LocalhostTest() : NginxTest(NginxOptions{"localhost", {"127.0.0.1"}, ""}) {}
};

TEST_F(LocalhostTest, ResolvedNameWithPortReachesTheServer) {
    ScopedDeployment deployment(m_nginx.HostWithPort());
    Publish("detectfile.enc", "probe");
    std::vector<std::string> addresses;
    ResolveHostAddresses(GetUpdateHost(), addresses);
    ASSERT_EQ(addresses, std::vector<std::string>{"127.0.0.1:" + std::to_string(m_nginx.port())});
    EXPECT_TRUE(DownloadFile(m_box / "probe", GetDeployment().updateHost,
                             "http://" + addresses[0] + "/detectfile.enc", nullptr));
    EXPECT_EQ(ReadFile(m_box / "probe"), "probe");
}

}  // namespace
