// The file-list check on any file list, over a small installation in a temporary folder: it must
// not crash, and afterwards nothing outside the installation was created, changed or removed (a
// sentinel tree around it is compared), the installation folder itself is still there, and every
// item it queued names a file inside the installation.
//
// The check removes and creates files, and fuzzing runs with full rights: before the check runs,
// every entry name that the system would take as a path leaving the installation (absolute, a
// drive, a ".." component, as the operating system reads the text) must have been refused by the
// entry-name rule; one that is not stops the run before anything is touched.
//
// Input: the file list's bytes, stored as update\filelist.ini.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/entry_name.h"
#include "common/files.h"
#include "common/ini.h"
#include "kestrel/updater/updater.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using fuzz_support::Fail;

// The installation lies two folders down inside the sandbox, with sentinel files at every level
// and beside it.
struct Layout {
    std::string root;
    std::string install;
    fuzz_support::TreeSnapshot sentinels;
};

const Layout& Sandbox() {
    static const Layout layout = [] {
        Layout l;
        l.root = fuzz_support::TempFolder("filelist");
        l.install = l.root + "/outer/mid/install";
        fs::create_directories(l.install);
        fs::create_directories(l.root + "/outer/folder");
        fs::create_directories(l.root + "/outer/mid/sibling");
        fuzz_support::WriteBytes(l.root + "/top.dat", "top");
        fuzz_support::WriteBytes(l.root + "/outer/outer.dat", "outer");
        fuzz_support::WriteBytes(l.root + "/outer/folder/x.dat", "x");
        fuzz_support::WriteBytes(l.root + "/outer/mid/mid.dat", "mid");
        fuzz_support::WriteBytes(l.root + "/outer/mid/sibling/s.dat", "sibling");
        l.sentinels = fuzz_support::Snapshot(l.root, l.install);
        if (chdir(l.install.c_str()) != 0) {
            Fail("cannot enter the installation");
        }
        return l;
    }();
    return layout;
}

// 2020-09-13 12:26:40 UTC, the time every installed file carries (a seed lists it).
constexpr long long kInstalledSeconds = 1600000000;

void Install(const Layout& layout, const std::string& fileList) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(layout.install, ec)) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(entry.path(), ec);
    }
    fs::create_directories(layout.install + "/data/sub");
    fs::create_directories(layout.install + "/empty");
    fs::create_directories(layout.install + "/update");
    const struct {
        const char* name;
        const char* content;
    } files[] = {{"game.exe", "MZ game"},
                 {"data/a.dat", "alpha"},
                 {"data/sub/b.dat", "beta"},
                 {"readonly.dat", "read only"}};
    for (const auto& file : files) {
        const std::string path = layout.install + "/" + file.name;
        fuzz_support::WriteBytes(path, file.content);
        struct timespec times[2] = {{0, UTIME_OMIT}, {kInstalledSeconds, 0}};
        (void)utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    fs::permissions(layout.install + "/readonly.dat", fs::perms::owner_write,
                    fs::perm_options::remove, ec);
    fuzz_support::WriteBytes(layout.install + "/update/filelist.ini", fileList);
}

class Callback : public IStatusCallback {
public:
    bool OnCheckFile(const std::string& name) override { return name != "stop.dat"; }
    bool OnProgress(uint64_t, uint64_t) override { return true; }
};

void CheckItems(const CUpdater& updater, const UpdateItemList& list) {
    for (const auto& item : list) {
        FUZZ_CHECK(item->localPath.rfind("update\\", 0) == 0, "an item outside the work folder");
        const std::string name = updater.ListedName(*item);
        FUZZ_CHECK(std::strlen(name.c_str()) == name.size() && !fuzz_support::LeavesFolder(name),
                   "an item for a file outside the installation: %s", name.c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Layout& layout = Sandbox();
    ClearIniCache();
    Install(layout, std::string(reinterpret_cast<const char*>(data), size));

    std::vector<std::string> sections;
    (void)ReadIniSections("update\\filelist.ini", sections);
    for (size_t i = 1; i < sections.size(); ++i) {
        FUZZ_CHECK(!fuzz_support::LeavesFolder(sections[i]) || !IsSafeEntryName(sections[i]),
                   "the entry name \"%s\" (%zu bytes) leaves the installation and was accepted",
                   sections[i].c_str(), sections[i].size());
    }

    Callback callback;
    CUpdater updater(&callback);
    (void)updater.CheckFileList();

    const std::string changed = fuzz_support::FirstDifference(
        layout.sentinels, fuzz_support::Snapshot(layout.root, layout.install));
    FUZZ_CHECK(changed.empty(), "the check changed something outside the installation: %s",
               changed.c_str());
    FUZZ_CHECK(fs::is_directory(layout.install), "the installation folder is gone");
    CheckItems(updater, updater.SelfUpdateList());
    CheckItems(updater, updater.UpdateList());
    CheckItems(updater, updater.PatchList());
    return 0;
}
