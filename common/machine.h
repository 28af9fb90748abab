// The machine identity the reports carry: the first network adapter's hardware address and its
// digest.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/platform/adapters.h"

// The first adapter's hardware address as 12 upper-case hexadecimal digits ("%02X" for each of
// its first six bytes, zeros where it has fewer). Adapters are taken in interface-index order,
// loopback left out, whatever their kind or state. Empty text when the adapters cannot be listed
// or there is none.
std::string GetMacAddress();

// The identifier of the reports: MD5String(GetMacAddress()). A machine without an adapter is
// the digest of the empty text.
std::string GetMachineId();

// Where GetMacAddress gets the adapters; tests supply their own. An empty function restores the
// system's list.
using AdapterSource = std::function<bool(std::vector<platform::NetworkAdapter>&)>;
void SetAdapterSourceForTesting(AdapterSource source);
