// Files replaced as a whole: a writer killed at any moment leaves the old file, and nothing
// beside it for good.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/container.h"
#include "common/ini.h"
#include "common/platform/fs.h"
#include "tests/support/fixture.h"

namespace {

using testing_support::ReadFile;
using testing_support::Sandbox;
using testing_support::WriteFile;

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    EXPECT_TRUE(platform::ListDirectory(folder, names));
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReplacementFileTest, WriterKilledBeforeCommitLeavesTheOldFileAlone) {
    Sandbox box;
    WriteFile(box / "game.pak", "old");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        platform::ReplacementFile file(box / "game.pak");
        const std::string half(100000, 'n');
        const bool written = file.IsOpen() && file.file().WriteAll(half.data(), half.size());
        (void)!write(ready[1], written ? "1" : "0", 1);
        pause();  // killed here, in the middle of its work
        _exit(0);
    }
    close(ready[1]);
    char written = 0;
    ASSERT_EQ(read(ready[0], &written, 1), 1);
    close(ready[0]);
    kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    EXPECT_EQ(written, '1');
    EXPECT_EQ(ReadFile(box / "game.pak"), "old");
    EXPECT_EQ(Names(box.path()), std::vector<std::string>{"game.pak"});
}

// The name a writer killed between naming its file and moving it over the target leaves: the
// target's name, ".ktmp" and a space (which no file list can hold, see the next test).
std::string Leftover(const std::string& target) { return target + ".ktmp "; }

TEST(ReplacementFileTest, FileLeftByAWriterKilledWhileCommittingGoesWithTheNextReplacement) {
    Sandbox box;
    WriteFile(box / "data/items.txt", "old");
    WriteFile(Leftover(box / "data/items.txt"), "new, never moved");
    WriteFile(box / "plain", "content");
    ASSERT_TRUE(PackFile(box / "plain", box / "items.enc"));
    ASSERT_TRUE(UnpackFile(box / "items.enc", box / "data/items.txt"));
    EXPECT_EQ(ReadFile(box / "data/items.txt"), "content");
    EXPECT_EQ(Names(box / "data"), std::vector<std::string>{"items.txt"});

    // The same for a settings file.
    WriteFile(box / "quillon.dat", "[Setting]\r\nLimitRate=0\r\n");
    WriteFile(Leftover(box / "quillon.dat"), "[Setting]\r\nLimitRate=9\r\n");
    ASSERT_TRUE(WriteIniString("Setting", "DateTime", "1:2", box / "quillon.dat"));
    EXPECT_EQ(ReadFile(box / "quillon.dat"), "[Setting]\r\nLimitRate=0\r\nDateTime=1:2\r\n");
    EXPECT_FALSE(platform::Exists(Leftover(box / "quillon.dat")));
}

TEST(ReplacementFileTest, ReplacementTouchesOnlyItsTargetWhateverTheGameShipsBesideIt) {
    // Names a game may ship beside its files, and so a file list may name: all of them stay.
    Sandbox box;
    WriteFile(box / "plain", "content");
    ASSERT_TRUE(PackFile(box / "plain", box / "items.enc"));
    const std::vector<std::string> siblings{"items.txt.ktmp", "items.txt.tmp", "items.txt~",
                                            ".items.txt.ktmp"};
    for (const std::string& name : siblings) {
        WriteFile(box / ("data/" + name), "shipped " + name);
    }
    WriteFile(box / "data/items.txt", "old");
    ASSERT_TRUE(UnpackFile(box / "items.enc", box / "data/items.txt"));
    EXPECT_EQ(ReadFile(box / "data/items.txt"), "content");
    for (const std::string& name : siblings) {
        EXPECT_EQ(ReadFile(box / ("data/" + name)), "shipped " + name) << name;
    }
    // A name ending with a blank never comes out of a file list: section names are trimmed.
    WriteFile(box / "list.ini", "[data\\items.txt.ktmp ]\r\nMethod=Update\r\n");
    std::vector<std::string> sections;
    ASSERT_TRUE(ReadIniSections(box / "list.ini", sections));
    EXPECT_EQ(sections, std::vector<std::string>{"data\\items.txt.ktmp"});
}

}  // namespace
