/*
 * Runs a private nginx for tests and reads back what it served. Start picks a port that is free on
 * every listen address, writes a configuration under the prefix folder, forks nginx in the
 * foreground and waits for its pid file, retrying when the port was taken in between. The
 * configuration has a default server that answers 404 plus a sync location, and a named server
 * that serves the root folder and logs each request as six tab-separated fields. AccessLog parses
 * that log after a sync request; SendRawRequest speaks HTTP over a plain socket.
 */
#include "tests/support/nginx.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "tests/support/child_program.h"

namespace testing_support {

namespace {

// Fixed path, with no search along PATH.
constexpr const char* kNginx = "/usr/sbin/nginx";

int BindLoopback(const std::string& address, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    // Port 0 lets the kernel choose a free port.
    sin.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &sin.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

uint16_t BoundPort(int fd) {
    sockaddr_in sin{};
    socklen_t length = sizeof sin;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &length) != 0) {
        return 0;
    }
    return ntohs(sin.sin_port);
}

constexpr const char* kSyncPath = "/.access-log-sync";

// The access log escapes '"', '\\' and bytes outside printable ASCII as \xHH.
std::string Unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a complete \xHH with two hex digits is decoded, so \x22 becomes a double quote,
        // while a backslash without them is copied as it stands.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
            out.push_back(
                static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16)));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    // A trailing separator adds no empty last part; two separators in a row give an empty one.
    while (std::getline(in, part, separator)) {
        parts.push_back(part);
    }
    return parts;
}

}  // namespace

// Binds port 0 on the first address and tries the same number on the others, up to 50 times. All
// sockets are closed before returning, so another process can take the port before nginx binds it,
// and Start retries in that case. Returns 0 when binding fails outright or no port fits.
uint16_t FreeLoopbackPort(const std::vector<std::string>& addresses) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int first = BindLoopback(addresses.at(0), 0);
        if (first < 0) {
            return 0;
        }
        const uint16_t port = BoundPort(first);
        bool everywhere = port != 0;
        for (size_t i = 1; everywhere && i < addresses.size(); ++i) {
            const int other = BindLoopback(addresses[i], port);
            everywhere = other >= 0;
            if (other >= 0) {
                close(other);
            }
        }
        close(first);
        if (everywhere) {
            return port;
        }
    }
    return 0;
}

NginxServer::NginxServer(NginxOptions options) : m_options(std::move(options)) {
    // Creates the folders that the configuration names for the document root, logs, temporary
    // files and the config file.
    m_root = m_prefix / "root";
    for (const char* folder : {"root", "logs", "temp", "conf"}) {
        std::filesystem::create_directories(m_prefix / folder);
    }
}

NginxServer::~NginxServer() { Stop(); }

std::string NginxServer::HostWithPort() const {
    return m_options.serverName + ":" + std::to_string(m_port);
}

std::string NginxServer::Url(std::string_view path) const {
    return "http://" + m_options.listenAddresses.at(0) + ":" + std::to_string(m_port) + "/" +
           std::string(path);
}

void NginxServer::WriteConfig() const {
    const std::string& p = m_prefix.path();
    std::ostringstream conf;
    // One process with no master: the forked pid is the serving process itself, and it stays in
    // the foreground.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n";
    if (geteuid() == 0) {
        conf << "user root;\n";
    }
    // The log format writes method, URI, Host, Range, status and body bytes separated by tabs, the
    // six fields that AccessLog expects.
    conf << "error_log " << p << "/logs/error.log warn;\n"
         << "pid " << p << "/nginx.pid;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  default_type application/octet-stream;\n"
         << "  client_body_temp_path " << p << "/temp/body;\n"
         << "  proxy_temp_path " << p << "/temp/proxy;\n"
         << "  fastcgi_temp_path " << p << "/temp/fastcgi;\n"
         << "  uwsgi_temp_path " << p << "/temp/uwsgi;\n"
         << "  scgi_temp_path " << p << "/temp/scgi;\n"
         << "  log_format kestrel_test escape=default\n"
         << "    '$request_method\\t$request_uri\\t$http_host\\t$http_range\\t$status\\t"
            "$body_bytes_sent';\n"
         << "  access_log " << p << "/logs/access.log kestrel_test;\n"
         << "  server {\n";
    // Every listen address carries default_server here, so any Host other than serverName lands in
    // the 404 server.
    for (const std::string& address : m_options.listenAddresses) {
        conf << "    listen " << address << ":" << m_port << " default_server;\n";
    }
    // Requests for other hosts get 404; the sync location lets AccessLog() wait until the
    // single worker has logged every request it answered before.
    conf << "    server_name _;\n"
         << "    location / { return 404; }\n"
         << "    location = " << kSyncPath << " { access_log off; return 204; }\n  }\n"
         << "  server {\n";
    for (const std::string& address : m_options.listenAddresses) {
        conf << "    listen " << address << ":" << m_port << ";\n";
    }
    conf << "    server_name " << m_options.serverName << ";\n"
         << "    root " << m_root << ";\n"
         << m_options.extraServerConfig << "\n"
         << "  }\n}\n";
    WriteFile(m_prefix / "conf/nginx.conf", conf.str());
}

bool NginxServer::Start() {
    // Up to five tries, repeated only when nginx failed because the port was already in use.
    for (int attempt = 0; attempt < 5; ++attempt) {
        bool portTaken = false;
        if (StartOnce(portTaken)) {
            return true;
        }
        if (!portTaken) {
            return false;
        }
    }
    return false;
}

bool NginxServer::StartOnce(bool& portTaken) {
    m_port = FreeLoopbackPort(m_options.listenAddresses);
    if (m_port == 0) {
        return false;
    }
    WriteConfig();
    // The old pid file and error log are removed so that the readiness check and the port check
    // see only this run.
    std::remove((m_prefix / "nginx.pid").c_str());
    std::remove((m_prefix / "logs/error.log").c_str());

    // Everything the child needs is prepared before fork: after it, only plain system calls.
    const std::string prefix = m_prefix.path() + "/";
    const std::string config = m_prefix / "conf/nginx.conf";
    const std::string errorLog = m_prefix / "logs/error.log";
    const std::string output = m_prefix / "logs/output.txt";
    const char* argv[] = {kNginx,         "-p", prefix.c_str(),   "-c",
                          config.c_str(), "-e", errorLog.c_str(), nullptr};
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        // The server dies with the test process, even when that one is killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(127);
        }
        // Both standard output and standard error go to output.txt, which ErrorLog appends to the
        // error log.
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        execv(kNginx, const_cast<char* const*>(argv));
        _exit(127);
    }
    m_pid = pid;

    // Ready once the pid file names our server: nginx writes it after its sockets listen.
    const std::string expected = std::to_string(pid);
    bool exited = false;
    const bool ready = WaitFor([&] {
        int status = 0;
        // A child that has already exited is reaped here, so m_pid is cleared without signalling
        // it.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            exited = true;
            return true;
        }
        // The pid file may be absent or only partly written; only the exact pid, with trailing
        // whitespace dropped, counts as ready.
        std::string text = ReadFile(m_prefix / "nginx.pid");
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
            text.pop_back();
        }
        return text == expected;
    });
    if (exited) {
        m_pid = -1;
        portTaken = ErrorLog().find("Address already in use") != std::string::npos;
        return false;
    }
    // Still not ready after WaitFor's default ten seconds, so the server is ended.
    if (!ready) {
        Stop();
        return false;
    }
    return true;
}

void NginxServer::Stop() {
    if (m_pid <= 0) {
        return;
    }
    EndProcess(m_pid);
    m_pid = -1;
}

std::vector<AccessEntry> NginxServer::AccessLog() const {
    // nginx writes a request's log line only after the last byte of its answer went out, so a
    // client can see its answer before the line exists. The one worker handles events in order:
    // once it has answered the sync request, every answer finished before it is logged too.
    if (m_pid > 0 && !m_options.listenAddresses.empty()) {
        SendRawRequest(m_port,
                       std::string("GET ") + kSyncPath +
                           " HTTP/1.0\r\nHost: sync.invalid\r\nConnection: close\r\n\r\n",
                       m_options.listenAddresses.front());
    }
    std::vector<AccessEntry> entries;
    // Lines without exactly six fields, such as a partly written last line, are skipped.
    for (const std::string& line : Split(ReadFile(m_prefix / "logs/access.log"), '\n')) {
        const std::vector<std::string> fields = Split(line, '\t');
        if (fields.size() != 6) {
            continue;
        }
        AccessEntry entry;
        entry.method = Unescape(fields[0]);
        entry.uri = Unescape(fields[1]);
        // nginx writes - for an empty variable, which is read back as an empty host or range.
        entry.host = fields[2] == "-" ? "" : Unescape(fields[2]);
        entry.range = fields[3] == "-" ? "" : Unescape(fields[3]);
        entry.status = std::atoi(fields[4].c_str());
        entry.bytes = std::strtoull(fields[5].c_str(), nullptr, 10);
        entries.push_back(entry);
    }
    return entries;
}

bool NginxServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    // Each poll sends its own sync request; that location has access_log off, so it never adds to
    // the count.
    return WaitFor([&] { return AccessLog().size() >= count; }, timeout);
}

std::string NginxServer::ErrorLog() const {
    return ReadFile(m_prefix / "logs/error.log") + ReadFile(m_prefix / "logs/output.txt");
}

std::string RawResponse::Header(std::string_view name) const {
    // The name matches without regard to case and must be followed directly by a colon; for
    // content-range, the line Content-Range: bytes 0-9/20 with its CR gives bytes 0-9/20. The
    // first match wins, and no match gives an empty string.
    for (const std::string& line : Split(headers, '\n')) {
        if (line.size() > name.size() && line[name.size()] == ':' &&
            strncasecmp(line.c_str(), std::string(name).c_str(), name.size()) == 0) {
            std::string value = line.substr(name.size() + 1);
            while (!value.empty() && (value.front() == ' ')) {
                value.erase(0, 1);
            }
            while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) {
                value.pop_back();
            }
            return value;
        }
    }
    return {};
}

RawResponse SendRawRequest(uint16_t port, const std::string& request, const std::string& address) {
    RawResponse response;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return response;
    }
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    // Receives time out after five seconds, so a server that keeps the connection open ends the
    // read loop instead of hanging it.
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // MSG_NOSIGNAL turns a closed peer into a send error instead of SIGPIPE; any failure returns
    // the response as default-constructed.
    if (inet_pton(AF_INET, address.c_str(), &sin.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 ||
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
        close(fd);
        return response;
    }
    std::string answer;
    char buffer[65536];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        answer.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    const size_t end = answer.find("\r\n\r\n");
    if (end == std::string::npos || answer.compare(0, 5, "HTTP/") != 0) {
        return response;
    }
    // headers keeps the lines up to the CR LF that ends the last header; body is everything after
    // the blank line.
    response.headers = answer.substr(0, end + 2);
    response.body = answer.substr(end + 4);
    // The status follows the first space: HTTP/1.1 206 Partial Content gives 206.
    response.status = std::atoi(answer.c_str() + answer.find(' ') + 1);
    return response;
}

}  // namespace testing_support
