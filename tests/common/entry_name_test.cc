// The one rule for names inside an installation, which the launcher, the downloader and the
// publisher share.
#include "common/entry_name.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace {

TEST(EntryNameTest, NamesThatStayInsideTheFolderAndReachNoDevice) {
    struct Case {
        std::string_view name;
        bool safe;
    };
    constexpr std::array cases = {
        Case{"game.pak", true}, Case{"data\\items.txt", true}, Case{"data/sub/new file.dat", true},
        Case{"..patch.exe", true}, Case{".hidden", true},
        Case{"data\\B\xe1\xba\xa3n \xc4\x91\xe1\xbb\x93\\map.dat", true},
        Case{"bad \xff byte.dat", true},  // not UTF-8: still a name inside the folder
        Case{"CONSOLE.txt", true},        // a device only as the whole name before the dot
        Case{"COM10", true}, Case{"COM0", true}, Case{"LPT", true},
        Case{"auxiliary\\nulls.dat", true},
        Case{"data.CON", true},  // the extension names no device
        // Outside the folder, or the folder itself.
        Case{"", false}, Case{"..", false}, Case{".", false}, Case{"../patch.exe", false},
        Case{"pkg\\..\\..\\patch.exe", false}, Case{"pkg/..", false}, Case{"./patch.exe", false},
        Case{"/tmp/patch.exe", false}, Case{"\\patch.exe", false}, Case{"C:\\patch.exe", false},
        Case{"C:patch.exe", false}, Case{"a:b.txt", false},  // a stream of the file "a"
        Case{"pkg//patch.exe", false}, Case{"pkg/", false}, Case{"data\\", false},
        // Parts that Windows folds into another name.
        Case{"notes.", false}, Case{"data\\.. \\x", false}, Case{"trailing space ", false},
        // Characters no Windows name holds.
        Case{"a\nb.txt", false}, Case{"tab\there", false}, Case{"what?.txt", false},
        Case{"star*.txt", false}, Case{"a<b>.txt", false}, Case{"pipe|.txt", false},
        Case{"quote\".txt", false},
        // The system would read only "..": the rest hides behind a NUL byte.
        Case{std::string_view("..\0/patch.exe", 13), false},
        Case{std::string_view("patch.exe\0", 10), false},
        // Devices, in any folder, case, extension, and with trailing spaces.
        Case{"AUX", false}, Case{"aux", false}, Case{"COM1", false}, Case{"data\\COM1", false},
        Case{"COM1.txt", false}, Case{"com9.tar.gz", false}, Case{"LPT1", false},
        Case{"lpt9.log", false}, Case{"CON", false}, Case{"con .log", false},
        Case{"PRN.txt", false}, Case{"NUL", false}, Case{"data/nul.dat", false},
        Case{"CONIN$", false}, Case{"conout$.txt", false},
        Case{"COM\xc2\xb9", false},  // superscript one
        Case{"LPT\xc2\xb3.txt", false},
        Case{"COM\xb2", false},  // superscript two in the Windows Latin code page
    };
    for (const auto& [name, safe] : cases) {
        SCOPED_TRACE(std::string(name));
        EXPECT_EQ(IsSafeEntryName(name), safe);
        EXPECT_EQ(EntryNameProblem(name).empty(), safe);
    }
}

TEST(EntryNameTest, AFoldersNameMayEndWithSeparatorsAndNothingElseChanges) {
    struct Case {
        std::string_view name;
        bool safe;
    };
    constexpr std::array cases = {
        Case{"old\\cache\\", true},  Case{"lnk2\\\\", true},      Case{"screenshots/", true},
        Case{"old\\cache", true},    Case{"\\", false},           Case{"/abs/", false},
        Case{"old\\\\cache", false}, Case{"..\\", false},         Case{"AUX\\", false},
        Case{"notes.\\", false},     Case{"data\\COM1\\", false},
    };
    for (const auto& [name, safe] : cases) {
        SCOPED_TRACE(std::string(name));
        EXPECT_EQ(IsSafeEntryName(name, EntryTarget::Folder), safe);
    }
    EXPECT_FALSE(IsSafeEntryName("old\\cache\\", EntryTarget::File));
}

}  // namespace
