// Publishing generated versions for tests that serve and update: the newest version with patches
// from the older ones, under the game folder "tarn2/", the way kestrel-publish builds a tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/deployment.h"
#include "publisher/publish.h"

namespace testing_support {

// Builds the server tree of `newest` (named `versionName`) with patches from `older` into `out`;
// the publisher's error when it fails.
inline std::string PublishVersions(const std::string& out, const std::string& versionName,
                                   const std::string& newest,
                                   const std::vector<std::string>& older) {
    PublishDescription d;
    d.versionName = versionName;
    d.newest = newest;
    d.older = older;
    d.gameFolder = "tarn2/";
    std::string error;
    if (BuildServerTree(d, out, error)) {
        return {};
    }
    return error.empty() ? "the tree was not built" : error;
}

// The built-in deployment values with the update host and the report page of a server on
// loopback.
inline Deployment LoopbackDeployment(uint16_t port, const std::string& reportUrl) {
    Deployment d = DefaultDeployment();
    d.updateHost = "127.0.0.1:" + std::to_string(port);
    d.reportUrl = reportUrl;
    return d;
}

}  // namespace testing_support
