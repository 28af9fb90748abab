// The publisher's tree: what a build writes, that it is stable, that a new build keeps what
// did not change, and that verify finds every kind of damage.
#include "publisher/publish.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include "common/container.h"
#include "common/files.h"
#include "common/ini.h"
#include "common/md5.h"
#include "common/platform/fs.h"
#include "publisher/pack.h"
#include "publisher/reuse_record.h"
#include "tests/support/child_program.h"
#include "tests/support/fixture.h"
#include "tests/support/install_tree.h"
#include "tests/support/versions.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

constexpr long long kTimeV1 = 1600000020;  // on whole minutes
constexpr long long kTimeV2 = 1600100040;
constexpr long long kTimeV3 = 1600200000;

class PublishTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteVersion(box / "v1", SampleVersion(1), kTimeV1);
        WriteVersion(box / "v2", SampleVersion(2), kTimeV2);
        WriteVersion(box / "v3", SampleVersion(3), kTimeV3);
    }
    PublishDescription Description(const std::string& version, std::vector<std::string> older) {
        PublishDescription d;
        d.versionName = version;
        d.newest = box / version;
        for (const std::string& o : older) {
            d.older.push_back(box / o);
        }
        d.gameFolder = "tarn2/";
        d.serverConfig = {{"NeedManual", "0"}, {"OpenBrowser", ""}};
        return d;
    }
    // Containers and patches taken from the previous tree, and made, as the build reports them.
    struct Counts {
        int taken = -1;
        int made = -1;
        bool operator==(const Counts&) const = default;
    };
    Counts Build(const PublishDescription& d, const std::string& out,
                 const BuildOptions& options = {}) {
        std::string error;
        Counts counts;
        const PublishLog log = [&counts](const std::string& line) {
            std::sscanf(line.c_str(),
                        "containers and patches: %d taken from the previous publication, %d made",
                        &counts.taken, &counts.made);
        };
        EXPECT_TRUE(BuildServerTree(d, out, error, log, options)) << error;
        return counts;
    }
    // A newest version whose containers take a while to make: the sample with 24 MiB more.
    void WriteLargeVersion(const std::string& name) {
        VersionFiles files = SampleVersion(3);
        for (int i = 0; i < 6; ++i) {
            files["data/large" + std::to_string(i) + ".pak"] = RandomBytes(4 << 20, 60 + i);
        }
        WriteVersion(box / name, files, kTimeV3);
    }
    // The work folder of a build by process `pid` into "out".
    std::string StagingWork(int pid) {
        return box / ("out.staging-" + std::to_string(pid) + "/.publish-work");
    }
    // The entries of the sandbox whose names start with `prefix`.
    size_t EntriesBeside(const std::string& prefix) {
        size_t entries = 0;
        for (const auto& entry : fs::directory_iterator(box.path())) {
            entries += entry.path().filename().string().rfind(prefix, 0) == 0;
        }
        return entries;
    }
    static std::map<std::string, fs::file_time_type> TreeTimes(const std::string& root) {
        std::map<std::string, fs::file_time_type> times;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            times[fs::relative(entry.path(), root).string()] = entry.last_write_time();
        }
        return times;
    }
    // Every file of a tree by its path below it.
    static std::map<std::string, std::string> TreeContent(const std::string& root) {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file()) {
                files[fs::relative(entry.path(), root).string()] = ReadFile(entry.path().string());
            }
        }
        return files;
    }
    std::string List(const std::string& tree) {
        const std::string ini = box / "list.ini";
        EXPECT_TRUE(UnpackFile(tree + "/tarn2/filelist.enc", ini));
        return ini;
    }
    static std::string Key(const std::string& ini, const std::string& section, const char* key) {
        return ReadIniString(key, ini, section);
    }
    int Verify(const std::string& tree, const std::vector<std::string>& older,
               std::vector<std::string>* problems = nullptr) {
        return VerifyServerTree(tree, older, [&](const std::string& line) {
            if (problems != nullptr) {
                problems->push_back(line);
            }
        });
    }

    Sandbox box;
};

TEST_F(PublishTest, BuildWritesTheWholeTreeAClientNeeds) {
    PublishDescription d = Description("v2", {"v1"});
    d.selfUpdate = {"kirngame.exe"};
    d.exists = {{"screenshots", "Folder"}};
    Build(d, box / "out");

    const std::string root = box / "root.ini";
    ASSERT_TRUE(UnpackFile(box / "out/rootfolder.enc", root));
    EXPECT_EQ(Key(root, "ServerConfig", "ZR4Folder"), "tarn2/");
    EXPECT_TRUE(UnpackFile(box / "out/detectfile.enc", box / "probe"));

    const std::string ini = List(box / "out");
    std::vector<std::string> sections;
    ASSERT_TRUE(ReadIniSections(ini, sections));
    const std::vector<std::string> expected{
        "ServerConfig", "data\\items.txt", "data\\new file.dat", "data\\old_only.dat",
        "game.pak",     "kirngame.exe",    "readme.txt",         "screenshots"};
    EXPECT_EQ(sections, expected);
    EXPECT_EQ(Key(ini, "ServerConfig", "VersionName"), "v2");
    EXPECT_EQ(Key(ini, "ServerConfig", "UpdateFolder"), "update/");
    EXPECT_EQ(Key(ini, "ServerConfig", "NeedManual"), "0");
    EXPECT_EQ(Key(ini, "data\\old_only.dat", "Method"), "Remove");
    EXPECT_EQ(Key(ini, "data\\new file.dat", "Method"), "Update");
    EXPECT_EQ(Key(ini, "kirngame.exe", "Method"), "SelfUpdate");
    EXPECT_EQ(Key(ini, "screenshots", "Method"), "Exists");
    EXPECT_EQ(Key(ini, "screenshots", "Target"), "Folder");
    // The changed archive is patched from v1's digest; its whole file is there too.
    EXPECT_EQ(Key(ini, "game.pak", "Method"), "Patch");
    const std::string oldDigest = MD5File(box / "v1/game.pak");
    EXPECT_EQ(Key(ini, "game.pak", oldDigest.c_str()), "patch/v1/");
    EXPECT_LT(fs::file_size(box / "out/tarn2/patch/v1/game.pak"),
              fs::file_size(box / "out/tarn2/update/game.pak") / 10);
    EXPECT_EQ(Key(ini, "game.pak", "CheckSum"), MD5File(box / "v2/game.pak"));
    EXPECT_EQ(Key(ini, "game.pak", "DateTime"), GetFileTimeText(box / "v2/game.pak"));
    // The sizes a launcher checks its free space with: the file's, its whole file's container's
    // and its patch's container's.
    EXPECT_EQ(Key(ini, "game.pak", "FileSize"), std::to_string(fs::file_size(box / "v2/game.pak")));
    EXPECT_EQ(Key(ini, "game.pak", "PackedSize"),
              std::to_string(fs::file_size(box / "out/tarn2/update/game.pak")));
    EXPECT_EQ(Key(ini, "game.pak", (oldDigest + "Size").c_str()),
              std::to_string(fs::file_size(box / "out/tarn2/patch/v1/game.pak")));
    EXPECT_EQ(Key(ini, "data\\old_only.dat", "FileSize"), "");
    EXPECT_TRUE(UnpackFile(box / "out/tarn2/update/data/new file.dat", box / "nf"));
    EXPECT_EQ(ReadFile(box / "nf"), SampleVersion(2).at("data/new file.dat"));

    // What every client fetches at every start, and the patches, are packed as small as can be
    // found; whole files as zlib packs them.
    for (const char* relative : {"tarn2/filelist.enc", "tarn2/patch/v1/game.pak"}) {
        SCOPED_TRACE(relative);
        const std::string packed = box / ("out/" + std::string(relative));
        ASSERT_TRUE(UnpackFile(packed, box / "content"));
        ASSERT_TRUE(PackSmallest(box / "content", box / "smallest"));
        EXPECT_EQ(ReadFile(packed), ReadFile(box / "smallest"));
    }
    ASSERT_TRUE(UnpackFile(box / "out/tarn2/update/game.pak", box / "content"));
    ASSERT_TRUE(PackFile(box / "content", box / "zlib"));
    EXPECT_EQ(ReadFile(box / "out/tarn2/update/game.pak"), ReadFile(box / "zlib"));

    EXPECT_EQ(Verify(box / "out", {box / "v1"}), 0);
}

TEST_F(PublishTest, ExistsFileIsPublishedWholeAndListedToBeFetchedOnlyWhenMissing) {
    // A state file that a program of the game goes on writing once it is installed.
    const std::string state = "[Setting]\r\nAddress=127.0.0.1/pkg/patch.exe\r\n";
    WriteFile(box / "v1/quillon.dat", "[Setting]\r\nAddress=an older one\r\n");
    WriteFile(box / "v2/quillon.dat", state);
    PublishDescription d = Description("v2", {"v1"});
    d.exists = {{"quillon.dat", "File"}, {"screenshots", "Folder"}};
    Build(d, box / "out");
    const std::string ini = List(box / "out");
    EXPECT_EQ(Key(ini, "quillon.dat", "Method"), "Exists");
    EXPECT_EQ(Key(ini, "quillon.dat", "Target"), "File");
    EXPECT_EQ(Key(ini, "quillon.dat", "CheckSum"), MD5File(box / "v2/quillon.dat"));
    EXPECT_EQ(Key(ini, "quillon.dat", "DateTime"), "");
    EXPECT_EQ(Key(ini, "quillon.dat", MD5File(box / "v1/quillon.dat").c_str()), "");  // no patch
    ASSERT_TRUE(UnpackFile(box / "out/tarn2/update/quillon.dat", box / "fetched"));
    EXPECT_EQ(ReadFile(box / "fetched"), state);
    EXPECT_EQ(Key(ini, "screenshots", "Target"), "Folder");
    EXPECT_EQ(Verify(box / "out", {box / "v1"}), 0);

    // A file to provide that the version does not have would be missing for every client.
    d.exists = {{"missing.dat", "File"}};
    std::string error;
    EXPECT_FALSE(BuildServerTree(d, box / "out2", error));
    EXPECT_NE(error.find("[Exists] missing.dat=File names no file of the newest version"),
              std::string::npos)
        << error;
}

TEST_F(PublishTest, DescriptionNamesAKeyItDoesNotKnowAndAMissingNewest) {
    const struct {
        const char* publish;
        const char* error;  // empty: the description is read
    } rows[] = {
        {"VersionName=2.0\nNewest=v2\nOlder=v1\n", ""},
        {"versionname=2.0\nNEWEST=v2\n", ""},  // keys in any letter case
        {"VersionName=2.0\nNewst=v2\n",
         "[Publish] Newst is not a key of the description (VersionName, Newest, Older, "
         "GameFolder, UpdateFolder, PatchFolder, Downloader, SigningKey, RemoveVanished)"},
        {"VersionName=2.0\nNewest=v2\nOlderVersions=v1\n",
         "[Publish] OlderVersions is not a key of the description"},
        {"VersionName=2.0\n", "[Publish] Newest is missing"},
        {"VersionName=2.0\nNewest=v9\n", "[Publish] Newest does not name a folder"},
    };
    for (const auto& [publish, expected] : rows) {
        SCOPED_TRACE(publish);
        WriteFile(box / "publish.ini", std::string("[Publish]\n") + publish);
        PublishDescription d;
        std::string error;
        EXPECT_EQ(LoadPublishDescription(box / "publish.ini", d, error), expected[0] == '\0');
        EXPECT_NE(error.find(expected), std::string::npos) << error;
    }
}

// However many threads make it and whatever memory they may hold, a build gives the same bytes.
TEST_F(PublishTest, BuildsOfTheSameInputAreIdenticalWhateverTheJobsAndMemory) {
    struct Row {
        const char* name;
        unsigned jobs;
        uint64_t memory;
    };
    const std::array rows{Row{"one job", 1, 0}, Row{"four jobs", 4, 0},
                          // Every patch needs more than the budget: each runs alone.
                          Row{"three jobs in a byte of memory", 3, 1}};
    std::map<std::string, std::string> first;
    for (const auto& [name, jobs, memory] : rows) {
        SCOPED_TRACE(name);
        const std::string out = box / name;
        BuildOptions options;
        options.jobs = jobs;
        options.memoryBudget = memory;
        Build(Description("v3", {"v1", "v2"}), out, options);
        const std::map<std::string, std::string> tree = TreeContent(out);
        EXPECT_GT(tree.size(), 10u);
        if (first.empty()) {
            first = tree;
        } else {
            EXPECT_TRUE(tree == first);
        }
        EXPECT_EQ(Verify(out, {box / "v1", box / "v2"}), 0);
    }
}

// A build into the previous tree makes only what changed, and gives what a build from nothing
// gives.
TEST_F(PublishTest, RebuildTakesWhatDidNotChangeAndMakesTheRest) {
    // Five containers; patches from both older versions for three changed files (those of the
    // small readme are left out, but were made to know that), and one from v1 for the program
    // that v2 did not change.
    Build(Description("v3", {"v1", "v2"}), box / "scratch");
    EXPECT_EQ(Build(Description("v3", {"v1", "v2"}), box / "out"), (Counts{0, 12}));
    EXPECT_EQ(Build(Description("v3", {"v1", "v2"}), box / "out"), (Counts{12, 0}));
    EXPECT_TRUE(TreeContent(box / "out") == TreeContent(box / "scratch"));
    EXPECT_EQ(Verify(box / "out", {box / "v1", box / "v2"}), 0);

    // One file changed: its container and its patches are made again; a file moved to another
    // name takes its old container.
    fs::copy(box / "v3", box / "v3b", fs::copy_options::recursive);
    WriteFile(box / "v3b/game.pak", ReadFile(box / "v3/game.pak") + "one more record");
    fs::rename(box / "v3b/data/new file.dat", box / "v3b/data/renamed.dat");
    Build(Description("v3b", {"v1", "v2"}), box / "scratch b");
    EXPECT_EQ(Build(Description("v3b", {"v1", "v2"}), box / "out"), (Counts{9, 3}));
    EXPECT_TRUE(TreeContent(box / "out") == TreeContent(box / "scratch b"));
    EXPECT_EQ(Verify(box / "out", {box / "v1", box / "v2"}), 0);

    // What another program (or another build of this one) recorded is not taken; only the
    // record then names that other program.
    BuildOptions other;
    other.tool = "another packer";
    EXPECT_EQ(Build(Description("v3b", {"v1", "v2"}), box / "out", other), (Counts{0, 12}));
    std::map<std::string, std::string> tree = TreeContent(box / "out");
    std::map<std::string, std::string> scratch = TreeContent(box / "scratch b");
    EXPECT_NE(tree.at(kReuseRecordFile), scratch.at(kReuseRecordFile));
    tree.erase(kReuseRecordFile);
    scratch.erase(kReuseRecordFile);
    EXPECT_TRUE(tree == scratch);
}

// A container or patch of the previous tree that is no longer what its record says is made
// again, not copied.
TEST_F(PublishTest, DamagedOrForeignFileOfThePreviousTreeIsMadeAgain) {
    Build(Description("v2", {"v1"}), box / "scratch");
    const std::string pak = "tarn2/update/game.pak";
    const std::string patch = "tarn2/patch/v1/game.pak";
    struct Damage {
        const char* name;
        std::function<void(const std::string& tree)> apply;
    };
    const std::vector<Damage> damages{
        {"a cut container",
         [&](const std::string& tree) {
             const std::string content = ReadFile(tree + "/" + pak);
             WriteFile(tree + "/" + pak, content.substr(0, content.size() - 1));
         }},
        {"another file's container in its place",
         [&](const std::string& tree) {
             WriteFile(tree + "/" + pak, ReadFile(tree + "/tarn2/update/readme.txt"));
         }},
        {"a patch with one byte changed",
         [&](const std::string& tree) {
             std::string content = ReadFile(tree + "/" + patch);
             content[content.size() / 2] ^= 1;
             WriteFile(tree + "/" + patch, content);
         }},
        {"a link to a right container elsewhere",
         [&](const std::string& tree) {
             fs::remove(tree + "/" + pak);
             fs::create_symlink(box / ("scratch/" + pak), tree + "/" + pak);
         }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        const std::string out = box / damage.name;
        Build(Description("v2", {"v1"}), out);
        damage.apply(out);
        EXPECT_EQ(Build(Description("v2", {"v1"}), out), (Counts{7, 1}));
        EXPECT_TRUE(TreeContent(out) == TreeContent(box / "scratch"));
        EXPECT_FALSE(fs::is_symlink(out + "/" + pak));
        EXPECT_EQ(Verify(out, {box / "v1"}), 0);
    }
}

TEST_F(PublishTest, NewBuildKeepsUnchangedFilesAndMovesChangedTimesForward) {
    Build(Description("v2", {"v1"}), box / "out");
    const auto keptBefore = fs::last_write_time(box / "out/tarn2/update/data/new file.dat");
    const auto listBefore = fs::last_write_time(box / "out/tarn2/filelist.enc");
    const auto rootBefore = fs::last_write_time(box / "out/rootfolder.enc");

    Build(Description("v3", {"v1", "v2"}), box / "out");
    EXPECT_EQ(fs::last_write_time(box / "out/tarn2/update/data/new file.dat"), keptBefore);
    EXPECT_EQ(fs::last_write_time(box / "out/rootfolder.enc"), rootBefore);
    // A changed list must show a later time to the second, even within the same second.
    const auto seconds = [](fs::file_time_type t) {
        return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
    };
    EXPECT_GT(seconds(fs::last_write_time(box / "out/tarn2/filelist.enc")), seconds(listBefore));
    // Clients of both older versions find their patches.
    const std::string ini = List(box / "out");
    EXPECT_EQ(Key(ini, "game.pak", MD5File(box / "v1/game.pak").c_str()), "patch/v1/");
    EXPECT_EQ(Key(ini, "game.pak", MD5File(box / "v2/game.pak").c_str()), "patch/v2/");
    EXPECT_EQ(Verify(box / "out", {box / "v1", box / "v2"}), 0);
    // Nothing of the build is left beside the tree.
    EXPECT_EQ(EntriesBeside("out"), 1u);
}

TEST_F(PublishTest, FailedBuildLeavesThePreviousTree) {
    Build(Description("v2", {"v1"}), box / "out");
    const std::string before = ReadFile(box / "out/tarn2/filelist.enc");
    PublishDescription broken = Description("v3", {"v1"});
    broken.downloader = box / "no/such/quillon.exe";
    std::string error;
    EXPECT_FALSE(BuildServerTree(broken, box / "out", error));
    EXPECT_NE(error.find("quillon.exe"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(box / "out/tarn2/filelist.enc"), before);
}

// A stop while containers are being made leaves the previous tree as it was, times included,
// and nothing of the build beside it.
TEST_F(PublishTest, StopInTheMiddleLeavesThePreviousTreeAsItWas) {
    Build(Description("v2", {"v1"}), box / "out");
    const auto before = TreeContent(box / "out");
    const auto times = TreeTimes(box / "out");
    WriteLargeVersion("large");

    std::atomic<bool> stop{false};
    BuildProgress last;
    BuildOptions options;
    options.jobs = 1;
    options.stop = &stop;
    options.progress = [&](const BuildProgress& progress) { last = progress; };
    // Once the first container is in the making, as Ctrl+C would come: looked for far more
    // often than the build reports, so that even a slow machine cannot finish the work between
    // two looks.
    std::atomic<bool> built{false};
    std::thread watcher([&] {
        const std::string work = StagingWork(getpid());
        while (!stop && !built) {
            std::error_code error;
            if (!fs::is_empty(work, error) && !error) {
                stop = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::string error;
    EXPECT_FALSE(
        BuildServerTree(Description("large", {"v1", "v2"}), box / "out", error, {}, options));
    built = true;
    watcher.join();
    EXPECT_EQ(error, "stopped");
    // The work was cut short: the large files' containers take far longer than a report.
    EXPECT_TRUE(last.stopping);
    EXPECT_LT(last.filesDone, last.files);
    EXPECT_TRUE(TreeContent(box / "out") == before);
    EXPECT_TRUE(TreeTimes(box / "out") == times);
    EXPECT_EQ(EntriesBeside("out"), 1u);
}

TEST_F(PublishTest, VerifyFindsEveryKindOfDamage) {
    Build(Description("v2", {"v1"}), box / "out");
    ASSERT_EQ(Verify(box / "out", {box / "v1"}), 0);
    const std::string pak = box / "out/tarn2/update/game.pak";
    const std::string patch = box / "out/tarn2/patch/v1/game.pak";
    const std::string original = ReadFile(pak);
    const std::string originalPatch = ReadFile(patch);
    struct Damage {
        const char* name;
        std::function<void()> apply;
    };
    const std::vector<Damage> damages{
        {"a cut container", [&] { WriteFile(pak, original.substr(0, original.size() / 2)); }},
        {"a wrong whole file",
         [&] { WriteContainer(box / "out/tarn2/update", "game.pak", "other"); }},
        {"a patch that rebuilds something else",
         [&] {
             WriteContainer(box / "out/tarn2/patch/v1", "game.pak", std::string("\xa7\xa3\x00", 3));
         }},
        {"a missing list", [&] { platform::RemoveFile(box / "out/tarn2/filelist.enc"); }},
        {"a size that is not the file's",
         [&] {
             const std::string ini = box / "list.ini";
             ASSERT_TRUE(UnpackFile(box / "out/tarn2/filelist.enc", ini));
             ASSERT_TRUE(WriteIniString("game.pak", "PackedSize", "12", ini));
             ASSERT_TRUE(PackFile(ini, box / "out/tarn2/filelist.enc"));
         }},
        {"a list naming no file",
         [&] {
             WriteContainer(box / "out/tarn2", "filelist.enc",
                            "[ServerConfig]\r\nVersionName=v2\r\nUpdateFolder=update/\r\n");
         }},
        {"a list naming a device, which clients refuse",
         [&] {
             const std::string ini = List(box / "out");
             WriteContainer(box / "out/tarn2", "filelist.enc",
                            ReadFile(ini) + "[data\\COM1.txt]\r\nMethod=Remove\r\nTarget=File\r\n");
         }},
        {"a list larger than a client takes unpacked",
         [&] {
             // Valid but for its size: clients refuse it before they parse it.
             const std::string ini = List(box / "out");
             WriteContainer(box / "out/tarn2", "filelist.enc",
                            ReadFile(ini) + ";" + std::string(17 << 20, 'x') + "\r\n");
         }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        const std::string list = ReadFile(box / "out/tarn2/filelist.enc");
        damage.apply();
        std::vector<std::string> problems;
        EXPECT_GT(Verify(box / "out", {box / "v1"}, &problems), 0);
        EXPECT_FALSE(problems.empty());
        WriteFile(pak, original);
        WriteFile(patch, originalPatch);
        WriteFile(box / "out/tarn2/filelist.enc", list);
        ASSERT_EQ(Verify(box / "out", {box / "v1"}), 0);
    }
}

TEST_F(PublishTest, NamesThatClientsRefuseAreNotPublished) {
    Build(Description("v2", {"v1"}), box / "out");
    const std::string before = ReadFile(box / "out/tarn2/filelist.enc");
    // Each of these would be published, and then fail every client's update.
    for (const char* name : {"notes.", "a:b.txt", "...", "AUX", "data/COM1.txt", "con .log",
                             "a\\b.txt", "line\nfeed.txt", "what?.txt"}) {
        SCOPED_TRACE(name);
        fs::remove_all(box / "v3");
        WriteVersion(box / "v3", SampleVersion(3), kTimeV3);
        const std::string path =
            name == std::string("...") ? box / "v3/.../f.txt" : box / "v3/" + name;
        WriteFile(path, "a file clients cannot take");
        std::string error;
        EXPECT_FALSE(BuildServerTree(Description("v3", {"v1", "v2"}), box / "out", error));
        EXPECT_EQ(error.rfind(box / "v3: ", 0), 0u) << error;
        EXPECT_NE(error.find("name"), std::string::npos) << error;
        EXPECT_TRUE(ReadFile(box / "out/tarn2/filelist.enc") == before);
    }
    fs::remove_all(box / "v3");
    WriteVersion(box / "v3", SampleVersion(3), kTimeV3);
    PublishDescription listed = Description("v3", {"v1", "v2"});
    listed.remove = {{"logs\\CON", "File"}};
    std::string error;
    EXPECT_FALSE(BuildServerTree(listed, box / "out", error));
    EXPECT_EQ(error, "[Remove] logs\\CON: a part of the name is a device on Windows");
    EXPECT_TRUE(ReadFile(box / "out/tarn2/filelist.enc") == before);
}

#ifdef KESTREL_PUBLISH_PROGRAM
int RunTool(const std::string& arguments, std::string* output = nullptr) {
    const std::string command = std::string(KESTREL_PUBLISH_PROGRAM) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string text;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) {
        text.append(buffer, n);
    }
    const int status = pclose(pipe);
    if (output != nullptr) {
        *output = text;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(PublishTest, CommandLineToolBuildsFromADescriptionAndReportsProblems) {
    WriteFile(box / "publish.ini",
              "[Publish]\nVersionName=2.0\nNewest=v2\nOlder=v1\nGameFolder=tarn2/\n"
              "[ServerConfig]\nNeedManual=0\n[SelfUpdate]\nkirngame.exe=\n");
    std::string output;
    ASSERT_EQ(RunTool(box / "publish.ini" + " " + box / "tree", &output), 2)
        << output;  // no command
    ASSERT_EQ(RunTool("build " + box / "publish.ini" + " " + box / "tree", &output), 0) << output;
    // Not on a terminal, the progress ends with a plain line of the whole.
    EXPECT_NE(output.find("5/5 files, "), std::string::npos) << output;
    EXPECT_NE(output.find("published 2.0 into "), std::string::npos) << output;
    for (const char* options : {"--jobs 0", "--jobs many", "--memory 0", "--memory 4Q",
                                "--memory 64MX", "--memory 99999999999T"}) {
        EXPECT_EQ(RunTool("build " + box / "publish.ini" + " " + box / "tree " + options, &output),
                  2)
            << options;
    }
    ASSERT_EQ(RunTool("build " + box / "publish.ini" + " " + box / "tree --jobs 3 --memory 64M" +
                          " --quiet",
                      &output),
              0)
        << output;
    EXPECT_EQ(output, "");
    EXPECT_EQ(RunTool("verify " + box / "tree" + " " + box / "v1", &output), 0) << output;
    EXPECT_EQ(RunTool("digest " + box / "v2/readme.txt", &output), 0);
    EXPECT_EQ(output, MD5File(box / "v2/readme.txt") + "\n");
    EXPECT_EQ(RunTool("diff " + box / "v1/game.pak" + " " + box / "v2/game.pak" + " " + box / "p",
                      &output),
              0);
    EXPECT_EQ(RunTool("apply " + box / "v1/game.pak" + " " + box / "p" + " " + box / "r", &output),
              0);
    EXPECT_TRUE(ReadFile(box / "r") == ReadFile(box / "v2/game.pak"));
    EXPECT_EQ(RunTool("pack " + box / "v2/readme.txt" + " " + box / "c", &output), 0);
    EXPECT_EQ(RunTool("unpack " + box / "c" + " " + box / "u", &output), 0);
    EXPECT_EQ(ReadFile(box / "u"), "Version 2");

    // Failures name the path involved and end with status 1.
    EXPECT_EQ(RunTool("unpack " + box / "v2/readme.txt" + " " + box / "u2", &output), 1);
    EXPECT_NE(output.find(box / "v2/readme.txt"), std::string::npos) << output;
    WriteFile(box / "tree/tarn2/update/readme.txt", "damaged");
    EXPECT_EQ(RunTool("verify " + box / "tree", &output), 1);
    EXPECT_NE(output.find("update/readme.txt"), std::string::npos) << output;
}

// Ctrl+C while the tool builds: it ends with status 1, and the previous tree is as it was.
TEST_F(PublishTest, CommandLineToolStopsOnCtrlCAndLeavesThePreviousTree) {
    Build(Description("v2", {"v1"}), box / "out");
    const auto before = TreeContent(box / "out");
    const auto times = TreeTimes(box / "out");
    WriteLargeVersion("large");
    WriteFile(box / "large.ini",
              "[Publish]\nVersionName=large\nNewest=large\nOlder=v1, v2\nGameFolder=tarn2/\n");
    ChildProgram tool;
    ASSERT_TRUE(tool.Start(KESTREL_PUBLISH_PROGRAM,
                           {"build", box / "large.ini", box / "out", "--jobs", "1"}));
    const std::string work = StagingWork(tool.pid());
    ASSERT_TRUE(WaitFor([&] {
        std::error_code ignored;
        return !fs::is_empty(work, ignored) && !ignored;
    }));
    ASSERT_EQ(kill(tool.pid(), SIGINT), 0);
    int status = 0;
    ASSERT_TRUE(tool.Wait(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_TRUE(TreeContent(box / "out") == before);
    EXPECT_TRUE(TreeTimes(box / "out") == times);
    EXPECT_EQ(EntriesBeside("out"), 1u);
}
#endif

}  // namespace
