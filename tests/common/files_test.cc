/*
 * Tests the shared file helpers on a POSIX file system, each in a fresh sandbox folder, some with
 * the current folder moved into it. The cases cover removing and creating folder trees, clearing
 * read-only, the "high:low" file time text and its round trip through a file's modification time,
 * file sizes, resources, and reading and copying whole files. Relative paths with backslashes are
 * expected to reach the same files as slashes. The time cases build their texts from kMarch2009,
 * so each expected value follows from that tick count.
 */
#include "common/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>

#include "common/platform/fs.h"
#include "common/resource.h"
#include "tests/support/fixture.h"

namespace {

using testing_support::ReadFile;
using testing_support::Sandbox;
using testing_support::ScopedCurrentDirectory;
using testing_support::WriteFile;

// 2009-03-05 07:08:09 UTC as a file time, and the same minute's bounds.
constexpr uint64_t kTicksPerSecond = 10000000ULL;
// The seconds are scaled to 100 ns ticks; SameMinuteComparison subtracts 9 seconds from this to
// reach 07:08:00, the start of its minute.
constexpr uint64_t kMarch2009 = (11644473600ULL + 1236236889ULL) * kTicksPerSecond;

// Read-only files and a folder at mode 0555, whose entries cannot be unlinked while it lacks the
// write bit, must all be removed.
TEST(RemoveFolderTreeTest, RemovesNestedFoldersAndReadOnlyFiles) {
    Sandbox box;
    WriteFile(box / "tree/a.txt", "a");
    WriteFile(box / "tree/sub/b.txt", "b");
    WriteFile(box / "tree/sub/deeper/c.txt", "c");
    ASSERT_TRUE(platform::SetReadOnly(box / "tree/a.txt", true));
    ASSERT_TRUE(platform::SetReadOnly(box / "tree/sub/deeper/c.txt", true));
    ASSERT_EQ(chmod((box / "tree/sub").c_str(), 0555), 0);  // a folder without write permission

    RemoveFolderTree(box / "tree");
    EXPECT_FALSE(platform::Exists(box / "tree"));
}

// A missing path and a plain file are both left as they are; only a folder is removed.
TEST(RemoveFolderTreeTest, MissingFolderAndFileAreLeftAlone) {
    Sandbox box;
    RemoveFolderTree(box / "absent");
    WriteFile(box / "file", "x");
    RemoveFolderTree(box / "file");
    EXPECT_EQ(ReadFile(box / "file"), "x");
}

// The tree holds links to a folder and to a file outside it; the links go with the tree, while the
// outside file keeps its content and stays writable, so nothing was done through them.
TEST(RemoveFolderTreeTest, SymbolicLinkIsRemovedButNeverFollowed) {
    Sandbox box;
    WriteFile(box / "outside/keep.txt", "precious");
    WriteFile(box / "tree/inside.txt", "x");
    ASSERT_EQ(symlink((box / "outside").c_str(), (box / "tree/link").c_str()), 0);
    ASSERT_EQ(symlink((box / "outside/keep.txt").c_str(), (box / "tree/filelink").c_str()), 0);

    RemoveFolderTree(box / "tree");
    EXPECT_FALSE(platform::Stat(box / "tree").exists);
    EXPECT_EQ(ReadFile(box / "outside/keep.txt"), "precious");
    EXPECT_FALSE(platform::Stat(box / "outside/keep.txt").readOnly);
}

// A backslash-separated relative name with a trailing separator resolves against the current
// folder.
TEST(RemoveFolderTreeTest, BackslashPathInTheCurrentFolder) {
    Sandbox box;
    ScopedCurrentDirectory cwd(box.path());
    WriteFile(box / "update/data/x.pak", "x");
    RemoveFolderTree("update\\");
    EXPECT_FALSE(platform::Exists(box / "update"));
}

// Backslashes and slashes both separate levels; a trailing separator or a doubled backslash adds
// no empty level, so "i" then "j" is all that is made.
TEST(CreateFolderPathTest, CreatesEveryMissingLevel) {
    const std::array<std::pair<const char*, const char*>, 5> cases{{
        {"a\\b\\c", "a/b/c"},
        {"d\\e\\", "d/e"},
        {"f/g/h", "f/g/h"},
        {"single", "single"},
        {"i\\\\j", "i/j"},
    }};
    Sandbox box;
    ScopedCurrentDirectory cwd(box.path());
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        CreateFolderPath(input);
        EXPECT_TRUE(platform::IsDirectory(box / expected));
    }
    // An absolute path and an existing one.
    CreateFolderPath(box / "abs/one/two");
    EXPECT_TRUE(platform::IsDirectory(box / "abs/one/two"));
    // A second call on a path that already exists leaves it a folder.
    CreateFolderPath(box / "abs/one/two");
    EXPECT_TRUE(platform::IsDirectory(box / "abs/one/two"));
}

TEST(ClearReadOnlyTest, MakesFilesWritableAndAcceptsMissingOnes) {
    Sandbox box;
    WriteFile(box / "f", "x");
    ASSERT_TRUE(platform::SetReadOnly(box / "f", true));
    EXPECT_TRUE(platform::Stat(box / "f").readOnly);
    // True both when the flag is cleared and, below, when the file is already writable or missing.
    EXPECT_TRUE(ClearReadOnly(box / "f"));
    EXPECT_FALSE(platform::Stat(box / "f").readOnly);
    EXPECT_TRUE(ClearReadOnly(box / "f"));
    EXPECT_TRUE(ClearReadOnly(box / "missing"));
}

TEST(FileTimeTextTest, ParsesAndRejects) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t value;
    };
    // The text is two decimal numbers, the high and low 32-bit halves of the tick count. Leading
    // spaces and trailing text are accepted; a missing half, letters, a minus sign or a half above
    // 4294967295 fail.
    const std::array<Case, 12> cases{{
        {"30010923:3582763520", true, (30010923ULL << 32) | 3582763520ULL},
        {"0:0", true, 0},
        {"1:2 and more text", true, (1ULL << 32) | 2},
        {" 1: 2", true, (1ULL << 32) | 2},
        {"4294967295:4294967295", true, ~0ULL},
        {"", false, 0},
        {"12", false, 0},
        {"12:", false, 0},
        {":12", false, 0},
        {"a:b", false, 0},
        {"4294967296:0", false, 0},
        {"-1:5", false, 0},
    }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        uint64_t value = 0;
        EXPECT_EQ(ParseFileTimeText(c.text, value), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
    // Both halves are always written, so 7 becomes "0:7".
    EXPECT_EQ(FormatFileTimeText((30010923ULL << 32) | 3582763520ULL), "30010923:3582763520");
    EXPECT_EQ(FormatFileTimeText(7), "0:7");
}

// Texts match when they fall in one calendar minute, not within 60 seconds: 07:08:00 and
// 07:08:59.9999999 match, one tick before 07:08:00 does not. Empty or unparseable text never
// matches, even itself; each case is checked both ways.
TEST(FileTimeTextTest, SameMinuteComparison) {
    const uint64_t minuteStart = kMarch2009 - 9 * kTicksPerSecond;  // 07:08:00
    struct Case {
        const char* name;
        std::string a;
        std::string b;
        bool same;
    };
    const std::array<Case, 7> cases{{
        {"identical", FormatFileTimeText(kMarch2009), FormatFileTimeText(kMarch2009), true},
        {"59 seconds apart in one minute", FormatFileTimeText(minuteStart),
         FormatFileTimeText(minuteStart + 59 * kTicksPerSecond + 9999999), true},
        {"one second across a boundary", FormatFileTimeText(minuteStart - kTicksPerSecond),
         FormatFileTimeText(minuteStart), false},
        {"a tick across a boundary", FormatFileTimeText(minuteStart - 1),
         FormatFileTimeText(minuteStart), false},
        {"an hour apart", FormatFileTimeText(kMarch2009),
         FormatFileTimeText(kMarch2009 + 3600 * kTicksPerSecond), false},
        {"empty text", "", FormatFileTimeText(kMarch2009), false},
        {"malformed text", "garbage", "garbage", false},
    }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsSameFileTime(c.a, c.b), c.same);
        EXPECT_EQ(IsSameFileTime(c.b, c.a), c.same);
    }
}

TEST(FileTimeTextTest, SetThenGetGivesBackTheSameText) {
    Sandbox box;
    WriteFile(box / "f", "x");
    // A symbolic link's time is its own, set and read alike: the file it names is not touched.
    ASSERT_EQ(symlink("f", (box / "link").c_str()), 0);
    for (const char* name : {"f", "link"}) {
        SCOPED_TRACE(name);
        // Adding 1234567 ticks puts a part of a second into the time, so the round trip must keep
        // 100 ns precision.
        for (const uint64_t t : {kMarch2009, kMarch2009 + 1234567, uint64_t{116444736000000001}}) {
            const std::string text = FormatFileTimeText(t);
            const std::string before = GetFileTimeText(box / "f");
            ASSERT_TRUE(SetFileTimeText(text, box / name));
            EXPECT_EQ(GetFileTimeText(box / name), text);
            // Setting the time through the link must leave the time of f as it was before.
            EXPECT_EQ(GetFileTimeText(box / "f"), name == std::string("f") ? text : before);
        }
    }
    EXPECT_FALSE(SetFileTimeText("not a time", box / "f"));
    EXPECT_FALSE(SetFileTimeText(FormatFileTimeText(kMarch2009), box / "missing"));
    // A missing path, a folder, a link to a folder and a dangling link all give empty text.
    EXPECT_EQ(GetFileTimeText(box / "missing"), "");
    platform::CreateDirectory(box / "dir");
    EXPECT_EQ(GetFileTimeText(box / "dir"), "");
    ASSERT_EQ(symlink("dir", (box / "dirlink").c_str()), 0);
    ASSERT_EQ(symlink("missing", (box / "dangling").c_str()), 0);
    EXPECT_EQ(GetFileTimeText(box / "dirlink"), "");
    EXPECT_EQ(GetFileTimeText(box / "dangling"), "");
}

TEST(FileTimeTextTest, MatchesTheFilesModificationTime) {
    Sandbox box;
    WriteFile(box / "f", "x");
    // Leaves the access time alone and sets only the modification time; 123456700 ns is 1234567
    // ticks, so the text must equal kMarch2009 plus 1234567.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1236236889, 123456700}};
    ASSERT_EQ(utimensat(AT_FDCWD, (box / "f").c_str(), times, 0), 0);
    EXPECT_EQ(GetFileTimeText(box / "f"), FormatFileTimeText(kMarch2009 + 1234567));
}

TEST(QueryFileSizeTest, SizesAndMissingFiles) {
    Sandbox box;
    WriteFile(box / "empty", "");
    WriteFile(box / "small", "12345");
    EXPECT_EQ(QueryFileSize(box / "missing"), 0u);
    EXPECT_EQ(QueryFileSize(box / "empty"), 0u);
    EXPECT_EQ(QueryFileSize(box / "small"), 5u);
    // A sparse file just above 4 GiB: the classic size keeps the low 32 bits.
    WriteFile(box / "big", "");
    // Making the file 2^32 + 10 bytes long gives a size whose low 32 bits are 10, which is what
    // QueryFileSize returns; QueryFileSize64 returns all of it.
    ASSERT_EQ(truncate((box / "big").c_str(), (1LL << 32) + 10), 0);
    EXPECT_EQ(QueryFileSize(box / "big"), 10u);
    EXPECT_EQ(QueryFileSize64(box / "big"), (1ULL << 32) + 10);
}

TEST(ExtractResourceToFileTest, WritesRegisteredBytes) {
    static const unsigned char kProgram[] = {0x7f, 'E', 'L', 'F', 1, 2, 3};
    static const unsigned char kData[] = {'d', 'a', 't', 'a'};
    RegisterResource("TEST", 1, kProgram, sizeof kProgram);
    RegisterResource("TEST", 2, kData, sizeof kData);
    Sandbox box;
    ASSERT_TRUE(ExtractResourceToFile("TEST", 1, box / "engine.dat"));
    EXPECT_EQ(ReadFile(box / "engine.dat"),
              std::string(reinterpret_cast<const char*>(kProgram), sizeof kProgram));
    // Extraction sets the owner's execute bit, 0100, on the written file.
    EXPECT_NE(platform::Stat(box / "engine.dat").mode & 0100, 0u);
    // An existing file is overwritten.
    ASSERT_TRUE(ExtractResourceToFile("TEST", 2, box / "engine.dat"));
    EXPECT_EQ(ReadFile(box / "engine.dat"), "data");

    // An unregistered number or a missing folder fails, and a failed extraction leaves no file.
    EXPECT_FALSE(ExtractResourceToFile("TEST", 3, box / "none"));
    EXPECT_FALSE(platform::Exists(box / "none"));
    EXPECT_FALSE(ExtractResourceToFile("TEST", 2, box / "no/such/folder/x"));
    UnregisterResource("TEST", 1);
    // Once unregistered, a lookup finds nothing and its data pointer is null.
    EXPECT_EQ(FindResource("TEST", 1).data(), nullptr);
}

TEST(ReadWholeFileTest, ReadsEveryByteUpToTheLimit) {
    Sandbox box;
    // More than one read block, with every byte value.
    const std::string content = testing_support::RandomBytes(200000, 7);
    WriteFile(box / "big", content);
    WriteFile(box / "ten", "0123456789");
    WriteFile(box / "empty", "");
    ASSERT_TRUE(platform::CreateDirectory(box / "folder"));
    struct Case {
        const char* name;
        uint64_t limit;
        bool ok;
        std::string expected;
    };
    // The limit is inclusive: ten bytes read with a limit of 10 and fail with 9, and 200000 bytes
    // fail with 199999. Every failure leaves the output empty rather than holding "stale".
    const std::array<Case, 7> cases{{
        {"big", UINT64_MAX, true, content},
        {"ten", 10, true, "0123456789"},
        {"ten", 9, false, ""},
        {"empty", 0, true, ""},
        {"missing", UINT64_MAX, false, ""},
        {"folder", UINT64_MAX, false, ""},
        {"big", 199999, false, ""},
    }};
    for (const auto& [name, limit, ok, expected] : cases) {
        SCOPED_TRACE(std::string(name) + " " + std::to_string(limit));
        std::string text = "stale";
        EXPECT_EQ(ReadWholeFile(box / name, text, limit), ok);
        EXPECT_TRUE(text == expected) << text.size() << " bytes";
    }
}

TEST(CopyWholeFileTest, CopiesOverAnyFileAndLeavesItAloneOnFailure) {
    Sandbox box;
    const std::string content = testing_support::RandomBytes(150000, 3);
    WriteFile(box / "from", content);
    WriteFile(box / "existing", "old");

    EXPECT_TRUE(CopyWholeFile(box / "from", box / "new"));
    EXPECT_TRUE(ReadFile(box / "new") == content);
    EXPECT_TRUE(CopyWholeFile(box / "from", box / "existing"));
    EXPECT_TRUE(ReadFile(box / "existing") == content);
    EXPECT_TRUE(ReadFile(box / "from") == content);

    WriteFile(box / "kept", "kept");
    // A copy from a missing source fails and leaves the existing destination's content as it was.
    EXPECT_FALSE(CopyWholeFile(box / "missing", box / "kept"));
    EXPECT_EQ(ReadFile(box / "kept"), "kept");
    EXPECT_FALSE(CopyWholeFile(box / "from", box / "no/such/folder/x"));
}

TEST(BaseNameTest, TakesTheLastComponentAndFolderPartTheRest) {
    struct Case {
        const char* path;
        const char* base;
        const char* folder;
    };
    // Whichever separator comes last splits the path; a trailing separator gives an empty base
    // name, and "/top" an empty folder part rather than "/".
    constexpr Case cases[] = {
        {"update\\kestrel.exe", "kestrel.exe", "update"},
        {"a/b\\c", "c", "a/b"},
        {"a\\b/c", "c", "a\\b"},
        {"plain", "plain", ""},
        {"dir\\", "", "dir"},
        {"/top", "top", ""},
    };
    for (const auto& [path, base, folder] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(BaseName(path), base);
        EXPECT_EQ(FolderPart(path), folder);
    }
}

}  // namespace
