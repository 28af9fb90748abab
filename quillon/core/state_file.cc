#include "quillon/core/state_file.h"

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

bool IsSafeSaveFile(std::string_view saveFile) {
    if (saveFile.empty() || saveFile.front() == '/' || saveFile.front() == '\\' ||
        saveFile.find(':') != std::string_view::npos) {
        return false;  // a root, a drive ("C:") or a stream name
    }
    if (saveFile.find('\0') != std::string_view::npos) {
        return false;  // the system would read the path only up to the NUL ("..", NUL, ...)
    }
    size_t start = 0;
    for (;;) {
        const size_t end = saveFile.find_first_of("/\\", start);
        const std::string_view part = saveFile.substr(start, end - start);
        if (part.empty() || part == "..") {
            return false;
        }
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

QuillonStart CheckQuillonStart() {
    if (!platform::Exists(kStateFile)) {
        return QuillonStart::NoStateFile;
    }
    const std::string saveFile = ReadState("SaveFile");
    if (!IsSafeSaveFile(saveFile)) {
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
