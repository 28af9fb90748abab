// A small settings store in the shape of the system registry: keys named by paths, each holding
// named values with a type. On POSIX it is kept in two INI files: the user hive in the user's
// config folder, the machine hive under /etc. A write the store refuses (no right to the machine
// hive) fails silently for the caller, as it would on the registry.
//
// A folder given to SetRegistryFolderForTesting, or else KESTREL_REGISTRY_DIR when set (for the
// programs that tests and the demo start), holds both hives ("user.ini", "machine.ini") instead,
// so that they stay out of the user's and the machine's settings.
#pragma once

#include <string>

namespace platform {

enum class RegistryRoot { CurrentUser, LocalMachine };

// Value types, numbered as the registry numbers them.
enum RegistryType : int { kRegString = 1, kRegDword = 4, kRegMultiString = 7 };

struct RegistryValue {
    int type = kRegString;
    std::string data;  // text; a multi-string holds its first string
};

// True when the key can be created or opened for reading and writing.
bool RegistryOpenKey(RegistryRoot root, const std::string& key);
// False when the key or the value does not exist.
bool RegistryRead(RegistryRoot root, const std::string& key, const std::string& name,
                  RegistryValue& value);
bool RegistryWrite(RegistryRoot root, const std::string& key, const std::string& name,
                   const RegistryValue& value);

// The file that holds a hive (for tests and diagnostics); empty where the system keeps the hives.
std::string RegistryHivePath(RegistryRoot root);

// Keeps both hives in `folder` from now on (empty: where they belong). Where the system keeps its
// own registry this changes nothing.
void SetRegistryFolderForTesting(const std::string& folder);

}  // namespace platform
