// What the downloader finds in its state file (common/downloader_state.h) when it starts.
#pragma once

#include "common/downloader_state.h"

// What the program finds at its start, in the current directory (its own folder).
enum class QuillonStart {
    Run,               // there is a package to fetch or to check
    AnotherCopy,       // another copy of the program runs for this user (CQuillonApp only)
    NoStateFile,       // nothing to do
    InvalidStateFile,  // SaveFile is not a safe name of a file in the program's folder
    Complete,          // Completed is 1 and the package is there with the stamp DateTime holds
    ReadOnly,          // the package or the state file could not be made writable
};
QuillonStart CheckQuillonStart();
