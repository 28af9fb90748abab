// The record of what a build made: read back only by the program that wrote it, and only whole.
#include "publisher/reuse_record.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/md5.h"
#include "tests/support/fixture.h"

namespace {

using testing_support::ReadFile;
using testing_support::Sandbox;
using testing_support::WriteFile;

const std::string kContent = MD5Bytes("content");
const std::string kOld = MD5Bytes("old content");

ReuseRecord Sample() {
    ReuseRecord record;
    record.AddWhole(kContent, {120, "0c1d2e3f", "game/update/data/items.txt"});
    record.AddPatch(kOld, kContent, {40, "89abcdef", "game/patch/v1/data/items.txt"});
    record.AddPatch(MD5Bytes("older"), kContent, {500, "", ""});  // left out
    return record;
}

// Saving and loading under the same tool string brings back every entry, including the one with an
// empty checksum and path. A load under another tool string fails, as does one from a missing
// file.
TEST(ReuseRecordTest, ReadsBackWhatItSavedForTheSameToolOnly) {
    Sandbox box;
    ASSERT_TRUE(Sample().Save(box / "record", "tool 1"));
    ReuseRecord record;
    ASSERT_TRUE(record.Load(box / "record", "tool 1"));
    ASSERT_NE(record.FindWhole(kContent), nullptr);
    EXPECT_EQ(record.FindWhole(kContent)->relative, "game/update/data/items.txt");
    EXPECT_EQ(record.FindWhole(kContent)->size, 120u);
    ASSERT_NE(record.FindPatch(kOld, kContent), nullptr);
    EXPECT_EQ(record.FindPatch(kOld, kContent)->checksum, "89abcdef");
    const RecordedContainer* leftOut = record.FindPatch(MD5Bytes("older"), kContent);
    ASSERT_NE(leftOut, nullptr);
    EXPECT_EQ(leftOut->size, 500u);
    EXPECT_TRUE(leftOut->relative.empty());
    // Patch entries are keyed by the ordered pair of digests, so swapping the from and to digests
    // finds nothing.
    EXPECT_EQ(record.FindPatch(kContent, kOld), nullptr);

    // This refused load runs on the record the earlier load filled, and the next line shows it
    // leaves the record empty rather than keeping those entries.
    EXPECT_FALSE(record.Load(box / "record", "tool 2"));
    EXPECT_EQ(record.FindWhole(kContent), nullptr);
    EXPECT_FALSE(record.Load(box / "missing", "tool 1"));
}

// The closing digest of a forged record is made to match, as anyone can: its entries are
// still checked.
std::string Forged(std::string text, const std::string& from, const std::string& to) {
    // Drops everything from the last "end\t" line on, changes the first occurrence of from, then
    // appends a fresh MD5 of the remaining text, so only the checks on the entries themselves can
    // reject the result; from must occur in the text.
    text = text.substr(0, text.rfind("end\t"));
    text.replace(text.find(from), from.size(), to);
    return text + "end\t" + MD5Bytes(text) + "\n";
}

// Each row yields a damaged text. Each must fail to load and leave both lookups empty, so no
// half-read record is ever returned.
TEST(ReuseRecordTest, DamagedOrForgedRecordIsNotTaken) {
    Sandbox box;
    ASSERT_TRUE(Sample().Save(box / "record", "tool 1"));
    const std::string saved = ReadFile(box / "record");
    struct Row {
        const char* name;
        std::function<std::string()> text;
    };
    // The changed size (the replaced text is five characters, "\t120\t") and the cut record keep
    // their old digest or lose it, while the other rows rebuild the digest with Forged.
    const std::vector<Row> rows{
        {"a changed size",
         [&] { return std::string(saved).replace(saved.find("\t120\t"), 5, "\t121\t"); }},
        {"cut before its end", [&] { return saved.substr(0, saved.rfind("end\t")); }},
        {"empty", [] { return std::string(); }},
        {"an entry outside the tree",
         [&] { return Forged(saved, "game/update/data", "../../etc"); }},
        {"an absolute path", [&] { return Forged(saved, "game/update/data", "/etc"); }},
        {"a bad checksum", [&] { return Forged(saved, "0c1d2e3f", "0c1d2e3"); }},
        {"another format", [&] { return Forged(saved, "record 1", "record 2"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteFile(box / "damaged", row.text());
        ReuseRecord record;
        EXPECT_FALSE(record.Load(box / "damaged", "tool 1"));
        EXPECT_EQ(record.FindWhole(kContent), nullptr);
        EXPECT_EQ(record.FindPatch(kOld, kContent), nullptr);
    }
    // The forging itself keeps a record readable.
    WriteFile(box / "forged", Forged(saved, "game/update/data", "game/update/other"));
    ReuseRecord record;
    EXPECT_TRUE(record.Load(box / "forged", "tool 1"));
}

// The checksum is eight lowercase hex digits of the CRC-32 of the file's bytes. "123456789" gives
// the standard CRC-32 check value, and an empty file gives all zeros.
TEST(ReuseRecordTest, ChecksumIsTheCrc32OfTheFile) {
    Sandbox box;
    struct Row {
        const char* content;
        const char* checksum;
    };
    for (const auto& [content, checksum] :
         {Row{"123456789", "cbf43926"}, Row{"", "00000000"}, Row{"\x01", "a505df1b"}}) {
        WriteFile(box / "file", content);
        EXPECT_EQ(ContainerChecksum(box / "file"), checksum) << content;
    }
    // A file that cannot be read gives an empty string rather than a checksum.
    EXPECT_EQ(ContainerChecksum(box / "missing"), "");
}

}  // namespace
