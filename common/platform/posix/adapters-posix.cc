/*
 * Lists the network interfaces with getifaddrs and builds one NetworkAdapter from each AF_PACKET
 * entry: its interface index, name, loopback flag and hardware address. The output vector is
 * cleared first, so a failed listing leaves it empty.
 */
#include "common/platform/adapters.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

namespace platform {

bool ListNetworkAdapters(std::vector<NetworkAdapter>& adapters) {
    adapters.clear();
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    // Every interface has one AF_PACKET entry, which carries its hardware address.
    for (const struct ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_PACKET) {
            continue;
        }
        const auto* ll = reinterpret_cast<const struct sockaddr_ll*>(ifa->ifa_addr);
        NetworkAdapter adapter;
        adapter.index = static_cast<unsigned>(ll->sll_ifindex);
        adapter.name = ifa->ifa_name != nullptr ? ifa->ifa_name : "";
        adapter.loopback = (ifa->ifa_flags & IFF_LOOPBACK) != 0;
        // A reported length larger than the sll_addr array yields an empty address, so the copy
        // never reads past the array.
        const size_t length = ll->sll_halen <= sizeof ll->sll_addr ? ll->sll_halen : 0;
        adapter.address.assign(ll->sll_addr, ll->sll_addr + length);
        adapters.push_back(std::move(adapter));
    }
    // The adapters hold their own copies of name and address, so the list can be freed once the
    // loop ends.
    freeifaddrs(list);
    return true;
}

}  // namespace platform
