// The Win32 platform layer on a real (Wine's) Windows: files, times, attributes, replacement,
// the instance mutex, processes and their command lines, the registry and text conversions.
#include <gtest/gtest.h>
#include <windows.h>
// The platform layer has functions of these names.
#undef CreateDirectory
#undef RemoveDirectory

#include <random>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/platform/file_identity.h"
#include "common/platform/fs.h"
#include "common/platform/instance.h"
#include "common/platform/process.h"
#include "common/platform/registry.h"
#include "common/platform/text.h"
#include "common/process.h"
#include "kestrel/options/client_settings.h"
#include "tests/support/fixture.h"

namespace {

using testing_support::Sandbox;

// The Windows path of a file of the build (Wine shows the POSIX root as drive Z:).
std::string WindowsPathOf(const std::string& posixPath) {
    // A path whose second character is a colon already has a drive letter and is returned as it
    // is. Any other path, such as "/tmp/x", is converted by NativePath to backslashes and gets
    // "Z:" in front, giving "Z:\tmp\x".
    return posixPath.size() > 1 && posixPath[1] == ':' ? posixPath
                                                       : "Z:" + platform::NativePath(posixPath);
}

// An ASSERT in a void helper returns from the helper only. The failure is recorded, but the
// calling test goes on.
void WriteWhole(const std::string& path, const std::string& content) {
    platform::File file = platform::File::Create(path);
    ASSERT_TRUE(file.IsOpen()) << path;
    ASSERT_TRUE(file.WriteAll(content.data(), content.size()));
    ASSERT_TRUE(file.Close());
}

// Reads in pieces of 4096 bytes until Read returns zero or less. A file that does not open yields
// an empty string rather than a failure.
std::string ReadWhole(const std::string& path) {
    platform::File file = platform::File::OpenRead(path);
    std::string out;
    char buffer[4096];
    std::ptrdiff_t n = 0;
    while (file.IsOpen() && (n = file.Read(buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

TEST(Win32Files, ReadAtGivesTheBytesAtEachOffset) {
    Sandbox box;
    const std::string path = box / "data.bin";
    // 70000 bytes, from seed 3, so that offsets on both sides of 65536 can be read.
    const std::string content = testing_support::RandomBytes(70000, 3);
    WriteWhole(path, content);
    platform::File file = platform::File::OpenRead(path);
    ASSERT_TRUE(file.IsOpen());
    struct Case {
        uint64_t offset;
        size_t want;
        size_t expected;
    };
    // As worked cases, 65530 reads across the 65536 mark, and 69990 gets only the 10 bytes that
    // are left. At the end (70000) and beyond it (90000), the read returns 0, not an error.
    for (const Case& c : {Case{0, 100, 100}, Case{65530, 100, 100}, Case{69990, 100, 10},
                          Case{70000, 100, 0}, Case{90000, 100, 0}}) {
        std::string buffer(c.want, '\0');
        const std::ptrdiff_t n = file.ReadAt(buffer.data(), buffer.size(), c.offset);
        ASSERT_EQ(n, static_cast<std::ptrdiff_t>(c.expected)) << c.offset;
        if (c.expected > 0) {
            EXPECT_EQ(buffer.substr(0, c.expected), content.substr(c.offset, c.expected))
                << c.offset;
        }
    }
    uint64_t size = 0;
    ASSERT_TRUE(file.Size(size));
    EXPECT_EQ(size, content.size());
}

TEST(Win32Files, OpeningAFolderOrAMissingFileForReadingFails) {
    Sandbox box;
    // Opening a folder for reading counts as not open, just as a missing file does.
    EXPECT_FALSE(platform::File::OpenRead(box.path()).IsOpen());
    EXPECT_FALSE(platform::File::OpenRead(box / "missing").IsOpen());
}

TEST(Win32Files, WriteTimeIsSetAndReadInFileTimeUnits) {
    Sandbox box;
    const std::string path = box / "timed.txt";
    WriteWhole(path, "x");
    // 2019-05-04 03:02:01.5 UTC, in 100 ns units since 1601.
    const uint64_t fileTime = 132014521215000000ULL;
    // The time is checked both by path through Stat and through an open handle, and both give the
    // same 100 ns value.
    ASSERT_TRUE(platform::SetWriteTime(path, fileTime));
    EXPECT_EQ(platform::Stat(path).writeTime, fileTime);
    uint64_t read = 0;
    ASSERT_TRUE(platform::File::OpenRead(path).WriteTime(read));
    EXPECT_EQ(read, fileTime);
}

// (Whether a write is refused is left out: Wine run by root writes read-only files all the same.)
TEST(Win32Files, ReadOnlyAttributeIsSetAndCleared) {
    Sandbox box;
    const std::string path = box / "locked.txt";
    WriteWhole(path, "old");
    ASSERT_TRUE(platform::SetReadOnly(path, true));
    EXPECT_TRUE(platform::Stat(path).readOnly);
    ASSERT_TRUE(platform::SetReadOnly(path, false));
    EXPECT_FALSE(platform::Stat(path).readOnly);
    // Once the attribute is cleared, the file can be rewritten and read back.
    WriteWhole(path, "new");
    EXPECT_EQ(ReadWhole(path), "new");
}

TEST(Win32Files, ReplacementShowsOnlyOnCommitAndLeavesNothingBeside) {
    Sandbox box;
    const std::string target = box / "game.dat";
    WriteWhole(target, "old");
    {
        // The replacement writes into a file of its own. The target keeps "old" until Commit, and
        // afterwards the folder lists only the target.
        platform::ReplacementFile replacement(target);
        ASSERT_TRUE(replacement.IsOpen());
        ASSERT_TRUE(replacement.file().WriteAll("new", 3));
        EXPECT_EQ(ReadWhole(target), "old");
        ASSERT_TRUE(replacement.Commit());
    }
    EXPECT_EQ(ReadWhole(target), "new");
    std::vector<std::string> names;
    ASSERT_TRUE(platform::ListDirectory(box.path(), names));
    EXPECT_EQ(names, std::vector<std::string>{"game.dat"});
}

TEST(Win32Files, PendingReplacementWaitsUntilPlaced) {
    Sandbox box;
    const std::string target = box / "engine.dat";
    WriteWhole(target, "running");
    {
        platform::ReplacementFile replacement(target);
        ASSERT_TRUE(replacement.file().WriteAll("newer", 5));
        // CommitPending keeps the new content aside and leaves the target as it is, even after the
        // replacement goes out of scope. Only PlacePending puts the new content in.
        ASSERT_TRUE(replacement.CommitPending());
    }
    EXPECT_EQ(ReadWhole(target), "running");
    ASSERT_TRUE(platform::PlacePending(target));
    EXPECT_EQ(ReadWhole(target), "newer");
}

TEST(Win32Files, AbandonedReplacementLeavesTheTargetAlone) {
    Sandbox box;
    const std::string target = box / "kept.dat";
    WriteWhole(target, "kept");
    {
        // Destroyed without Commit, the replacement drops what was written, and the folder again
        // holds only the target.
        platform::ReplacementFile replacement(target);
        ASSERT_TRUE(replacement.file().WriteAll("lost", 4));
    }
    EXPECT_EQ(ReadWhole(target), "kept");
    std::vector<std::string> names;
    ASSERT_TRUE(platform::ListDirectory(box.path(), names));
    EXPECT_EQ(names.size(), 1u);
}

TEST(Win32Files, MoveReplaceOverwritesAFileButNotAFolder) {
    Sandbox box;
    WriteWhole(box / "a", "A");
    WriteWhole(box / "b", "B");
    // The source is moved over an existing file and is then gone. A folder as the target is
    // refused, and the folder stays in place.
    ASSERT_TRUE(platform::MoveReplace(box / "a", box / "b"));
    EXPECT_EQ(ReadWhole(box / "b"), "A");
    EXPECT_FALSE(platform::Exists(box / "a"));
    ASSERT_TRUE(platform::CreateDirectory(box / "folder"));
    EXPECT_FALSE(platform::MoveReplace(box / "b", box / "folder"));
    EXPECT_TRUE(platform::IsDirectory(box / "folder"));
}

TEST(Win32Files, NamesKeepTheirCharactersAcrossTheWideBoundary) {
    Sandbox box;
    // UTF-8 names cross into the wide Windows API and come back byte for byte. Each file holds its
    // own name so that opening it by that name can be checked too.
    const std::vector<std::string> names = {"Tệp tin.txt", "данные.ini", "plain.txt"};
    for (const std::string& name : names) {
        WriteWhole(box / name, name);
    }
    std::vector<std::string> listed;
    ASSERT_TRUE(platform::ListDirectory(box.path(), listed));
    // Both lists are sorted so that only the set of names is compared, not the listing order.
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    for (const std::string& name : names) {
        EXPECT_EQ(ReadWhole(box / name), name);
    }
}

TEST(Win32Files, BackslashAndSlashPathsNameTheSameFile) {
    Sandbox box;
    ASSERT_TRUE(platform::CreateDirectory(box / "update"));
    // The file is written through backslashes and read back through a slash.
    WriteWhole(box.path() + "\\update\\filelist.ini", "list");
    EXPECT_EQ(ReadWhole(box / "update/filelist.ini"), "list");
    EXPECT_EQ(platform::NativePath("update/filelist.ini"), "update\\filelist.ini");
}

TEST(Win32Files, IdentityChangesWithTheContent) {
    Sandbox box;
    const std::string path = box / "id.txt";
    WriteWhole(path, "one");
    platform::FileIdentity first;
    platform::FileIdentity again;
    ASSERT_TRUE(platform::GetFileIdentity(path, first));
    // An identity taken from the path and one taken from an open handle agree. Rewriting with
    // other content of another length changes it, and a folder yields no identity.
    ASSERT_TRUE(platform::GetFileIdentity(platform::File::OpenRead(path), again));
    EXPECT_EQ(first, again);
    WriteWhole(path, "three");
    platform::FileIdentity changed;
    ASSERT_TRUE(platform::GetFileIdentity(path, changed));
    EXPECT_NE(first, changed);
    EXPECT_FALSE(platform::GetFileIdentity(box.path(), changed));
}

TEST(Win32Files, ScratchFoldersAreNewAndDistinct) {
    // Two calls with the same prefix give two different folders, both of which exist. Both are
    // removed afterwards.
    const std::string a = platform::MakeScratchFolder("kestrel-scratch-");
    const std::string b = platform::MakeScratchFolder("kestrel-scratch-");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    EXPECT_TRUE(platform::IsDirectory(a));
    EXPECT_TRUE(platform::RemoveDirectory(a));
    EXPECT_TRUE(platform::RemoveDirectory(b));
}

TEST(Win32Instance, SecondHolderOfTheNameSeesTheFirst) {
    // The process id in the name keeps separate test runs from sharing the mutex.
    const std::string name = "KestrelTestMutex" + std::to_string(platform::CurrentProcessId());
    platform::NamedMutex first(name);
    ASSERT_TRUE(first.Created());
    EXPECT_FALSE(first.AlreadyExists());
    // A second holder in the same process sees the name already taken, while a different name does
    // not.
    platform::NamedMutex second(name);
    EXPECT_TRUE(second.AlreadyExists());
    platform::NamedMutex other(name + "Other");
    EXPECT_FALSE(other.AlreadyExists());
}

TEST(Win32Instance, ExecutablePathNamesThisProgram) {
    const std::string path = platform::ExecutablePath();
    EXPECT_NE(path.find("windows_tests.exe"), std::string::npos) << path;
}

// Every argument reaches the started program as it was given, through the Windows command line.
TEST(Win32Process, ArgumentsSurviveTheCommandLine) {
    Sandbox box;
    // WINE_GUARD_PROGRAM is the guard program's build path, turned into a Windows path for
    // SpawnProcess.
    const std::string program = WindowsPathOf(WINE_GUARD_PROGRAM);
    const std::string out = box / "args.txt";
    // The arguments cover spaces, an empty argument, quotes, a trailing backslash, backslashes
    // before a quote, a tab and non-ASCII letters. Every one of them must come back unchanged.
    const std::vector<std::string> args = {"plain",      "two words", "",          "say \"hi\"",
                                           "trailing\\", "a\\\\\"b",  "tab\there", "ünïcode"};
    std::vector<std::string> argv = {program, "write", out};
    argv.insert(argv.end(), args.begin(), args.end());
    const int pid = platform::SpawnProcess(program, argv, {});
    ASSERT_NE(pid, 0);
    ASSERT_TRUE(platform::WaitProcess(pid));
    std::string expected;
    for (const std::string& arg : args) {
        // The guard's "write" mode writes one argument per line, so the expected text is each
        // argument in the ANSI code page followed by a newline.
        expected += platform::ToAnsiCodePage(arg) + "\n";
    }
    EXPECT_EQ(ReadWhole(out), expected);
}

TEST(Win32Process, WaitGivesTheCodeTheProgramEndedWith) {
    Sandbox box;
    const std::string program = WindowsPathOf(WINE_GUARD_PROGRAM);
    struct Row {
        std::vector<std::string> argv;
        int status;
    };
    // The guard ends with 2 when it cannot write its file.
    const Row rows[] = {{{program, "20", "22"}, 0},
                        {{program, "write", box / "missing/folder/out.txt"}, 2}};
    // "20 22" must end with 0. An output path in a folder that does not exist makes the guard end
    // with 2.
    for (const auto& [argv, expected] : rows) {
        const int pid = platform::SpawnProcess(program, argv, {});
        ASSERT_NE(pid, 0);
        // status starts at -1, so a WaitProcess that did not set it cannot pass.
        int status = -1;
        ASSERT_TRUE(platform::WaitProcess(pid, &status));
        EXPECT_EQ(status, expected) << argv[1];
    }
}

TEST(Win32Process, StartedProgramIsListedNamedAndEnded) {
    const std::string program = WindowsPathOf(WINE_GUARD_PROGRAM);
    // "sleep" keeps the guard running long enough to list it, name it and kill it.
    const int pid = platform::SpawnProcess(program, {program, "sleep"}, {});
    ASSERT_NE(pid, 0);
    std::vector<platform::RunningProcess> processes;
    ASSERT_TRUE(platform::ListProcesses(processes));
    bool listed = false;
    bool self = false;
    for (const platform::RunningProcess& p : processes) {
        // Both the child and this test program must be found, each by pid and executable name
        // together.
        listed = listed || (p.pid == pid && p.name == "wine_guard.exe");
        self = self || (p.pid == platform::CurrentProcessId() && p.name == "windows_tests.exe");
    }
    EXPECT_TRUE(listed);
    EXPECT_TRUE(self);
    platform::ProcessHandle handle = platform::ProcessHandle::Open(pid);
    ASSERT_TRUE(handle.IsOpen());
    EXPECT_EQ(handle.Name(), "wine_guard.exe");
    // Kill on a live process reports kKilled. After WaitEnded, a second Kill reports kGone, and
    // Name gives an empty string.
    EXPECT_EQ(handle.Kill(), platform::ProcessHandle::KillResult::kKilled);
    EXPECT_TRUE(handle.WaitEnded());
    EXPECT_EQ(handle.Kill(), platform::ProcessHandle::KillResult::kGone);
    EXPECT_EQ(handle.Name(), "");
    EXPECT_TRUE(platform::WaitProcess(pid));
}

TEST(Win32Process, KillDownloaderEndsOnlyThisInstallationsCopy) {
    Sandbox box;
    const std::string guard = WindowsPathOf(WINE_GUARD_PROGRAM);
    std::vector<int> pids;
    // Two copies of the guard, both named quillon.exe, are started in two folders so that only the
    // path tells them apart.
    for (const char* folder : {"install", "other"}) {
        const std::string program = box / (std::string(folder) + "/quillon.exe");
        ASSERT_TRUE(platform::CreateDirectory(box / folder));
        ASSERT_TRUE(CopyWholeFile(guard, program));
        pids.push_back(platform::SpawnProcess(program, {program, "sleep"}, {}));
        ASSERT_NE(pids.back(), 0);
    }
    // Named in other letter case than it was started with: Windows paths ignore case.
    EXPECT_TRUE(KillDownloaderProcesses(box / "INSTALL/Quillon.EXE"));
    // The copy in "install" has ended, so its pid can no longer be opened.
    EXPECT_FALSE(platform::ProcessHandle::Open(pids[0]).IsOpen());
    platform::ProcessHandle other = platform::ProcessHandle::Open(pids[1]);
    ASSERT_TRUE(other.IsOpen());
    // The copy in "other" is still running, and its path matches "other".
    EXPECT_TRUE(platform::SameProcessPath(other.Path(),
                                          platform::ProcessPathOf(box / "other/quillon.exe")));
    EXPECT_EQ(other.Kill(), platform::ProcessHandle::KillResult::kKilled);
    // Both pids are waited on, so no copy is left running after the test.
    for (const int pid : pids) {
        EXPECT_TRUE(platform::WaitProcess(pid));
    }
    // Case is ignored for letters beyond ASCII too, as with ò and ơ here, but paths whose folders
    // differ by one character do not match.
    EXPECT_TRUE(
        platform::SameProcessPath("C:\\Trò chơi\\quillon.exe", "c:\\TRÒ CHƠI\\QUILLON.EXE"));
    EXPECT_FALSE(platform::SameProcessPath("C:\\game\\quillon.exe", "C:\\game2\\quillon.exe"));
}

TEST(Win32Process, MissingProgramDoesNotStart) {
    Sandbox box;
    const std::string missing = box / "missing.exe";
    EXPECT_EQ(platform::SpawnProcess(missing, {missing}, {}), 0);
    EXPECT_EQ(platform::FindProgram(missing, false), "");
}

TEST(Win32Registry, ValuesKeepTheirTypeAndText) {
    // The process id in the key keeps separate runs apart under HKEY_CURRENT_USER.
    const std::string key =
        "Software\\KestrelTest\\" + std::to_string(platform::CurrentProcessId());
    struct Case {
        std::string name;
        platform::RegistryValue value;
    };
    // Each value is given as text whatever its type: the DWORD as the decimal "42", and the
    // multi-string as a single entry.
    const std::vector<Case> cases = {
        {"Path", {platform::kRegString, "C:\\Trò chơi\\Kestrel"}},
        {"Count", {platform::kRegDword, "42"}},
        {"List", {platform::kRegMultiString, "first"}},
    };
    ASSERT_TRUE(platform::RegistryOpenKey(platform::RegistryRoot::CurrentUser, key));
    for (const Case& c : cases) {
        ASSERT_TRUE(
            platform::RegistryWrite(platform::RegistryRoot::CurrentUser, key, c.name, c.value));
    }
    for (const Case& c : cases) {
        platform::RegistryValue read;
        ASSERT_TRUE(platform::RegistryRead(platform::RegistryRoot::CurrentUser, key, c.name, read))
            << c.name;
        EXPECT_EQ(read.type, c.value.type) << c.name;
        EXPECT_EQ(read.data, c.value.data) << c.name;
    }
    platform::RegistryValue none;
    // Reading a missing value and reading from a missing subkey both return false.
    EXPECT_FALSE(platform::RegistryRead(platform::RegistryRoot::CurrentUser, key, "Missing", none));
    EXPECT_FALSE(platform::RegistryRead(platform::RegistryRoot::CurrentUser, key + "\\Nothing",
                                        "Path", none));
}

TEST(Win32Text, CharactersASetLacksBecomeQuestionMarks) {
    struct Case {
        const char* charset;
        std::string utf8;
        std::string expected;
    };
    // "ệ" exists in neither ISO-8859-1 nor ASCII, so it becomes "?" in both. "é" exists as one
    // byte in ISO-8859-1, but becomes "?" in ASCII.
    for (const Case& c : {Case{"UTF-8", "Tệp é", "Tệp é"}, Case{"ISO-8859-1", "Tệp é", "T?p \xe9"},
                          Case{"ASCII", "Tệp é", "T?p ?"}}) {
        EXPECT_EQ(platform::ConvertFromUtf8(c.utf8, c.charset), c.expected) << c.charset;
    }
}

// The game's settings are text in the ANSI code page, as the game's own profile functions read
// and write them: a letter of the code page is one byte, and a folder the player left as it was
// keeps its bytes, even those of another code page.
TEST(Win32Text, GameSettingsAreInTheAnsiCodePage) {
    // The bytes below only spell these letters in code page 1252, so the test is skipped under any
    // other code page.
    if (GetACP() != 1252) {
        GTEST_SKIP() << "the prefix's code page is " << GetACP() << ", not 1252";
    }
    Sandbox box;
    const std::string file = box / "config.ini";
    // The single code-page byte for é is read back as the UTF-8 string "Café".
    WriteWhole(file, "[Client]\r\nCapPath=C:\\Caf\xE9\r\n");
    ClientSettings settings = ReadClientSettings(file);
    EXPECT_EQ(settings.capPath, "C:\\Café");
    settings.capPath = "D:\\Ảnh đẹp";  // letters the code page lacks become "?"
    // Writing puts CapPath first, then adds Represent=3, DynamicLight=1 and FullScreen=1, which
    // the settings held as defaults.
    ASSERT_TRUE(WriteClientSettings(settings, file));
    EXPECT_EQ(ReadWhole(file),
              "[Client]\r\nCapPath=D:\\?nh ??p\r\nRepresent=3\r\nDynamicLight=1\r\n"
              "FullScreen=1\r\n");

    // "Ảnh" as the Vietnamese code page writes it reads as other letters here, and stays.
    const std::string vietnamese = "[Client]\r\nCapPath=A\xD2nh\r\n";
    WriteWhole(file, vietnamese);
    // A read and a write in a row keep CapPath's unfamiliar bytes exactly as they were, and only
    // add the three default keys.
    ASSERT_TRUE(WriteClientSettings(ReadClientSettings(file), file));
    EXPECT_EQ(ReadWhole(file), vietnamese + "Represent=3\r\nDynamicLight=1\r\nFullScreen=1\r\n");
}

}  // namespace
