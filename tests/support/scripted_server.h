// A tiny HTTP server on loopback that gives every connection the same scripted answer, for the
// answers a real server does not give: no Content-Length, a body shorter than announced, a
// connection reset in the middle of the body, headers and then silence, no answer at all, a
// trickle, an endless body. It serves one connection at a time and records the raw requests it
// receives.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testing_support {

struct ScriptedReply {
    enum class After {
        Close,   // close the connection normally
        Reset,   // abort it (the client sees a reset)
        Hold,    // keep it open and silent until the server stops
        Repeat,  // send `repeat` again and again, `every` apart, until the client goes away or
                 // the server stops (a trickle, or an endless body)
    };
    std::string text;  // bytes sent once the request has arrived
    After after = After::Close;
    std::string repeat;
    std::chrono::milliseconds every{0};

    static ScriptedReply Raw(std::string text, After after = After::Close);
    // 200 with Content-Length and a Last-Modified header.
    static ScriptedReply Ok(std::string_view body);
    static ScriptedReply Partial206(std::string_view body);
    static ScriptedReply NoContentLength(std::string_view body);
    static ScriptedReply WithoutLastModified(std::string_view body);
    // Announces `announced` bytes, sends `body` (shorter), then ends as `after` says.
    static ScriptedReply ShortBody(uint64_t announced, std::string_view body,
                                   After after = After::Close);
    // The headers of a large answer, then silence with the connection open.
    static ScriptedReply HeadersThenHold(uint64_t announced);
    // Accepts the connection, reads the request and never answers.
    static ScriptedReply NeverAnswer();
    // A 200 answer announcing `announced` bytes whose body comes as `unit`, `every` apart, for
    // ever: a trickle, or (with no pause) an endless body.
    static ScriptedReply Trickle(uint64_t announced, std::string unit,
                                 std::chrono::milliseconds every);
    // A 200 answer announcing `announced` bytes with a chunked body that never ends.
    static ScriptedReply EndlessChunked(uint64_t announced);
};

class ScriptedServer {
public:
    explicit ScriptedServer(ScriptedReply reply);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    bool listening() const { return m_listen >= 0; }
    uint16_t port() const { return m_port; }
    // "http://127.0.0.1:<port>/" + path.
    std::string Url(std::string_view path) const;

    // The raw requests (request line and headers) received so far.
    std::vector<std::string> Requests() const;
    // The connections accepted so far, a request sent on them or not.
    size_t Connections() const { return m_connections.load(); }
    bool WaitForRequests(size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    void Serve();
    // Sends `data`; false when the client went away.
    static bool SendAll(int fd, const std::string& data);
    // Sends the reply's repeated part until the client goes away or the server stops.
    void RepeatUntilGone(int fd) const;
    bool ReadRequest(int fd, std::string& request) const;

    ScriptedReply m_reply;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    uint16_t m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::vector<int> m_held;
    std::atomic<size_t> m_connections{0};
    std::thread m_thread;
};

}  // namespace testing_support
