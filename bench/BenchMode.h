#pragma once

// KESTRIN_BENCH_QUICK=1: a few small iterations, so that CI learns that a benchmark still builds
// and runs. Its figures mean nothing then.

#include <cstdlib>
#include <string_view>

namespace kestrin::bench {

inline bool quickMode() {
    const char* value = std::getenv("KESTRIN_BENCH_QUICK");
    return value && *value && std::string_view(value) != "0";
}

template <typename T>
T pick(T full, T quick) {
    return quickMode() ? quick : full;
}

}  // namespace kestrin::bench
