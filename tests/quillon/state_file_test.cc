// The state file's start rules, and the package kept inside the program's folder.

#include "quillon/core/state_file.h"

#include <gtest/gtest.h>

#include <string>

#include "common/files.h"
#include "common/platform/fs.h"
#include "tests/support/fixture.h"

namespace {

using testing_support::Sandbox;
using testing_support::ScopedCurrentDirectory;
using testing_support::WriteFile;

// CheckQuillonStart takes no path; the fixture makes the sandbox the current directory, where each
// test writes quillon.dat and the package.
class StartCheckTest : public ::testing::Test {
protected:
    // Prepends the section header; callers end each of their own lines with "\r\n".
    void WriteState(const std::string& lines) {
        WriteFile(m_box / "quillon.dat", "[Setting]\r\n" + lines);
    }
    // The package's time as text, the same form the state file's DateTime holds.
    std::string PackageStamp() { return GetFileTimeText(m_box / "patch.exe"); }

    Sandbox m_box;
    ScopedCurrentDirectory m_cwd{m_box.path()};
};

TEST_F(StartCheckTest, EndsWithoutStateFileOrWithATargetOutsideTheFolderOrADevice) {
    // Checked before any state file is written.
    EXPECT_EQ(CheckQuillonStart(), QuillonStart::NoStateFile);
    // Rejected: a parent escape, an absolute path, an empty name and device names.
    for (const char* saveFile : {"../patch.exe", "/tmp/patch.exe", "", "COM1", "pkg\\nul.exe"}) {
        WriteState("Address=127.0.0.1/p/patch.exe\r\nSaveFile=" + std::string(saveFile) + "\r\n");
        EXPECT_EQ(CheckQuillonStart(), QuillonStart::InvalidStateFile) << saveFile;
    }
}

TEST_F(StartCheckTest, CompleteOnlyWhenThePackageIsUntouched) {
    WriteFile(m_box / "patch.exe", "package");
    const std::string stamp = PackageStamp();
    ASSERT_FALSE(stamp.empty());
    struct Case {
        const char* what;
        std::string lines;
        QuillonStart start;
    };
    // Complete needs Completed=1 together with a DateTime equal to the package's current stamp.
    // Any other text, such as "1:2", an empty stamp, or Completed missing or 0, means a new run.
    const Case cases[] = {
        {"complete and untouched", "Completed=1\r\nDateTime=" + stamp, QuillonStart::Complete},
        {"touched since", "Completed=1\r\nDateTime=1:2", QuillonStart::Run},
        {"no stamp", "Completed=1\r\nDateTime=", QuillonStart::Run},
        {"not complete", "Completed=0\r\nDateTime=" + stamp, QuillonStart::Run},
        {"no Completed", "DateTime=" + stamp, QuillonStart::Run},
    };
    for (const auto& [what, lines, start] : cases) {
        WriteState("SaveFile=patch.exe\r\n" + lines + "\r\n");
        EXPECT_EQ(CheckQuillonStart(), start) << what;
    }
    // A package that vanished while Completed stays 1 is fetched again.
    ASSERT_TRUE(platform::RemoveFile(m_box / "patch.exe"));
    // Once the package is gone, Completed=1 with an empty DateTime still gives Run, not Complete.
    WriteState("SaveFile=patch.exe\r\nCompleted=1\r\nDateTime=\r\n");
    EXPECT_EQ(CheckQuillonStart(), QuillonStart::Run);
}

TEST_F(StartCheckTest, ReadOnlyPackageAndStateFileBecomeWritable) {
    WriteFile(m_box / "patch.exe", "part");
    WriteState("SaveFile=patch.exe\r\n");
    ASSERT_TRUE(platform::SetReadOnly(m_box / "patch.exe", true));
    ASSERT_TRUE(platform::SetReadOnly(m_box / "quillon.dat", true));
    // Besides answering Run, the check clears the read-only flag on both files, as the two
    // expectations below confirm.
    EXPECT_EQ(CheckQuillonStart(), QuillonStart::Run);
    EXPECT_FALSE(platform::Stat(m_box / "patch.exe").readOnly);
    EXPECT_FALSE(platform::Stat(m_box / "quillon.dat").readOnly);
}

}  // namespace
