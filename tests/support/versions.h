// Generated versions of a small game installation, for tests that publish, serve and update.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testing_support {

// File name (with "/" separators) -> content.
using VersionFiles = std::map<std::string, std::string>;

// Writes the files into `folder`, each with a distinct fixed modification time derived from
// `timeBase` (seconds since 1970) so that times are stable and on whole minutes.
void WriteVersion(const std::string& folder, const VersionFiles& files, long long timeBase);

// A small game in three versions: v1; v2 with edits, an added and a removed file; v3 with more
// edits. Large enough that patches are worth publishing.
VersionFiles SampleVersion(int version);

// True when `folder` holds exactly the files (content and, when `timeBase` is not negative, the
// times WriteVersion gives them), ignoring the names in `ignore` (a folder name ignores all below
// it). `difference` says the first difference.
bool SameTree(const std::string& folder, const VersionFiles& files, long long timeBase,
              const std::vector<std::string>& ignore, std::string& difference);

}  // namespace testing_support
