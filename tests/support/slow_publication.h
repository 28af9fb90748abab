// A publication whose download lasts long enough to act during it: the newest sample version
// with a 3 MiB file more, published into the server folder "slow/", which an nginx given
// kSlowLocation serves at 100 KiB a second (half a minute for that file).
#pragma once

#include <string>

#include "publisher/publish.h"
#include "tests/support/fixture.h"
#include "tests/support/versions.h"

namespace testing_support {

constexpr const char* kSlowLocation = "location /slow/ { limit_rate 100k; }";
constexpr const char* kSlowFileName = "data/big.pak";

// Writes the version into `folder` and publishes it into the server's `root`.
inline bool PublishSlowVersion(const std::string& folder, const std::string& root,
                               std::string& error) {
    VersionFiles big = SampleVersion(3);
    big[kSlowFileName] = RandomBytes(3 << 20, 9);
    WriteVersion(folder, big, 1600300000);
    PublishDescription d;
    d.versionName = "big";
    d.newest = folder;
    d.gameFolder = "slow/";
    return BuildServerTree(d, root, error);
}

}  // namespace testing_support
