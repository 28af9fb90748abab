// The choice of package server by echo round trip. The package's address names one host that
// may stand for several servers; its addresses are measured with ICMP echo requests sent in
// parallel, and the download tries the nearest first. After a failed attempt one more echo
// tells a server that is still there (try the next one) from a network that is gone (wait).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform/icmp.h"

// What the ordering takes from the system; tests put scripted ones in place.
struct EchoServices {
    // The IPv4 addresses of a host name as dotted texts in the resolver's order, at most
    // `limit`; empty when the name cannot be resolved.
    std::function<std::vector<std::string>(const std::string& host, size_t limit)> resolve;
    // Opens the echo facility; null when it cannot be opened.
    std::function<std::unique_ptr<platform::IIcmpEcho>()> openEcho;
    // Told why the servers stay in the resolver's order (may be empty). The system's writes
    // the line to the standard error once per process.
    std::function<void(const std::string& line)> note;
};

EchoServices DefaultEchoServices();

// Empties `list`, then fills it with the addresses of the host named by `addressText`, in the
// order to try: a host name's addresses (at most 16) ordered by echo round trip, or the one
// address of a dotted host. The host is taken from "http://host[:port]/path" or
// "host[:port]/path"; with a port, every entry carries it again ("127.0.0.1:18080"), so that
// "http://" + entry + path names the server. The list stays empty when the name cannot be
// resolved or a dotted address is malformed. When there are several addresses and the echo
// facility cannot be opened (a user allowed neither ping nor raw sockets), they stay in the
// resolver's order and services.note is told. Blocks for up to three rounds of 5 seconds.
void SortServersByEcho(const std::string& addressText, std::vector<std::string>& list,
                       const EchoServices& services = DefaultEchoServices());

// Sends one echo request to the (first) address of the URL's host and waits up to 5 seconds:
// 1 when it answered, else 0 (also when the host cannot be resolved or the echo facility
// cannot be opened).
[[nodiscard]] int EchoOnce(const std::string& urlText,
                           const EchoServices& services = DefaultEchoServices());

// The host part of an address or URL text: after "//" when there is one, else from the start,
// up to the next "/" or the end; split into the name and its ":port" suffix (empty when none).
struct EchoHost {
    std::string name;
    std::string port;
};
EchoHost TakeEchoHost(std::string_view text);

// The order to try servers in, given their round trips in milliseconds (5000 for no reply):
// positions into `roundTrips`. One server passes another only when it is more than 10 ms
// faster; each pass moves it in front of the one it passed, shifting those between back.
std::vector<size_t> OrderByRoundTrip(const std::vector<uint32_t>& roundTrips);
