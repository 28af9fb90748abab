/*
 * Checks GetMacAddress and GetMachineId against adapter lists injected through
 * SetAdapterSourceForTesting, then once against the system's real list. The expectations show the
 * choice: the non-loopback adapter with the lowest index wins, and its first six bytes are written
 * as twelve upper-case hex digits. The machine id is the MD5 digest of that text. No usable
 * adapter, or a failed query, gives empty text.
 */
#include "common/machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/md5.h"

namespace {

using platform::NetworkAdapter;

// Supplies a fixed adapter list for one test.
class FakeAdapters {
public:
    // The lambda copies the list and the flag, so the source stays valid after the constructor
    // returns; ok set to false stands for a failed query.
    explicit FakeAdapters(std::vector<NetworkAdapter> adapters, bool ok = true) {
        SetAdapterSourceForTesting([adapters, ok](std::vector<NetworkAdapter>& out) {
            out = adapters;
            return ok;
        });
    }
    // An empty function restores the default adapter source when the scope ends.
    ~FakeAdapters() { SetAdapterSourceForTesting({}); }
};

NetworkAdapter Adapter(unsigned index, std::vector<uint8_t> address, bool loopback = false) {
    return NetworkAdapter{index, "if" + std::to_string(index), loopback, std::move(address)};
}

TEST(MacAddressTest, FirstAdapterByIndexWithoutLoopback) {
    // The list is out of index order and index 1 is loopback, so index 2 must win over index 3.
    FakeAdapters fake({Adapter(3, {0x02, 0x42, 0xac, 0x11, 0x00, 0x02}),
                       Adapter(1, {0, 0, 0, 0, 0, 0}, true),
                       Adapter(2, {0x52, 0x54, 0x00, 0x0a, 0xbc, 0xde})});
    EXPECT_EQ(GetMacAddress(), "5254000ABCDE");
    EXPECT_EQ(GetMachineId(), MD5Bytes("5254000ABCDE"));
}

TEST(MacAddressTest, AddressLengthIsNotConsulted) {
    {
        // Only four bytes are given; the expected text ends in two zero bytes, so six bytes are
        // formatted whatever the length.
        FakeAdapters fake({Adapter(2, {0xfe, 0x80, 0x01, 0x02})});  // short: zeros follow
        EXPECT_EQ(GetMacAddress(), "FE8001020000");
    }
    {
        FakeAdapters fake({Adapter(2, {1, 2, 3, 4, 5, 6, 7, 8})});  // long: six bytes
        EXPECT_EQ(GetMacAddress(), "010203040506");
    }
}

TEST(MacAddressTest, NoAdapterGivesEmptyTextAndTheDigestOfIt) {
    {
        FakeAdapters fake({});
        EXPECT_EQ(GetMacAddress(), "");
        // The digest of empty text, the same value as kEmptyDigest in the MD5 tests.
        EXPECT_EQ(GetMachineId(), "d41d8cd98f00b204e9800998ecf8427e");
    }
    {
        FakeAdapters fake({Adapter(1, {0, 0, 0, 0, 0, 0}, true)});
        EXPECT_EQ(GetMacAddress(), "");
    }
    {
        FakeAdapters fake({Adapter(2, {1, 2, 3, 4, 5, 6})}, false);  // the query failed
        EXPECT_EQ(GetMacAddress(), "");
    }
}

// Real adapters differ from machine to machine, so the test accepts either form and only ties an
// empty result to the absence of any non-loopback adapter.
TEST(MacAddressTest, SystemListGivesTwelveUpperCaseDigitsOrNothing) {
    std::vector<NetworkAdapter> adapters;
    ASSERT_TRUE(platform::ListNetworkAdapters(adapters));
    const std::string mac = GetMacAddress();
    const bool upperHex = std::all_of(mac.begin(), mac.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    });
    EXPECT_TRUE(mac.empty() || (mac.size() == 12 && upperHex)) << mac;
    bool hasNonLoopback = false;
    for (const NetworkAdapter& adapter : adapters) {
        hasNonLoopback = hasNonLoopback || !adapter.loopback;
    }
    EXPECT_EQ(mac.empty(), !hasNonLoopback);
}

}  // namespace
