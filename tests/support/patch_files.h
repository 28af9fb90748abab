// The launcher's patch applier over contents in memory, for tests of the applier and of the
// encoder whose patches it must rebuild. Header-only: the test programs that use it link the
// launcher's library.
#pragma once

#include <optional>
#include <string>

#include "common/platform/fs.h"
#include "patch/apply.h"
#include "tests/support/fixture.h"

namespace testing_support {

// Applies `patch` to `old` through files in `box`; nullopt when the rebuild fails.
inline std::optional<std::string> ApplyPatchBytes(const Sandbox& box, const std::string& old,
                                                  const std::string& patch) {
    // Fresh files each time: truncating a written file makes some file systems wait for its
    // write-back, which slows a loop of thousands of cases down to seconds.
    for (const char* name : {"old", "patch", "new"}) {
        (void)platform::RemoveFile(box / name);  // absent the first time
    }
    WriteFile(box / "old", old);
    WriteFile(box / "patch", patch);
    if (!ApplyPatchFile(box / "old", box / "patch", box / "new")) {
        return std::nullopt;
    }
    return ReadFile(box / "new");
}

}  // namespace testing_support
