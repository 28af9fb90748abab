// The file-list check: every entry sorted into the lists with its log line, removals and folder
// creations done at once, and nothing reached outside the installation folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/files.h"
#include "common/md5.h"
#include "common/platform/fs.h"
#include "kestrel/updater/updater.h"
#include "tests/support/fixture.h"
#include "tests/support/install_tree.h"

namespace {

using namespace testing_support;

// File times count 100-nanosecond ticks, so ten million make one second; every offset below is a
// number of seconds multiplied by this.
constexpr uint64_t kTicksPerSecond = 10000000ULL;
// 2020-09-13 12:26:40 UTC as a file time, and the same in high:low text.
constexpr uint64_t kListedTime = (11644473600ULL + 1600000000ULL) * kTicksPerSecond;
// The text form that DateTime= keys carry and that GetFileTimeText returns, so both sides of each
// time check are compared as text.
const std::string kListedText = FormatFileTimeText(kListedTime);

class CheckingUpdater : public CUpdater {
public:
    explicit CheckingUpdater(IStatusCallback* callback) : CUpdater(callback) {
        m_serverUrl = "http://server/tarn2/";
        m_updateFolder = "update/";
    }
};

// Records every name offered before a file is examined; returning false from OnCheckFile cancels
// the check.
class RecordingCallback : public IStatusCallback {
public:
    bool OnCheckFile(const std::string& name) override {
        checked.push_back(name);
        // With refuseAfter at 1, the first name makes the size 1, and 1 < 1 is false, so the check
        // stops there; SIZE_MAX never refuses.
        return checked.size() < refuseAfter;
    }
    // Progress always lets the work go on; only OnCheckFile can cancel.
    bool OnProgress(uint64_t, uint64_t) override { return true; }
    std::vector<std::string> checked;
    size_t refuseAfter = SIZE_MAX;
};

// One list section: the bracketed name on its own line, then the keys, each of which must end in
// its own CRLF.
std::string Entry(const std::string& name, const std::string& keys) {
    return "[" + name + "]\r\n" + keys;
}

// Each test runs in a fresh sandbox made the current directory; SetUp makes its logs and update
// folders, and the updater finds its list at "update/filelist.ini" relative to that folder.
class CheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::CreateDirectory("logs");
        platform::CreateDirectory("update");
    }
    // The ServerConfig section comes first because the first section is never read as an entry
    // (see FirstSectionIsNeverAnEntry).
    void WriteList(const std::string& entries) {
        WriteFile(m_install / "update/filelist.ini",
                  "[ServerConfig]\r\nVersionName=2.0\r\nUpdateFolder=update/\r\n" + entries);
    }
    // The name may carry backslashes; the file is written at its native path, then given a write
    // time so the time comparison sees a known value.
    void Install(const std::string& name, const std::string& content, uint64_t time) {
        WriteFile(m_install / platform::NativePath(name), content);
        ASSERT_TRUE(SetFileTimeText(FormatFileTimeText(time), m_install / name));
    }
    // The local path of each item is the entry name under the update folder, e.g.
    // "update\\data\\nokey.pak" for "data\\nokey.pak".
    static std::vector<std::string> Names(const UpdateItemList& list) {
        std::vector<std::string> names;
        for (const auto& item : list) {
            names.push_back(item->localPath);
        }
        return names;
    }

    Sandbox m_install;
    // Members are built in declaration order, so the sandbox exists before the current directory
    // is switched into it.
    ScopedCurrentDirectory m_cwd{m_install.path()};
};

TEST_F(CheckTest, ClassifiesEveryKindOfEntry) {
    const std::string v2 = "new content";
    const std::string v1 = "old content";
    // The comma operator writes the temporary file first, then hashes it; the same file is reused
    // for the second digest and then removed.
    const std::string md5v2 = MD5File((WriteFile(m_install / "tmp", v2), m_install / "tmp"));
    const std::string md5v1 = MD5File((WriteFile(m_install / "tmp", v1), m_install / "tmp"));
    platform::RemoveFile(m_install / "tmp");
    const std::string keys = "DateTime=" + kListedText + "\r\nCheckSum=" + md5v2 + "\r\n";
    // 15 seconds after the listed time is the same minute, so the entry counts as current although
    // its content is v1 while the list's digest is that of v2.
    Install("same_time.dat", v1, kListedTime + 15 * kTicksPerSecond);  // same minute
    // An hour away from the listed time, so the digest decides, and this file's content is the
    // listed v2.
    Install("same_file.dat", v2, kListedTime + 3600 * kTicksPerSecond);
    Install("update.dat", v1, kListedTime + 3600 * kTicksPerSecond);
    Install("kestrel", v1, kListedTime + 3600 * kTicksPerSecond);
    Install("data\\patched.pak", v1, kListedTime + 3600 * kTicksPerSecond);
    Install("data\\nokey.pak", "unknown old", kListedTime + 3600 * kTicksPerSecond);
    Install("unknown.dat", v1, kListedTime + 3600 * kTicksPerSecond);
    Install("present.txt", "x", kListedTime);
    // Method is matched without regard to case ("update", "PATCH"); a patch key is the digest of
    // the old content naming the patch folder, so only patched.pak, whose content is v1, gets a
    // patch, while nokey.pak's content has no key.
    WriteList(Entry("same_time.dat", "Method=Update\r\n" + keys) +
              Entry("same_file.dat", "Method=update\r\n" + keys) +
              Entry("update.dat", "Method=Update\r\n" + keys) +
              Entry("kestrel", "Method=SelfUpdate\r\n" + keys) +
              Entry("data\\patched.pak", "Method=Patch\r\n" + keys + md5v1 + "=patch/1.0/\r\n") +
              Entry("data\\nokey.pak", "Method=PATCH\r\n" + keys + md5v1 + "=patch/1.0/\r\n") +
              Entry("unknown.dat", "Method=Whatever\r\n" + keys) +
              Entry("new\\self.exe", "Method=SelfUpdate\r\n" + keys) +
              Entry("new\\patch.pak", "Method=Patch\r\n" + keys) +
              Entry("present.txt", "Method=Exists\r\nTarget=File\r\n") +
              Entry("missing.txt", "Method=Exists\r\nTarget=File\r\nCheckSum=" + md5v2 + "\r\n") +
              Entry("screens\\shots", "Method=Exists\r\nTarget=Folder\r\n"));

    RecordingCallback callback;
    CheckingUpdater updater(&callback);
    // True means every entry was examined; removals and folder creations have already happened by
    // the time it returns.
    ASSERT_TRUE(updater.CheckFileList());

    // A SelfUpdate entry whose file exists goes to its own list; new\\self.exe is missing and
    // lands in the update list as a new file.
    EXPECT_EQ(Names(updater.SelfUpdateList()), std::vector<std::string>{"update\\kestrel"});
    EXPECT_EQ(Names(updater.UpdateList()),
              (std::vector<std::string>{"update\\update.dat", "update\\data\\nokey.pak",
                                        "update\\new\\self.exe", "update\\new\\patch.pak",
                                        "update\\missing.txt"}));
    EXPECT_EQ(Names(updater.PatchList()), std::vector<std::string>{"update\\data\\patched.pak"});
    // The patch URL joins the server URL, the folder named by the patch key and the entry name
    // with slashes.
    EXPECT_EQ(updater.PatchList()[0]->url, "http://server/tarn2/patch/1.0/data/patched.pak");
    EXPECT_EQ(updater.UpdateList()[0]->url, "http://server/tarn2/update/update.dat");
    EXPECT_EQ(updater.UpdateList()[0]->dateTime, kListedText);
    EXPECT_EQ(updater.UpdateList()[0]->checkSum, md5v2);
    EXPECT_EQ(updater.UpdateList()[4]->dateTime, "");  // an Exists file carries no time
    // A listed folder that is missing is created during the check itself, not queued for later.
    EXPECT_TRUE(platform::IsDirectory("screens/shots"));
    // Only existing files pass through the callback, before they are examined.
    EXPECT_EQ(callback.checked,
              (std::vector<std::string>{"same_time.dat", "same_file.dat", "update.dat", "kestrel",
                                        "data\\patched.pak", "data\\nokey.pak", "unknown.dat"}));
    // A file with the right digest now carries the listed time.
    EXPECT_EQ(GetFileTimeText("same_file.dat"), kListedText);

    // unknown.dat and present.txt leave no line: an unknown method is ignored, and an Exists entry
    // that is present stays silent; lines follow the list's order.
    const std::vector<std::string> expected{
        "Check file [same_time.dat] => Same time",
        "Check file [same_file.dat] => Same file",
        "Check file [update.dat] => Update file",
        "Check file [kestrel] => SelfUpdate file",
        "Check file [data\\patched.pak] => Patch file",
        "Check file [data\\nokey.pak] => Update file",
        "Check file [new\\self.exe] => New file",
        "Check file [new\\patch.pak] => New file",
        "Check file [missing.txt] => Exists file",
        "Check folder [screens\\shots] => Exists folder",
    };
    // The whole log is compared, so any extra line for an ignored entry fails the test.
    EXPECT_EQ(ReadLogLines(), expected);
}

TEST_F(CheckTest, SizesAreTakenAndAPatchLargerThanItsWholeFileIsNotUsed) {
    const std::string v1 = "old content";
    const std::string md5v1 = MD5File((WriteFile(m_install / "tmp", v1), m_install / "tmp"));
    platform::RemoveFile(m_install / "tmp");
    // No installed file matches this digest, so every present file is out of date; FileSize is the
    // whole file's size and PackedSize the size of its download.
    const std::string keys = "DateTime=" + kListedText +
                             "\r\nCheckSum=0123456789abcdef0123456789abcdef\r\nFileSize=5000\r\n"
                             "PackedSize=3000\r\n";
    Install("small.pak", v1, kListedTime + 3600 * kTicksPerSecond);
    Install("large.pak", v1, kListedTime + 3600 * kTicksPerSecond);
    Install("unsized.pak", v1, kListedTime + 3600 * kTicksPerSecond);
    // The patch size key is the old digest followed by "Size": 2999 is below PackedSize 3000, so
    // small.pak is patched, while 3001 is above it, so large.pak is fetched whole.
    WriteList(Entry("small.pak",
                    "Method=Patch\r\n" + keys + md5v1 + "=p/\r\n" + md5v1 + "Size=2999\r\n") +
              Entry("large.pak",
                    "Method=Patch\r\n" + keys + md5v1 + "=p/\r\n" + md5v1 + "Size=3001\r\n") +
              Entry("unsized.pak", "Method=Patch\r\n" + keys + md5v1 + "=p/\r\n") +
              Entry("new.pak", "Method=Update\r\n" + keys));
    // A null callback runs the check without offering any name.
    CheckingUpdater updater(nullptr);
    ASSERT_TRUE(updater.CheckFileList());
    EXPECT_EQ(Names(updater.PatchList()),
              (std::vector<std::string>{"update\\small.pak", "update\\unsized.pak"}));
    EXPECT_EQ(Names(updater.UpdateList()),
              (std::vector<std::string>{"update\\large.pak", "update\\new.pak"}));
    const UpdateItem& small = *updater.PatchList()[0];
    EXPECT_EQ(small.fileSize, 5000u);
    // A patch downloads its own size, 2999, not the whole file's 3000.
    EXPECT_EQ(small.downloadSize, 2999u);
    // The whole file stands behind every patch, in case the patch cannot be used.
    EXPECT_EQ(small.wholeUrl, "http://server/tarn2/update/small.pak");
    // Without a Size key the patch is still used, but its download size stays unknown.
    EXPECT_EQ(updater.PatchList()[1]->downloadSize, std::nullopt);
    const UpdateItem& large = *updater.UpdateList()[0];
    EXPECT_EQ(large.url, "http://server/tarn2/update/large.pak");
    // Fetched whole, large.pak downloads PackedSize, 3000.
    EXPECT_EQ(large.downloadSize, 3000u);
    // A missing file still takes FileSize from its keys.
    EXPECT_EQ(updater.UpdateList()[1]->fileSize, 5000u);
    EXPECT_EQ(ReadLogLines(),
              (std::vector<std::string>{
                  "Check file [small.pak] => Patch file",
                  "Check file [large.pak] => Update file: the patch is larger",
                  "Check file [unsized.pak] => Patch file", "Check file [new.pak] => New file"}));
}

TEST_F(CheckTest, FirstSectionIsNeverAnEntry) {
    // No ServerConfig header: the first section is still taken as the header, so data\\first.pak
    // is never listed.
    WriteFile(m_install / "update/filelist.ini",
              "[data\\first.pak]\r\nMethod=Update\r\n[second.pak]\r\nMethod=Update\r\n");
    CheckingUpdater updater(nullptr);
    ASSERT_TRUE(updater.CheckFileList());
    EXPECT_EQ(Names(updater.UpdateList()), std::vector<std::string>{"update\\second.pak"});
}

TEST_F(CheckTest, RemovesFilesAndFoldersAndLogsEvenWhenAlreadyGone) {
    WriteFile(m_install / "old.dat", "x");
    // A read-only file must still be removed.
    ASSERT_TRUE(platform::SetReadOnly("old.dat", true));
    WriteFile(m_install / "oldfolder/sub/a.txt", "x");
    // gone.dat does not exist yet is logged as removed, Target is matched without regard to case,
    // oldfolder goes with its contents, and an unknown Target is skipped with no line and no
    // failure.
    WriteList(Entry("old.dat", "Method=Remove\r\nTarget=File\r\n") +
              Entry("gone.dat", "Method=Remove\r\nTarget=file\r\n") +
              Entry("oldfolder", "Method=Remove\r\nTarget=Folder\r\n") +
              Entry("odd.dat", "Method=Remove\r\nTarget=Other\r\n"));
    CheckingUpdater updater(nullptr);
    ASSERT_TRUE(updater.CheckFileList());
    EXPECT_FALSE(platform::Exists("old.dat"));
    EXPECT_FALSE(platform::Exists("oldfolder"));
    const std::vector<std::string> expected{"Check file [old.dat] => Remove file",
                                            "Check file [gone.dat] => Remove file",
                                            "Check folder [oldfolder] => Remove folder"};
    EXPECT_EQ(ReadLogLines(), expected);
}

TEST_F(CheckTest, ExistingEntryIsLeftAloneSilently) {
    // A present file and a present folder under Exists put nothing in any list and write no log
    // line.
    WriteFile(m_install / "present.txt", "x");
    platform::CreateDirectory("present");
    WriteList(Entry("present.txt", "Method=Exists\r\nTarget=File\r\n") +
              Entry("present", "Method=Exists\r\nTarget=Folder\r\n"));
    CheckingUpdater updater(nullptr);
    ASSERT_TRUE(updater.CheckFileList());
    EXPECT_TRUE(updater.UpdateList().empty());
    EXPECT_TRUE(ReadLogLines().empty());
}

TEST_F(CheckTest, CancellingCallbackStopsTheCheck) {
    WriteFile(m_install / "a.dat", "a");
    WriteFile(m_install / "b.dat", "b");
    WriteList(Entry("a.dat", "Method=Update\r\nCheckSum=00\r\n") +
              Entry("b.dat", "Method=Update\r\nCheckSum=00\r\n"));
    RecordingCallback callback;
    callback.refuseAfter = 1;
    CheckingUpdater updater(&callback);
    // Refusing the first name makes the whole check return false; b.dat is never offered.
    EXPECT_FALSE(updater.CheckFileList());
    EXPECT_EQ(callback.checked, std::vector<std::string>{"a.dat"});
    // The callback is asked before a file is examined, so a refused file leaves no log line.
    EXPECT_TRUE(ReadLogLines().empty());
}

TEST_F(CheckTest, UnreadableFileFailsTheCheckAndLaterEntriesWait) {
    // Opening a folder as a file fails, so reading it fails before any digest.
    platform::CreateDirectory("blocked.dat");  // a folder where a file is listed cannot be read
    WriteList(Entry("blocked.dat", "Method=Update\r\nCheckSum=00\r\n") +
              Entry("later.dat", "Method=Update\r\n"));
    CheckingUpdater updater(nullptr);
    EXPECT_FALSE(updater.CheckFileList());
    // The check stops at the failure: later.dat never gets its New file line and nothing is
    // listed.
    EXPECT_EQ(ReadLogLines(), std::vector<std::string>{"Check file [blocked.dat] => Failed"});
    EXPECT_TRUE(updater.UpdateList().empty());
}

TEST_F(CheckTest, FileWhoseReadFailsIsFetchedAgainAndTheCheckGoesOn) {
    // Opens, but reading fails (nothing is mapped at address 0): as a bad block would.
    for (const char* name : {"update.dat", "patch.dat"}) {
        // Each name is a link that opens but cannot be read at offset 0.
        ASSERT_EQ(symlink("/proc/self/mem", (m_install / name).c_str()), 0);
    }
    // An empty CheckSum must not pass for the digest that could not be made.
    WriteList(Entry("update.dat", "Method=Update\r\nCheckSum=\r\n") +
              Entry("patch.dat", "Method=Patch\r\n=patch/v1/\r\n") +
              Entry("later.dat", "Method=Update\r\n"));
    CheckingUpdater updater(nullptr);
    EXPECT_TRUE(updater.CheckFileList());
    // Unlike a file that cannot be opened, a failed read counts as out of date and the check goes
    // on; patch.dat's empty-digest key must not match either, so it is fetched whole.
    EXPECT_EQ(
        Names(updater.UpdateList()),
        (std::vector<std::string>{"update\\update.dat", "update\\patch.dat", "update\\later.dat"}));
    EXPECT_TRUE(updater.PatchList().empty());
    EXPECT_EQ(ReadLogLines(), (std::vector<std::string>{"Check file [update.dat] => Update file",
                                                        "Check file [patch.dat] => Update file",
                                                        "Check file [later.dat] => New file"}));
}

TEST_F(CheckTest, MatchingTimeIsTrustedWithoutReadingTheFile) {
    // The file's content is not what the list names, and it cannot be read by the user that
    // runs the check: a matching time alone must settle it.
    // 12:26:00 against the listed 12:26:40: the same minute.
    Install("locked.dat", "stale content", kListedTime - 40 * kTicksPerSecond);
    WriteList(Entry("locked.dat", "Method=Update\r\nDateTime=" + kListedText +
                                      "\r\nCheckSum=00000000000000000000000000000000\r\n"));
    // The file loses every right, and the sandbox folder is opened to all users so the child, run
    // as another user, can still enter it and write there.
    ASSERT_EQ(chmod((m_install / "locked.dat").c_str(), 0), 0);
    ASSERT_EQ(chmod(m_install.path().c_str(), 0777), 0);
    // The check runs in a child process so that dropping rights leaves the test process as it was.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Without the rights of the file's owner (root reads anything).
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            // Exit 3 reports that rights could not be dropped.
            _exit(3);
        }
        if (platform::File::OpenRead("locked.dat").IsOpen()) {
            _exit(4);  // the file is readable after all: the test proves nothing
        }
        CheckingUpdater updater(nullptr);
        const bool ok = updater.CheckFileList();
        // Exit 0 only when the check succeeded and nothing is queued; 1 otherwise.
        _exit(ok && updater.UpdateList().empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal fails here instead of giving a meaningless exit code.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Puts the sandbox folder back to owner-only rights.
    chmod(m_install.path().c_str(), 0700);
}

TEST_F(CheckTest, NamesOutsideTheInstallationAreRefused) {
    Sandbox outside;
    WriteFile(outside / "sentinel.txt", "keep");
    // Climbs out of the installation into the sibling sandbox by its folder name.
    const std::string escape = "..\\" + BaseName(outside.path()) + "\\sentinel.txt";
    // Windows also drops trailing dots and spaces from a component: ".. \x" is "..\x" there.
    const std::vector<std::string> names{escape,
                                         outside / "sentinel.txt",
                                         "C:\\Windows\\x.dll",
                                         "data\\..\\..\\x",
                                         ".",
                                         "..",
                                         "\\rooted",
                                         ".. \\" + BaseName(outside.path()) + "\\sentinel.txt",
                                         "data\\.\\x.dat",
                                         "data.\\x.dat",
                                         "data \\x.dat",
                                         "data\\...\\x",
                                         ". \\x",
                                         "x."};
    // Each name must be refused for every method, so no path into removal, download or existence
    // checks accepts it.
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        for (const char* method : {"Remove", "Update", "Exists"}) {
            // Each round writes a fresh list holding only this entry.
            WriteList(Entry(name, std::string("Method=") + method + "\r\nTarget=File\r\n"));
            CheckingUpdater updater(nullptr);
            EXPECT_FALSE(updater.CheckFileList());
            EXPECT_TRUE(updater.UpdateList().empty());
            // Contains, not equality, because log lines pile up across rounds.
            EXPECT_TRUE(Contains(ReadLogLines(), "Check file [" + name + "] => Failed"));
        }
    }
    // Whatever the method, the file outside the installation keeps its content.
    EXPECT_EQ(ReadFile(outside / "sentinel.txt"), "keep");
}

}  // namespace

TEST_F(CheckTest, NamesHoldingANulByteAreRefused) {
    // The system reads a path only up to a NUL byte: "..", NUL, "x" would be the folder above.
    // The installation lies one folder down, so that a fault removes only the sandbox's folder.
    platform::CreateDirectory(m_install / "inner");
    WriteFile(m_install / "inner/keep.txt", "keep");
    platform::CreateDirectory(m_install / "inner/inst");
    // The installation is now inner/inst, so a NUL-cut ".." would name inner, which holds
    // keep.txt.
    ScopedCurrentDirectory inner(m_install / "inner/inst");
    platform::CreateDirectory("update");
    // The explicit lengths, 4 and 9, keep the NUL inside each string.
    const std::vector<std::string> names{std::string("..\0x", 4), std::string("data\0..\\x", 9)};
    for (const std::string& name : names) {
        SCOPED_TRACE(name.c_str());
        for (const char* method : {"Remove", "Update"}) {
            // Target=Folder, so a wrongly accepted Remove would delete a whole folder.
            WriteFile(m_install / "inner/inst/update/filelist.ini",
                      "[ServerConfig]\r\n" +
                          Entry(name, std::string("Method=") + method + "\r\nTarget=Folder\r\n"));
            CheckingUpdater updater(nullptr);
            EXPECT_FALSE(updater.CheckFileList());
            EXPECT_TRUE(updater.UpdateList().empty());
        }
    }
    EXPECT_EQ(ReadFile(m_install / "inner/keep.txt"), "keep");
}

TEST_F(CheckTest, DotsAndSpacesInsideANameAreOrdinaryCharacters) {
    // A leading dot, spaces inside a name, several dots and a component starting with ".." that is
    // not ".." are all kept as they are.
    WriteList(Entry(".config\\a b.x.dat", "Method=Update\r\n") +
              Entry("..x\\y", "Method=Update\r\n"));
    CheckingUpdater updater(nullptr);
    EXPECT_TRUE(updater.CheckFileList());
    // Both are missing, so both are listed as new files rather than refused.
    EXPECT_EQ(updater.UpdateList().size(), 2u);
}

TEST_F(CheckTest, SelfUpdateEntryInASubFolderFailsTheCheck) {
    // The helper installs a self-update file under its base name; one listed in a folder would
    // never become current, and every session would restart the launcher again.
    Install("sub\\kestrel-cli", "old launcher", kListedTime);
    Install("kestrel-cli", "old launcher", kListedTime);
    // The listed time is an hour after the installed one and no file has this digest, so both
    // entries are out of date.
    const std::string keys = "Method=SelfUpdate\r\nDateTime=" +
                             FormatFileTimeText(kListedTime + 3600 * kTicksPerSecond) +
                             "\r\nCheckSum=0123456789abcdef0123456789abcdef\r\n";
    WriteList(Entry("sub\\kestrel-cli", keys));
    {
        CheckingUpdater updater(nullptr);
        EXPECT_FALSE(updater.CheckFileList());
        EXPECT_TRUE(updater.SelfUpdateList().empty());
        EXPECT_TRUE(Contains(ReadLogLines(), "Check file [sub\\kestrel-cli] => Failed"));
    }
    WriteList(Entry("kestrel-cli", keys));
    CheckingUpdater updater(nullptr);
    EXPECT_TRUE(updater.CheckFileList());
    // The same entry at the installation's top level is accepted into the self-update list.
    EXPECT_EQ(updater.SelfUpdateList().size(), 1u);
}

TEST_F(CheckTest, NothingOutsideIsRemovedOrTouchedThroughALink) {
    Sandbox outside;
    WriteFile(outside / "folder/keep.txt", "precious");
    WriteFile(outside / "file.txt", "precious");
    // Read-only, so any write or change of time through the link would show.
    ASSERT_EQ(chmod((outside / "file.txt").c_str(), 0444), 0);
    const uint64_t outsideTime = platform::Stat(outside / "file.txt").writeTime;
    // lnk2 links to a folder outside; same.txt and gone.txt link to the same outside file.
    ASSERT_EQ(symlink((outside / "folder").c_str(), (m_install / "lnk2").c_str()), 0);
    ASSERT_EQ(symlink((outside / "file.txt").c_str(), (m_install / "same.txt").c_str()), 0);
    ASSERT_EQ(symlink((outside / "file.txt").c_str(), (m_install / "gone.txt").c_str()), 0);
    // The digest of the outside file, so same.txt counts as the same file and would be given the
    // listed time.
    const std::string digest = MD5File(outside / "file.txt");
    // However the folder's name is spelled, and a "Same file" entry whose installed file is a
    // link to a file outside.
    WriteList(Entry("lnk2", "Method=Remove\r\nTarget=Folder\r\n") +
              Entry("lnk2\\", "Method=Remove\r\nTarget=Folder\r\n") +
              Entry("lnk2\\\\", "Method=Remove\r\nTarget=Folder\r\n") +
              Entry("gone.txt", "Method=Remove\r\nTarget=File\r\n") +
              Entry("same.txt", "Method=Update\r\nDateTime=" + kListedText +
                                    "\r\nCheckSum=" + digest + "\r\n"));
    CheckingUpdater updater(nullptr);
    EXPECT_TRUE(updater.CheckFileList());
    // Same file means the updater sets the listed time; through a link, that must not reach the
    // outside file.
    EXPECT_TRUE(Contains(ReadLogLines(), "Check file [same.txt] => Same file"));
    EXPECT_EQ(ReadFile(outside / "folder/keep.txt"), "precious");
    EXPECT_EQ(ReadFile(outside / "file.txt"), "precious");
    EXPECT_TRUE(platform::Stat(outside / "file.txt").readOnly);
    EXPECT_EQ(platform::Stat(outside / "file.txt").writeTime, outsideTime);
    // Removing gone.txt removes the link and leaves its target alone.
    EXPECT_FALSE(platform::Stat(m_install / "gone.txt").exists);  // the link itself goes
}
