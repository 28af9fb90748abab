// The streamed GET the downloader builds on: blocks of 64 KiB, the status and length of any
// answer, header lines sent as given, and what a stop or a broken body leaves.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/http.h"
#include "tests/support/fixture.h"
#include "tests/support/nginx.h"
#include "tests/support/scripted_server.h"

namespace {

using testing_support::FreeLoopbackPort;
using testing_support::NginxOptions;
using testing_support::NginxServer;
using testing_support::RandomBytes;
using testing_support::ScriptedReply;
using testing_support::ScriptedServer;
using testing_support::WriteFile;

// The block size of the stream: 3 * 65536 + 1234 bytes come as three full blocks and one of 1234.
constexpr size_t kBlock = 65536;

// Everything one request handed over.
struct Stream {
    // Stays -1 when the response handler is never called, as when no server answers.
    long status = -1;
    bool hasLength = false;
    uint64_t length = 0;
    // Counts response-handler calls, to show it ran once or not at all.
    int responses = 0;
    // The size of each block in arrival order; body holds their bytes joined.
    std::vector<size_t> blocks;
    std::string body;
    StreamResult result = StreamResult::NoAnswer;
};

// Runs a request; the response handler answers `acceptResponse`, the block handler refuses from
// block number `refuseBlock` on (1 = the first).
Stream Get(const std::string& url, const std::vector<std::string>& headers = {},
           bool acceptResponse = true, size_t refuseBlock = SIZE_MAX) {
    Stream s;
    s.result = HttpGetStream(
        url, headers,
        [&](long status, bool hasLength, uint64_t length) {
            ++s.responses;
            s.status = status;
            s.hasLength = hasLength;
            s.length = length;
            return acceptResponse;
        },
        [&](const char* data, size_t size) {
            s.blocks.push_back(size);
            s.body.append(data, size);
            // True while fewer than refuseBlock blocks have arrived: with refuseBlock 1 the first
            // block is kept and then refused; SIZE_MAX never refuses.
            return s.blocks.size() < refuseBlock;
        });
    return s;
}

// A server that answers requests naming it by its address, as the downloader's do.
NginxOptions AddressedServer() {
    NginxOptions options;
    options.serverName = "127.0.0.1";
    return options;
}

class HttpGetStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_nginx.Start()) << m_nginx.ErrorLog();
        WriteFile(m_nginx.root() + "/pkg/patch.bin", m_content);
    }

    NginxServer m_nginx{AddressedServer()};
    const std::string m_content = RandomBytes(3 * kBlock + 1234, 11);
};

TEST_F(HttpGetStreamTest, WholeBodyArrivesInBlocksOf64KiB) {
    const Stream s = Get(m_nginx.Url("pkg/patch.bin"));
    EXPECT_EQ(s.result, StreamResult::Complete);
    EXPECT_EQ(s.responses, 1);
    EXPECT_EQ(s.status, 200);
    EXPECT_TRUE(s.hasLength);
    EXPECT_EQ(s.length, m_content.size());
    // Three full blocks, then the 1234-byte rest.
    EXPECT_EQ(s.blocks, (std::vector<size_t>{kBlock, kBlock, kBlock, 1234}));
    EXPECT_TRUE(s.body == m_content);
}

TEST_F(HttpGetStreamTest, HeaderLinesAreSentAsGivenAndEveryStatusIsReported) {
    // The Range line goes out unchanged, so the answer is a 206 whose length and body start at
    // offset 100000.
    const Stream rest = Get(m_nginx.Url("pkg/patch.bin"), {"Range: bytes=100000-"});
    EXPECT_EQ(rest.result, StreamResult::Complete);
    EXPECT_EQ(rest.status, 206);
    EXPECT_EQ(rest.length, m_content.size() - 100000);
    EXPECT_TRUE(rest.body == m_content.substr(100000));

    const std::string whole = "Range: bytes=" + std::to_string(m_content.size()) + "-";
    // A range starting at the file's size lies past its end, giving 416; the handler refuses, so
    // no body is read.
    EXPECT_EQ(Get(m_nginx.Url("pkg/patch.bin"), {whole}, false).status, 416);
    const Stream missing = Get(m_nginx.Url("pkg/gone.bin"), {}, false);
    EXPECT_EQ(missing.status, 404);
    // Refusing the response leaves the 404's body unread.
    EXPECT_TRUE(missing.blocks.empty());

    // Three requests, logged in order: the 206, the 416 and the 404.
    ASSERT_TRUE(m_nginx.WaitForRequests(3));
    const auto log = m_nginx.AccessLog();
    EXPECT_EQ(log[0].range, "bytes=100000-");
    EXPECT_EQ(log[0].host, "127.0.0.1:" + std::to_string(m_nginx.port()));
    // substr(7) drops the leading "Range: " so only the header value is compared.
    EXPECT_EQ(log[1].range, whole.substr(7));
    EXPECT_EQ(log[2].range, "");
}

TEST_F(HttpGetStreamTest, HandlersThatRefuseEndTheRequestThere) {
    // A refusal at the response stops before any block, yet the status was still reported.
    const Stream refused = Get(m_nginx.Url("pkg/patch.bin"), {}, false);
    EXPECT_EQ(refused.result, StreamResult::Stopped);
    EXPECT_EQ(refused.status, 200);
    EXPECT_TRUE(refused.blocks.empty());

    // Refusing at block 1 keeps exactly that one block.
    const Stream oneBlock = Get(m_nginx.Url("pkg/patch.bin"), {}, true, 1);
    EXPECT_EQ(oneBlock.result, StreamResult::Stopped);
    EXPECT_EQ(oneBlock.blocks, std::vector<size_t>{kBlock});
    EXPECT_TRUE(oneBlock.body == m_content.substr(0, kBlock));
}

TEST(HttpGetStreamAnswersTest, BrokenBodyHandsOverWhatArrived) {
    const std::string part = RandomBytes(kBlock + 300, 12);
    // Both ways a body can end early: an orderly close and a reset.
    for (const auto after : {ScriptedReply::After::Close, ScriptedReply::After::Reset}) {
        // Announces 5 * 65536 bytes but sends only 65536 + 300 of them.
        ScriptedServer server(ScriptedReply::ShortBody(5 * kBlock, part, after));
        ASSERT_TRUE(server.listening());
        const Stream s = Get(server.Url("pkg/patch.bin"));
        EXPECT_EQ(s.result, StreamResult::Broken);
        // The length reported is the announced one, not what arrived.
        EXPECT_EQ(s.length, 5 * kBlock);
        if (after == ScriptedReply::After::Close) {
            // A reset may overtake the last bytes in the kernel; an orderly close may not.
            EXPECT_TRUE(s.body == part);
        } else {
            // After a reset only a prefix of part is promised, possibly empty.
            EXPECT_TRUE(part.compare(0, s.body.size(), s.body) == 0);
        }
    }
}

TEST(HttpGetStreamAnswersTest, AnswerWithoutLengthAndNoServer) {
    ScriptedServer server(ScriptedReply::NoContentLength("whole body"));
    ASSERT_TRUE(server.listening());
    // With no Content-Length the body runs until the connection closes and still counts as
    // Complete.
    const Stream s = Get(server.Url("x"));
    EXPECT_EQ(s.result, StreamResult::Complete);
    EXPECT_FALSE(s.hasLength);
    EXPECT_EQ(s.body, "whole body");

    // A loopback port with nothing listening: the connection fails, so the response handler is
    // never called.
    const Stream none =
        Get("http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/pkg/patch.bin");
    EXPECT_EQ(none.result, StreamResult::NoAnswer);
    EXPECT_EQ(none.responses, 0);
}

}  // namespace
