/*
 * Walks a version folder recursively, mapping each regular file's listed name (its parts joined by
 * backslashes) to its native path in `files`, and naming in `bad` each entry clients would refuse.
 * Symbolic links are skipped, so a linked folder is never entered, and a folder that cannot be
 * listed adds nothing.
 */
#include "publisher/version_files.h"

#include "common/entry_name.h"
#include "common/platform/fs.h"

std::string Below(const std::string& root, const std::string& name) {
    return root + "/" + platform::NativePath(name);
}

void CollectFiles(const std::string& root, const std::string& prefix,
                  std::map<std::string, std::string>& files, std::vector<std::string>& bad) {
    std::vector<std::string> names;
    if (!platform::ListDirectory(prefix.empty() ? root : Below(root, prefix), names)) {
        return;
    }
    for (const std::string& entry : names) {
        const std::string name = prefix.empty() ? entry : prefix + "\\" + entry;
        // This check comes before Stat, so an entry whose own part holds a backslash is only
        // reported; if it is a folder, it is not entered.
        if (entry.find('\\') != std::string::npos) {
            bad.push_back(root + ": " + name + ": a part of the name holds a backslash");
            continue;
        }
        const platform::FileStatus status = platform::Stat(Below(root, name));
        if (status.isSymlink) {
            continue;  // a publication holds files, not links to elsewhere
        }
        if (status.isDirectory) {
            CollectFiles(root, name, files, bad);
        } else if (status.exists) {
            if (const std::string problem = EntryNameProblem(name); !problem.empty()) {
                bad.push_back(root + ": " + name + ": " + problem);
                continue;
            }
            files[name] = Below(root, name);
        }
    }
}
