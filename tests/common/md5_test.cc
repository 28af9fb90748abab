/*
 * Checks the MD5 helpers against known digests. MD5Bytes hashes memory, and Md5 hashes
 * incrementally through Update, Finish and ToHex. MD5File hashes a file with an optional progress
 * observer, and MD5String hashes text converted to the current locale. MD5File is expected to read
 * 64 KiB blocks and report bytes-so-far and total after each read. It returns empty text when the
 * file cannot be opened or read, or when the observer refuses or stops, so it never yields the
 * digest of part of a file.
 */
#include "common/md5.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "common/files.h"
#include "tests/support/fixture.h"
#include "tests/support/progress_observer.h"

namespace {

using testing_support::RandomBytes;
using testing_support::Sandbox;
using testing_support::WriteFile;

// The digest of zero bytes, used by every empty-input case below.
constexpr const char* kEmptyDigest = "d41d8cd98f00b204e9800998ecf8427e";

struct Vector {
    const char* input;
    const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
constexpr std::array kRfc1321 = {
    Vector{"", "d41d8cd98f00b204e9800998ecf8427e"},
    Vector{"a", "0cc175b9c0f1b6a831c399e269772661"},
    Vector{"abc", "900150983cd24fb0d6963f7d28e17f72"},
    Vector{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    Vector{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    Vector{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
           "d174ab98d277d9f5a5611c2c9f419d9f"},
    Vector{"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
           "0",
           "57edf4a22be3c955ac49da2e2107b67a"},
};

// Each vector is hashed in memory and through a file, so both paths must match the published
// results.
TEST(Md5Test, Rfc1321SuiteFromMemoryAndFromFiles) {
    Sandbox box;
    for (const auto& [input, digest] : kRfc1321) {
        EXPECT_EQ(MD5Bytes(input), digest) << '"' << input << '"';
        WriteFile(box / "v.bin", input);
        EXPECT_EQ(MD5File(box / "v.bin"), digest) << '"' << input << '"';
    }
}

TEST(Md5Test, FeedingInPiecesGivesTheSameDigest) {
    const std::string data = RandomBytes(1000, 3);
    const std::string whole = MD5Bytes(data);
    // Piece sizes straddle the 64-byte block and the 56-byte point past which the length field no
    // longer fits in the last block.
    for (const size_t piece : {1u, 7u, 55u, 56u, 63u, 64u, 65u, 128u, 999u}) {
        Md5 md5;
        for (size_t at = 0; at < data.size(); at += piece) {
            md5.Update(data.data() + at, std::min(piece, data.size() - at));
        }
        EXPECT_EQ(Md5::ToHex(md5.Finish()), whole) << "pieces of " << piece;
    }
    // Lengths around the padding boundary, against the same bytes fed at once.
    for (const size_t length : {55u, 56u, 57u, 63u, 64u, 119u, 120u}) {
        Md5 md5;
        md5.Update(data.data(), 10);
        md5.Update(data.data() + 10, length - 10);
        EXPECT_EQ(Md5::ToHex(md5.Finish()), MD5Bytes(data.substr(0, length))) << length;
    }
}

using Observer = testing_support::RecordingObserver;
using Progress = std::vector<std::pair<uint64_t, uint64_t>>;

TEST(Md5FileTest, BlocksOf64KiBAndTheirProgress) {
    Sandbox box;
    struct Row {
        size_t size;
        const char* digest;  // null: compare with the digest of the bytes in memory
        Progress progress;
    };
    // Each progress pair is bytes read so far and the file size; an empty file still gets one
    // report.
    const std::array rows = {
        Row{0, kEmptyDigest, {{0, 0}}},
        // Exactly one block: the second read finds the end.
        Row{65536, "fcd6bcb56c1689fcef28b57c22475bad", {{65536, 65536}, {65536, 65536}}},
        Row{200000,
            nullptr,
            {{65536, 200000}, {131072, 200000}, {196608, 200000}, {200000, 200000}}},
    };
    for (const auto& [size, digest, progress] : rows) {
        // Rows with a digest use zero bytes, and an empty row gets an empty string either way; the
        // other rows use seeded random bytes checked against MD5Bytes.
        const std::string bytes =
            digest != nullptr && size > 0 ? std::string(size, '\0') : RandomBytes(size, 9);
        const std::string file = box / "package.bin";
        WriteFile(file, bytes);
        const std::string expected = digest != nullptr ? digest : MD5Bytes(bytes);
        EXPECT_EQ(MD5File(file), expected) << size;
        Observer observer;
        EXPECT_EQ(MD5File(file, &observer), expected) << size;
        // The observer is told the file's path once, exactly as it was passed.
        EXPECT_EQ(observer.checked, std::vector<std::string>{file});
        EXPECT_EQ(observer.progress, progress) << size;
    }
}

TEST(Md5FileTest, ObserverCanRefuseOrStop) {
    Sandbox box;
    const std::string file = box / "package.bin";
    WriteFile(file, RandomBytes(3 * 65536 + 5, 4));

    Observer refusing;
    refusing.accept = false;
    // A refusing observer ends the work before any progress is reported.
    EXPECT_EQ(MD5File(file, &refusing), "");
    EXPECT_TRUE(refusing.progress.empty());

    Observer stopping;
    // stopAfter 1 lets one progress report through and then stops, so one block was hashed but the
    // result must still be empty.
    stopping.stopAfter = 1;
    EXPECT_EQ(MD5File(file, &stopping), "");  // never the digest of a part of the file
    EXPECT_EQ(stopping.progress, (Progress{{65536, 3 * 65536 + 5}}));
}

TEST(Md5FileTest, UnreadableFilesGiveEmptyText) {
    Sandbox box;
    CreateFolderPath(box / "folder");
    Observer observer;
    // A missing file and a folder both give empty text.
    EXPECT_EQ(MD5File(box / "missing.bin"), "");
    EXPECT_EQ(MD5File(box / "folder"), "");
    // With an observer, a missing file gives no progress reports.
    EXPECT_EQ(MD5File(box / "missing.bin", &observer), "");
    EXPECT_TRUE(observer.progress.empty());
    // Opens, but the first read fails (nothing is mapped at address 0).
    EXPECT_EQ(MD5File("/proc/self/mem"), "");
}

TEST(Md5FileTest, BackslashPathsInTheCurrentFolder) {
    Sandbox box;
    WriteFile(box / "data/a.txt", "abc");
    testing_support::ScopedCurrentDirectory cwd(box.path());
    // The backslash acts as a folder separator, and the relative path is resolved from the current
    // folder.
    EXPECT_EQ(MD5File("data\\a.txt"), "900150983cd24fb0d6963f7d28e17f72");
}

// Sets LC_ALL for one test and puts the old value back.
class ScopedLocale {
public:
    // Records whether LC_ALL was set at all, so the destructor can unset it instead of setting it
    // to empty text.
    explicit ScopedLocale(const char* name) {
        if (const char* old = getenv("LC_ALL")) {
            m_old = old;
            m_had = true;
        }
        setenv("LC_ALL", name, 1);
    }
    ~ScopedLocale() {
        if (m_had) {
            setenv("LC_ALL", m_old.c_str(), 1);
        } else {
            unsetenv("LC_ALL");
        }
    }

private:
    std::string m_old;
    bool m_had = false;
};

TEST(Md5StringTest, DigestsTheLocaleBytesUpToTheFirstZero) {
    EXPECT_EQ(MD5String("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(MD5String(""), kEmptyDigest);
    // The embedded zero ends the text: "abc\0def" must hash like "abc".
    EXPECT_EQ(MD5String(std::string("abc\0def", 7)), "900150983cd24fb0d6963f7d28e17f72");
    {
        ScopedLocale locale("C.UTF-8");
        // Under a UTF-8 locale the bytes pass through unchanged.
        EXPECT_EQ(MD5String("Tiếng Việt"), MD5Bytes("Tiếng Việt"));
    }
    {
        ScopedLocale locale("C");
        // Under the C locale each non-ASCII character becomes "?" before hashing, as the expected
        // MD5Bytes input shows.
        EXPECT_EQ(MD5String("Tiếng Việt"), MD5Bytes("Ti?ng Vi?t"));
    }
}

}  // namespace
