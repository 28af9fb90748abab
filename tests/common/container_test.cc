/*
 * Tests the container codec. PackFile writes a level-9 zlib stream; UnpackFile, UnpackFileWithin
 * and UnpackFileChecked turn one back into a file, over InflateStream and DeflateStream, which
 * return kCodecDataError or kCodecIoError. Reference streams come from zlib's own compress2
 * through Compress, so unpacking is checked against other packers, not only against PackFile.
 * Every test works inside a Sandbox folder. The failure tests also check that a refused unpack
 * leaves the old destination and no extra file behind.
 */
#include "common/container.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <array>
#include <functional>
#include <string>

#include "common/disk_reserve.h"
#include "common/md5.h"
#include "tests/support/fixture.h"
#include "tests/support/progress_observer.h"
#include "tests/support/small_fs.h"

namespace {

using testing_support::ReadFile;
using testing_support::Sandbox;
using testing_support::WriteFile;

// compressBound gives the largest result possible, and the string is then cut to the size
// compress2 reports.
std::string Compress(const std::string& plain, int level) {
    uLongf size = compressBound(plain.size());
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                        reinterpret_cast<const Bytef*>(plain.data()), plain.size(), level),
              Z_OK);
    out.resize(size);
    return out;
}

std::string Uncompress(const std::string& packed, size_t plainSize) {
    // One byte beyond the expected size gives empty content a buffer, and lets a longer result
    // show up as a size mismatch instead of being cut to the expected length.
    std::string out(plainSize + 1, '\0');
    uLongf size = out.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                         reinterpret_cast<const Bytef*>(packed.data()), packed.size()),
              Z_OK);
    out.resize(size);
    return out;
}

// The stream with another CMF byte and a FLG byte whose check value fits it (level bits kept).
std::string WithHeader(std::string stream, unsigned char cmf) {
    // Only the level bits 0xe0 of FLG are kept, and the check bits are recomputed so that CMF ×
    // 256 + FLG is a multiple of 31. For CMF 0x08 on a level-9 stream, 0x08C0 = 2240 and 2240 mod
    // 31 = 8, so the check is 23 and FLG becomes 0xD7.
    unsigned flg = static_cast<unsigned char>(stream[1]) & 0xe0u;
    flg |= (31 - ((cmf << 8 | flg) % 31)) % 31;
    stream[0] = static_cast<char>(cmf);
    stream[1] = static_cast<char>(flg);
    return stream;
}

// Calls InflateStream directly so that a test can see its code, not only the true or false of
// UnpackFile.
int InflateFile(const std::string& source, const std::string& dest) {
    platform::File in = platform::File::OpenRead(source);
    platform::File out = platform::File::Create(dest);
    return InflateStream(out, in);
}

TEST(ContainerTest, PackThenUnpackGivesBackEveryContent) {
    // The cases cover an empty file and lengths on and just past the 64 KiB block size.
    const std::array<std::pair<const char*, std::string>, 6> cases{{
        {"empty", ""},
        {"short text", "[ServerConfig]\r\nZR4Folder=tarn2/\r\n"},
        {"one block exactly", std::string(65536, 'k')},
        {"one block and a byte", testing_support::RandomBytes(65537, 1)},
        {"several blocks of noise", testing_support::RandomBytes(300000, 2)},
        {"compressible and long", std::string(1 << 20, '\xa7')},
    }};
    Sandbox box;
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        WriteFile(box / "plain", content);
        ASSERT_TRUE(PackFile(box / "plain", box / "packed.enc"));
        const std::string packed = ReadFile(box / "packed.enc");
        // A standard zlib stream, written at level 9 (header 78 DA).
        ASSERT_GE(packed.size(), 2u);
        EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x78);
        EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0xda);
        // The packed file is checked with zlib's uncompress as well as with UnpackFile, so both
        // agree on the format.
        EXPECT_EQ(Uncompress(packed, content.size()), content);
        ASSERT_TRUE(UnpackFile(box / "packed.enc", box / "unpacked"));
        EXPECT_EQ(ReadFile(box / "unpacked"), content);
    }
}

// Packing with an observer: the same container as without one, every 64 KiB block read told;
// an observer's false stops the packing and leaves the destination as it was.
TEST(ContainerTest, PackWithObserverTellsEveryBlockAndStopsWhenAsked) {
    Sandbox box;
    // 200000 bytes make three full 64 KiB reads and a last one of 3392 bytes, which the observer
    // sees as the running totals below.
    const std::string content = testing_support::RandomBytes(150000, 8) + std::string(50000, 'z');
    WriteFile(box / "plain", content);
    ASSERT_TRUE(PackFile(box / "plain", box / "plain.enc"));

    testing_support::RecordingObserver observer;
    ASSERT_TRUE(PackFile(box / "plain", box / "observed.enc", &observer));
    EXPECT_EQ(ReadFile(box / "observed.enc"), ReadFile(box / "plain.enc"));
    const std::vector<std::pair<uint64_t, uint64_t>> blocks{
        {65536, 200000}, {131072, 200000}, {196608, 200000}, {200000, 200000}};
    EXPECT_EQ(observer.progress, blocks);

    WriteFile(box / "dest.enc", "earlier");
    testing_support::RecordingObserver stopping;
    // The test expects exactly two reports before the packing stops and PackFile returns false.
    stopping.stopAfter = 2;
    EXPECT_FALSE(PackFile(box / "plain", box / "dest.enc", &stopping));
    EXPECT_EQ(stopping.progress.size(), 2u);
    EXPECT_EQ(ReadFile(box / "dest.enc"), "earlier");
}

TEST(ContainerTest, UnpackAcceptsAnyCompressionLevelAndIgnoresTrailingBytes) {
    Sandbox box;
    const std::string content = testing_support::RandomBytes(5000, 3) + std::string(9000, 'x');
    for (const int level : {0, 1, 6, 9}) {
        SCOPED_TRACE(level);
        // Bytes after the stream's end must be ignored, so each level's stream is followed by text
        // that is not zlib.
        WriteFile(box / "c.enc", Compress(content, level) + "trailing bytes, not a stream");
        ASSERT_TRUE(UnpackFile(box / "c.enc", box / "out"));
        EXPECT_EQ(ReadFile(box / "out"), content);
    }
    // A header that announces a smaller window than the data uses: zlib goes on, and so do we.
    WriteFile(box / "c.enc", WithHeader(Compress(content, 9), 0x08));
    ASSERT_TRUE(UnpackFile(box / "c.enc", box / "out"));
    EXPECT_EQ(ReadFile(box / "out"), content);
}

// Highly compressible content ends its deflate data while the inflater still holds more than a
// whole output block: the end of the file is then no sign of damage.
TEST(ContainerTest, UnpackDeliversHighlyCompressibleContentWhoeverPackedIt) {
    struct Row {
        const char* name;
        char byte;
        size_t length;
    };
    // Each length is unpacked from PackFile's output and from zlib's streams at levels 9 and 1,
    // which differ from one another.
    constexpr std::array<Row, 8> rows{{
        {"line feeds", '\n', 4983412},
        {"line feeds, one block", '\n', 65536},
        {"zeros", '\0', 3 << 20},
        {"zeros and a byte", '\0', (3 << 20) + 1},
        {"one repeated byte", 'k', 1835927},
        {"one repeated byte, longer", 'k', 4784754},
        {"one repeated byte, 8 MiB", 'k', 8 << 20},
        {"another repeated byte", '\xa7', 2883844},
    }};
    Sandbox box;
    for (const auto& [name, byte, length] : rows) {
        const std::string content(length, byte);
        WriteFile(box / "plain", content);
        ASSERT_TRUE(PackFile(box / "plain", box / "ours.enc"));
        WriteFile(box / "zlib9.enc", Compress(content, 9));
        WriteFile(box / "zlib1.enc", Compress(content, 1));
        for (const char* packed : {"ours.enc", "zlib9.enc", "zlib1.enc"}) {
            SCOPED_TRACE(std::string(name) + " packed as " + packed);
            ASSERT_TRUE(UnpackFile(box / packed, box / "out"));
            EXPECT_EQ(ReadFile(box / "out"), content);
        }
    }
    // A sweep of lengths between 1 and 8 MiB.
    for (size_t length = 1 << 20; length <= (8u << 20); length += 524287) {
        SCOPED_TRACE(length);
        const std::string content(length, 'r');
        WriteFile(box / "sweep.enc", Compress(content, 9));
        ASSERT_TRUE(UnpackFile(box / "sweep.enc", box / "out"));
        EXPECT_EQ(ReadFile(box / "out").size(), length);
    }
}

TEST(ContainerTest, DamagedInputFailsWithDataError) {
    const std::string good = Compress(testing_support::RandomBytes(200000, 4), 9);
    std::string flipped = good;
    // XOR with 0x55 flips four bits of one byte halfway through the compressed data.
    flipped[flipped.size() / 2] ^= 0x55;
    // A stream that asks for a preset dictionary: header 78 BB with its dictionary id.
    const std::string withDictionary = std::string("\x78\xbb\x00\x00\x00\x01\x03\x00", 8);
    std::string wrongSum = good;
    // The last byte belongs to the Adler-32 checksum that ends a zlib stream. Flipping the low bit
    // of FLG below changes the header by one, so it is no longer a multiple of 31.
    wrongSum.back() ^= 0x01;
    std::string wrongCheck = good;
    wrongCheck[1] ^= 0x01;
    // CMF 0x88 announces a 64 KiB window, beyond the 32 KiB zlib allows; WithHeader keeps the
    // check valid, so only the window is wrong.
    const std::array<std::pair<const char*, std::string>, 10> cases{{
        {"empty file", ""},
        {"one byte", good.substr(0, 1)},
        {"wrong Adler-32", wrongSum},
        {"wrong header check", wrongCheck},
        {"window above 32 KiB", WithHeader(good, 0x88)},
        {"cut in half", good.substr(0, good.size() / 2)},
        {"cut before the checksum", good.substr(0, good.size() - 2)},
        {"not zlib at all", "plain text, not a container"},
        {"damaged in the middle", flipped},
        {"preset dictionary", withDictionary},
    }};
    Sandbox box;
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        WriteFile(box / "bad.enc", content);
        // Each case checks both the codec's own code and UnpackFile's result.
        EXPECT_EQ(InflateFile(box / "bad.enc", box / "out"), kCodecDataError);
        EXPECT_FALSE(UnpackFile(box / "bad.enc", box / "dest"));
    }
}

TEST(ContainerTest, FailedUnpackLeavesTheOldDestinationIntact) {
    Sandbox box;
    const std::string good = Compress(testing_support::RandomBytes(300000, 5), 9);
    WriteFile(box / "cut.enc", good.substr(0, good.size() - 100));
    WriteFile(box / "game.pak", "installed content");
    EXPECT_FALSE(UnpackFile(box / "cut.enc", box / "game.pak"));
    EXPECT_EQ(ReadFile(box / "game.pak"), "installed content");
    // Nothing else is left in the folder.
    std::vector<std::string> names;
    ASSERT_TRUE(platform::ListDirectory(box.path(), names));
    // Only cut.enc and game.pak remain, so the failed unpack left no temporary file.
    EXPECT_EQ(names.size(), 2u);
}

TEST(ContainerTest, UnpackWithinABoundRefusesLargerContentAndKeepsNothing) {
    Sandbox box;
    // The bound is 1 MiB. The rows check one byte below it, exactly at it and one byte above it,
    // and only the last is refused.
    constexpr size_t kBound = 1 << 20;
    const std::array<std::pair<size_t, bool>, 3> rows{{
        {kBound - 1, true},
        {kBound, true},
        {kBound + 1, false},
    }};
    for (const auto& [size, accepted] : rows) {
        SCOPED_TRACE(size);
        WriteFile(box / "list.enc", Compress(std::string(size, '\n'), 9));
        (void)platform::RemoveFile(box / "list.ini");
        EXPECT_EQ(UnpackFileWithin(box / "list.enc", box / "list.ini", kBound), accepted);
        EXPECT_EQ(platform::Exists(box / "list.ini"), accepted);
    }
}

TEST(ContainerTest, UnpackStopsAtTheFreeSpaceReserveAndLeavesNothing) {
    testing_support::SmallFileSystem disk(16 << 20);
    REQUIRE_SMALL_FILE_SYSTEM(disk);
    // With 16 MiB of disk and a 4 MiB reserve, 14 MiB of output would leave under 2 MiB free,
    // below the reserve, even though the file alone would fit.
    SetFreeSpaceReserveForTesting(4 << 20);
    // 14 MiB of zeros in a container of about 14 KB: it would fit, but leave less than the
    // reserve free.
    Sandbox box;
    const std::string content(14 << 20, '\0');
    WriteFile(box / "bomb.enc", Compress(content, 9));
    const uint64_t freeBefore = disk.FreeBytes();
    const std::array<std::function<bool()>, 2> unpacks{
        [&] { return UnpackFile(box / "bomb.enc", disk / "game.pak"); },
        [&] { return UnpackFileChecked(box / "bomb.enc", disk / "game.pak", MD5Bytes(content)); },
    };
    for (const auto& unpack : unpacks) {
        // Both the plain unpack and the checksum-checked unpack must fail, leaving the disk empty
        // and its free space unchanged.
        EXPECT_FALSE(unpack());
        std::vector<std::string> names;
        ASSERT_TRUE(platform::ListDirectory(disk.path(), names));
        EXPECT_TRUE(names.empty());
        EXPECT_EQ(disk.FreeBytes(), freeBefore);
    }
    // Sets the reserve back to 0 so that later tests do not inherit it.
    SetFreeSpaceReserveForTesting(0);
}

TEST(ContainerTest, UnwritableDestinationFailsWithIoError) {
    Sandbox box;
    WriteFile(box / "c.enc", Compress(std::string(100000, 'a'), 9));
    WriteFile(box / "plain", std::string(100000, 'a'));
    {
        platform::File in = platform::File::OpenRead(box / "c.enc");
        // Writes to /dev/full fail for lack of space, so both directions must report kCodecIoError
        // and not a data error.
        platform::File full(open("/dev/full", O_WRONLY));
        ASSERT_TRUE(full.IsOpen());
        EXPECT_EQ(InflateStream(full, in), kCodecIoError);
    }
    {
        platform::File in = platform::File::OpenRead(box / "plain");
        platform::File full(open("/dev/full", O_WRONLY));
        EXPECT_EQ(DeflateStream(in, full), kCodecIoError);
    }
    // A destination in a folder that does not exist, or that is a folder.
    EXPECT_FALSE(UnpackFile(box / "c.enc", box / "missing/dest"));
    EXPECT_FALSE(PackFile(box / "plain", box / "missing/dest"));
    platform::CreateDirectory(box / "folder");
    EXPECT_FALSE(UnpackFile(box / "c.enc", box / "folder"));
    // A missing source creates nothing.
    EXPECT_FALSE(UnpackFile(box / "absent.enc", box / "dest"));
    EXPECT_FALSE(platform::Exists(box / "dest"));
}

TEST(ContainerTest, ReadOnlyDestinationIsNotReplaced) {
    Sandbox box;
    WriteFile(box / "c.enc", Compress("new", 9));
    WriteFile(box / "kestrel.sls", "old");
    ASSERT_TRUE(platform::SetReadOnly(box / "kestrel.sls", true));
    EXPECT_FALSE(UnpackFile(box / "c.enc", box / "kestrel.sls"));
    EXPECT_EQ(ReadFile(box / "kestrel.sls"), "old");
}

TEST(ContainerTest, ReplacedFileKeepsItsModeAndNewProgramsBecomeExecutable) {
    Sandbox box;
    WriteFile(box / "run.sh", "old");
    ASSERT_EQ(chmod((box / "run.sh").c_str(), 0750), 0);
    WriteFile(box / "plain.enc", Compress("plain data", 9));
    // The magic is split into "\x7f" and "ELF" because a single hex escape would also swallow the
    // E that follows as a hex digit.
    WriteFile(box / "elf.enc", Compress(std::string("\x7f"
                                                    "ELF",
                                                    4) +
                                            "rest",
                                        9));
    WriteFile(box / "script.enc", Compress("#!/bin/sh\necho hi\n", 9));

    ASSERT_TRUE(UnpackFile(box / "plain.enc", box / "run.sh"));
    ASSERT_TRUE(UnpackFile(box / "plain.enc", box / "data.bin"));
    ASSERT_TRUE(UnpackFile(box / "elf.enc", box / "game"));
    ASSERT_TRUE(UnpackFile(box / "script.enc", box / "start"));
    // The replaced file keeps its earlier mode 0750. A new plain file gets no execute bits, and
    // new files that start with the ELF magic or "#!" get the owner's execute bit.
    EXPECT_EQ(platform::Stat(box / "run.sh").mode, 0750u);
    EXPECT_EQ(platform::Stat(box / "data.bin").mode & 0111, 0u);
    EXPECT_NE(platform::Stat(box / "game").mode & 0100, 0u);
    EXPECT_NE(platform::Stat(box / "start").mode & 0100, 0u);
}

TEST(ContainerTest, BackslashPathsResolveInTheCurrentFolder) {
    Sandbox box;
    testing_support::ScopedCurrentDirectory cwd(box.path());
    platform::CreateDirectory("update");
    WriteFile(box / "update/filelist.enc", Compress("[ServerConfig]\r\n", 9));
    // Paths with backslashes, relative to the current folder set above, must resolve to
    // update/filelist.ini.
    ASSERT_TRUE(UnpackFile("update\\filelist.enc", "update\\filelist.ini"));
    EXPECT_EQ(ReadFile(box / "update/filelist.ini"), "[ServerConfig]\r\n");
}

}  // namespace
