/*
 * Derives the machine's identity from its network adapters. ListAdapters gets them from a source
 * set by a test or from the system. GetMacAddress takes the lowest-index adapter that is not
 * loopback and prints its address, and GetMachineId hashes that text. The source is shared state
 * that the mutex guards.
 */
#include "common/machine.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "common/md5.h"

namespace {

std::mutex g_sourceMutex;
AdapterSource g_source;  // empty: the system's list

bool ListAdapters(std::vector<platform::NetworkAdapter>& adapters) {
    AdapterSource source;
    {
        std::lock_guard<std::mutex> lock(g_sourceMutex);
        // The function is copied under the lock and called outside it, so a slow source never
        // holds the mutex, and a concurrent replacement cannot swap the function while it runs.
        source = g_source;
    }
    return source ? source(adapters) : platform::ListNetworkAdapters(adapters);
}

}  // namespace

std::string GetMacAddress() {
    std::vector<platform::NetworkAdapter> adapters;
    if (!ListAdapters(adapters)) {
        return {};
    }
    // A stable sort keeps the source's order among adapters with equal index, so the same list
    // always yields the same pick.
    std::stable_sort(adapters.begin(), adapters.end(),
                     [](const auto& a, const auto& b) { return a.index < b.index; });
    const auto first = std::find_if(adapters.begin(), adapters.end(),
                                    [](const auto& adapter) { return !adapter.loopback; });
    if (first == adapters.end()) {
        return {};
    }
    uint8_t bytes[6] = {};
    // A shorter address leaves zeros at the end: a 4-byte address AA BB CC DD prints as
    // "AABBCCDD0000".
    std::copy_n(first->address.begin(), std::min<size_t>(6, first->address.size()), bytes);
    // Twelve digits and the terminating zero.
    char text[13];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", bytes[0], bytes[1], bytes[2],
                  bytes[3], bytes[4], bytes[5]);
    return text;
}

std::string GetMachineId() { return MD5String(GetMacAddress()); }

void SetAdapterSourceForTesting(AdapterSource source) {
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    g_source = std::move(source);
}
