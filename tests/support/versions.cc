/*
 * Builds three versions of a small game as sorted name-to-content maps, writes them to disk and
 * compares a folder with them. WriteVersion and SameTree both walk the map in its sorted order and
 * give the file at position n the time TimeOf(base, n). So a folder written by WriteVersion
 * matches SameTree with the same base. Versions 2 and 3 are built by editing version 1 in place,
 * so later versions share most of their bytes with earlier ones.
 */
#include "tests/support/versions.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "tests/support/fixture.h"
#include "tests/support/install_tree.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// Files are a minute apart. With base 1600300000, the third file (index 2) gets 1600300120.
long long TimeOf(long long base, size_t index) { return base + static_cast<long long>(index) * 60; }

}  // namespace

void WriteVersion(const std::string& folder, const VersionFiles& files, long long timeBase) {
    size_t index = 0;
    for (const auto& [name, content] : files) {
        const std::string path = folder + "/" + name;
        WriteFile(path, content);
        // Programs of an installation are executable, as their installer leaves them.
        if (content.rfind("#!", 0) == 0 || content.rfind("\x7f"
                                                         "ELF",
                                                         0) == 0) {
            // Only the first bytes decide this. kirngame.exe starts with "#!", so it gets execute
            // bits for owner, group and others, added to its existing mode.
            fs::permissions(path,
                            fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                            fs::perm_options::add);
        }
        // The post-increment gives the first file in name order exactly timeBase.
        SetModificationTime(path, TimeOf(timeBase, index++));
    }
}

VersionFiles SampleVersion(int version) {
    // Versions 2 and 3 are derived from this archive, so most of their bytes stay the same as
    // version 1.
    const std::string archive = RandomBytes(400000, 21);
    std::string table;
    // 4000 lines of at least 18 bytes each, which is far more than the 5040 bytes that version 2's
    // edit at offset 5000 needs.
    for (int i = 0; i < 4000; ++i) {
        table += std::to_string(i) + "\tsword of the " + std::to_string(i % 17) + "\t" +
                 std::to_string(i * 7 % 1000) + "\r\n";
    }
    VersionFiles files{
        {"game.pak", archive},
        {"data/items.txt", table},
        {"data/old_only.dat", "removed in version 2"},
        {"readme.txt", "Version 1"},
        {"kirngame.exe", "#!/bin/sh\necho version 1 > started.txt\n"},
    };
    if (version >= 2) {
        std::string pak = archive;
        // The first edit keeps the size. The insertion shifts everything after byte 200000, so the
        // archive grows from 400000 to 405000 bytes.
        pak.replace(1000, 300, RandomBytes(300, 22));
        pak.insert(200000, RandomBytes(5000, 23));
        files["game.pak"] = pak;
        files["data/items.txt"].replace(5000, 40, "a new line of the table for version two\r\n");
        // An erase of a name that is absent does nothing, but here version 1 always has it.
        files.erase("data/old_only.dat");
        // A name with a space in it.
        files["data/new file.dat"] = RandomBytes(30000, 24);
        files["readme.txt"] = "Version 2";
    }
    // Version 3 also ran the version 2 edits above, so its offset 300000 lies in the 405000-byte
    // archive, after the bytes inserted at 200000.
    if (version >= 3) {
        files["game.pak"].replace(300000, 2000, RandomBytes(2000, 25));
        files["data/items.txt"] += "4000\tshield of version three\t1\r\n";
        files["readme.txt"] = "Version 3";
        files["kirngame.exe"] = "#!/bin/sh\necho version 3 > started.txt\n";
    }
    return files;
}

bool SameTree(const std::string& folder, const VersionFiles& files, long long timeBase,
              const std::vector<std::string>& ignore, std::string& difference) {
    std::vector<std::string> found;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
        const std::string name = fs::relative(it->path(), folder).string();
        // A name matches when it equals an ignored entry or starts with it plus "/". So "logs"
        // ignores "logs/a.txt" but not "logs2".
        const bool ignored = std::any_of(ignore.begin(), ignore.end(), [&](const std::string& i) {
            return name == i || name.rfind(i + "/", 0) == 0;
        });
        if (ignored) {
            if (it->is_directory()) {
                // This keeps the iterator from going into an ignored folder at all.
                it.disable_recursion_pending();
            }
            continue;
        }
        // Folders and other entries are not counted, so an extra empty folder is not a difference.
        if (it->is_regular_file()) {
            found.push_back(name);
        }
    }
    // Sorting by std::string order gives the same order as the map keys, so the two lists compare
    // element by element.
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected;
    for (const auto& file : files) {
        expected.push_back(file.first);
    }
    if (found != expected) {
        // Only the found names are listed; the expected ones are in the map the caller passed.
        difference = "the files differ: found";
        for (const std::string& f : found) {
            difference += " " + f;
        }
        return false;
    }
    size_t index = 0;
    for (const auto& [name, content] : files) {
        const std::string path = folder + "/" + name;
        if (ReadFile(path) != content) {
            difference = name + ": content differs";
            return false;
        }
        // A negative timeBase turns off the time check. The content is always checked.
        if (timeBase >= 0) {
            const auto time = fs::last_write_time(path);
            // The file time is converted to the system clock and truncated to whole seconds before
            // it is compared with TimeOf.
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::file_clock::to_sys(time).time_since_epoch())
                                     .count();
            if (seconds != TimeOf(timeBase, index)) {
                difference = name + ": time differs";
                return false;
            }
        }
        // index counts every file in map order, the same order WriteVersion used.
        ++index;
    }
    return true;
}

}  // namespace testing_support
