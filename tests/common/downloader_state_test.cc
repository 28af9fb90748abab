// The downloader's state file as both programs read it: the keys round trip, and the one rule by
// which a stored stamp vouches for a package.
#include "common/downloader_state.h"

#include <gtest/gtest.h>

#include <string>

#include "common/files.h"
#include "tests/support/fixture.h"

namespace {

using testing_support::Sandbox;
using testing_support::ScopedCurrentDirectory;
using testing_support::WriteFile;

TEST(DownloaderStateTest, KeysRoundTripInTheSettingSection) {
    Sandbox box;
    ScopedCurrentDirectory cwd(box.path());
    EXPECT_EQ(ReadState(kStateAddress), "");
    EXPECT_EQ(ReadStateInt(kStateCompleted), 0);
    ASSERT_TRUE(WriteState(kStateAddress, "127.0.0.1:8080/p/patch.exe"));
    ASSERT_TRUE(WriteState(kStateCompleted, "1"));
    EXPECT_EQ(ReadState(kStateAddress), "127.0.0.1:8080/p/patch.exe");
    EXPECT_EQ(ReadStateInt(kStateCompleted), 1);
    std::string text;
    ASSERT_TRUE(ReadWholeFile(box / "quillon.dat", text));
    EXPECT_NE(text.find("[Setting]"), std::string::npos) << text;
    EXPECT_NE(text.find("Address=127.0.0.1:8080/p/patch.exe"), std::string::npos) << text;
}

TEST(DownloaderStateTest, AStampVouchesOnlyWhenEqualByteForByte) {
    struct Case {
        const char* fileStamp;
        const char* stored;
        bool current;
    };
    const Case cases[] = {
        {"30379232:2743250816", "30379232:2743250816", true},
        {"30379232:2743250816", "30379232:2743250817", false},
        {"30379232:2743250816", "", false},
        {"", "", false},          // no file (or a folder) is never a verified package
        {"1:2a", "1:2A", false},  // letters (never in a real stamp) compare with their case
        {"30379232:2743250816", "30379232:2743250816 ", false},
    };
    for (const auto& [fileStamp, stored, current] : cases) {
        SCOPED_TRACE(std::string(fileStamp) + " / " + stored);
        EXPECT_EQ(IsStampCurrent(fileStamp, stored), current);
    }
}

TEST(DownloaderStateTest, APackageIsVerifiedWhenCompletedAndUntouched) {
    Sandbox box;
    ScopedCurrentDirectory cwd(box.path());
    WriteFile(box / "patch.exe", "package");
    const std::string stamp = GetFileTimeText(box / "patch.exe");
    ASSERT_FALSE(stamp.empty());
    ASSERT_TRUE(WriteState(kStateDateTime, stamp));
    EXPECT_FALSE(IsPackageVerified("patch.exe"));  // not yet checked
    ASSERT_TRUE(WriteState(kStateCompleted, "1"));
    EXPECT_TRUE(IsPackageVerified("patch.exe"));
    EXPECT_FALSE(IsPackageVerified("other.exe"));
    ASSERT_TRUE(WriteState(kStateDateTime, "1:2"));  // touched since
    EXPECT_FALSE(IsPackageVerified("patch.exe"));
}

}  // namespace
