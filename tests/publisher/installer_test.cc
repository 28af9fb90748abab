// kestrel-publish installer: a description and the Windows programs make one setup.exe with
// makensis; bad input gets an error that says what, and nothing is written. (What setup.exe does
// is tested under Wine, in the Windows suite.)
#include "publisher/installer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/signature.h"
#include "tests/support/fixture.h"
#include "tests/support/shell.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// A Windows icon file of one 16x16 picture, as makensis accepts it.
std::string IconFile() {
    // Appends the lowest `bytes` bytes of `value`, least significant first, as icon files store
    // numbers; for example, 40 with 4 bytes becomes 0x28 0x00 0x00 0x00.
    auto put = [](std::string& out, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out += static_cast<char>((value >> (8 * i)) & 0xff);
        }
    };
    // The picture is a bitmap header followed by its pixels, and the icon's one directory entry
    // points at it.
    std::string picture;
    for (uint32_t value : {40u, 16u, 32u}) {  // header size, width, twice the height
        put(picture, value, 4);
    }
    // One colour plane and 32 bits per pixel.
    put(picture, 1, 2);
    put(picture, 32, 2);
    // Six 4-byte header fields; only the second, the image size, is nonzero: 16*16*4 colour bytes
    // plus 16 rows of a 4-byte mask, 1024 + 64 = 1088.
    for (int i = 0; i < 6; ++i) {
        put(picture, i == 1 ? 16 * 16 * 4 + 16 * 4 : 0, 4);
    }
    // Every pixel gets the same colour bytes, and the all-zero mask hides none of them.
    picture += std::string(16 * 16 * 4, '\x60') + std::string(16 * 4, '\0');
    std::string icon;
    // Icon header: reserved 0, type 1 (icon), one picture.
    put(icon, 0, 2);
    put(icon, 1, 2);
    put(icon, 1, 2);
    // Directory entry: width 16, height 16, no palette, reserved byte.
    icon += std::string("\x10\x10\0\0", 4);
    put(icon, 1, 2);
    put(icon, 32, 2);
    put(icon, static_cast<uint32_t>(picture.size()), 4);
    // The picture starts right after the 6-byte header and the 16-byte entry, at offset 22.
    put(icon, 22, 4);
    return icon + picture;
}

// The key line written into keys/publisher.pub; the loaded description must hold exactly this text
// as its PublicKey value.
constexpr std::string_view kPublicKey = "RWRHKDmQIvfMiW/esstvWQ6vTfQcCkYNQIco990OLpVTn6Jt+7wgnovE";

class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        makensis = FindMakensis();
        // An ASSERT in SetUp ends the test here, so no test runs with an empty makensis path.
        ASSERT_FALSE(makensis.empty()) << "makensis is missing (scripts/setup installs NSIS)";
        // Stand-ins for the Windows programs: makensis packs them as they are.
        WriteFile(box / "win32/kestrel.exe", "MZ the launcher" + std::string(5000, 'k'));
        WriteFile(box / "win32/bin/kestrel-uninstall.exe",
                  "MZ the helper" + std::string(3000, 'u'));
        WriteFile(box / "art/tarn.ico", IconFile());
        WriteFile(box / "keys/publisher.pub",
                  "untrusted comment: minisign public key\n" + std::string(kPublicKey) + "\n");
        // Output() iterates this folder, so it must exist even when a build writes nothing.
        fs::create_directories(box / "out");
    }
    // The description, with `extra` lines appended to its [Installer] section and `deployment`
    // as its [Deployment] section.
    void Describe(const std::string& extra = {},
                  const std::string& deployment =
                      "UpdateHost=update.example.com:8080\n"
                      "ReportUrl=http://update.example.com/rpt.html\n"
                      "PublicKey=keys/publisher.pub\n") {
        // Every [Installer] line comes before `extra`, so a test can add keys such as Launcher=.
        WriteFile(box / "installer.ini",
                  "[Installer]\nName=Tarnhold 2\nVersion=1.2\nPublisher=Corvane\n"
                  "Icon=art/tarn.ico\nPrograms=win32\n" +
                      extra + "\n[Deployment]\n" + deployment);
    }
    std::vector<std::string> Output() const {
        std::vector<std::string> names;
        // Directory order is unspecified; callers compare only against zero or one name, so order
        // never matters.
        for (const auto& entry : fs::directory_iterator(box / "out")) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    Sandbox box;
    std::string makensis;
};

TEST_F(InstallerTest, DescriptionAndProgramsMakeOneSetupProgram) {
    Describe();
    InstallerDescription d;
    std::string error;
    ASSERT_TRUE(LoadInstallerDescription(box / "installer.ini", d, error)) << error;
    EXPECT_EQ(d.folder, "Tarnhold 2");  // the name, unless given
    EXPECT_EQ(d.launcher, box / "win32/kestrel.exe");
    EXPECT_EQ(d.helper, box / "win32/bin/kestrel-uninstall.exe");
    // The key file's line, as deploy.ini holds it; UpdateHost first.
    ASSERT_EQ(d.deployment.size(), 3u);
    EXPECT_EQ(d.deployment[0].first, "UpdateHost");
    // The value is the key's line alone, without the comment line above it in the key file.
    EXPECT_EQ(d.deployment[2], (std::pair<std::string, std::string>{"PublicKey", kPublicKey}));

    ASSERT_TRUE(BuildInstaller(d, box / "out/setup.exe", makensis, error)) << error;
    EXPECT_EQ(Output(), std::vector<std::string>{"setup.exe"});
    const std::string setup = ReadFile(box / "out/setup.exe");
    EXPECT_EQ(setup.substr(0, 2), "MZ");
    // A loose ceiling of 5 MiB on the built setup program.
    EXPECT_LT(setup.size(), 5u << 20);

    // Another build replaces it whole.
    ASSERT_TRUE(BuildInstaller(d, box / "out/setup.exe", makensis, error)) << error;
    EXPECT_EQ(Output(), std::vector<std::string>{"setup.exe"});
}

TEST_F(InstallerTest, BadInputIsRefusedWithItsReasonAndWritesNothing) {
    struct Row {
        const char* what;
        std::function<void(InstallerDescription&, std::string& output)> change;
        const char* reason;
    };
    const Row rows[] = {
        {"missing launcher",
         [this](InstallerDescription& d, std::string&) {
             // A path that was never written, so the launcher is missing.
             d.launcher = box / "win32/kestrel-x.exe";
         },
         "the launcher program"},
        {"launcher that is no Windows program",
         [this](InstallerDescription& d, std::string&) {
             WriteFile(box / "win32/kestrel-cli", "#!/bin/sh\n");
             d.launcher = box / "win32/kestrel-cli";
         },
         "is not a Windows program"},
        {"missing output folder",
         [this](InstallerDescription&, std::string& output) { output = box / "out/no/setup.exe"; },
         "cannot write into the folder"},
        {"output folder that is a file",
         [this](InstallerDescription&, std::string& output) {
             // A regular file where the output's parent folder should be.
             WriteFile(box / "out.txt", "a file");
             output = box / "out.txt/setup.exe";
         },
         "cannot write into the folder"},
        {"public key that is not one",
         [](InstallerDescription& d, std::string&) {
             // Dropping the first character leaves text that must be refused as a key.
             d.deployment.back().second = std::string(kPublicKey).substr(1);
         },
         "PublicKey is not a public key"},
        {"name with a colon", [](InstallerDescription& d, std::string&) { d.name = "Tarnhold: 2"; },
         "holds ':'"},
        {"name with a slash", [](InstallerDescription& d, std::string&) { d.name = "Tarn/2"; },
         "holds '/'"},
        {"device name", [](InstallerDescription& d, std::string&) { d.name = "CON"; },
         "is a device on Windows"},
        {"name that ends with a dot", [](InstallerDescription& d, std::string&) { d.name = "T."; },
         "ends with a dot"},
        {"folder with a quote",
         [](InstallerDescription& d, std::string&) { d.folder = "Tarn \"2\""; },
         "holds a character Windows cannot hold"},
        {"version with a line break",
         [](InstallerDescription& d, std::string&) { d.version = "1.2\n!system rm"; },
         "control character"},
        {"missing icon",
         [this](InstallerDescription& d, std::string&) { d.icon = box / "art/none.ico"; },
         "is not a Windows icon"},
        {"missing update host",
         [](InstallerDescription& d, std::string&) { d.deployment.erase(d.deployment.begin()); },
         "UpdateHost is missing"},
        {"update host with a path",
         [](InstallerDescription& d, std::string&) {
             // A '/' makes the value more than a host and port.
             d.deployment.front().second = "example.com/x";
         },
         "UpdateHost is not a host name"},
        {"report address that is no URL",
         [](InstallerDescription& d, std::string&) { d.deployment[1].second = "rpt.html"; },
         "ReportUrl is not an http://"},
        {"unknown deployment value",
         [](InstallerDescription& d, std::string&) {
             // A misspelt key, not a known one, must be named in the error.
             d.deployment.emplace_back("UpdateHots", "x");
         },
         "UpdateHots is not a deployment value"},
    };
    Describe();
    // Each row starts from a freshly loaded description, so no row's change carries into the next.
    for (const auto& [what, change, reason] : rows) {
        InstallerDescription d;
        std::string error;
        ASSERT_TRUE(LoadInstallerDescription(box / "installer.ini", d, error)) << error;
        // Rows that replace the output path see the default here first.
        std::string output = box / "out/setup.exe";
        change(d, output);
        EXPECT_FALSE(BuildInstaller(d, output, makensis, error)) << what;
        EXPECT_NE(error.find(reason), std::string::npos) << what << ": " << error;
        // A refused build must leave the out folder empty, with no partial setup.exe.
        EXPECT_TRUE(Output().empty()) << what << ": " << ::testing::PrintToString(Output());
    }
}

TEST(WindowsFileNameTest, TellsWhatWindowsFileNamesCannotHold) {
    struct Row {
        const char* name;
        bool allowed;
    };
    // Device names are refused even with an extension ("con.txt"), as are the empty name, a
    // trailing space and control characters such as a tab; non-ASCII letters are allowed.
    constexpr Row rows[] = {
        {"Tarnhold 2", true}, {"Đảo Rồng", true},   {"a.b-c_d (e)", true}, {"comet", true},
        {"con.txt", false},   {"LPT1", false},      {"", false},           {"a<b", false},
        {"a>b", false},       {"a|b", false},       {"a?b", false},        {"a*b", false},
        {"a\\b", false},      {"tab\there", false}, {"trailing ", false},
    };
    for (const auto& [name, allowed] : rows) {
        EXPECT_EQ(WindowsFileNameProblem(name).empty(), allowed) << name;
    }
}

#ifdef KESTREL_PUBLISH_PROGRAM
TEST_F(InstallerTest, CommandSaysWhatIsWrongAndEndsWithStatusOne) {
    // Launcher= names a program that SetUp never wrote, so the command must fail on it.
    Describe("Launcher=kestrel-cli.exe\n");
    std::string output;
    // The paths are single-quoted so the shell passes each one as a single argument.
    EXPECT_EQ(RunShell(std::string(KESTREL_PUBLISH_PROGRAM) + " installer '" +
                           box / "installer.ini" + "' '" + box / "out/setup.exe" + "'",
                       output),
              1);
    // The message carries the program's name prefix and the full path it looked for.
    EXPECT_NE(output.find("kestrel-publish: the launcher program " + box / "win32/kestrel-cli.exe" +
                          " is missing"),
              std::string::npos)
        << output;
    // A failed command, like a failed BuildInstaller, writes nothing.
    EXPECT_TRUE(Output().empty());
}
#endif

}  // namespace
