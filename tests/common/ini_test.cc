/*
 * Tests the profile-file reader and writer by writing files into a sandbox and checking what
 * ReadIniString, ReadIniInt, ReadIniSections, CountIniSections and WriteIniString return and leave
 * on disk. One configuration is built in four encodings and line-end forms so every lookup rule is
 * checked against each. The write tests compare whole files byte for byte, and read the key back
 * afterwards so the same path sees its own write. Later tests cover a cache that must notice
 * outside changes, concurrent writers, the system character set, and files that are too large,
 * devices or pipes, some of them run in a child process so a hang or runaway read cannot take the
 * test program down.
 */
#include "common/ini.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/platform/fs.h"
#include "tests/support/fixture.h"

namespace {

using testing_support::ReadFile;
using testing_support::Sandbox;
using testing_support::ScopedEnv;
using testing_support::WriteFile;

// out starts non-empty, so the rows that expect "" show that a lookup that finds nothing clears
// the output rather than leaving it as it was.
std::string Read(const std::string& file, const std::string& section, const std::string& key) {
    std::string out = "sentinel";
    ReadIniString(key, file, section, out);
    return out;
}

// UTF-16 little-endian with its byte-order mark, from ASCII or UTF-8 (BMP only) text.
std::string ToUtf16File(const std::string& utf8) {
    std::string out = "\xFF\xFE";
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        unsigned cp = c;
        // A lead byte of 0xE0 or above is taken as a three-byte sequence; for example "ệ" (E1 BB
        // 87) gives (0x1 << 12) | (0x3B << 6) | 0x07 = 0x1EC7. Four-byte sequences are not
        // decoded, so the input must stay within the BMP.
        if (c >= 0xE0) {
            cp = ((c & 0x0Fu) << 12) | ((utf8[i + 1] & 0x3Fu) << 6) | (utf8[i + 2] & 0x3Fu);
            i += 3;
        } else if (c >= 0xC0) {
            // Two-byte sequence: "â" (C3 A2) gives (0x03 << 6) | 0x22 = 0xE2.
            cp = ((c & 0x1Fu) << 6) | (utf8[i + 1] & 0x3Fu);
            i += 2;
        } else {
            ++i;
        }
        // Low byte first, then high byte, for little-endian order.
        out.push_back(static_cast<char>(cp & 0xFF));
        out.push_back(static_cast<char>(cp >> 8));
    }
    return out;
}

// Puts a CR before every LF, so "a\nb" becomes "a\r\nb"; text that already holds CR LF would gain
// a second CR, so the input must use LF only.
std::string WithCrLf(const std::string& lfText) {
    std::string out;
    for (const char c : lfText) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

// One configuration written in every form a profile file comes in.
const std::string kConfig =
    "Orphan=before any section\n"
    "; a comment = not a key\n"
    "[ServerConfig]\n"
    "ZR4Folder=tarn-2/\n"
    "  DateTime  =   20240102030405   \n"
    "\tVersionName\t=\tPhiên bản 2.1\n"
    "Empty=\n"
    "just some text\n"
    "=no key\n"
    "zr4folder=second key loses\n"
    "\n"
    "[  data\\maps\\a.map  ]\n"
    "Method=Patch\n"
    "[SERVERCONFIG]\n"
    "ZR4Folder=second section loses\n"
    "Late=only in the repeated section\n"
    "[Tail]\n"
    "Last=no line end";

// name is printed in failure messages; bytes is the whole file content as written to disk.
struct Form {
    const char* name;
    std::string bytes;
};

// The rows show that keys and values are trimmed of spaces and tabs, section names of spaces,
// letter case is ignored for both, lines without '=' or with an empty key are no keys, only the
// first matching section and the first matching key in it count, and lines before any header
// belong to no section, not even the empty one.
TEST(IniReadTest, LookupRulesHoldInEveryEncodingAndLineEnd) {
    const std::array forms = {
        Form{"8-bit LF", kConfig},
        Form{"8-bit CR LF", WithCrLf(kConfig)},
        Form{"UTF-8 with byte-order mark", "\xEF\xBB\xBF" + WithCrLf(kConfig)},
        Form{"UTF-16 LE", ToUtf16File(WithCrLf(kConfig))},
    };
    struct Row {
        const char* section;
        const char* key;
        const char* expected;
    };
    constexpr std::array rows = {
        Row{"ServerConfig", "ZR4Folder", "tarn-2/"},
        Row{"serverconfig", "zr4FOLDER", "tarn-2/"},  // letter case ignored, first key wins
        Row{"ServerConfig", "DateTime", "20240102030405"},
        Row{"ServerConfig", "VersionName", "Phiên bản 2.1"},
        Row{"ServerConfig", "Empty", ""},
        Row{"ServerConfig", "Missing", ""},
        Row{"ServerConfig", "just some text", ""},
        Row{"ServerConfig", "; a comment ", ""},
        Row{"ServerConfig", "Late", ""},  // only the first matching section counts
        Row{"ServerConfig", "Orphan", ""},
        Row{"", "Orphan", ""},
        Row{"DATA\\MAPS\\A.MAP", "method", "Patch"},
        Row{"Tail", "Last", "no line end"},
        Row{"NoSuchSection", "ZR4Folder", ""},
    };
    // A new sandbox for each form, so each form's file is written to a path no earlier form used.
    for (const Form& form : forms) {
        Sandbox box;
        const std::string file = box / "rootfolder.ini";
        WriteFile(file, form.bytes);
        for (const auto& [section, key, expected] : rows) {
            EXPECT_EQ(Read(file, section, key), expected)
                << form.name << ": [" << section << "] " << key;
        }
        std::vector<std::string> sections;
        // The list keeps file order, the trimmed spelling of each header, and both case variants
        // of ServerConfig, although lookups only see the first.
        EXPECT_TRUE(ReadIniSections(file, sections)) << form.name;
        EXPECT_EQ(sections, (std::vector<std::string>{"ServerConfig", "data\\maps\\a.map",
                                                      "SERVERCONFIG", "Tail"}))
            << form.name;
        // The count agrees with the length of the list, duplicates included.
        EXPECT_EQ(CountIniSections(file), 4u) << form.name;
    }
}

TEST(IniReadTest, MissingFileAndFileWithoutSections) {
    Sandbox box;
    // Filled beforehand to show that a failed listing empties the vector.
    std::vector<std::string> sections{"stale"};
    EXPECT_EQ(Read(box / "absent.ini", "ServerConfig", "ZR4Folder"), "");
    EXPECT_FALSE(ReadIniSections(box / "absent.ini", sections));
    EXPECT_TRUE(sections.empty());
    EXPECT_EQ(CountIniSections(box / "absent.ini"), 0u);
    EXPECT_EQ(ReadIniInt("Completed", box / "absent.ini", "Setting", 7), 7);

    // A folder with a profile-file name reads like a missing file.
    CreateFolderPath(box / "folder.ini");
    EXPECT_EQ(Read(box / "folder.ini", "A", "B"), "");
    EXPECT_FALSE(ReadIniSections(box / "folder.ini", sections));

    // Keys exist but the only header is "[]", which names no section: listing fails and the count
    // is zero.
    WriteFile(box / "plain.ini", "; nothing here\nkey=value\n[]\nx=1\n");
    EXPECT_FALSE(ReadIniSections(box / "plain.ini", sections));
    EXPECT_EQ(CountIniSections(box / "plain.ini"), 0u);
}

TEST(IniReadTest, OnlySectionServerConfig) {
    Sandbox box;
    WriteFile(box / "filelist.ini", "[ServerConfig]\r\nVersionName=1.0\r\n");
    std::vector<std::string> sections;
    EXPECT_TRUE(ReadIniSections(box / "filelist.ini", sections));
    EXPECT_EQ(sections, std::vector<std::string>{"ServerConfig"});
}

// The backslash is taken as a path separator, and the relative path is resolved from the current
// directory that cwd sets for this scope.
TEST(IniReadTest, BackslashPathsNameTheSameFile) {
    Sandbox box;
    WriteFile(box / "update/filelist.ini", "[ServerConfig]\nUpdateFolder=files/\n");
    testing_support::ScopedCurrentDirectory cwd(box.path());
    EXPECT_EQ(Read("update\\filelist.ini", "ServerConfig", "UpdateFolder"), "files/");
}

// The limit counts UTF-16 units: ASCII and three-byte letters are one unit each, so 3000 become
// 2047; a pair takes two units, so 1023 pairs fill 2046 units and the 1024th, needing units 2047
// and 2048, is dropped whole.
TEST(IniReadTest, ValuesAreCutTo2047Utf16UnitsWithoutSplittingACharacter) {
    struct Row {
        const char* name;
        std::string unit;  // one character
        size_t repeat;
        size_t keptCharacters;
    };
    const std::array rows = {
        Row{"ASCII", "a", 3000, 2047}, Row{"exactly the limit", "b", 2047, 2047},
        Row{"three-byte letters", "ệ", 3000, 2047},
        Row{"surrogate pairs", "\xF0\x9F\x98\x80", 1500, 1023},  // 2 units each
    };
    Sandbox box;
    for (const auto& [name, unit, repeat, kept] : rows) {
        // One file per row, named after the row.
        const std::string file = box / (std::string(name) + ".ini");
        std::string value;
        for (size_t i = 0; i < repeat; ++i) {
            value += unit;
        }
        WriteFile(file, "[S]\nK=" + value + "\n");
        std::string expected;
        for (size_t i = 0; i < kept; ++i) {
            expected += unit;
        }
        EXPECT_EQ(Read(file, "S", "K"), expected) << name;
    }
}

// Leading blanks are skipped, one sign is taken, digits stop at the first non-digit, no digits at
// all give 0, and only an empty or missing value gives the default. "4294967297" is 2^32 + 1 and
// wraps to 1; "007" reads as decimal 7.
TEST(IniReadTest, IntegersReadLikeTheProfileIntegerRead) {
    struct Row {
        const char* value;  // null: key missing
        int expected;
    };
    constexpr std::array rows = {
        Row{"42", 42},  Row{"  -7", -7},      Row{"+5", 5},  Row{"12abc", 12},
        Row{"abc", 0},  Row{"-", 0},          Row{"", 99},   Row{nullptr, 99},
        Row{"\t 9", 9}, Row{"4294967297", 1}, Row{"007", 7}, Row{"1 2", 1},
    };
    Sandbox box;
    int row = 0;
    for (const auto& [value, expected] : rows) {
        // A ".dat" name shows the file name's extension plays no part.
        const std::string file = box / ("quillon" + std::to_string(++row) + ".dat");
        WriteFile(file,
                  value ? std::string("[Setting]\nCompleted=") + value + "\n" : "[Setting]\n");
        EXPECT_EQ(ReadIniInt("Completed", file, "Setting", 99), expected)
            << (value ? value : "(missing)");
    }
}

TEST(IniWriteTest, ChangesOneLineAndKeepsTheRest) {
    struct Row {
        const char* name;
        const char* before;
        const char* section;
        const char* key;
        const char* value;
        const char* after;
    };
    // The rows show that the file's own line end is used for new lines, a key's spelling and
    // indentation before '=' stay while the old value and trailing spaces go, blank lines and
    // comments just before a header belong to the next section, and a new section goes at the end
    // of the file.
    constexpr std::array rows = {
        Row{"replaces the first matching key, keeps its spelling",
            "; header\r\n[ServerConfig]\r\nA=1\r\n  datetime = old  \r\ndatetime=x\r\n",
            "SERVERCONFIG", "DateTime", "20240101000000",
            "; header\r\n[ServerConfig]\r\nA=1\r\n  datetime =20240101000000\r\ndatetime=x\r\n"},
        Row{"adds a key after the section's last key, before the next section's comment",
            "[A]\r\nx=1\r\n\r\n; about B\r\n[B]\r\ny=2\r\n", "a", "TDD", "t",
            "[A]\r\nx=1\r\nTDD=t\r\n\r\n; about B\r\n[B]\r\ny=2\r\n"},
        Row{"adds a key right after the header of an empty section", "[A]\n[B]\n", "A", "k", "v",
            "[A]\nk=v\n[B]\n"},
        Row{"appends a missing section", "[A]\nx=1\n", "Setting", "LimitRate", "0",
            "[A]\nx=1\n[Setting]\nLimitRate=0\n"},
        Row{"completes a last line without line end", "[A]\r\nx=1", "A", "y", "2",
            "[A]\r\nx=1\r\ny=2"},
        Row{"appends after a last line without line end", "[A]\r\nx=1", "B", "y", "2",
            "[A]\r\nx=1\r\n[B]\r\ny=2\r\n"},
        // A lone carriage return ends no line: the new key must not join the last one.
        Row{"completes a last key line that ends in a carriage return only", "[A]\r\nx=1\r", "A",
            "y", "2", "[A]\r\nx=1\r\r\ny=2"},
        Row{"completes a last header that ends in a carriage return only", "[A]\r", "A", "k", "v",
            "[A]\r\r\nk=v"},
        Row{"writes into the first of two equal sections", "[S]\na=1\n[s]\nb=2\n", "S", "b", "3",
            "[S]\na=1\nb=3\n[s]\nb=2\n"},
        Row{"an empty file gets CR LF", "", "S", "k", "", "[S]\r\nk=\r\n"},
        Row{"keys before any section are not the section's", "k=0\n[S]\n", "S", "k", "1",
            "k=0\n[S]\nk=1\n"},
    };
    Sandbox box;
    int row = 0;
    for (const auto& [name, before, section, key, value, after] : rows) {
        // A file per row: a rewrite in place within one clock tick could keep size and time.
        const std::string file = box / ("config" + std::to_string(++row) + ".ini");
        WriteFile(file, before);
        // The write, the whole file, and a read back through the same path are checked in turn, so
        // a stale cached copy would fail the last check.
        EXPECT_TRUE(WriteIniString(section, key, value, file)) << name;
        EXPECT_EQ(ReadFile(file), after) << name;
        EXPECT_EQ(Read(file, section, key), value) << name;
    }
}

TEST(IniWriteTest, MissingFileIsCreatedAsEightBitCrLf) {
    Sandbox box;
    const std::string file = box / "config.ini";
    // The file does not exist yet; the first write creates it with the section, the second adds a
    // key to that section.
    ASSERT_TRUE(WriteIniString("Client", "Represent", "3", file));
    ASSERT_TRUE(WriteIniString("Client", "CapPath", "ảnh chụp", file));
    // New files get CR LF and UTF-8 text as given, without a byte-order mark.
    EXPECT_EQ(ReadFile(file), "[Client]\r\nRepresent=3\r\nCapPath=ảnh chụp\r\n");
}

TEST(IniWriteTest, Utf16FileStaysUtf16) {
    Sandbox box;
    const std::string file = box / "quillon.dat";
    WriteFile(file, ToUtf16File("[Setting]\r\nAddress=host/pkg.exe\r\nDateTime=1:2\r\n"));
    // An empty value is written as "DateTime=" rather than removing the key.
    ASSERT_TRUE(WriteIniString("Setting", "DateTime", "", file));
    ASSERT_TRUE(WriteIniString("Setting", "Completed", "1", file));
    // The new section is appended at the end, and its value holds a character outside the BMP,
    // which ToUtf16File cannot encode, hence the bytes added by hand below.
    ASSERT_TRUE(WriteIniString("Ghi chú", "Tên", "Tiếng Việt \xF0\x9F\x98\x80", file));
    const std::string expectedText =
        "[Setting]\r\nAddress=host/pkg.exe\r\nDateTime=\r\nCompleted=1\r\n"
        "[Ghi chú]\r\nTên=Tiếng Việt ";
    std::string expected = ToUtf16File(expectedText);
    expected += std::string("\x3D\xD8\x00\xDE\x0D\x00\x0A\x00", 8);  // U+1F600, CR LF
    EXPECT_EQ(ReadFile(file), expected);
    // The section is matched despite differing letter case in a non-ASCII name.
    EXPECT_EQ(Read(file, "ghi chú", "Tên"), "Tiếng Việt \xF0\x9F\x98\x80");
    EXPECT_EQ(ReadIniInt("Completed", file, "Setting", 0), 1);
}

// The UTF-8 byte-order mark and the LF line ends both stay as they were.
TEST(IniWriteTest, Utf8ByteOrderMarkIsKept) {
    Sandbox box;
    const std::string file = box / "qrx.ini";
    WriteFile(file, "\xEF\xBB\xBF[ServerConfig]\nOpenBrowser=1\n");
    ASSERT_TRUE(WriteIniString("ServerConfig", "OpenType", "2", file));
    EXPECT_EQ(ReadFile(file), "\xEF\xBB\xBF[ServerConfig]\nOpenBrowser=1\nOpenType=2\n");
}

TEST(IniWriteTest, RefusedWritesLeaveEverythingAsItWas) {
    Sandbox box;
    const std::string file = box / "config.ini";
    const std::string content = "[Client]\r\nFullScreen=1\r\n";
    WriteFile(file, content);
    struct Row {
        const char* name;
        const char* section;
        const char* key;
        const char* value;
    };
    // Each row would add a line break, make the key part of the value, or make the new line read
    // as a header or a comment; a blank key and an empty section are refused too.
    constexpr std::array rows = {
        Row{"line feed in the value", "Client", "FullScreen", "0\n[Evil]\nx=1"},
        Row{"carriage return in the key", "Client", "Full\rScreen", "0"},
        Row{"line break in the section", "Cli\nent", "FullScreen", "0"},
        Row{"equals sign in the key", "Client", "a=b", "0"},
        Row{"key that reads as a section", "Client", "[Other]", "0"},
        Row{"key that reads as a comment", "Client", ";k", "0"},
        Row{"empty key", "Client", "  ", "0"},
        Row{"empty section", "", "FullScreen", "0"},
    };
    for (const auto& [name, section, key, value] : rows) {
        EXPECT_FALSE(WriteIniString(section, key, value, file)) << name;
        EXPECT_EQ(ReadFile(file), content) << name;
    }

    // A read-only file is refused, and the write leaves both its content and its read-only flag.
    ASSERT_TRUE(platform::SetReadOnly(file, true));
    EXPECT_FALSE(WriteIniString("Client", "FullScreen", "0", file));
    EXPECT_EQ(ReadFile(file), content);
    EXPECT_TRUE(platform::Stat(file).readOnly);

    // A folder in place of the file, and a file whose parent folder is missing, are refused
    // without creating or replacing anything.
    CreateFolderPath(box / "folder.ini");
    EXPECT_FALSE(WriteIniString("Client", "FullScreen", "0", box / "folder.ini"));
    EXPECT_TRUE(platform::IsDirectory(box / "folder.ini"));
    EXPECT_FALSE(WriteIniString("Client", "FullScreen", "0", box / "absent/config.ini"));
    EXPECT_FALSE(platform::Exists(box / "absent"));
}

TEST(IniWriteTest, KeepsPermissionBitsOfTheFile) {
    Sandbox box;
    const std::string file = box / "config.ini";
    WriteFile(file, "[A]\n");
    // The write must keep these bits; Stat's mode is compared to 0640 alone, so it holds
    // permission bits only.
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    ASSERT_TRUE(WriteIniString("A", "k", "v", file));
    EXPECT_EQ(platform::Stat(file).mode, 0640u);
}

TEST(IniCacheTest, ChangesByOthersAreSeen) {
    Sandbox box;
    const std::string file = box / "filelist.ini";
    WriteFile(file, "[S]\nK=aaaa\n");
    // The time of the first write, used below to give later files a fixed, different time.
    const uint64_t fixedTime = platform::Stat(file).writeTime;
    ASSERT_EQ(Read(file, "S", "K"), "aaaa");

    // The same size rewritten in place: only the modification time tells.
    WriteFile(file, "[S]\nK=bbbb\n");
    // Same size as before, so only the changed time can show the cached copy is out of date.
    ASSERT_TRUE(platform::SetWriteTime(file, fixedTime + 10'000'000));
    EXPECT_EQ(Read(file, "S", "K"), "bbbb");

    // Another file with the same size and time moved over it: only the inode tells.
    WriteFile(box / "new.ini", "[S]\nK=cccc\n");
    // new.ini gets the same size and time as the file it replaces, leaving its file identity as
    // the only difference.
    ASSERT_TRUE(platform::SetWriteTime(box / "new.ini", fixedTime + 10'000'000));
    ASSERT_EQ(std::rename((box / "new.ini").c_str(), file.c_str()), 0);
    EXPECT_EQ(Read(file, "S", "K"), "cccc");

    // A write through this code is seen by the next read too.
    ASSERT_TRUE(WriteIniString("S", "K", "dddd", file));
    EXPECT_EQ(Read(file, "S", "K"), "dddd");

    // After removal the read gives "" rather than the last cached value.
    ASSERT_TRUE(platform::RemoveFile(file));
    EXPECT_EQ(Read(file, "S", "K"), "");
}

// Twenty files are read in turn, then read again without change; each must still give its own
// value, however many files a cache keeps.
TEST(IniCacheTest, ManyFilesReadInTurnStayCorrect) {
    Sandbox box;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 20; ++i) {
            const std::string file = box / ("f" + std::to_string(i) + ".ini");
            if (round == 0) {
                WriteFile(file, "[S]\nK=" + std::to_string(i) + "\n");
            }
            EXPECT_EQ(Read(file, "S", "K"), std::to_string(i));
        }
    }
}

// Four threads write 25 distinct keys each into one file at once; a write that rewrote the file
// from an older copy would drop another thread's key, which the checks after the joins find.
TEST(IniConcurrencyTest, ThreadsWritingTheSameFileLoseNoKey) {
    Sandbox box;
    const std::string file = box / "quillon.dat";
    WriteFile(file, "[Setting]\r\n");
    constexpr int kThreads = 4;
    constexpr int kKeysEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < kKeysEach; ++k) {
                const std::string key = "K" + std::to_string(t) + "_" + std::to_string(k);
                // Each thread reads its key straight back, so a read racing other writers must
                // still see it.
                EXPECT_TRUE(WriteIniString("Setting", key, std::to_string(k), file));
                std::string value;
                ReadIniString(key, file, "Setting", value);
                EXPECT_EQ(value, std::to_string(k));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeysEach; ++k) {
            // -1 as default marks a key that was lost.
            EXPECT_EQ(
                ReadIniInt("K" + std::to_string(t) + "_" + std::to_string(k), file, "Setting", -1),
                k);
        }
    }
}

// Files of another program in the system's 8-bit character set: here the C locale's, which
// counts as UTF-8, so that a byte that is no UTF-8 stands for text in another set.
TEST(IniCharsetTest, SystemTextReadsWhatItCanAndKeepsTheBytesOfWhatItSaysAlready) {
    // LC_ALL is set to C for this scope only.
    const ScopedEnv locale("LC_ALL", "C");
    Sandbox box;
    const std::string file = box / "config.ini";
    // A folder named partly in UTF-8 ("â") and partly in another set (0xC1, "Á" in the Western
    // and the Vietnamese code pages), and a note in UTF-8.
    const std::string held = "[Client]\r\nCapPath=\xC3\xA2nh \xC1nh\r\nNote=chụp\r\n";
    WriteFile(file, held);
    // Valid UTF-8 passes through, while the lone 0xC1 is replaced.
    const std::string shown = ReadIniString("CapPath", file, "Client", IniCharset::kSystem);
    EXPECT_EQ(shown, "ânh \xEF\xBF\xBDnh");  // U+FFFD for the byte the set does not define
    EXPECT_EQ(ReadIniString("Note", file, "Client", IniCharset::kSystem), "chụp");
    // Without a charset the bytes come back unchanged, invalid byte included.
    EXPECT_EQ(ReadIniString("CapPath", file, "Client"), "\xC3\xA2nh \xC1nh") << "UTF-8 reads raw";

    // The text as read is the same value: the bytes stay, not the replacement character.
    ASSERT_TRUE(WriteIniString("Client", "CapPath", shown, file, IniCharset::kSystem));
    ASSERT_TRUE(WriteIniString("Client", "Note", "chụp", file, IniCharset::kSystem));
    EXPECT_EQ(ReadFile(file), held);
    // A new value replaces them.
    ASSERT_TRUE(WriteIniString("Client", "CapPath", "ảnh mới", file, IniCharset::kSystem));
    EXPECT_EQ(ReadFile(file), "[Client]\r\nCapPath=ảnh mới\r\nNote=chụp\r\n");

    // A file with a byte-order mark says its own encoding.
    const std::string utf16 = box / "utf16.ini";
    // A byte-order mark overrides the system charset both when reading and when writing.
    WriteFile(utf16, ToUtf16File("[Client]\r\nCapPath=ảnh\r\n"));
    EXPECT_EQ(ReadIniString("CapPath", utf16, "Client", IniCharset::kSystem), "ảnh");
    ASSERT_TRUE(WriteIniString("Client", "CapPath", "mới", utf16, IniCharset::kSystem));
    EXPECT_EQ(ReadFile(utf16), ToUtf16File("[Client]\r\nCapPath=mới\r\n"));
}

// Runs `body` in a child process of its own, with at most 1 GiB of memory (where the address
// sanitizer does not need more) and 20 seconds: true when it ended with status 0.
bool InChildProcess(const std::function<bool()>& body) {
    // The child is the branch where pid is 0; a failed fork gives -1 and the function returns
    // false.
    const pid_t pid = fork();
    if (pid == 0) {
#if !defined(__SANITIZE_ADDRESS__)
        // Caps the address space at 1ULL << 30 = 1073741824 bytes, so an unbounded read fails to
        // allocate; the call's result is not checked.
        const rlimit memory{1ULL << 30, 1ULL << 30};
        (void)setrlimit(RLIMIT_AS, &memory);
#endif
        // The default SIGALRM action ends the child by signal, so WIFEXITED fails and the result
        // is false.
        alarm(20);
        bool passed = false;
        try {
            passed = body();
        } catch (...) {  // out of memory: never back into the test program's own run
        }
        // _exit ends the child without running the test program's exit handlers or its own test
        // teardown.
        _exit(passed ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

TEST(IniFileKindTest, OnlyARegularFileWithinTheBoundIsReadOrWritten) {
    Sandbox box;
    // Larger than the bound, with its key at the start (sparse: it takes no room).
    const std::string large = box / "large.ini";
    // The key sits at the start, so only the size check can make the read fail.
    WriteFile(large, "[Client]\r\nCapPath=shots\r\n");
    // truncate extends the file with zero bytes to one byte past the bound.
    ASSERT_EQ(truncate(large.c_str(), static_cast<off_t>(kIniFileLimit + 1)), 0);
    // A device that never ends.
    const std::string device = box / "device.ini";
    // A link to a device whose reads never end, with no size to check beforehand.
    ASSERT_EQ(symlink("/dev/zero", device.c_str()), 0);
    // A file just within the bound reads.
    const std::string within = box / "within.ini";
    WriteFile(within, "[Client]\r\nCapPath=shots\r\n");
    // Exactly at the bound: this one must still read, so the bound is inclusive.
    ASSERT_EQ(truncate(within.c_str(), static_cast<off_t>(kIniFileLimit)), 0);
    EXPECT_EQ(Read(within, "Client", "CapPath"), "shots");

    EXPECT_EQ(Read(large, "Client", "CapPath"), "");
    EXPECT_FALSE(WriteIniString("Client", "FullScreen", "1", large));
    // The refused write leaves the size as it was.
    EXPECT_EQ(platform::Stat(large).size, kIniFileLimit + 1);
    // Run in a child, so a read that never ends hits the memory cap or the alarm instead of the
    // test program.
    EXPECT_TRUE(InChildProcess([&] { return Read(device, "Client", "CapPath").empty(); }));
    EXPECT_TRUE(InChildProcess([&] { return !WriteIniString("Client", "A", "1", device); }));
    // The refused write left the link in place instead of replacing it with a regular file.
    EXPECT_TRUE(platform::Stat(device).isSymlink) << "the link was not replaced";
}

TEST(IniFileKindTest, APipeIsNeitherWaitedForNorWritten) {
    Sandbox box;
    const std::string pipe = box / "config.ini";
    // Opening a pipe blocks until the other end is opened, so both uses must avoid waiting for a
    // peer.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::vector<std::pair<const char*, std::function<bool()>>> uses = {
        {"read", [&] { return Read(pipe, "Client", "CapPath").empty(); }},
        {"write", [&] { return !WriteIniString("Client", "CapPath", "x", pipe); }},
    };
    for (const auto& [name, use] : uses) {
        SCOPED_TRACE(name);
        // Run on another thread so the wait can be bounded at five seconds.
        auto done = std::async(std::launch::async, use);
        if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "waited for a writer of the pipe";
            // Be that writer, so that the wait ends.
            const int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                close(fd);
            }
        }
        // get waits for the use to end and gives its result.
        EXPECT_TRUE(done.get());
    }
    struct stat st {};
    // lstat, not stat, so a pipe replaced by a regular file or a link would be seen.
    ASSERT_EQ(lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
