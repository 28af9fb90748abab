/*
 * Reads and writes single keys of the state file's section, and decides from Completed and the
 * stored stamp whether a package counts as verified.
 */
#include "common/downloader_state.h"

#include "common/files.h"
#include "common/ini.h"

std::string ReadState(const std::string& key) {
    return ReadIniString(key, kStateFile, kStateSection);
}

int ReadStateInt(const std::string& key) { return ReadIniInt(key, kStateFile, kStateSection, 0); }

bool WriteState(const std::string& key, const std::string& value) {
    return WriteIniString(kStateSection, key, value, kStateFile);
}

bool IsStampCurrent(std::string_view fileStamp, std::string_view stored) {
    // An empty stamp never matches, so a missing file, or a DateTime cleared during a run, fails
    // the check.
    return !fileStamp.empty() && fileStamp == stored;
}

bool IsPackageVerified(const std::string& path) {
    return ReadStateInt(kStateCompleted) == 1 &&
           IsStampCurrent(GetFileTimeText(path), ReadState(kStateDateTime));
}
