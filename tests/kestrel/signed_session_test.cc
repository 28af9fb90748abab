// Sessions of a launcher whose deployment names a public key, against signed publications on
// nginx: a good publication updates; anything changed, unsigned, signed by another key, for
// another role or older than what was accepted is refused before it is used or cached, and the
// installation stays exactly as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>

#include "common/files.h"
#include "common/ini.h"
#include "common/platform/fs.h"
#include "common/signature.h"
#include "kestrel/predownload/predownload.h"
#include "kestrel/session/session.h"
#include "kestrel/updater/session_link.h"
#include "kestrel/updater/signed_files.h"
#include "publisher/publish.h"
#include "tests/support/fixture.h"
#include "tests/support/install_tree.h"
#include "tests/support/nginx.h"
#include "tests/support/recording_view.h"
#include "tests/support/scoped_deployment.h"
#include "tests/support/shell.h"
#include "tests/support/versions.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

constexpr long long kTimes[] = {0, 1600000020, 1600100040, 1600200000};
// Signing times of the publications of versions 2 and 3.
constexpr int64_t kSigned[] = {0, 0, 1700000000, 1700050000};
// First status line when the server configuration is refused, that is, at the connection stage.
const std::string kConnectFailed = "Kết nối tới máy chủ thất bại.";
// First status line when the file list is refused, after the configuration has been taken.
const std::string kDescriptionFailed = "Lấy thông tin cập nhật thất bại.";
// Same as the unsigned tests' list plus kestrel.trust, the record of accepted signing times.
const std::vector<std::string> kLauncherFiles{"logs", "update", "kestrel.sls", "kestrel.fls",
                                              "kestrel.trust"};

// Every file of a folder (logs and the work folder left out), by relative name.
std::map<std::string, std::string> Contents(const std::string& folder) {
    std::map<std::string, std::string> files;
    // Keys are paths relative to folder. The prefix test drops any name that begins with "logs" or
    // "update", not only those two folders.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        if (entry.is_regular_file() && name.rfind("logs", 0) != 0 && name.rfind("update", 0) != 0) {
            files[name] = ReadFile(entry.path().string());
        }
    }
    return files;
}

// Changes one bit of a served file, which then shows a time a minute later than its own (so
// that no cached copy counts as current).
void FlipBit(const std::string& path, size_t at) {
    // WriteFile would leave the time of writing, so the served time is kept and the file is then
    // dated exactly one minute after it.
    const auto published = fs::last_write_time(path);
    std::string content = ReadFile(path);
    ASSERT_LT(at, content.size()) << path;
    // XOR with 0x10 changes exactly one bit; for example, 0x41 becomes 0x51.
    content[at] ^= 0x10;
    WriteFile(path, content);
    fs::last_write_time(path, published + std::chrono::minutes(1));
}

class SignedSessionTest : public ::testing::Test {
public:
    void SetUp() override {
        if (!SignaturesSupported()) {
            GTEST_SKIP() << "built without signatures";
        }
        // key is the one the deployment trusts; otherKey signs the cases that must be refused as
        // signed by another key.
        ASSERT_TRUE(GenerateKeyPair(key, publicKey));
        ASSERT_TRUE(GenerateKeyPair(otherKey, otherPublicKey));
        for (int v = 1; v <= 3; ++v) {
            WriteVersion(box / ("versions/v" + std::to_string(v)), SampleVersion(v), kTimes[v]);
        }
        // A small script stands as the published downloader. FetchDownloader must deliver exactly
        // these bytes.
        WriteFile(box / "bin/quillon.exe", "#!/bin/sh\nexit 0\n");
        ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
        Deployment d = DefaultDeployment();
        d.updateHost = "127.0.0.1:" + std::to_string(nginx.port());
        d.reportUrl = nginx.Url("rpt.html");
        // A public key in the deployment turns on signature checks for every session of this
        // suite.
        d.publicKey = PublicKeyText(publicKey);
        deployment.emplace(d);
        platform::CreateDirectory(box / "install");
        cwd.emplace(box / "install");
    }

    void Publish(int version, const SecretKey* signer) {
        PublishDescription d;
        d.versionName = "v" + std::to_string(version);
        d.newest = box / ("versions/" + d.versionName);
        for (int older = 1; older < version; ++older) {
            d.older.push_back(box / ("versions/v" + std::to_string(older)));
        }
        d.gameFolder = "tarn2/";
        d.downloader = box / "bin/quillon.exe";
        d.signingKey = signer;
        // Version 1 gets time 0 from kSigned, but it is never published alone.
        d.signingTime = kSigned[version];
        std::string error;
        ASSERT_TRUE(BuildServerTree(d, nginx.root(), error)) << error;
    }
    // Signs a published file again, as `signer` and with the given trusted comment.
    void Resign(const std::string& relative, const SecretKey& signer, const std::string& role,
                int64_t when) {
        TrustedFields fields;
        fields.timestamp = when;
        fields.role = role;
        Signature signature;
        const std::string path = nginx.root() + "/" + relative;
        ASSERT_TRUE(SignFile(path, signer, FormatTrustedComment(fields), signature));
        ASSERT_TRUE(WriteSignatureFile(path + ".minisig", signature));
    }

    // Each run gets a fresh SessionState and fresh log and work folders. The work folder is
    // removed afterwards so a following run starts the same way, and only files on disk carry over
    // between runs.
    int Run(RecordingView& view) {
        platform::CreateDirectory("logs");
        platform::CreateDirectory("update");
        SessionState state;
        state.view = &view;
        SessionServices services;
        services.isGameRunning = [] { return false; };
        services.userSettingsPath = [this] { return box / "qrx.ini"; };
        const int result = RunUpdateSession(state, services);
        RemoveFolderTree("update");
        return result;
    }
    // Publishes `version` signed, updates version 1 to it, and returns what the installation
    // then holds.
    std::map<std::string, std::string> UpdatedTo(int version) {
        Publish(version, &key);
        WriteVersion(box / "install", SampleVersion(1), kTimes[1]);
        RecordingView view;
        EXPECT_EQ(Run(view), UPDATE_RESULT_DONE) << view.First();
        return Contents(box / "install");
    }
    bool IsVersion(int version, std::string& difference) {
        return SameTree(box / "install", SampleVersion(version), kTimes[version], kLauncherFiles,
                        difference);
    }
    // Counts exact URI matches, unlike the prefix test of the unsigned suite.
    size_t Requests(const std::string& uri) const {
        size_t count = 0;
        for (const AccessEntry& e : nginx.AccessLog()) {
            count += e.uri == uri ? 1 : 0;
        }
        return count;
    }

    Sandbox box;
    NginxServer nginx{NginxOptions{"127.0.0.1", {"127.0.0.1"}, ""}};
    SecretKey key;
    PublicKey publicKey;
    SecretKey otherKey;
    PublicKey otherPublicKey;
    std::optional<ScopedDeployment> deployment;
    std::optional<ScopedCurrentDirectory> cwd;
};

TEST_F(SignedSessionTest, SignedPublicationUpdatesAndItsCachesAreTrustedAfterwards) {
    Publish(3, &key);
    WriteVersion(box / "install", SampleVersion(1), kTimes[1]);
    RecordingView view;
    ASSERT_EQ(Run(view), UPDATE_RESULT_DONE) << view.First() << " / " << view.Second();
    std::string difference;
    EXPECT_TRUE(IsVersion(3, difference)) << difference;
    for (const char* role : {"rootfolder", "filelist"}) {
        // Each role's accepted time is v3's signing time, kSigned[3]. The matching Stamp entry is
        // 14 characters long.
        EXPECT_EQ(ReadIniString(role, "kestrel.trust", "Accepted"), "1700050000") << role;
        EXPECT_EQ(ReadIniString(role + std::string("Stamp"), "kestrel.trust", "Accepted").size(),
                  14u)
            << role;
    }
    EXPECT_EQ(Requests("/rootfolder.enc.minisig"), 1u);
    EXPECT_EQ(Requests("/tarn2/filelist.enc.minisig"), 1u);

    // Unchanged on the server: the checked caches serve, nothing is fetched or checked again.
    ASSERT_EQ(Run(view), UPDATE_RESULT_DONE);
    EXPECT_EQ(Requests("/rootfolder.enc.minisig"), 1u);
    EXPECT_EQ(Requests("/tarn2/filelist.enc.minisig"), 1u);
}

TEST_F(SignedSessionTest, CachesMadeBeforeTheKeyWasSetAreCheckedOnce) {
    Publish(3, &key);
    WriteVersion(box / "install", SampleVersion(3), kTimes[3]);
    {
        // The block scope ends the keyless deployment before the second run, bringing back the
        // fixture's one with the key.
        Deployment unsigned_ = GetDeployment();
        unsigned_.publicKey.clear();
        ScopedDeployment withoutKey(unsigned_);
        RecordingView view;
        ASSERT_EQ(Run(view), UPDATE_RESULT_DONE);
    }
    EXPECT_EQ(Requests("/rootfolder.enc.minisig"), 0u);
    EXPECT_EQ(Requests("/tarn2/filelist.enc.minisig"), 0u);
    // Without a key no signature is fetched and no trust record is written.
    EXPECT_FALSE(platform::Exists("kestrel.trust"));
    RecordingView view;
    ASSERT_EQ(Run(view), UPDATE_RESULT_DONE);
    // Both unchanged on the server, yet fetched again and checked before they count.
    EXPECT_EQ(Requests("/rootfolder.enc.minisig"), 1u);
    EXPECT_EQ(Requests("/tarn2/filelist.enc.minisig"), 1u);
    EXPECT_EQ(ReadIniString("filelist", "kestrel.trust", "Accepted"), "1700050000");
}

TEST_F(SignedSessionTest, FileListSignedWithTheMinisignProgramIsAccepted) {
    const std::string minisign = FindProgram("minisign");
    ASSERT_FALSE(minisign.empty()) << "the minisign program is missing (scripts/setup)";
    std::string output;
    // -G makes a key pair and -W gives the secret key no password, so it can be parsed with an
    // empty password below.
    ASSERT_EQ(
        RunShell(minisign + " -G -W -p '" + box / "m.pub" + "' -s '" + box / "m.key" + "'", output),
        0)
        << output;
    // Its secret key signs the rest of the publication; minisign itself signs the file list,
    // with its own trusted comment (time and file name, no role).
    SecretKey minisignKey;
    std::string error;
    ASSERT_TRUE(ParseSecretKey(ReadFile(box / "m.key"), "", minisignKey, error)) << error;
    Publish(3, &minisignKey);
    const std::string list = nginx.root() + "/tarn2/filelist.enc";
    // minisign overwrites the file list's .minisig written by Publish, so the file list now
    // carries minisign's own trusted comment.
    ASSERT_EQ(RunShell(minisign + " -S -W -s '" + box / "m.key" + "' -m '" + list + "'", output), 0)
        << output;
    Signature signature;
    ASSERT_TRUE(ReadSignatureFile(list + ".minisig", signature));
    ASSERT_EQ(ParseTrustedComment(signature.trustedComment).file, "filelist.enc");
    Deployment d = GetDeployment();
    PublicKey minisignPublic;
    ASSERT_TRUE(ParsePublicKey(ReadFile(box / "m.pub"), minisignPublic));
    d.publicKey = PublicKeyText(minisignPublic);
    // Replaces the fixture's scoped deployment with one naming the minisign public key.
    deployment.emplace(d);

    WriteVersion(box / "install", SampleVersion(1), kTimes[1]);
    RecordingView view;
    ASSERT_EQ(Run(view), UPDATE_RESULT_DONE) << view.First();
    std::string difference;
    EXPECT_TRUE(IsVersion(3, difference)) << difference;
}

TEST_F(SignedSessionTest, OlderSignedFileListAfterANewerOneIsRefused) {
    // After this, the record holds v3's time, 1700050000. v2 is signed at 1700000000, earlier, so
    // its file list is refused and nothing in the installation changes.
    const auto before = UpdatedTo(3);
    Publish(2, &key);  // a good signature, made before the one accepted
    RecordingView view;
    ASSERT_EQ(Run(view), UPDATE_RESULT_FAILED);
    EXPECT_EQ(view.First(), kDescriptionFailed);
    EXPECT_TRUE(Contains(ReadLogLines(),
                         "Check signature [filelist.enc] => Failed: older than the one accepted "
                         "last"));
    EXPECT_TRUE(Contents(box / "install") == before) << "the installation changed";
}

TEST_F(SignedSessionTest, DownloaderIsTakenOnlyWithItsOwnRole) {
    Publish(3, &key);
    platform::CreateDirectory("logs");
    const std::string address = nginx.Url("tarn2/");
    const std::string version = "v3";
    const std::string commandLine;
    RecordingView view;
    // The stop flag stays 0 throughout; FetchDownloader is called directly, outside a session.
    const std::atomic<int> stop{0};
    const SessionLink session(view, stop);
    const std::string host = GetDeployment().updateHost;
    const PredownloadContext context{session, address, version, commandLine, host};

    // A valid signature from the trusted key, but for the file-list role: FetchDownloader returns
    // 0 and leaves none of the three files behind.
    Resign("qupdate/quillon.exe.enc", key, "filelist", kSigned[3]);
    EXPECT_EQ(FetchDownloader(context), 0);
    EXPECT_FALSE(platform::Exists("quillon.exe"));
    EXPECT_FALSE(platform::Exists("quillon.exe.enc"));
    EXPECT_FALSE(platform::Exists("quillon.exe.enc.minisig"));
    EXPECT_TRUE(Contains(ReadLogLines(),
                         "Check signature [quillon.exe.enc] => Failed: signed for another role "
                         "(filelist)"));

    Resign("qupdate/quillon.exe.enc", key, "downloader", kSigned[3]);
    // Re-signed for its own role, the downloader is taken, FetchDownloader returns 1, and the
    // downloader's accepted time is recorded.
    EXPECT_EQ(FetchDownloader(context), 1);
    EXPECT_EQ(ReadFile("quillon.exe"), "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(ReadIniString("downloader", "kestrel.trust", "Accepted"), "1700050000");
}

TEST_F(SignedSessionTest, RecordOfAcceptedTimesThatCannotBeKeptRefusesAndSaysWhy) {
    // A record that reads as empty would take an older publication; one that cannot be written
    // would let the next session take it.
    struct Case {
        const char* what;
        std::function<void()> spoil;
        const std::string* firstLine;
        const char* logLine;
    };
    // An unreadable record refuses even the cached server configuration; one that only cannot be
    // written lets the cache serve and refuses the new file list.
    const Case cases[] = {
        {"a folder",
         [] {
             ASSERT_TRUE(platform::RemoveFile("kestrel.trust"));
             ASSERT_TRUE(platform::CreateDirectory("kestrel.trust"));
         },
         &kConnectFailed,
         "Check signature [rootfolder.enc] => Failed: kestrel.trust is not a file"},
        {"a huge file",
         [] { WriteFile("kestrel.trust", "[Accepted]\r\n" + std::string(1 << 20, ';')); },
         &kConnectFailed, "Check signature [rootfolder.enc] => Failed: kestrel.trust is too large"},
        {"a read-only file", [] { ASSERT_TRUE(platform::SetReadOnly("kestrel.trust", true)); },
         &kDescriptionFailed,
         "Check signature [filelist.enc] => Failed: kestrel.trust cannot be written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The current directory leaves the install folder before it is removed and made again, so
        // each case starts from an empty installation.
        cwd.reset();
        fs::remove_all(box / "install");
        platform::CreateDirectory(box / "install");
        cwd.emplace(box / "install");
        // Version 2 is installed and its accepted times recorded before the record is spoiled and
        // v3 is published.
        UpdatedTo(2);
        c.spoil();
        Publish(3, &key);
        RecordingView view;
        ASSERT_EQ(Run(view), UPDATE_RESULT_FAILED);
        EXPECT_EQ(view.First(), *c.firstLine);
        EXPECT_TRUE(Contains(ReadLogLines(), c.logLine))
            << ::testing::PrintToString(ReadLogLines());
        std::string difference;
        // In every case the installation stays exactly at version 2.
        EXPECT_TRUE(
            SameTree(box / "install", SampleVersion(2), kTimes[2], kLauncherFiles, difference))
            << difference;
    }
}

class SigningClockTest : public SignedSessionTest {
protected:
    void SetClock(int64_t now) {
        // Every signature check in the session reads this fixed time instead of the real clock.
        SetSigningClockForTesting([now] { return now; });
    }
    // Passing nullptr restores the real clock, so later tests are not left with a fixed time.
    void TearDown() override { SetSigningClockForTesting(nullptr); }
};

TEST_F(SigningClockTest, FileListSignedFarAheadIsTakenButKeepsNoLaterOneOut) {
    // The clock stands 1000 seconds after v2 was signed, far behind the time written into the
    // re-signed file list.
    SetClock(kSigned[2] + 1000);
    Publish(2, &key);
    constexpr int64_t kFarAhead = 999999999999;  // seconds taken for milliseconds, or worse
    Resign("tarn2/filelist.enc", key, "filelist", kFarAhead);
    WriteVersion(box / "install", SampleVersion(1), kTimes[1]);
    RecordingView view;
    ASSERT_EQ(Run(view), UPDATE_RESULT_DONE) << view.First();
    EXPECT_TRUE(Contains(ReadLogLines(),
                         "Check signature [filelist.enc] => Success: signed ahead of the clock "
                         "(999999999999)"));
    // The time recorded is the clock's, kSigned[2] + 1000 = 1700001000, not the far-ahead one.
    // That is why v3, signed at 1700050000, is still taken below.
    EXPECT_EQ(ReadIniString("filelist", "kestrel.trust", "Accepted"),
              std::to_string(kSigned[2] + 1000));

    // The next publication, signed at its right time, updates.
    Publish(3, &key);
    ASSERT_EQ(Run(view), UPDATE_RESULT_DONE) << view.First();
    std::string difference;
    EXPECT_TRUE(IsVersion(3, difference)) << difference;
}

TEST_F(SigningClockTest, RememberedTimeBeyondTheClockIsNotUsed) {
    // Written by a launcher that kept any signing time.
    UpdatedTo(2);
    ASSERT_TRUE(WriteIniString("Accepted", "filelist", "999999999999", "kestrel.trust"));
    Publish(3, &key);
    RecordingView view;
    ASSERT_EQ(Run(view), UPDATE_RESULT_DONE) << view.First();
    EXPECT_TRUE(Contains(ReadLogLines(),
                         "Check signature [filelist.enc] => Ignored: the time accepted last lies "
                         "beyond the clock"));
    EXPECT_EQ(ReadIniString("filelist", "kestrel.trust", "Accepted"), std::to_string(kSigned[3]));
}

TEST_F(SigningClockTest, ClockSetBackRefusesNoGoodPublication) {
    UpdatedTo(2);
    // The clock stands before both signing times, yet v3 is taken: a signing time ahead of the
    // clock does not refuse a publication.
    SetClock(1500000000);  // years before either publication was signed
    Publish(3, &key);
    RecordingView view;
    ASSERT_EQ(Run(view), UPDATE_RESULT_DONE) << view.First();
    std::string difference;
    EXPECT_TRUE(IsVersion(3, difference)) << difference;
}

// One way of changing the v3 publication, with the first status line and the start of the log line
// the refused session must show.
struct Attack {
    const char* name;
    // Changes the newer publication on the server.
    std::function<void(SignedSessionTest&)> change;
    const std::string* firstLine;
    const char* logLine;  // the start of the line that says why
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const Attack& attack, std::ostream* out) { *out << attack.name; }

class SignedSessionAttackTest : public SignedSessionTest,
                                public ::testing::WithParamInterface<Attack> {
public:
    // Hides the base Resign. Picks otherKey when other is true and always signs with v3's time, so
    // only the key or the role differs.
    void Resign(const std::string& relative, bool other, const std::string& role) {
        SignedSessionTest::Resign(relative, other ? otherKey : key, role, kSigned[3]);
    }
};

TEST_P(SignedSessionAttackTest, LeavesTheInstallationAndItsCachesAsTheyWere) {
    const auto before = UpdatedTo(2);
    // The baseline must hold the cached file list and the trust record, so the comparison below
    // also proves the caches were left as they were.
    ASSERT_TRUE(before.count("kestrel.fls") != 0 && before.count("kestrel.trust") != 0);

    Publish(3, &key);
    // The change is applied after Publish, so it alters the freshly built v3 tree.
    GetParam().change(*this);
    RecordingView view;
    ASSERT_EQ(Run(view), UPDATE_RESULT_FAILED);
    EXPECT_EQ(view.First(), *GetParam().firstLine);
    const auto lines = ReadLogLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        // A prefix match, because some reasons end with details such as a key identifier or a
        // role.
        return line.rfind(GetParam().logLine, 0) == 0;
    })) << ::testing::PrintToString(lines);
    EXPECT_TRUE(Contents(box / "install") == before) << "the installation changed";
}

const Attack kAttacks[] = {
    {"UnsignedFileList",
     [](SignedSessionTest& t) {
         ASSERT_TRUE(platform::RemoveFile(t.nginx.root() + "/tarn2/filelist.enc.minisig"));
     },
     &kDescriptionFailed, "Check signature [filelist.enc] => Failed: no signature"},
    {"FileListSignedWithAnotherKey",
     [](SignedSessionTest& t) {
         // The static_cast holds because every case runs in a SignedSessionAttackTest, and the
         // cast is what reaches the two-argument Resign.
         static_cast<SignedSessionAttackTest&>(t).Resign("tarn2/filelist.enc", true, "filelist");
     },
     &kDescriptionFailed, "Check signature [filelist.enc] => Failed: signed by another key ("},
    {"FlippedBitInTheFileList",
     [](SignedSessionTest& t) { FlipBit(t.nginx.root() + "/tarn2/filelist.enc", 40); },
     &kDescriptionFailed, "Check signature [filelist.enc] => Failed: bad signature"},
    {"FlippedBitInItsSignature",
     [](SignedSessionTest& t) {
         const std::string path = t.nginx.root() + "/tarn2/filelist.enc.minisig";
         Signature signature;
         ASSERT_TRUE(ReadSignatureFile(path, signature));
         // Flips one bit of the signature bytes only; the file list itself is untouched.
         signature.signature[9] ^= 0x01;
         ASSERT_TRUE(WriteSignatureFile(path, signature));
     },
     &kDescriptionFailed, "Check signature [filelist.enc] => Failed: bad signature"},
    {"FlippedBitInTheServerConfiguration",
     [](SignedSessionTest& t) { FlipBit(t.nginx.root() + "/rootfolder.enc", 12); }, &kConnectFailed,
     "Check signature [rootfolder.enc] => Failed: bad signature"},
    {"FileListSignedAsTheDownloader",
     [](SignedSessionTest& t) {
         static_cast<SignedSessionAttackTest&>(t).Resign("tarn2/filelist.enc", false, "downloader");
     },
     &kDescriptionFailed,
     "Check signature [filelist.enc] => Failed: signed for another role (downloader)"},
};

// Each instance is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Refused, SignedSessionAttackTest, ::testing::ValuesIn(kAttacks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
