/*
 * Lists the machine's network adapters through the IP helper API's GetAdaptersInfo. It copies each
 * adapter's index, name, loopback flag and hardware address into NetworkAdapter entries, sorted by
 * interface index.
 */
#include "common/platform/adapters.h"

// clang-format off
#include <winsock2.h>
#include <iphlpapi.h>
// clang-format on

#include <algorithm>

namespace platform {

// The adapters list of the IP helper API, in interface-index order. Loopback is not in it.
bool ListNetworkAdapters(std::vector<NetworkAdapter>& adapters) {
    adapters.clear();
    ULONG size = 0;
    // When the size query does not report a needed size, a repeat of it decides the result:
    // ERROR_NO_DATA means there are no adapters, which gives true and an empty list, and any other
    // answer gives false.
    if (GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0) {
        return GetAdaptersInfo(nullptr, &size) == ERROR_NO_DATA;
    }
    std::vector<unsigned char> buffer(size);
    auto* list = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
    if (GetAdaptersInfo(list, &size) != ERROR_SUCCESS) {
        return false;
    }
    for (const IP_ADAPTER_INFO* info = list; info != nullptr; info = info->Next) {
        NetworkAdapter adapter;
        adapter.index = info->Index;
        adapter.name = info->AdapterName;
        adapter.loopback = info->Type == MIB_IF_TYPE_LOOPBACK;
        // The length is capped at the Address array's size, so an AddressLength larger than the
        // array never reads past it.
        const size_t length = std::min<size_t>(info->AddressLength, sizeof info->Address);
        adapter.address.assign(info->Address, info->Address + length);
        adapters.push_back(std::move(adapter));
    }
    std::sort(adapters.begin(), adapters.end(),
              [](const NetworkAdapter& a, const NetworkAdapter& b) { return a.index < b.index; });
    return true;
}

}  // namespace platform
