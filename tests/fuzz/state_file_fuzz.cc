// The downloader's state file and the addresses in it, on any file: the start check, the keys,
// the split of Address into host, port and path, the server list built from it, and the
// launcher's package name from the same Address. Nothing may crash; a save file or package name
// that is accepted names a file inside the program's folder (as the system reads the text); the
// start check leaves everything outside that folder as it was; every server entry is a dotted
// address with the Address's port.
//
// Input: byte 0 holds flags (bit 0: a package file "patch.bin" lies in the folder; bits 1-2: the
// host name resolves to 1-4 addresses; the echo round trips come from the next bytes), byte 1-4
// the round trips, the rest is the state file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/entry_name.h"
#include "common/ini.h"
#include "common/platform/net.h"
#include "kestrel/predownload/predownload.h"
#include "quillon/core/echo.h"
#include "quillon/core/state_file.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;

struct Layout {
    std::string root;
    std::string app;
    fuzz_support::TreeSnapshot sentinels;
};

const Layout& Sandbox() {
    static const Layout layout = [] {
        Layout l;
        l.root = fuzz_support::TempFolder("state");
        l.app = l.root + "/outer/app";
        fs::create_directories(l.app);
        fuzz_support::WriteBytes(l.root + "/top.bin", "top");
        fuzz_support::WriteBytes(l.root + "/outer/patch.bin", "beside");
        fuzz_support::WriteBytes(l.root + "/outer/quillon.dat", "[Setting]\r\nCompleted=1\r\n");
        l.sentinels = fuzz_support::Snapshot(l.root, l.app);
        if (chdir(l.app.c_str()) != 0) {
            fuzz_support::Fail("cannot enter the program's folder");
        }
        return l;
    }();
    return layout;
}

class ScriptedEcho : public platform::IIcmpEcho {
public:
    explicit ScriptedEcho(std::vector<uint8_t> trips) : m_trips(std::move(trips)) {}
    std::vector<std::optional<uint32_t>> EchoAll(const std::vector<uint32_t>& addresses,
                                                 uint32_t) override {
        std::vector<std::optional<uint32_t>> out;
        for (size_t i = 0; i < addresses.size(); ++i) {
            const uint8_t trip = m_trips[i % m_trips.size()];
            out.push_back(trip == 255 ? std::nullopt : std::optional<uint32_t>(trip * 4u));
        }
        return out;
    }

private:
    std::vector<uint8_t> m_trips;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) {
        return 0;
    }
    const Layout& layout = Sandbox();
    const unsigned flags = data[0];
    const std::vector<uint8_t> trips(data + 1, data + 5);
    const std::string stateFile(reinterpret_cast<const char*>(data) + 5, size - 5);

    ClearIniCache();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(layout.app, ec)) {
        fs::remove_all(entry.path(), ec);
    }
    fuzz_support::WriteBytes(layout.app + "/quillon.dat", stateFile);
    if ((flags & 1) != 0) {
        fuzz_support::WriteBytes(layout.app + "/patch.bin", "package");
    }

    const QuillonStart start = CheckQuillonStart();
    const std::string saveFile = ReadState("SaveFile");
    const bool safe = IsSafeEntryName(saveFile);
    FUZZ_CHECK(!safe || !fuzz_support::LeavesFolder(saveFile),
               "the save file \"%s\" (%zu bytes) leaves the folder and was accepted",
               saveFile.c_str(), saveFile.size());
    FUZZ_CHECK((start == QuillonStart::InvalidStateFile) == !safe,
               "the start check and the save-file rule disagree");
    (void)ReadStateInt("Completed");
    (void)ReadStateInt("LimitRate");
    (void)ReadState("DateTime");
    (void)ReadState("CheckSum");

    const std::string address = ReadState("Address");
    const EchoHost host = TakeEchoHost(address);
    FUZZ_CHECK(host.name.find('/') == std::string::npos && host.port.find('/') == std::string::npos,
               "a host part that holds a path");
    FUZZ_CHECK(host.port.empty() || host.port[0] == ':', "a port without its colon");

    EchoServices services;
    const size_t resolved = 1 + ((flags >> 1) & 3);
    services.resolve = [resolved](const std::string&, size_t limit) {
        std::vector<std::string> list;
        for (size_t i = 0; i < resolved && i < limit; ++i) {
            list.push_back("10.0.0." + std::to_string(i + 1));
        }
        return list;
    };
    services.openEcho = [&trips]() -> std::unique_ptr<platform::IIcmpEcho> {
        return std::make_unique<ScriptedEcho>(trips);
    };
    std::vector<std::string> servers;
    SortServersByEcho(address, servers, services);
    for (const std::string& server : servers) {
        FUZZ_CHECK(
            server.size() >= host.port.size() &&
                server.compare(server.size() - host.port.size(), host.port.size(), host.port) == 0,
            "the server %s lost the port %s", server.c_str(), host.port.c_str());
        uint32_t parsed = 0;
        FUZZ_CHECK(
            platform::ParseDottedIPv4(server.substr(0, server.size() - host.port.size()), parsed),
            "the server %s is not a dotted address", server.c_str());
    }

    const std::string package = PackageNameFromAddress(address);
    if (!package.empty()) {
        FUZZ_CHECK(!fuzz_support::LeavesFolder(package) &&
                       std::strlen(package.c_str()) == package.size() &&
                       package.find_first_of("/\\") == std::string::npos && package != ".",
                   "the package name \"%s\" (%zu bytes) is not a plain file name", package.c_str(),
                   package.size());
        FUZZ_CHECK(
            address.size() >= package.size() &&
                address.compare(address.size() - package.size(), package.size(), package) == 0,
            "the package name is not the end of the address");
    }

    const std::string changed = fuzz_support::FirstDifference(
        layout.sentinels, fuzz_support::Snapshot(layout.root, layout.app));
    FUZZ_CHECK(changed.empty(), "something outside the program's folder changed: %s",
               changed.c_str());
    return 0;
}
