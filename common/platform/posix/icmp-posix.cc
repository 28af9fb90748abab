#include "common/platform/icmp.h"

#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kTypeEchoReply = 0;
constexpr uint8_t kTypeEchoRequest = 8;
constexpr size_t kHeaderSize = 8;  // type, code, checksum, identifier, sequence
constexpr size_t kPacketSize = kHeaderSize + kEchoDataSize;

// Identifiers of raw-socket facilities of this process: each facility gets its own, so a late
// reply to one never completes a request of another.
std::atomic<uint16_t> g_nextIdentifier{static_cast<uint16_t>(getpid() * 31u)};

uint16_t InternetChecksum(const uint8_t* data, size_t size) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2) {
        sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    }
    if (size % 2 != 0) {
        sum += static_cast<uint32_t>(data[size - 1] << 8);
    }
    while (sum >> 16 != 0) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}

uint16_t ReadBigEndian16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void WriteBigEndian16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value & 0xff);
}

class SocketIcmpEcho final : public IIcmpEcho {
public:
    SocketIcmpEcho(int fd, IcmpSocketKind kind)
        : m_fd(fd), m_kind(kind), m_identifier(g_nextIdentifier.fetch_add(1)) {}
    ~SocketIcmpEcho() override { close(m_fd); }
    SocketIcmpEcho(const SocketIcmpEcho&) = delete;
    SocketIcmpEcho& operator=(const SocketIcmpEcho&) = delete;

    std::vector<std::optional<uint32_t>> EchoAll(const std::vector<uint32_t>& addresses,
                                                 uint32_t timeoutMs) override;

private:
    struct Request {
        uint32_t address = 0;
        uint16_t sequence = 0;
        Clock::time_point sent;
        bool waiting = false;
    };

    bool Send(Request& request);
    // Reads every datagram that is there and completes the requests they answer.
    void Receive(std::vector<Request>& requests, std::vector<std::optional<uint32_t>>& results,
                 size_t& waiting);

    int m_fd;
    IcmpSocketKind m_kind;
    // A ping socket has its identifier chosen by the system, which also hands it only its own
    // replies; a raw socket sees every echo reply of the host and checks this one.
    uint16_t m_identifier;
    uint16_t m_nextSequence = 0;
};

bool SocketIcmpEcho::Send(Request& request) {
    std::array<uint8_t, kPacketSize> packet{};
    packet[0] = kTypeEchoRequest;
    WriteBigEndian16(&packet[4], m_identifier);
    WriteBigEndian16(&packet[6], request.sequence);
    std::memset(&packet[kHeaderSize], 'a', kEchoDataSize);
    WriteBigEndian16(&packet[2], InternetChecksum(packet.data(), packet.size()));

    struct sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = request.address;
    request.sent = Clock::now();
    for (;;) {
        const ssize_t n = sendto(m_fd, packet.data(), packet.size(), 0,
                                 reinterpret_cast<const struct sockaddr*>(&to), sizeof to);
        if (n == static_cast<ssize_t>(packet.size())) {
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
}

void SocketIcmpEcho::Receive(std::vector<Request>& requests,
                             std::vector<std::optional<uint32_t>>& results, size_t& waiting) {
    std::array<uint8_t, 1500> buffer{};
    for (;;) {
        struct sockaddr_in from {};
        socklen_t fromSize = sizeof from;
        const ssize_t n = recvfrom(m_fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                   reinterpret_cast<struct sockaddr*>(&from), &fromSize);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // nothing more for now, or an error that the next wait reports again
        }
        const Clock::time_point arrived = Clock::now();
        // A raw socket delivers the IP header in front of the ICMP message.
        size_t offset = 0;
        if (m_kind == IcmpSocketKind::Raw) {
            if (n < 1) {
                continue;
            }
            offset = static_cast<size_t>(buffer[0] & 0x0f) * 4;
        }
        if (static_cast<size_t>(n) < offset + kHeaderSize) {
            continue;
        }
        const uint8_t* icmp = buffer.data() + offset;
        if (icmp[0] != kTypeEchoReply || icmp[1] != 0) {
            continue;
        }
        if (m_kind == IcmpSocketKind::Raw && ReadBigEndian16(icmp + 4) != m_identifier) {
            continue;
        }
        const uint16_t sequence = ReadBigEndian16(icmp + 6);
        for (size_t i = 0; i < requests.size(); ++i) {
            Request& request = requests[i];
            if (request.waiting && request.sequence == sequence &&
                request.address == from.sin_addr.s_addr) {
                const auto elapsed =
                    std::chrono::duration_cast<std::chrono::milliseconds>(arrived - request.sent);
                results[i] = static_cast<uint32_t>(elapsed.count());
                request.waiting = false;
                --waiting;
                break;
            }
        }
    }
}

std::vector<std::optional<uint32_t>> SocketIcmpEcho::EchoAll(const std::vector<uint32_t>& addresses,
                                                             uint32_t timeoutMs) {
    std::vector<std::optional<uint32_t>> results(addresses.size());
    std::vector<Request> requests(addresses.size());
    size_t waiting = 0;
    // Every request goes out before the first wait, so that many addresses cost no more time
    // than one. A request that cannot be sent simply gets no reply.
    for (size_t i = 0; i < addresses.size(); ++i) {
        requests[i].address = addresses[i];
        requests[i].sequence = m_nextSequence++;
        requests[i].waiting = Send(requests[i]);
        waiting += requests[i].waiting ? 1 : 0;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (waiting > 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            break;
        }
        struct pollfd poller {};
        poller.fd = m_fd;
        poller.events = POLLIN;
        const int ready = poll(&poller, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready > 0) {
            Receive(requests, results, waiting);
        }
    }
    return results;
}

}  // namespace

std::unique_ptr<IIcmpEcho> OpenIcmpEcho(IcmpSocketKind kind) {
    const int type = kind == IcmpSocketKind::Ping ? SOCK_DGRAM : SOCK_RAW;
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        return nullptr;
    }
    if (kind == IcmpSocketKind::Raw) {
        // Only echo replies are of interest; the system drops every other ICMP message before
        // it reaches the socket. Without the filter they are read and skipped.
        struct icmp_filter filter {};
        filter.data = ~(1u << ICMP_ECHOREPLY);
        (void)setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    }
    return std::make_unique<SocketIcmpEcho>(fd, kind);
}

std::unique_ptr<IIcmpEcho> OpenIcmpEcho() {
    if (auto echo = OpenIcmpEcho(IcmpSocketKind::Ping)) {
        return echo;
    }
    return OpenIcmpEcho(IcmpSocketKind::Raw);
}

}  // namespace platform
