// A real nginx on loopback for integration tests: a free port, a temporary prefix with its own
// configuration, logs and temporary folders, a document root the test fills, one virtual host
// for the update host (any other Host gets 404 from a default server), and an access log the
// test reads back request by request. The server is stopped and reaped when the object goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fixture.h"

namespace testing_support {

// One line of the access log; texts as the request carried them, empty when absent.
struct AccessEntry {
    std::string method;
    std::string uri;    // path and query as sent
    std::string host;   // the Host header
    std::string range;  // the Range header
    int status = 0;
    uint64_t bytes = 0;  // body bytes sent
};

struct NginxOptions {
    std::string serverName = "update.example.test";
    // Loopback addresses to listen on, all with the same port.
    std::vector<std::string> listenAddresses = {"127.0.0.1"};
    // Directives added to the update host's server block.
    std::string extraServerConfig;
};

class NginxServer {
public:
    explicit NginxServer(NginxOptions options = {});
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // Starts the server and waits until it accepts connections. False (see ErrorLog) when it
    // could not be started.
    [[nodiscard]] bool Start();
    void Stop();

    uint16_t port() const { return m_port; }
    const std::string& serverName() const { return m_options.serverName; }
    // The update host as a client names it: server name and port ("update.example.test:41234").
    std::string HostWithPort() const;
    // The document root; files written under it are served.
    const std::string& root() const { return m_root; }
    // "http://<first listen address>:<port>/" + path.
    std::string Url(std::string_view path) const;

    // The requests served so far, oldest first: every request whose answer was complete before
    // the call shows (a cancelled transfer may show later; see WaitForRequests).
    std::vector<AccessEntry> AccessLog() const;
    // Polls until the access log holds at least `count` requests.
    bool WaitForRequests(size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    std::string ErrorLog() const;

private:
    bool StartOnce(bool& portTaken);
    void WriteConfig() const;

    NginxOptions m_options;
    Sandbox m_prefix;
    std::string m_root;
    uint16_t m_port = 0;
    pid_t m_pid = -1;
};

// The answer to a raw HTTP request.
struct RawResponse {
    int status = 0;       // 0 when no answer came
    std::string headers;  // the header lines as received, status line included
    std::string body;
    // The value of a header (first match, name case-insensitive); empty when absent.
    std::string Header(std::string_view name) const;
};

// Sends `request` (complete text, "Connection: close" advised) to address:port and reads the
// answer until the server closes the connection.
RawResponse SendRawRequest(uint16_t port, const std::string& request,
                           const std::string& address = "127.0.0.1");

// A port on which nothing listens at the moment of the call.
uint16_t FreeLoopbackPort(const std::vector<std::string>& addresses = {"127.0.0.1"});

}  // namespace testing_support
