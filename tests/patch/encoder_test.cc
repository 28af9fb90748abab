#include "patch/encoder.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "patch/apply.h"
#include "tests/support/fixture.h"
#include "tests/support/patch_files.h"
#include "tests/support/progress_observer.h"

namespace {

using testing_support::ApplyPatchBytes;
using testing_support::RandomBytes;
using testing_support::ReadFile;
using testing_support::Sandbox;
using testing_support::WriteFile;

// True when every data byte comes after an explicit MOD or INS, with no EQL, DEL or BKT between
// (an older applier discards the others), and no operator is cut.
bool EveryDataRunNamesItsMode(const std::string& patch) {
    bool named = false;
    for (size_t i = 0; i < patch.size(); ++i) {
        const auto c = static_cast<unsigned char>(patch[i]);
        if (c != 0xA7) {
            if (!named)
                return false;
            continue;
        }
        if (++i == patch.size())
            return false;
        const auto code = static_cast<unsigned char>(patch[i]);
        if (code == 0xA6 || code == 0xA5) {
            named = true;
        } else if (code >= 0xA2 && code <= 0xA4) {
            named = false;
            if (++i == patch.size())
                return false;
            const auto b = static_cast<unsigned char>(patch[i]);
            i += b <= 251 ? 0 : b == 252 ? 1 : b == 253 ? 2 : b == 254 ? 4 : 8;
            if (i >= patch.size())
                return false;
        } else if (!named) {
            return false;  // A7 A7 or A7 x: data
        }
    }
    return true;
}

// The patch applied to the old file gives the new file (compared whole: a printed difference
// would run to megabytes).
testing::AssertionResult Rebuilds(Sandbox& box, const std::string& oldData,
                                  const std::string& patch, const std::string& newData) {
    const std::optional<std::string> rebuilt = ApplyPatchBytes(box, oldData, patch);
    if (!rebuilt.has_value()) {
        return testing::AssertionFailure() << "the patch does not apply";
    }
    if (*rebuilt != newData) {
        return testing::AssertionFailure() << "the rebuilt file differs from the new one";
    }
    return testing::AssertionSuccess();
}

std::string Insert(std::string s, size_t at, const std::string& what) { return s.insert(at, what); }
std::string Erase(std::string s, size_t at, size_t count) { return s.erase(at, count); }

// Changes one byte in every `period`, as a rebuilt program changes addresses.
std::string Scatter(std::string s, size_t period, unsigned seed) {
    std::mt19937 random(seed);
    for (size_t i = random() % period; i < s.size(); i += 1 + random() % (2 * period)) {
        s[i] = static_cast<char>(s[i] + 1 + random() % 255);
    }
    return s;
}

// Bytes drawn mostly from the escape and operator values.
std::string EscapeHeavy(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(size, '\0');
    for (char& c : s) {
        const unsigned r = random() % 8;
        c = static_cast<char>(r < 6 ? 0xA2 + r : random() % 256);
    }
    return s;
}

struct Pair {
    const char* name;
    std::string oldData;
    std::string newData;
    size_t maxPatchSize;  // a bound that only a matcher that finds the shared parts meets
};

std::vector<Pair> GeneratedPairs() {
    const std::string base = RandomBytes(200000, 21);
    const std::string extra = RandomBytes(5000, 22);
    const std::string zeros(100000, '\0');
    const std::string escapes = EscapeHeavy(100000, 23);
    return {
        {"identical files", base, base, 16},
        {"both empty", "", "", 0},
        {"empty old file", "", base, base.size() + 100},
        {"empty new file", base, "", 0},
        {"insertions", base,
         Insert(Insert(Insert(base, 150000, extra), 90000, "x"), 10, extra.substr(7, 300)), 5400},
        {"deletions", base, Erase(Erase(Erase(base, 150000, 5000), 100000, 1), 0, 77), 64},
        {"moved blocks", base,
         base.substr(120000, 40000) + base.substr(0, 120000) + base.substr(160000), 64},
        {"block copied twice", base, base + base.substr(5000, 30000), 64},
        {"appended data", base, base + extra, 5100},
        {"truncated", base, base.substr(0, 123457), 16},
        {"binary noise", base, RandomBytes(150000, 24), 160000},
        {"scattered byte changes", base, Scatter(base, 40, 25), 40000},
        {"many A7 bytes", escapes,
         Scatter(Insert(escapes, 50000, escapes.substr(0, 3000)), 500, 26), 6000},
        {"noise of A7 bytes", escapes, EscapeHeavy(80000, 27), 200000},
        {"zero fill with changes", zeros, Scatter(Insert(zeros, 500, "data"), 3000, 28), 800},
    };
}

TEST(EncoderTest, GeneratedPairsRoundTripThroughTheApplier) {
    Sandbox box;
    for (const auto& [name, oldData, newData, maxPatchSize] : GeneratedPairs()) {
        SCOPED_TRACE(name);
        const std::string patch = EncodePatch(oldData, newData);
        EXPECT_TRUE(EveryDataRunNamesItsMode(patch));
        EXPECT_LE(patch.size(), maxPatchSize);
        EXPECT_TRUE(Rebuilds(box, oldData, patch, newData));
    }
}

TEST(EncoderTest, FileFormWritesThePatchAndFailsWithoutReplacingIt) {
    Sandbox box;
    const std::string oldData = RandomBytes(300000, 31);
    const std::string newData = Insert(oldData, 1000, "inserted") + "appended";
    WriteFile(box / "v1.pak", oldData);
    WriteFile(box / "v2.pak", newData);
    ASSERT_TRUE(EncodePatch(box / "v1.pak", box / "v2.pak", box / "v2.pak.pch"));
    EXPECT_EQ(ReadFile(box / "v2.pak.pch"), EncodePatch(oldData, newData));
    ASSERT_TRUE(ApplyPatchFile(box / "v1.pak", box / "v2.pak.pch", box / "rebuilt"));
    EXPECT_TRUE(ReadFile(box / "rebuilt") == newData);

    // A missing input leaves an existing patch as it was; a patch path that cannot be written
    // fails.
    EXPECT_FALSE(EncodePatch(box / "absent", box / "v2.pak", box / "v2.pak.pch"));
    EXPECT_FALSE(EncodePatch(box / "v1.pak", box / "absent", box / "v2.pak.pch"));
    EXPECT_TRUE(ReadFile(box / "v2.pak.pch") == EncodePatch(oldData, newData));
    EXPECT_FALSE(EncodePatch(box / "v1.pak", box / "v2.pak", box / "missing/out.pch"));
    platform::CreateDirectory(box / "folder");
    EXPECT_FALSE(EncodePatch(box / "folder", box / "v2.pak", box / "out.pch"));
    EXPECT_FALSE(platform::Exists(box / "out.pch"));
}

// The file form reads the new file in chunks of a few MiB: matches and a long run of new data
// across chunk boundaries still make a small patch that rebuilds the file.
TEST(EncoderTest, FileFormHandlesNewFilesLargerThanItsBuffer) {
    Sandbox box;
    const std::string oldData = RandomBytes(6 << 20, 41);
    const std::string noise = RandomBytes(5 << 19, 42);
    const std::string newData =
        oldData.substr(0, 7 << 19) + noise + oldData.substr(1 << 20) + oldData.substr(100, 1 << 20);
    WriteFile(box / "v1.pak", oldData);
    WriteFile(box / "v2.pak", newData);
    ASSERT_TRUE(EncodePatch(box / "v1.pak", box / "v2.pak", box / "v2.pak.pch"));
    const std::string patch = ReadFile(box / "v2.pak.pch");
    EXPECT_TRUE(EveryDataRunNamesItsMode(patch));
    EXPECT_LE(patch.size(), noise.size() + noise.size() / 200 + 200);
    ASSERT_TRUE(ApplyPatchFile(box / "v1.pak", box / "v2.pak.pch", box / "rebuilt"));
    EXPECT_TRUE(ReadFile(box / "rebuilt") == newData);
}

// With an observer, the file form tells how far it has read the new file, chunk by chunk, and
// writes the same patch; an observer's false stops it without a patch.
TEST(EncoderTest, FileFormTellsItsProgressAndStopsWhenAsked) {
    Sandbox box;
    const std::string oldData = RandomBytes(9 << 20, 43);
    const std::string newData = oldData.substr(0, 3 << 20) + RandomBytes(1000, 44) +
                                oldData.substr(3 << 20) + RandomBytes(1 << 20, 45);
    WriteFile(box / "v1.pak", oldData);
    WriteFile(box / "v2.pak", newData);
    ASSERT_TRUE(EncodePatch(box / "v1.pak", box / "v2.pak", box / "plain.pch"));
    testing_support::RecordingObserver observer;
    ASSERT_TRUE(EncodePatch(box / "v1.pak", box / "v2.pak", box / "observed.pch", &observer));
    EXPECT_TRUE(ReadFile(box / "observed.pch") == ReadFile(box / "plain.pch"));
    ASSERT_GE(observer.progress.size(), 3u);
    for (size_t i = 0; i < observer.progress.size(); ++i) {
        EXPECT_EQ(observer.progress[i].second, newData.size());
        EXPECT_TRUE(i == 0 || observer.progress[i].first > observer.progress[i - 1].first);
    }
    EXPECT_EQ(observer.progress.back().first, newData.size());

    testing_support::RecordingObserver stopping;
    stopping.stopAfter = 2;
    EXPECT_FALSE(EncodePatch(box / "v1.pak", box / "v2.pak", box / "stopped.pch", &stopping));
    EXPECT_EQ(stopping.progress.size(), 2u);
    EXPECT_FALSE(platform::Exists(box / "stopped.pch"));
}

// Lines of words from a small vocabulary, so that every stretch of a few words also occurs
// elsewhere in the text, as in source code and prose.
std::string WordText(size_t size, unsigned seed) {
    static constexpr std::array kWords = {"the",  "a",     "file", "old",    "new", "patch",
                                          "of",   "value", "int",  "return", "if",  "struct",
                                          "size", "to",    "and",  "data",   "for", "const"};
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size) {
        const int count = 3 + static_cast<int>(random() % 10);
        for (int k = 0; k < count; ++k) {
            text += kWords[random() % kWords.size()];
            text += k + 1 < count ? ' ' : '\n';
        }
    }
    return text;
}

// One short edit in the middle of a text: the patch costs no more than the cheapest way to write
// it that keeps the new text in one piece, an EQL before and after (five bytes each for these
// lengths) and the operators and data of the edit. New text in place of old text of another
// length goes in whole, an INS before a DEL: one byte more than a MOD and an INS, which would cut
// its words where the modify data ends, and the packer finds whole words earlier in the patch.
// An encoder that jumps to an equal stretch elsewhere, or that starts the match after the edit
// one byte early and then moves back, writes more.
TEST(EncoderTest, ShortEditInsideLongEqualStretchCostsNoMoreThanItsCheapestForm) {
    const std::string text = WordText(20000, 51);
    const size_t word = text.find(' ', 10000) + 1;  // start of a word
    const size_t wordEnd = text.find_first_of(" \n", word);
    const size_t line = text.rfind('\n', word) + 1;
    const size_t lineEnd = text.find('\n', word) + 1;
    struct Case {
        const char* name;
        size_t at;
        size_t removed;
        std::string added;
        size_t operators;  // bytes of MOD, INS and DEL operators in that form
    };
    const std::vector<Case> cases = {
        {"one byte changed", word, 1, "Q", 2},
        {"word inserted before a space", word, 0, "inserted ", 2},
        {"word of the vocabulary inserted", word, 0, "the ", 2},
        {"word removed with its space", word, wordEnd + 1 - word, "", 3},
        {"word replaced by a longer one", word, wordEnd - word, "replacement", 5},
        {"word replaced by a shorter one", word, wordEnd - word, "q", 5},
        {"line rewritten", line, lineEnd - line, "Quite another line, of other words.\n", 5},
        {"line removed", line, lineEnd - line, "", 3},
        {"line of known words added", line, 0, "the old value of the patch\n", 2},
    };
    Sandbox box;
    for (const auto& [name, at, removed, added, operators] : cases) {
        SCOPED_TRACE(name);
        const std::string newData = text.substr(0, at) + added + text.substr(at + removed);
        const std::string patch = EncodePatch(text, newData);
        EXPECT_LE(patch.size(), 10 + operators + added.size());
        EXPECT_TRUE(Rebuilds(box, text, patch, newData));
    }
}

// Words and lines replaced through a text by longer ones that share no byte with the old words:
// each new text stands whole in the patch, however many old bytes it replaces.
TEST(EncoderTest, NewTextInPlaceOfShorterTextStandsWholeInThePatch) {
    const std::string oldData = WordText(60000, 56);
    std::mt19937 random(57);
    std::string newData;
    std::vector<std::string> added;
    size_t from = 0;
    for (size_t at = oldData.find('\n', 1000) + 1; at < oldData.size() - 3000;
         at = oldData.find('\n', at + 2000 + random() % 1000) + 1) {
        const bool line = added.size() % 2 == 1;
        const size_t end = line ? oldData.find('\n', at) : oldData.find(' ', at);
        std::string text = line ? "A WHOLE LINE OF NEW WORDS, " : "REPLACEMENT";
        text += std::to_string(added.size());
        text += std::string(end - at, 'X');  // longer than what it replaces
        newData += oldData.substr(from, at - from) + text;
        added.push_back(text);
        from = end;
    }
    newData += oldData.substr(from);
    const std::string patch = EncodePatch(oldData, newData);
    for (const std::string& text : added) {
        EXPECT_NE(patch.find(text), std::string::npos) << text;
    }
    Sandbox box;
    EXPECT_TRUE(Rebuilds(box, oldData, patch, newData));
}

// In other data than text a replacement by more bytes stays a MOD and an INS, its cheapest form:
// whole words are a gain of text only.
TEST(EncoderTest, ReplacementInOtherDataKeepsItsCheapestForm) {
    const std::string oldData = RandomBytes(20000, 54);
    const std::string added = RandomBytes(12, 55);
    const std::string newData = oldData.substr(0, 10000) + added + oldData.substr(10005);
    const std::string patch = EncodePatch(oldData, newData);
    EXPECT_LE(patch.size(), 10 + 4 + added.size());
    Sandbox box;
    EXPECT_TRUE(Rebuilds(box, oldData, patch, newData));
}

// Many short edits through a text: after each one the encoder picks the old text up again where
// it left it, so the patch costs no more than the edits written one by one in their cheapest
// form, however often the words around them occur elsewhere.
TEST(EncoderTest, MatchContinuesAcrossShortEdits) {
    const std::string oldData = WordText(200000, 52);
    std::mt19937 random(53);
    std::string newData;
    size_t from = 0;
    size_t bound = 0;
    // Every 2000 bytes or so, at the start of a word: a word inserted, removed or replaced.
    for (size_t at = oldData.find(' ', 1000) + 1; at < oldData.size() - 2000;
         at = oldData.find(' ', at + 1500 + random() % 1000) + 1) {
        const size_t wordEnd = oldData.find_first_of(" \n", at);
        newData += oldData.substr(from, at - from);
        bound += 5;  // the EQL before the edit
        switch (random() % 3) {
            case 0:
                newData += "inserted ";
                from = at;
                bound += 2 + 9;
                break;
            case 1:
                from = wordEnd + 1;
                bound += 3;
                break;
            default:
                newData += "other";
                from = wordEnd;
                bound += 5 + 5;  // INS, the word, and DEL
                break;
        }
    }
    newData += oldData.substr(from);
    bound += 5;
    const std::string patch = EncodePatch(oldData, newData);
    EXPECT_LE(patch.size(), bound);
    Sandbox box;
    EXPECT_TRUE(Rebuilds(box, oldData, patch, newData));
}

// The relocation table of a program from two builds: records of a slot's address, a type and a
// target address. The new build inserts records in the middle, its slots from the first quarter on
// lie 4 KiB further and targets in the upper half moved, so that every record differs from its
// old one in a byte or two. Past the old file's end the new records repeat the old table's last
// ones: the encoder moves back to them, far as they are and short as each equal run is, rather
// than writing them as new data or copying runs from neighbouring records.
TEST(EncoderTest, RecordsPastTheOldEndAreCopiedFromTheRecordsTheyRepeat) {
    constexpr size_t kRecords = 4000;
    constexpr size_t kInserted = 245;
    constexpr size_t kRecordSize = 24;
    std::mt19937 random(61);
    const auto table = [](const std::vector<uint64_t>& slots,
                          const std::vector<uint64_t>& targets) {
        std::string out;
        for (size_t k = 0; k < slots.size(); ++k) {
            for (const uint64_t field : {slots[k], uint64_t{8}, targets[k]}) {
                for (int b = 0; b < 8; ++b) {
                    out += static_cast<char>(field >> (8 * b));
                }
            }
        }
        return out;
    };
    std::vector<uint64_t> slots;
    std::vector<uint64_t> targets;
    for (size_t k = 0; k < kRecords; ++k) {
        slots.push_back(0xC96A60 + 8 * k);
        targets.push_back(0x99E000 + random() % 0x100000);
    }
    std::vector<uint64_t> newSlots(slots.begin(), slots.begin() + kRecords / 2);
    std::vector<uint64_t> newTargets(targets.begin(), targets.begin() + kRecords / 2);
    for (size_t k = 0; k < kInserted; ++k) {
        newSlots.push_back(slots[kRecords / 2] + 8 * k);
        newTargets.push_back(0x99E000 + random() % 0x100000);
    }
    for (size_t k = kRecords / 2; k < kRecords; ++k) {
        newSlots.push_back(slots[k] + 8 * kInserted);
        newTargets.push_back(targets[k]);
    }
    for (size_t k = 0; k < newSlots.size(); ++k) {
        newSlots[k] += k > kRecords / 4 ? 0x1000 : 0;
        newTargets[k] += newTargets[k] > 0x99E000 + 0x80000 ? 0x40 : 0;
    }
    const std::string oldData = table(slots, targets);
    const std::string newData = table(newSlots, newTargets);
    const std::string patch = EncodePatch(oldData, newData);
    const std::string withoutTail =
        EncodePatch(oldData, newData.substr(0, newData.size() - kInserted * kRecordSize));
    // A record copied from the one it repeats costs its changed bytes and two operators, some 10
    // bytes; as new data it costs 24.
    EXPECT_LE(patch.size(), withoutTail.size() + kInserted * 12);
    Sandbox box;
    EXPECT_TRUE(Rebuilds(box, oldData, patch, newData));
}

// Random old files and random edit scripts: every patch rebuilds its new file exactly.
TEST(EncoderTest, RandomEditsRoundTrip) {
    std::mt19937 random(777);
    Sandbox box;
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE(round);
        const size_t oldSize = round % 100 == 0 ? 100000 + random() % 100000 : random() % 4000;
        // Half of the files are built from a small alphabet, so that windows repeat.
        std::string oldData = RandomBytes(oldSize, random());
        if (round % 2 == 0) {
            for (char& c : oldData) {
                c = static_cast<char>(0xA5 + (static_cast<unsigned char>(c) % 4));
            }
        }
        std::string newData = oldData;
        const int edits = static_cast<int>(random() % 12);
        for (int e = 0; e < edits; ++e) {
            const size_t at = newData.empty() ? 0 : random() % (newData.size() + 1);
            const size_t count = 1 + random() % (random() % 4 == 0 ? 3000 : 40);
            switch (random() % 5) {
                case 0:
                    newData.insert(at, RandomBytes(count, random()));
                    break;
                case 1:
                    newData.erase(at, count);
                    break;
                case 2:
                    for (size_t k = at; k < std::min(newData.size(), at + count); ++k) {
                        newData[k] = static_cast<char>(random());
                    }
                    break;
                case 3: {  // move a block elsewhere
                    const std::string block = newData.substr(at, count);
                    newData.erase(at, count);
                    newData.insert(newData.empty() ? 0 : random() % (newData.size() + 1), block);
                    break;
                }
                default: {  // copy a block of the old file elsewhere
                    const size_t from = oldData.empty() ? 0 : random() % oldData.size();
                    newData.insert(at, oldData.substr(from, count));
                    break;
                }
            }
        }
        const std::string patch = EncodePatch(oldData, newData);
        ASSERT_TRUE(EveryDataRunNamesItsMode(patch));
        ASSERT_TRUE(Rebuilds(box, oldData, patch, newData));
    }
}

}  // namespace
