// The package's file name that the launcher takes from the downloader's Address, and then looks
// for, runs and deletes in the installation folder.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "kestrel/predownload/predownload.h"

namespace {

TEST(PackageNameTest, OnlyAPlainFileNameInTheInstallationFolder) {
    struct Case {
        std::string_view address;
        std::string_view name;
    };
    constexpr std::array cases = {
        Case{"patch.example.com/p/patch_2.0.exe", "patch_2.0.exe"},
        Case{"127.0.0.1:8080/patch.exe", "patch.exe"},
        Case{"patch.exe", "patch.exe"},
        Case{"host/p/", ""},
        Case{"host/p/.", ""},
        Case{"host/p/..", ""},
        Case{"host/p\\..\\..\\x.exe", ""},
        Case{"host/C:x.exe", ""},
        // The system would read only "..": the rest hides behind a NUL byte.
        Case{std::string_view("host/..\0x", 9), ""},
        Case{std::string_view("host/patch.exe\0", 15), ""},
    };
    for (const auto& [address, name] : cases) {
        EXPECT_EQ(PackageNameFromAddress(std::string(address)), name) << address;
    }
}

}  // namespace
