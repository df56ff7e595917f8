#pragma once

#include "host/ImageRecord.h"
#include "host/SqliteDatabase.h"
#include "platform/KError.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

// The photo library: one SQLite file holding every imported image and its custom metadata.
// Calls throw SqliteError when SQLite fails (a full disk, a locked file).
class LibraryDatabase {
  public:
    static constexpr int kSchemaVersion = 1;
    // "KSTR": marks the file as a kestrin-host library.
    static constexpr std::int64_t kApplicationId = 0x4B535452;
    static constexpr const char* kErrorDomain = "KestrinHostLibrary";
    enum ErrorCode { kNotALibrary = 1, kNewerSchema = 2, kMissing = 3, kCannotOpen = 4 };

    // $XDG_DATA_HOME/kestrin-host/library.sqlite
    static std::filesystem::path defaultPath();

    // Opens the library, creating it (and its folder) when `create` is set. A file that is not a
    // library, or one written by a newer version, is refused and left as it is.
    static std::unique_ptr<LibraryDatabase> open(const std::filesystem::path& path, bool create,
                                                 ErrorOut error);

    const std::filesystem::path& path() const { return path_; }

    // What the library remembers of a file, to tell whether it changed since the last import.
    struct FileState {
        std::int64_t id = 0;
        std::int64_t fileSize = 0;
        std::int64_t modifiedNs = 0;
    };
    std::optional<FileState> fileState(const std::filesystem::path& path);

    // Adds the image, or updates the one with the same path (keeping its ID, unique ID and
    // custom metadata).
    void storeImage(const ImageMetadata& metadata);

    std::vector<ImageRecord> images(const std::optional<std::string>& project = std::nullopt);
    std::optional<ImageRecord> imageById(std::int64_t id);
    std::optional<ImageRecord> imageByUniqueId(const std::string& uniqueId);
    std::optional<ImageRecord> imageByPath(const std::filesystem::path& path);
    std::vector<ImageRecord> imagesByVersionName(const std::string& versionName);

    // Sets the keys to the values for the image, all or none.
    void addCustomMetadata(std::int64_t imageId, const std::map<std::string, std::string>& values);

    // Groups several writes into one transaction.
    std::unique_ptr<SqliteDatabase::Transaction> transaction() {
        return std::make_unique<SqliteDatabase::Transaction>(*db_);
    }

  private:
    LibraryDatabase(std::filesystem::path path, std::unique_ptr<SqliteDatabase> db);
    void createSchema();
    std::vector<ImageRecord> query(const std::string& where,
                                   const std::function<void(SqliteStatement&)>& bind);

    std::filesystem::path path_;
    std::unique_ptr<SqliteDatabase> db_;
    std::unique_ptr<SqliteStatement> fileStateStatement_;
    std::unique_ptr<SqliteStatement> storeStatement_;
};

}  // namespace kestrin
