// ICMP echo requests ("ping") to IPv4 addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

// Every request carries this many bytes of the letter 'a' as its data.
inline constexpr size_t kEchoDataSize = 32;

// An open echo facility: the system's (OpenIcmpEcho) or a test's scripted one.
class IIcmpEcho {
public:
    virtual ~IIcmpEcho() = default;
    // Sends one echo request to every address (IPv4, network byte order), all in flight
    // together, and waits until each has answered or `timeoutMs` has passed. Gives per address
    // the round trip in milliseconds, or nothing when no reply came in time; an error answer
    // (unreachable, ...) counts as none.
    virtual std::vector<std::optional<uint32_t>> EchoAll(const std::vector<uint32_t>& addresses,
                                                         uint32_t timeoutMs) = 0;
};

enum class IcmpSocketKind {
    Ping,  // an unprivileged ping socket, where the system allows them for the user's group
    Raw,   // a raw socket, which needs the right to use raw sockets (root)
};

// Opens the system's echo facility: a ping socket, else a raw socket. Null when neither can be
// opened.
std::unique_ptr<IIcmpEcho> OpenIcmpEcho();
// Opens exactly one kind; null when the system refuses it.
std::unique_ptr<IIcmpEcho> OpenIcmpEcho(IcmpSocketKind kind);

}  // namespace platform
