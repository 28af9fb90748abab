#include "tests/support/scripted_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/fixture.h"

namespace testing_support {

namespace {

// Fixed date sent by every factory's reply except those of Raw, WithoutLastModified and
// NeverAnswer.
constexpr const char* kLastModified = "Last-Modified: Thu, 05 Mar 2009 07:08:09 GMT\r\n";

// Each header in extra must end in CRLF; Head("HTTP/1.1 200 OK", Length(3)) gives the status line,
// Connection: close, Content-Length: 3 and the blank line that ends the head.
std::string Head(const char* statusLine, std::string_view extra) {
    return std::string(statusLine) + "\r\nConnection: close\r\n" + std::string(extra) + "\r\n";
}

std::string Length(uint64_t n) { return "Content-Length: " + std::to_string(n) + "\r\n"; }

}  // namespace

ScriptedReply ScriptedReply::Raw(std::string text, After after) {
    ScriptedReply reply;
    reply.text = std::move(text);
    reply.after = after;
    return reply;
}

ScriptedReply ScriptedReply::Ok(std::string_view body) {
    return Raw(Head("HTTP/1.1 200 OK", Length(body.size()) + kLastModified) + std::string(body));
}

// The range spans the whole body: a body of 3 bytes gives "Content-Range: bytes 0-2/3".
ScriptedReply ScriptedReply::Partial206(std::string_view body) {
    const std::string range = "Content-Range: bytes 0-" + std::to_string(body.size() - 1) + "/" +
                              std::to_string(body.size()) + "\r\n";
    return Raw(Head("HTTP/1.1 206 Partial Content", Length(body.size()) + range + kLastModified) +
               std::string(body));
}

ScriptedReply ScriptedReply::NoContentLength(std::string_view body) {
    return Raw(Head("HTTP/1.1 200 OK", kLastModified) + std::string(body));
}

ScriptedReply ScriptedReply::WithoutLastModified(std::string_view body) {
    return Raw(Head("HTTP/1.1 200 OK", Length(body.size())) + std::string(body));
}

// The head promises announced bytes, but only body follows: announced 100 with a 40-byte body
// leaves 60 bytes that never come.
ScriptedReply ScriptedReply::ShortBody(uint64_t announced, std::string_view body, After after) {
    return Raw(Head("HTTP/1.1 200 OK", Length(announced) + kLastModified) + std::string(body),
               after);
}

ScriptedReply ScriptedReply::HeadersThenHold(uint64_t announced) {
    return Raw(Head("HTTP/1.1 200 OK", Length(announced) + kLastModified), After::Hold);
}

// Nothing is sent and the socket is held, so the client waits on an open, silent connection.
ScriptedReply ScriptedReply::NeverAnswer() { return Raw("", After::Hold); }

ScriptedReply ScriptedReply::Trickle(uint64_t announced, std::string unit,
                                     std::chrono::milliseconds every) {
    ScriptedReply reply =
        Raw(Head("HTTP/1.1 200 OK", Length(announced) + kLastModified), After::Repeat);
    reply.repeat = std::move(unit);
    reply.every = every;
    return reply;
}

ScriptedReply ScriptedReply::EndlessChunked(uint64_t announced) {
    ScriptedReply reply =
        Raw(Head("HTTP/1.1 200 OK",
                 Length(announced) + "Transfer-Encoding: chunked\r\n" + kLastModified),
            After::Repeat);
    // One chunk: the size 10000 in hex is 65536 bytes of 'z', then CRLF; no last chunk is ever
    // sent.
    reply.repeat = "10000\r\n" + std::string(0x10000, 'z') + "\r\n";
    return reply;
}

ScriptedServer::ScriptedServer(ScriptedReply reply) : m_reply(std::move(reply)) {
    if (pipe2(m_wake, O_CLOEXEC) != 0) {
        return;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    // sin_port is 0 from the zeroing, so the kernel picks a free port, which getsockname then
    // reads back into sin.
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof sin;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 ||
        listen(fd, 16) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &length) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return;
    }
    m_listen = fd;
    m_port = ntohs(sin.sin_port);
    m_thread = std::thread([this] { Serve(); });
}

ScriptedServer::~ScriptedServer() {
    if (m_thread.joinable()) {
        // The byte is never read, so the pipe stays readable and every later poll in the thread
        // sees the stop.
        const char stop = 's';
        (void)!write(m_wake[1], &stop, 1);
        m_thread.join();
    }
    // Held connections end only here, after the join, so their clients see the close when the
    // server is destroyed.
    for (const int fd : m_held) {
        close(fd);
    }
    for (const int fd : {m_listen, m_wake[0], m_wake[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

std::string ScriptedServer::Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/" + std::string(path);
}

std::vector<std::string> ScriptedServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

bool ScriptedServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    return WaitFor([&] { return Requests().size() >= count; }, timeout);
}

bool ScriptedServer::SendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test program; partial sends are resumed.
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

void ScriptedServer::RepeatUntilGone(int fd) const {
    for (;;) {
        // Waits out the pause, or until the server stops or the client hangs up.
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // The timeout is the repeat interval: with every at 50 ms, one unit goes out each time 50
        // ms pass with nothing on either descriptor; any client data or hang-up ends the loop.
        const int ready = poll(fds, 2, static_cast<int>(m_reply.every.count()));
        if (ready < 0 || (fds[1].revents & POLLIN) != 0 ||
            (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            return;
        }
        if (!SendAll(fd, m_reply.repeat)) {
            return;
        }
    }
}

// Reads up to the blank line that ends the request's headers; false when the client went away
// or the server is stopping.
bool ScriptedServer::ReadRequest(int fd, std::string& request) const {
    char buffer[4096];
    // Only the head is awaited; body bytes that arrive in the same reads stay appended to request
    // and are recorded with it.
    while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
            return false;
        }
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return false;
        }
        request.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

void ScriptedServer::Serve() {
    for (;;) {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
            return;
        }
        // Connections are served in turn: while one repeats, later ones wait in the listen backlog
        // of 16; held ones do not block the loop.
        const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Counts every accepted connection, including those whose head never arrives.
        ++m_connections;
        std::string request;
        if (!ReadRequest(fd, request)) {
            close(fd);
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(request);
        }
        (void)SendAll(fd, m_reply.text);
        switch (m_reply.after) {
            case ScriptedReply::After::Repeat:
                RepeatUntilGone(fd);
                close(fd);
                break;
            case ScriptedReply::After::Close:
                shutdown(fd, SHUT_WR);
                close(fd);
                break;
            case ScriptedReply::After::Reset: {
                // Linger on with a zero timeout makes close reset the connection instead of ending
                // it in order, dropping any unsent bytes.
                const linger abort{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                close(fd);
                break;
            }
            case ScriptedReply::After::Hold:
                m_held.push_back(fd);
                break;
        }
    }
}

}  // namespace testing_support
