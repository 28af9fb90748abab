// The files of a version folder, by the names a file list gives them.
#pragma once

#include <map>
#include <string>
#include <vector>

// A listed name (backslashes) as a path below `root`.
std::string Below(const std::string& root, const std::string& name);

// Every regular file below `root`, by listed name (backslashes), in byte order. A name that
// clients would refuse (entry_name.h), or one whose parts hold a backslash (which clients read as
// a separator), is named in `bad` with the reason.
void CollectFiles(const std::string& root, const std::string& prefix,
                  std::map<std::string, std::string>& files, std::vector<std::string>& bad);
