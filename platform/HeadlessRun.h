#pragma once

#include <cstdlib>
#include <cstring>

namespace kestrin {

// A run without anyone to answer (the host sets KESTRIN_HEADLESS=1): alerts go to standard error
// with their default answer, and sheets say what to do instead of waiting.
inline bool isHeadlessRun() {
    const char* value = std::getenv("KESTRIN_HEADLESS");
    return value && std::strcmp(value, "1") == 0;
}

}  // namespace kestrin
