// Replays one fuzz target's seeds and regression inputs through its entry function, so that an
// input that once crashed, hung or leaked stays fixed in the normal builds (see fuzz/).
#include "fuzz/FuzzEntries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

TEST(FuzzReplay, SeedsAndRegressionInputs) {
    const fs::path root = fs::path(KESTRIN_SOURCE_DIR) / "fuzz";
    std::vector<fs::path> inputs;
    for (const char* folder : {"corpus", "regressions"}) {
        const fs::path dir = root / folder / KESTRIN_FUZZ_TARGET;
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
    std::sort(inputs.begin(), inputs.end());
    ASSERT_FALSE(inputs.empty()) << "no seeds for " << KESTRIN_FUZZ_TARGET;
    for (const auto& path : inputs) {
        SCOPED_TRACE(path.string());
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        const std::string data = bytes.str();
        kestrin::fuzz::KESTRIN_FUZZ_ENTRY(data);
    }
}
