/*
 * Resolves host names to IPv4 text and converts addresses between dotted text and network-order
 * integers, starting Winsock once per process before any call that needs it.
 */
#include "common/platform/net.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <algorithm>
#include <mutex>

namespace platform {

namespace {

void StartSocketsOnce() {
    static std::once_flag once;
    // call_once makes concurrent first callers wait for a single WSAStartup; its result is
    // discarded, so a failed start only shows in the later calls.
    std::call_once(once, [] {
        WSADATA data;
        (void)WSAStartup(MAKEWORD(2, 2), &data);
    });
}

}  // namespace

std::vector<std::string> ResolveIPv4(const std::string& host, size_t limit) {
    StartSocketsOnce();
    std::vector<std::string> out;
    ADDRINFOA hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOA* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) {
        return out;
    }
    for (const ADDRINFOA* ai = list; ai != nullptr && out.size() < limit; ai = ai->ai_next) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
        const std::string text = FormatDottedIPv4(sin->sin_addr.s_addr);
        if (std::find(out.begin(), out.end(), text) == out.end()) {
            out.push_back(text);
        }
    }
    freeaddrinfo(list);
    return out;
}

bool ParseDottedIPv4(const std::string& text, uint32_t& networkOrder) {
    StartSocketsOnce();
    IN_ADDR addr{};
    if (inet_pton(AF_INET, text.c_str(), &addr) != 1) {
        return false;
    }
    networkOrder = addr.s_addr;
    return true;
}

std::string FormatDottedIPv4(uint32_t networkOrder) {
    StartSocketsOnce();
    IN_ADDR addr{};
    addr.s_addr = networkOrder;
    char buffer[INET_ADDRSTRLEN] = {};
    // A failed inet_ntop leaves the zeroed buffer, so the result is then an empty string.
    inet_ntop(AF_INET, &addr, buffer, sizeof buffer);
    return buffer;
}

}  // namespace platform
