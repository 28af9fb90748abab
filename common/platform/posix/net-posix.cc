/*
 * Converts between dotted IPv4 text and 32-bit addresses kept in network byte order. Also resolves
 * a host name to a capped number of distinct IPv4 addresses, each formatted through
 * FormatDottedIPv4.
 */
#include "common/platform/net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

namespace platform {

std::vector<std::string> ResolveIPv4(const std::string& host, size_t limit) {
    std::vector<std::string> out;
    struct addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* list = nullptr;
    // Any resolver failure yields an empty list, the same result that a limit of 0 gives.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) {
        return out;
    }
    for (const struct addrinfo* ai = list; ai != nullptr && out.size() < limit; ai = ai->ai_next) {
        // This cast holds because the hints restrict results to AF_INET.
        const auto* sin = reinterpret_cast<const struct sockaddr_in*>(ai->ai_addr);
        const std::string text = FormatDottedIPv4(sin->sin_addr.s_addr);
        // The resolver lists an address once per socket type; keep each once.
        if (std::find(out.begin(), out.end(), text) == out.end()) {
            out.push_back(text);
        }
    }
    freeaddrinfo(list);
    return out;
}

bool ParseDottedIPv4(const std::string& text, uint32_t& networkOrder) {
    struct in_addr addr {};
    if (inet_pton(AF_INET, text.c_str(), &addr) != 1) {
        return false;
    }
    // The value stays in network byte order, as inet_pton stored it; on failure networkOrder is
    // left untouched.
    networkOrder = addr.s_addr;
    return true;
}

std::string FormatDottedIPv4(uint32_t networkOrder) {
    struct in_addr addr {};
    addr.s_addr = networkOrder;
    char buffer[INET_ADDRSTRLEN] = {};
    // INET_ADDRSTRLEN has room for the longest dotted form, terminator included.
    inet_ntop(AF_INET, &addr, buffer, sizeof buffer);
    return buffer;
}

}  // namespace platform
