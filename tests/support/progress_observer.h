// An observer of progress (IStatusCallback) that records what it is told and answers as told, for
// tests of the operations that report their progress and stop when asked.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/status_callback.h"

namespace testing_support {

class RecordingObserver : public IStatusCallback {
public:
    bool accept = true;           // the answer to OnCheckFile
    size_t stopAfter = SIZE_MAX;  // answer false to this progress call (counted from 1)
    std::vector<std::string> checked;
    std::vector<std::pair<uint64_t, uint64_t>> progress;

    bool OnCheckFile(const std::string& name) override {
        checked.push_back(name);
        return accept;
    }
    bool OnProgress(uint64_t done, uint64_t total) override {
        progress.emplace_back(done, total);
        return progress.size() < stopAfter;
    }
};

}  // namespace testing_support
