/*
 * Tests the patch applier on hand-built patches, malformed patches, file-level failures, random
 * edit scripts and the free-space reserve. In these patches the byte 0xA7 escapes an operator. A2
 * is BKT (move the old position back), A3 is EQL (copy old bytes) and A4 is DEL (skip old bytes).
 * A5 (INS) and A6 (MOD) set whether later data bytes leave the old position alone or pass over old
 * bytes. Most cases run through ApplyPatchBytes in a shared Sandbox, while ApplyPatchFile is
 * tested on real paths. ScriptWriter builds random valid patches together with the file each must
 * produce.
 */
#include "patch/apply.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/disk_reserve.h"
#include "tests/support/fixture.h"
#include "tests/support/patch_files.h"
#include "tests/support/small_fs.h"

namespace {

using testing_support::ApplyPatchBytes;
using testing_support::ReadFile;
using testing_support::Sandbox;
using testing_support::WriteFile;

// Each int is cut to one byte, so table entries read as written: 0xA7 becomes the byte A7.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (const int v : values) {
        out.push_back(static_cast<char>(v));
    }
    return out;
}

// An old file larger than one block, so that lengths up to 65536 find their bytes.
const std::string& OldFile() {
    // Built once with fixed seed 11, so every case sees the same 70000 bytes.
    static const std::string old = testing_support::RandomBytes(70000, 11);
    return old;
}

// Old(from, count) is the slice an EQL of length count must copy when the old position is from.
std::string Old(size_t from, size_t count) { return OldFile().substr(from, count); }

struct Case {
    const char* name;
    std::string patch;
    std::string expected;
};

TEST(PatchTest, AppliesEveryOperatorAndLengthForm) {
    const std::string A7 = Bytes({0xA7});
    // A length's first byte b means b+1 for 00..FB. FC adds one more byte to 253 (FC FF is 253+255
    // = 508). FD, FE and FF are followed by 2, 4 and 8 big-endian bytes. So A7 A3 FD 03 E8 copies
    // 0x03E8 = 1000 bytes.
    const std::vector<Case> cases = {
        {"empty patch gives an empty file", "", ""},
        {"EQL 1000 copies the first 1000 old bytes", Bytes({0xA7, 0xA3, 0xFD, 0x03, 0xE8}),
         Old(0, 1000)},
        {"A7 A7 after INS writes one A7 and keeps the old position",
         Bytes({0xA7, 0xA5, 0xA7, 0xA7, 0xA7, 0xA3, 0x02}), A7 + Old(0, 3)},
        {"A7 41 after INS writes two bytes", Bytes({0xA7, 0xA5, 0xA7, 0x41, 0xA7, 0xA3, 0x02}),
         A7 + "A" + Old(0, 3)},
        {"A7 41 after MOD writes two bytes and skips two old bytes",
         Bytes({0xA7, 0xA6, 0xA7, 0x41, 0xA7, 0xA3, 0x02}), A7 + "A" + Old(2, 3)},
        {"A7 A7 after MOD skips one old byte", Bytes({0xA7, 0xA6, 0xA7, 0xA7, 0xA7, 0xA3, 0x00}),
         A7 + Old(1, 1)},
        {"data before any mode is modify data", "xy" + Bytes({0xA7, 0xA3, 0x00}), "xy" + Old(2, 1)},
        {"data after EQL is modify data",
         Bytes({0xA7, 0xA5}) + "a" + Bytes({0xA7, 0xA3, 0x00}) + "b" + Bytes({0xA7, 0xA3, 0x00}),
         "a" + Old(0, 1) + "b" + Old(2, 1)},
        {"data after DEL is modify data",
         Bytes({0xA7, 0xA4, 0x09}) + "z" + Bytes({0xA7, 0xA3, 0x00}), "z" + Old(11, 1)},
        {"data after BKT is modify data",
         Bytes({0xA7, 0xA3, 0x09, 0xA7, 0xA2, 0x04}) + "q" + Bytes({0xA7, 0xA3, 0x01}),
         Old(0, 10) + "q" + Old(6, 2)},
        {"BKT then EQL reads old bytes again",
         Bytes({0xA7, 0xA3, 0x03, 0xA7, 0xA2, 0x03, 0xA7, 0xA3, 0x03}), Old(0, 4) + Old(0, 4)},
        {"INS then MOD switch the mode back",
         Bytes({0xA7, 0xA5}) + "ab" + Bytes({0xA7, 0xA6}) + "cd" + Bytes({0xA7, 0xA3, 0x00}),
         "abcd" + Old(2, 1)},
        {"length 00 is 1", Bytes({0xA7, 0xA3, 0x00}), Old(0, 1)},
        {"length FB is 252", Bytes({0xA7, 0xA3, 0xFB}), Old(0, 252)},
        {"length FC 00 is 253", Bytes({0xA7, 0xA3, 0xFC, 0x00}), Old(0, 253)},
        {"length FC FF is 508", Bytes({0xA7, 0xA3, 0xFC, 0xFF}), Old(0, 508)},
        {"length FD 01 00 is 256", Bytes({0xA7, 0xA3, 0xFD, 0x01, 0x00}), Old(0, 256)},
        {"length FE 00 01 00 00 is 65536", Bytes({0xA7, 0xA3, 0xFE, 0x00, 0x01, 0x00, 0x00}),
         Old(0, 65536)},
        {"length FF reads eight bytes", Bytes({0xA7, 0xA4, 0xFF, 0, 0, 0, 0, 0, 0, 0x01, 0x00,
                                               0xA7, 0xA3, 0xFF, 0, 0, 0, 0, 0, 0, 0,    0x05}),
         Old(256, 5)},
        {"DEL to exactly the end of the old file, then INS",
         Bytes({0xA7, 0xA4, 0xFE, 0x00, 0x01, 0x11, 0x70, 0xA7, 0xA5}) + "end", "end"},
        {"modify data may run past the end; BKT brings the position back",
         Bytes({0xA7, 0xA4, 0xFE, 0x00, 0x01, 0x11, 0x6F}) + "abc" +
             Bytes({0xA7, 0xA2, 0x02, 0xA7, 0xA3, 0x00}),
         "abc" + Old(69999, 1)},
        {"a long copy from the middle crosses several blocks",
         Bytes({0xA7, 0xA4, 0x06, 0xA7, 0xA3, 0xFE, 0x00, 0x01, 0x00, 0x02}), Old(7, 65538)},
    };
    Sandbox box;
    for (const auto& [name, patch, expected] : cases) {
        SCOPED_TRACE(name);
        const std::optional<std::string> out = ApplyPatchBytes(box, OldFile(), patch);
        // ASSERT ends the test at the first case that gives no result, so no later line
        // dereferences an empty optional.
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(*out, expected);
    }
}

TEST(PatchTest, MalformedPatchFailsCleanly) {
    // 0x11170 is 70000, the old size, so that DEL reaches the end exactly and a further DEL of 1
    // passes it. 0x1116F leaves the position at 69999, four modify bytes carry it to 70003, and a
    // BKT of 1 still ends beyond 70000.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"DEL past the end", Bytes({0xA7, 0xA4, 0xFE, 0x00, 0x01, 0x11, 0x70, 0xA7, 0xA4, 0x00})},
        {"DEL of the largest length",
         Bytes({0xA7, 0xA4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"BKT before the start", Bytes({0xA7, 0xA3, 0x01, 0xA7, 0xA2, 0x02})},
        {"BKT that stays beyond the end",
         Bytes({0xA7, 0xA4, 0xFE, 0x00, 0x01, 0x11, 0x6F}) + "abcd" + Bytes({0xA7, 0xA2, 0x00})},
        {"EQL past the end", Bytes({0xA7, 0xA4, 0xFE, 0x00, 0x01, 0x11, 0x6E, 0xA7, 0xA3, 0x02})},
        {"EQL after modify data ran past the end",
         Bytes({0xA7, 0xA4, 0xFE, 0x00, 0x01, 0x11, 0x6F}) + "ab" + Bytes({0xA7, 0xA3, 0x00})},
        {"EQL of the largest length",
         Bytes({0xA7, 0xA3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"cut after the escape byte", "data" + Bytes({0xA7})},
        {"cut before a length", Bytes({0xA7, 0xA3})},
        {"cut inside a one-byte extension", Bytes({0xA7, 0xA4, 0xFC})},
        {"cut inside a two-byte length", Bytes({0xA7, 0xA3, 0xFD, 0x01})},
        {"cut inside a four-byte length", Bytes({0xA7, 0xA2, 0xFE, 0x00, 0x00})},
        {"cut inside an eight-byte length", Bytes({0xA7, 0xA4, 0xFF, 0, 0, 0, 0, 0, 0, 0})},
    };
    Sandbox box;
    for (const auto& [name, patch] : cases) {
        SCOPED_TRACE(name);
        // Every malformed patch must give no result at all rather than a partial file.
        EXPECT_FALSE(ApplyPatchBytes(box, OldFile(), patch).has_value());
    }
    // With an empty old file only insert data and moves of zero bytes apply.
    EXPECT_EQ(ApplyPatchBytes(box, "", Bytes({0xA7, 0xA5}) + "x"), "x");
    // An EQL or DEL of length 1 needs one old byte, which an empty old file lacks.
    EXPECT_FALSE(ApplyPatchBytes(box, "", Bytes({0xA7, 0xA3, 0x00})).has_value());
    EXPECT_FALSE(ApplyPatchBytes(box, "", Bytes({0xA7, 0xA4, 0x00})).has_value());
}

TEST(PatchTest, ApplyPatchFileFailsWhenAFileCannotBeOpenedOrWritten) {
    Sandbox box;
    WriteFile(box / "old", OldFile());
    WriteFile(box / "patch", Bytes({0xA7, 0xA3, 0xFE, 0x00, 0x01, 0x00, 0x00}));
    // The failures in turn: absent old file, absent patch, output in a missing directory, a
    // directory as the old file, and a directory as the output.
    EXPECT_FALSE(ApplyPatchFile(box / "absent", box / "patch", box / "out"));
    EXPECT_FALSE(ApplyPatchFile(box / "old", box / "absent", box / "out"));
    // Nothing is created when an input is missing.
    EXPECT_FALSE(platform::Exists(box / "out"));
    EXPECT_FALSE(ApplyPatchFile(box / "old", box / "patch", box / "missing/out"));
    platform::CreateDirectory(box / "folder");
    EXPECT_FALSE(ApplyPatchFile(box / "folder", box / "patch", box / "out"));
    EXPECT_FALSE(ApplyPatchFile(box / "old", box / "patch", box / "folder"));
    // /dev/full opens for writing, but on Linux every write to it fails for lack of space.
    EXPECT_FALSE(ApplyPatchFile(box / "old", box / "patch", "/dev/full"));
    // Backslash paths name the same files.
    testing_support::ScopedCurrentDirectory cwd(box.path());
    platform::CreateDirectory("update");
    WriteFile(box / "update/game.pak.pch", Bytes({0xA7, 0xA5}) + "new");
    // The patch only inserts "new", so success shows that both backslash paths were found and
    // written.
    ASSERT_TRUE(ApplyPatchFile("old", "update\\game.pak.pch", "update\\game.pak"));
    EXPECT_EQ(ReadFile(box / "update/game.pak"), "new");
}

// A small writer of the format of its own, independent of any encoder: it turns a random edit
// script into a patch and the new file that the script describes.
class ScriptWriter {
public:
    ScriptWriter(const std::string& old, std::mt19937& random) : m_old(old), m_random(random) {}

    // Picks at random among the forms that can hold n, so the applier meets every form. For n =
    // 300 the choices are FC 2F (253+47), FD 01 2C, FE 00 00 01 2C, or FF with eight bytes. Form 0
    // writes n-1, so it is only offered from 1 up.
    void Length(uint64_t n) {
        // Any form that can hold the value, not only the shortest one.
        std::vector<int> forms;
        if (n >= 1 && n <= 252)
            forms.push_back(0);
        if (n >= 253 && n <= 508)
            forms.push_back(1);
        if (n <= 0xFFFF)
            forms.push_back(2);
        if (n <= 0xFFFFFFFFu)
            forms.push_back(3);
        forms.push_back(4);
        // forms always holds at least form 4, so the modulo never divides by zero.
        switch (forms[m_random() % forms.size()]) {
            case 0:
                Put(static_cast<int>(n - 1));
                break;
            case 1:
                Put(252);
                Put(static_cast<int>(n - 253));
                break;
            case 2:
                Put(253);
                BigEndian(n, 2);
                break;
            case 3:
                Put(254);
                BigEndian(n, 4);
                break;
            default:
                Put(255);
                BigEndian(n, 8);
                break;
        }
    }

    void Step() {
        const uint64_t size = m_old.size();
        // Cases 0-1 are data and 2-3 are EQL, about a third of the steps each; 4 is DEL and 5 is
        // BKT.
        switch (m_random() % 6) {
            case 0:
            case 1: {  // data in modify or insert mode
                const bool insert = m_random() % 2 == 0;
                // The mode may go unnamed where it is modify anyway.
                if (insert != m_insert || (!insert && !m_named) || m_random() % 4 == 0) {
                    // After a move, data is modify without any operator, so A6 may be left out
                    // half the time there. An INS is always written.
                    if (insert || !m_afterMove || m_random() % 2 == 0) {
                        Put(0xA7);
                        Put(insert ? 0xA5 : 0xA6);
                    }
                    m_insert = insert;
                    m_named = true;
                }
                m_afterMove = false;
                const size_t count = 1 + m_random() % 40;
                for (size_t i = 0; i < count; ++i) {
                    // Many escape and operator values among the data.
                    const int byte = m_random() % 3 == 0 ? 0xA2 + static_cast<int>(m_random() % 6)
                                                         : static_cast<int>(m_random() % 256);
                    m_new.push_back(static_cast<char>(byte));
                    // In modify mode each output byte passes one old byte; in insert mode none
                    // does.
                    const size_t skip = m_insert ? 0 : 1;
                    if (byte != 0xA7) {
                        Put(byte);
                        m_pos += skip;
                        continue;
                    }
                    const int next = static_cast<int>(m_random() % 256);
                    // A7 followed by a non-operator byte writes both bytes and, in modify mode,
                    // passes two old bytes. Otherwise the A7 is written as A7 A7, which outputs
                    // one A7 and passes one old byte.
                    if ((next < 0xA2 || next > 0xA7) && m_random() % 2 == 0) {  // A7 x
                        Put(0xA7);
                        Put(next);
                        m_new.push_back(static_cast<char>(next));
                        m_pos += 2 * skip;
                    } else {
                        Put(0xA7);
                        Put(0xA7);
                        m_pos += skip;
                    }
                }
                break;
            }
            case 2:
            case 3: {  // EQL
                // Modify data may have carried the position to or past the end, and an EQL there
                // would fail, so none is written.
                if (m_pos >= size) {
                    break;
                }
                const uint64_t left = size - m_pos;
                // The length is usually up to 600 and one time in eight up to all that is left. It
                // is always between 1 and left, so the copy stays inside the old file.
                const uint64_t n =
                    1 + (m_random() % 8 == 0 ? m_random() % left
                                             : m_random() % std::min<uint64_t>(left, 600));
                Put(0xA7);
                Put(0xA3);
                Length(n);
                m_new += m_old.substr(m_pos, n);
                m_pos += n;
                Moved();
                break;
            }
            case 4: {  // DEL, to any place up to the end
                if (m_pos >= size) {
                    break;
                }
                Put(0xA7);
                Put(0xA4);
                // n runs from 1 to size - m_pos, so a DEL may end exactly at the old file's end,
                // which the applier accepts.
                const uint64_t n = 1 + m_random() % (size - m_pos);
                Length(n);
                m_pos += n;
                Moved();
                break;
            }
            default: {  // BKT
                // From a position past the end a BKT could leave it beyond the end, so none is
                // written there. From inside, pos - n lands between 0 and pos - 1.
                if (m_pos == 0 || m_pos > size) {
                    break;
                }
                Put(0xA7);
                Put(0xA2);
                const uint64_t n = 1 + m_random() % m_pos;
                Length(n);
                m_pos -= n;
                Moved();
                break;
            }
        }
    }

    const std::string& patch() const { return m_patch; }
    const std::string& expected() const { return m_new; }

private:
    void Put(int byte) { m_patch.push_back(static_cast<char>(byte)); }
    void BigEndian(uint64_t n, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) {
            Put(static_cast<int>((n >> (8 * i)) & 0xFF));
        }
    }
    // After EQL, DEL or BKT, later data is modify until a mode is named, so the writer drops its
    // named mode.
    void Moved() {
        m_insert = false;
        m_named = false;
        m_afterMove = true;
    }

    const std::string& m_old;
    std::mt19937& m_random;
    std::string m_patch;
    std::string m_new;
    // The old position the applier will hold after the patch so far. Modify data can push it past
    // m_old.size().
    uint64_t m_pos = 0;
    bool m_insert = false;
    // Whether the current mode counts as named since the last move; an unnamed modify run after a
    // move also sets it.
    bool m_named = false;
    bool m_afterMove = true;  // the start of a patch counts as after a move
};

TEST(PatchTest, RandomScriptsRebuildTheirNewFile) {
    // A fixed seed makes a failure reproducible from the round that SCOPED_TRACE prints.
    std::mt19937 random(20240613);
    Sandbox box;
    for (int round = 0; round < 4000; ++round) {
        SCOPED_TRACE(round);
        // Mostly small files; some larger than a block so that copies cross blocks and windows.
        const size_t oldSize = round % 50 == 0 ? 100000 + random() % 200000 : random() % 3000;
        const std::string old = testing_support::RandomBytes(oldSize, random());
        ScriptWriter script(old, random);
        // Up to 29 steps. Zero steps give an empty patch and an empty expected file.
        const int steps = static_cast<int>(random() % 30);
        for (int i = 0; i < steps; ++i) {
            script.Step();
        }
        const std::optional<std::string> out = ApplyPatchBytes(box, old, script.patch());
        ASSERT_TRUE(out.has_value());
        ASSERT_EQ(*out, script.expected());
    }
}

TEST(PatchTest, RebuildStopsAtTheFreeSpaceReserve) {
    // A patch of 14-byte pairs "copy 1 MiB, back 1 MiB": a few kilobytes of it write gigabytes.
    testing_support::SmallFileSystem disk(16 << 20);
    REQUIRE_SMALL_FILE_SYSTEM(disk);
    // The reserve is a global setting that later tests would also see, so the test sets it back to
    // 0 at the end.
    SetFreeSpaceReserveForTesting(4 << 20);
    Sandbox box;
    WriteFile(box / "old", testing_support::RandomBytes(1 << 20, 3));
    std::string patch;
    // Each pair is 7 + 7 = 14 bytes. EQL FE 00 10 00 00 copies 0x100000 = 1 MiB, and a BKT of the
    // same length goes back to 0. Fourteen pairs write 14 MiB, leaving about 2 MiB of the 16 MiB,
    // under the 4 MiB reserve.
    for (int i = 0; i < 14; ++i) {  // 14 MiB: it would fit, but leave less than the reserve
        patch += Bytes({0xA7, 0xA3, 0xFE, 0x00, 0x10, 0x00, 0x00});
        patch += Bytes({0xA7, 0xA2, 0xFE, 0x00, 0x10, 0x00, 0x00});
    }
    WriteFile(box / "patch", patch);
    EXPECT_FALSE(ApplyPatchFile(box / "old", box / "patch", disk / "out"));
    // At least the reserve is free after the failed apply, so what it wrote or left behind does
    // not reach into the reserve.
    EXPECT_GE(disk.FreeBytes(), uint64_t{4} << 20);
    SetFreeSpaceReserveForTesting(0);
}

}  // namespace
