#include "quillon/core/echo.h"

#include <cstdio>
#include <mutex>
#include <optional>

#include "common/platform/net.h"

namespace {

constexpr size_t kMaxAddresses = 16;
constexpr uint32_t kNoReply = 5000;      // the round trip of an address that has not answered
constexpr uint32_t kRoundMs = 5000;      // one round's wait, and every request's timeout
constexpr uint32_t kEchoTimeMs = 15000;  // three rounds at most
constexpr uint32_t kToleranceMs = 10;

bool StartsWithLetter(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    const char c = text.front();
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The host's addresses in network byte order: a name's (at most `limit`) or the one dotted
// address. Empty when the name does not resolve or the dotted text is malformed.
std::vector<uint32_t> AddressesOf(const std::string& host, size_t limit,
                                  const EchoServices& services) {
    std::vector<uint32_t> addresses;
    if (StartsWithLetter(host)) {
        for (const std::string& text : services.resolve(host, limit)) {
            uint32_t address = 0;
            if (platform::ParseDottedIPv4(text, address) && addresses.size() < limit) {
                addresses.push_back(address);
            }
        }
        return addresses;
    }
    uint32_t address = 0;
    if (platform::ParseDottedIPv4(host, address)) {
        addresses.push_back(address);
    }
    return addresses;
}

}  // namespace

EchoServices DefaultEchoServices() {
    EchoServices services;
    services.resolve = platform::ResolveIPv4;
    services.openEcho = [] { return platform::OpenIcmpEcho(); };
    services.note = [](const std::string& line) {
        static std::once_flag once;
        std::call_once(once, [&] { std::fprintf(stderr, "quillon.exe: %s\n", line.c_str()); });
    };
    return services;
}

EchoHost TakeEchoHost(std::string_view text) {
    const size_t slashes = text.find("//");
    if (slashes != std::string_view::npos) {
        text.remove_prefix(slashes + 2);
    }
    text = text.substr(0, text.find('/'));
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return {std::string(text), std::string()};
    }
    return {std::string(text.substr(0, colon)), std::string(text.substr(colon))};
}

std::vector<size_t> OrderByRoundTrip(const std::vector<uint32_t>& roundTrips) {
    std::vector<uint32_t> trips = roundTrips;
    std::vector<size_t> order(trips.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    for (size_t k = 0; k + 1 < trips.size(); ++k) {
        for (size_t m = k + 1; m < trips.size(); ++m) {
            if (trips[m] + kToleranceMs < trips[k]) {
                // Entry m moves to position k; those from k to m - 1 move one place back.
                const uint32_t trip = trips[m];
                const size_t index = order[m];
                for (size_t j = m; j > k; --j) {
                    trips[j] = trips[j - 1];
                    order[j] = order[j - 1];
                }
                trips[k] = trip;
                order[k] = index;
            }
        }
    }
    return order;
}

void SortServersByEcho(const std::string& addressText, std::vector<std::string>& list,
                       const EchoServices& services) {
    list.clear();
    const EchoHost host = TakeEchoHost(addressText);
    const std::vector<uint32_t> addresses = AddressesOf(host.name, kMaxAddresses, services);
    if (addresses.empty()) {
        return;
    }
    if (addresses.size() < 2) {
        list.push_back(platform::FormatDottedIPv4(addresses.front()) + host.port);
        return;
    }
    const std::unique_ptr<platform::IIcmpEcho> echo = services.openEcho();
    if (!echo) {
        // Nothing can be measured, yet every address may serve: an empty list would end every
        // run of a user the system allows no echo at all.
        if (services.note) {
            services.note("no echo requests allowed; servers are tried in the resolver's order");
        }
        for (const uint32_t address : addresses) {
            list.push_back(platform::FormatDottedIPv4(address) + host.port);
        }
        return;
    }
    // Each round asks every address that has not answered yet, all at once, and waits for all
    // of them together; an address that answered is not asked again.
    std::vector<uint32_t> roundTrips(addresses.size(), kNoReply);
    for (uint32_t elapsed = 0; elapsed < kEchoTimeMs; elapsed += kRoundMs) {
        std::vector<size_t> asked;
        std::vector<uint32_t> targets;
        for (size_t i = 0; i < addresses.size(); ++i) {
            if (roundTrips[i] == kNoReply) {
                asked.push_back(i);
                targets.push_back(addresses[i]);
            }
        }
        if (asked.empty()) {
            break;
        }
        const std::vector<std::optional<uint32_t>> replies = echo->EchoAll(targets, kRoundMs);
        for (size_t j = 0; j < asked.size() && j < replies.size(); ++j) {
            if (replies[j]) {
                roundTrips[asked[j]] = *replies[j];
            }
        }
    }
    for (const size_t i : OrderByRoundTrip(roundTrips)) {
        list.push_back(platform::FormatDottedIPv4(addresses[i]) + host.port);
    }
}

int EchoOnce(const std::string& urlText, const EchoServices& services) {
    const std::vector<uint32_t> addresses = AddressesOf(TakeEchoHost(urlText).name, 1, services);
    if (addresses.empty()) {
        return 0;
    }
    const std::unique_ptr<platform::IIcmpEcho> echo = services.openEcho();
    if (!echo) {
        return 0;
    }
    const std::vector<std::optional<uint32_t>> replies = echo->EchoAll(addresses, kRoundMs);
    return !replies.empty() && replies.front() ? 1 : 0;
}
