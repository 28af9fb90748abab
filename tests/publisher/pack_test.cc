// Packing published patches: the container unpacks to the source, is never larger than zlib's at
// level 9, and is smaller on a real patch stream where the exhaustive search is built in.
#include "publisher/pack.h"

#include <gtest/gtest.h>

#include <string>

#include "common/container.h"
#include "common/platform/fs.h"
#include "patch/encoder.h"
#include "tests/support/fixture.h"

namespace {

using namespace testing_support;

// A patch stream between two texts of a few hundred numbered records, some of them changed:
// operators, lengths and short data runs, as the publisher packs them.
std::string SamplePatchStream() {
    std::string oldText;
    std::string newText;
    for (int i = 0; i < 3000; ++i) {
        const std::string record =
            "record " + std::to_string(i) + " = value " + std::to_string(i * 7919 % 1000) + ";\n";
        oldText += record;
        newText += i % 37 == 0 ? "changed " + std::to_string(i * 31 % 977) + " here;\n" : record;
    }
    return EncodePatch(oldText, newText);
}

class PackSmallestTest : public ::testing::Test {
protected:
    // Packs `content` both ways; returns the sizes (smallest, zlib) and checks the round trip.
    std::pair<uint64_t, uint64_t> PackBoth(const std::string& content,
                                           uint64_t limit = kSmallestPackLimit) {
        WriteFile(box / "source", content);
        EXPECT_TRUE(PackSmallest(box / "source", box / "smallest.enc", limit));
        EXPECT_TRUE(PackFile(box / "source", box / "zlib.enc"));
        EXPECT_TRUE(UnpackFile(box / "smallest.enc", box / "unpacked"));
        EXPECT_EQ(ReadFile(box / "unpacked"), content);
        return {ReadFile(box / "smallest.enc").size(), ReadFile(box / "zlib.enc").size()};
    }

    Sandbox box;
};

TEST_F(PackSmallestTest, UnpacksToTheSourceAndIsNeverLargerThanZlibs) {
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"one byte", "x"},
        {"random bytes", RandomBytes(200000, 5)},
        {"zero run", std::string(300000, '\0')},
        {"patch stream", SamplePatchStream()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [smallest, zlib] = PackBoth(c.content);
        EXPECT_LE(smallest, zlib);
    }
}

TEST_F(PackSmallestTest, PatchStreamPacksSmallerWithTheSearchAndAsZlibAboveTheLimit) {
    const std::string stream = SamplePatchStream();
    ASSERT_GT(stream.size(), 1000u);
    const auto [smallest, zlib] = PackBoth(stream);
    if (HasSmallestPacking()) {
        EXPECT_LT(smallest, zlib);
    } else {
        EXPECT_EQ(ReadFile(box / "smallest.enc"), ReadFile(box / "zlib.enc"));
    }
    // Above the limit the container is zlib's, byte for byte.
    PackBoth(stream, stream.size() - 1);
    EXPECT_EQ(ReadFile(box / "smallest.enc"), ReadFile(box / "zlib.enc"));
}

TEST_F(PackSmallestTest, ReplacesTheDestinationAndFailsWithoutASource) {
    WriteFile(box / "smallest.enc", "an older container");
    PackBoth(SamplePatchStream());
    EXPECT_NE(ReadFile(box / "smallest.enc"), "an older container");

    WriteFile(box / "kept.enc", "kept");
    EXPECT_FALSE(PackSmallest(box / "missing", box / "kept.enc"));
    EXPECT_EQ(ReadFile(box / "kept.enc"), "kept");
}

}  // namespace
