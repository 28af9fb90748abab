// The game client's options in "config.ini": how each key reads, what accepting writes, and what
// the defaults change.
#include "kestrel/options/client_settings.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "common/ini.h"
#include "tests/support/fixture.h"

namespace {

using testing_support::ReadFile;
using testing_support::Sandbox;
using testing_support::WriteFile;

class ClientSettingsTest : public testing::Test {
protected:
    void SetUp() override { ClearIniCache(); }
    // Writes the file (nullptr: none) and reads it back as settings.
    ClientSettings ReadFrom(const char* content) {
        std::remove(file.c_str());
        if (content != nullptr) {
            WriteFile(file, content);
        }
        return ReadClientSettings(file);
    }

    Sandbox box;
    const std::string file = box / "config.ini";
};

TEST_F(ClientSettingsTest, ReadsEachKeyByItsRule) {
    struct Row {
        const char* content;
        ClientSettings expected;
    };
    const std::array<Row, 10> rows{{
        {nullptr, {true, false, ""}},
        {"[Game]\r\nFullScreen=0\r\nDynamicLight=0\r\n", {true, false, ""}},
        {"[Client]\r\nFullScreen=0\r\nDynamicLight=0\r\nCapPath=shots\\may\r\n",
         {false, true, "shots\\may"}},
        // Only "0" is window mode: no number, no word.
        {"[Client]\r\nFullScreen=00\r\n", {true, false, ""}},
        {"[Client]\r\nFullScreen=false\r\n", {true, false, ""}},
        {"[Client]\r\nFullScreen=\r\n", {true, false, ""}},
        // Only "0" turns the light off: an empty value or any other text leaves it on.
        {"[Client]\r\nDynamicLight=\r\n", {true, false, ""}},
        {"[Client]\r\nDynamicLight=off\r\n", {true, false, ""}},
        // Names in any letter case, blanks around the values.
        {"[client]\nfullscreen = 0 \ncappath =  anh chup \n", {true, true, "anh chup"}},
        // The first section of the name wins.
        {"[Client]\r\nCapPath=a\r\n[Client]\r\nCapPath=b\r\nFullScreen=0\r\n", {true, false, "a"}},
    }};
    for (const auto& [content, expected] : rows) {
        SCOPED_TRACE(content == nullptr ? "no file" : content);
        const ClientSettings read = ReadFrom(content);
        EXPECT_EQ(read.dynamicLight, expected.dynamicLight);
        EXPECT_EQ(read.windowed, expected.windowed);
        EXPECT_EQ(read.capPath, expected.capPath);
    }
}

TEST_F(ClientSettingsTest, AcceptWritesTheFourKeysInOrderAndKeepsTheRest) {
    struct Row {
        const char* name;
        const char* before;  // nullptr: no file
        ClientSettings chosen;
        const char* after;
    };
    const std::array<Row, 4> rows{{
        {"a new file",
         nullptr,
         {true, false, ""},
         "[Client]\r\nRepresent=3\r\nDynamicLight=1\r\nFullScreen=1\r\nCapPath=screenshot\r\n"},
        {"window mode, no light, a folder",
         nullptr,
         {false, true, "D:\\Shots\\May"},
         "[Client]\r\nRepresent=3\r\nDynamicLight=0\r\nFullScreen=0\r\nCapPath=D:\\Shots\\May\r\n"},
        {"keys in place, other sections and comments kept",
         "; the game's\n[Game]\nName=Tarnhold\n[Client]\nCapPath=pics\nFullScreen=0\n[Net]\nA=1\n",
         {true, false, "pics"},
         "; the game's\n[Game]\nName=Tarnhold\n[Client]\nCapPath=pics\nFullScreen=1\n"
         "Represent=3\nDynamicLight=1\n[Net]\nA=1\n"},
        {"an empty folder value becomes the default folder",
         "[Client]\r\nCapPath=\r\n",
         {true, false, ""},
         "[Client]\r\nCapPath=screenshot\r\nRepresent=3\r\nDynamicLight=1\r\nFullScreen=1\r\n"},
    }};
    for (const auto& [name, before, chosen, after] : rows) {
        SCOPED_TRACE(name);
        (void)ReadFrom(before);
        EXPECT_TRUE(WriteClientSettings(chosen, file));
        EXPECT_EQ(ReadFile(file), after);
        // What was written reads back as chosen, the empty folder as its default.
        ClientSettings expected = chosen;
        if (expected.capPath.empty()) {
            expected.capPath = "screenshot";
        }
        EXPECT_EQ(ReadClientSettings(file), expected);
    }
}

TEST_F(ClientSettingsTest, AFolderLeftAsItWasKeepsItsBytesWhateverTheirCharacterSet) {
    // "C:\Trò chơi\Ảnh" as the Vietnamese code page writes it: what it reads as depends on the
    // system's character set, but accepting what was read leaves it as it is.
    const std::string before = "[Client]\r\nCapPath=C:\\Tr\xF2 ch\xF5i\\A\xD2nh\r\n";
    WriteFile(file, before);
    ClientSettings shown = ReadClientSettings(file);
    shown.windowed = true;
    EXPECT_TRUE(WriteClientSettings(shown, file));
    EXPECT_EQ(ReadFile(file), before + "Represent=3\r\nDynamicLight=1\r\nFullScreen=0\r\n");
}

TEST_F(ClientSettingsTest, DefaultsChangeTheDisplayOnlyAndWriteNothing) {
    const char* before = "[Client]\r\nFullScreen=0\r\nDynamicLight=0\r\nCapPath=pics\r\n";
    const ClientSettings read = ReadFrom(before);
    EXPECT_EQ(WithDisplayDefaults(read), (ClientSettings{true, false, "pics"}));
    EXPECT_EQ(ReadFile(file), before);
}

TEST_F(ClientSettingsTest, AFileThatCannotBeWrittenIsReported) {
    // A folder where the file should be.
    WriteFile(box / "config.ini/inside", "x");
    EXPECT_FALSE(WriteClientSettings({}, file));
    EXPECT_EQ(ReadFile(box / "config.ini/inside"), "x");
}

}  // namespace
