#include "quillon/core/state_file.h"

#include "common/entry_name.h"
#include "common/files.h"
#include "common/platform/fs.h"

QuillonStart CheckQuillonStart() {
    if (!platform::Exists(kStateFile)) {
        return QuillonStart::NoStateFile;
    }
    const std::string saveFile = ReadState(kStateSaveFile);
    // The state file comes from outside, and the package is written to this path and deleted
    // from it: it must name a file inside the program's folder, and never a device.
    if (!IsSafeEntryName(saveFile)) {
        return QuillonStart::InvalidStateFile;
    }
    if (IsPackageVerified(saveFile)) {
        return QuillonStart::Complete;
    }
    if (!ClearReadOnly(saveFile) || !ClearReadOnly(kStateFile)) {
        return QuillonStart::ReadOnly;
    }
    return QuillonStart::Run;
}
