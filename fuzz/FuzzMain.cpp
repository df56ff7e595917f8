// One libFuzzer target: KESTRIN_FUZZ_ENTRY names the entry of FuzzEntries.h that it drives.
#include "fuzz/FuzzEntries.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kestrin::fuzz::KESTRIN_FUZZ_ENTRY(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
