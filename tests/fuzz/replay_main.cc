// Runs one fuzz target over every file of its seed corpus (regression inputs included), so that
// the ordinary test run exercises each target with the compiler and sanitizers of its preset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(FuzzCorpus, EverySeedKeepsItsProperties) {
    std::vector<std::filesystem::path> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(FUZZ_CORPUS_DIR)) {
        if (entry.is_regular_file()) {
            seeds.push_back(entry.path());
        }
    }
    std::sort(seeds.begin(), seeds.end());
    ASSERT_FALSE(seeds.empty()) << "no seeds in " << FUZZ_CORPUS_DIR;
    for (const auto& seed : seeds) {
        // A broken property aborts the process; the last name printed is the input that did it.
        std::fprintf(stderr, "replaying %s\n", seed.filename().c_str());
        const std::string bytes = fuzz_support::ReadBytes(seed.string());
        EXPECT_EQ(
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0)
            << seed;
    }
}

}  // namespace
