#include "fuzz/FuzzEntries.h"

#include "platform/FileNotices.h"
#include "upload/VXKestrinKeywordStore.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace kestrin::fuzz {

void keywordStore(std::string_view data) {
    namespace fs = std::filesystem;
    // A data folder of the process's own, emptied for every input (a damaged file is kept aside
    // under a new name each time).
    static const fs::path home = [] {
        std::string pattern = (fs::temp_directory_path() / "kestrin-fuzz-keywords-XXXXXX").string();
        fs::path made = ::mkdtemp(pattern.data());
        ::setenv("XDG_DATA_HOME", made.c_str(), 1);
        return made;
    }();
    std::error_code ec;
    fs::remove_all(home / "Kestrin", ec);
    fs::create_directories(home / "Kestrin", ec);
    {
        std::ofstream out(home / "Kestrin" / "Kestrin.keywords", std::ios::binary);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    VXKestrinKeywordStore::cleanup();
    auto store = VXKestrinKeywordStore::sharedKeywordStore();
    store->loadKeywords();
    for (const auto& keyword : store->keywords()) (void)keyword.size();
    VXKestrinKeywordStore::cleanup();
    // As the window and the account tool do after each export; pending texts would pile up.
    FileNotices::take();
}

}  // namespace kestrin::fuzz
