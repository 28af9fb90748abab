/*
 * Starts a recording helper program through platform::StartDetached and checks the record it
 * writes in the sandbox: its working folder, argv[0], whether it runs in its own session, and each
 * argument as received. The other tests cover which paths may start: a relative path is looked up
 * only in the current folder, with backslashes as separators, and a plain file, a folder or an
 * empty argument list never starts.
 */
#include "common/platform/spawn.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/fixture.h"

namespace {

using testing_support::ReadFile;
using testing_support::Sandbox;
using testing_support::ScopedCurrentDirectory;
using testing_support::WaitFor;
using testing_support::WriteFile;

const std::string kRecorder = std::string(KESTREL_TEST_BIN_DIR) + "/fake_launcher";

TEST(StartDetachedTest, PassesArgumentsUntouchedInItsOwnSession) {
    Sandbox box;
    ScopedCurrentDirectory cwd(box.path());
    const std::string record = box / "launcher-record.txt";

    ASSERT_TRUE(platform::StartDetached(
        kRecorder, {"recorder", "two words", "\"quoted\"", "back\\slash", "", "$HOME;|&"}));

    ASSERT_TRUE(WaitFor([&] { return ReadFile(record).ends_with("end\n"); }));
    // The sandbox path is canonicalized because the child reports its resolved working folder. The
    // empty argument shows up as "arg " with nothing after the blank.
    EXPECT_EQ(ReadFile(record), "run\ncwd " + std::filesystem::canonical(box.path()).string() +
                                    "\nargv0 recorder\nsession own\narg two words\n"
                                    "arg \"quoted\"\narg back\\slash\narg \narg $HOME;|&\nend\n");
}

TEST(StartDetachedTest, RelativePathIsTakenFromTheCurrentFolderOnly) {
    Sandbox box;
    ScopedCurrentDirectory cwd(box.path());
    // "true" lies on the search path; without a file of that name here nothing may start.
    EXPECT_FALSE(platform::StartDetached("true", {"true"}));
    // The same name spelled as a relative path fails too, since no such file exists in the folder.
    EXPECT_FALSE(platform::StartDetached(".\\true", {"true"}));

    WriteFile(box / "update/recorder", ReadFile(kRecorder));
    ASSERT_EQ(chmod((box / "update/recorder").c_str(), 0755), 0);
    // After copying the recorder into the sandbox, a backslash-separated relative path reaches it.
    EXPECT_TRUE(platform::StartDetached("update\\recorder", {"recorder"}));
    EXPECT_TRUE(WaitFor([&] { return ReadFile(box / "launcher-record.txt").ends_with("end\n"); }));
}

TEST(StartDetachedTest, FileThatIsNoProgramIsNotStarted) {
    Sandbox box;
    WriteFile(box / "data.txt", "plain text");
    ASSERT_EQ(chmod((box / "data.txt").c_str(), 0644), 0);
    EXPECT_FALSE(platform::StartDetached(box / "data.txt", {"data.txt"}));
    EXPECT_FALSE(platform::StartDetached(box.path(), {"folder"}));
    // Even a real program is refused when the argument list is empty.
    EXPECT_FALSE(platform::StartDetached(kRecorder, {}));
}

}  // namespace
