/*
 * Writes the input as the credentials file, opens it with FileKeychain and looks up one generic
 * password, reading the password out when an item is found. The folder is made once per process
 * and emptied before each input, so each run sees only its own file.
 */
#include "fuzz/FuzzEntries.h"

#include "platform/FileKeychain.h"
#include "platform/FileNotices.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace kestrin::fuzz {

void credentialsFile(std::string_view data) {
    namespace fs = std::filesystem;
    static const fs::path folder = [] {
        std::string pattern =
            (fs::temp_directory_path() / "kestrin-fuzz-credentials-XXXXXX").string();
        return fs::path(::mkdtemp(pattern.data()));
    }();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) fs::remove_all(entry.path(), ec);
    const fs::path file = folder / "credentials";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    // Owner-only read and write; a failure to set them goes into ec and the file is still read.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ec);
    FileKeychain keychain(file);
    std::optional<KeychainItem> item;
    if (keychain.findGenericPassword("KestrinForAperture.Ann", &item) == 0 && item) {
        std::string password;
        (void)keychain.copyPassword(*item, &password);
    }
    FileNotices::take();  // as their readers do; pending texts would pile up
}

}  // namespace kestrin::fuzz
