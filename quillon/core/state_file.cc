#include "quillon/core/state_file.h"

#include "common/entry_name.h"
#include "common/files.h"
#include "common/ini.h"
#include "common/platform/fs.h"

std::string ReadState(const std::string& key) {
    return ReadIniString(key, kStateFile, kStateSection);
}

int ReadStateInt(const std::string& key) { return ReadIniInt(key, kStateFile, kStateSection, 0); }

bool WriteState(const std::string& key, const std::string& value) {
    return WriteIniString(kStateSection, key, value, kStateFile);
}

QuillonStart CheckQuillonStart() {
    if (!platform::Exists(kStateFile)) {
        return QuillonStart::NoStateFile;
    }
    const std::string saveFile = ReadState("SaveFile");
    // The state file comes from outside, and the package is written to this path and deleted
    // from it: it must name a file inside the program's folder, and never a device.
    if (!IsSafeEntryName(saveFile)) {
        return QuillonStart::InvalidStateFile;
    }
    // Stamps compare exactly: any change to the package since the last run shows.
    if (ReadStateInt("Completed") == 1 && platform::Exists(saveFile) &&
        GetFileTimeText(saveFile) == ReadState("DateTime")) {
        return QuillonStart::Complete;
    }
    if (!ClearReadOnly(saveFile) || !ClearReadOnly(kStateFile)) {
        return QuillonStart::ReadOnly;
    }
    return QuillonStart::Run;
}
