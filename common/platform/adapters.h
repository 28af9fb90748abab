// The machine's network adapters, as far as identifying the machine needs them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct NetworkAdapter {
    unsigned index = 0;  // the system's interface index
    std::string name;
    bool loopback = false;
    std::vector<uint8_t> address;  // hardware (link-layer) address; may be empty
};

// Every adapter that has a link layer, in no particular order; false when the system cannot be
// asked.
bool ListNetworkAdapters(std::vector<NetworkAdapter>& adapters);

}  // namespace platform
