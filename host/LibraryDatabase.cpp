/*
 * Stores the library in one SQLite file and reads it back as ImageRecord values. open checks a
 * file both before and after SQLite opens it. A file becomes a LibraryDatabase only if it is empty
 * or carries kApplicationId at a user_version this code reads, and a fresh file gets its schema at
 * that point. Imports go through fileState, to see whether a path changed, and storeImage, which
 * inserts or updates by path; both keep a prepared statement for reuse. Every read goes through
 * query, which fills the image columns first and then the custom_metadata rows of the same images.
 */
#include "host/LibraryDatabase.h"

#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/Uuid.h"
#include "platform/Value.h"

#include <cstring>
#include <fstream>
#include <unordered_map>

namespace kestrin {

namespace {

// The order here is the order in which query reads columns by index, from 0 for id to 14 for
// file_mtime_ns; a column added here must be read in query at the same place.
constexpr const char* kColumns =
    "id, unique_id, path, project, version_name, is_movie, width, height, keywords, headline, "
    "caption, latitude, longitude, file_size, file_mtime_ns";

KError libraryError(int code, const std::string& text) {
    // The sentence goes under kLocalizedDescriptionKey, so it is what the caller gets as the
    // error's description.
    return KError(LibraryDatabase::kErrorDomain, code, Value{{kLocalizedDescriptionKey, text}});
}

// An existing non-empty file must start with SQLite's magic string; we look before SQLite
// touches it, so a file of some other kind is never modified.
bool looksLikeSqlite(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    char header[16] = {};
    in.read(header, sizeof header);
    // A file shorter than 16 bytes, or one that cannot be opened, reads fewer bytes and is
    // refused. The 16 bytes compared include the literal's terminating NUL, which is part of
    // SQLite's header.
    return in.gcount() == sizeof header && std::memcmp(header, "SQLite format 3", 16) == 0;
}

std::string keywordsJson(const std::vector<std::string>& keywords) {
    // Writes compact JSON (indent -1) and keeps non-ASCII text as it is. Invalid UTF-8 is replaced
    // rather than thrown, so a bad keyword cannot make a store fail; {"sky","sea"} becomes
    // ["sky","sea"].
    return Value(keywords).dump(-1, ' ', false, Value::error_handler_t::replace);
}

std::vector<std::string> keywordsFromJson(const std::string& text) {
    std::vector<std::string> out;
    // The false makes malformed text come back as a value that is not an array, instead of
    // throwing. Such a column reads as no keywords, and entries that are not strings are dropped.
    Value v = Value::parse(text, nullptr, false);
    if (!v.is_array()) return out;
    for (const auto& k : v)
        if (k.is_string()) out.push_back(k.get<std::string>());
    return out;
}

}  // namespace

std::filesystem::path LibraryDatabase::defaultPath() {
    return Paths::applicationSupport("kestrin-host") / "library.sqlite";
}

std::unique_ptr<LibraryDatabase> LibraryDatabase::open(const std::filesystem::path& path,
                                                       bool create, ErrorOut error) {
    std::error_code ec;
    bool exists = std::filesystem::exists(path, ec);
    if (!exists) {
        if (!create) {
            setError(error, libraryError(kMissing, format("There is no library at %@ yet; add "
                                                          "images with \"kestrin-host import\".",
                                                          path.string())));
            return nullptr;
        }
        // The folder is made so that SQLite can create the file in it; a bare file name has no
        // parent and needs none.
        if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    } else {
        if (!std::filesystem::is_regular_file(path, ec)) {
            setError(error, libraryError(kNotALibrary,
                                         format("%@ is not a library file.", path.string())));
            return nullptr;
        }
        // An empty file is let through: SQLite treats it as a new database, and the checks below
        // then find it fresh.
        if (std::filesystem::file_size(path, ec) > 0 && !looksLikeSqlite(path)) {
            setError(error, libraryError(kNotALibrary,
                                         format("%@ is not a kestrin-host library (it is not "
                                                "an SQLite database); it was left unchanged.",
                                                path.string())));
            return nullptr;
        }
    }

    std::unique_ptr<SqliteDatabase> db;
    try {
        db = std::make_unique<SqliteDatabase>(path, create);
        std::int64_t applicationId = db->pragmaInteger("application_id");
        std::int64_t version = db->pragmaInteger("user_version");
        std::int64_t tables = 0;
        {
            SqliteStatement count(db->handle(), "SELECT count(*) FROM sqlite_master");
            if (count.step()) tables = count.integer(0);
        }
        // Fresh means nothing was ever written. For example, a file SQLite has just created, or an
        // existing empty one, reads application_id 0, user_version 0 and no entries in
        // sqlite_master.
        bool fresh = applicationId == 0 && version == 0 && tables == 0;
        // A database that has content but a different application_id belongs to something else.
        if (!fresh && applicationId != kApplicationId) {
            setError(error, libraryError(kNotALibrary,
                                         format("%@ is an SQLite database but not a kestrin-host "
                                                "library; it was left unchanged.",
                                                path.string())));
            return nullptr;
        }
        // This is checked before anything is written, so a newer file is never touched; for
        // example, user_version 2 against kSchemaVersion 1 is refused.
        if (version > kSchemaVersion) {
            setError(error,
                     libraryError(kNewerSchema,
                                  format("%@ was written by a newer kestrin-host (library format "
                                         "%d; this version reads up to %d); it was left "
                                         "unchanged.",
                                         path.string(), version, kSchemaVersion)));
            return nullptr;
        }
        // Only a command that adds images makes a library; one that reads leaves the file be.
        if (fresh && !create) {
            setError(error, libraryError(kNotALibrary,
                                         format("%@ is empty, not a kestrin-host library; it was "
                                                "left unchanged.",
                                                path.string())));
            return nullptr;
        }
        // The constructor is private, hence new rather than make_unique.
        std::unique_ptr<LibraryDatabase> library(new LibraryDatabase(path, std::move(db)));
        // The schema is made only for a fresh file; an existing library is used as it is.
        if (fresh) library->createSchema();
        return library;
    } catch (const SqliteError& e) {
        // SQLite's extended result codes keep the primary code in the low byte. Masking sends
        // every SQLITE_NOTADB variant to kNotALibrary and any other failure to kCannotOpen.
        int code = (e.code() & 0xff) == SQLITE_NOTADB ? kNotALibrary : kCannotOpen;
        setError(error, libraryError(code, format("Cannot open the library %@: %@", path.string(),
                                                  e.what())));
        return nullptr;
    }
}

LibraryDatabase::LibraryDatabase(std::filesystem::path path, std::unique_ptr<SqliteDatabase> db)
    : path_(std::move(path)), db_(std::move(db)) {
    // custom_metadata's REFERENCES check and its ON DELETE CASCADE act only while foreign keys are
    // on. SQLite leaves them off on each new connection, so every opening sets it.
    db_->execute("PRAGMA foreign_keys = ON");
    // A write-ahead log survives a crash intact and needs far fewer syncs than a rollback
    // journal; at worst the last transaction is lost, never the file.
    db_->execute("PRAGMA journal_mode = WAL");
    // With WAL, NORMAL skips the sync on each commit and syncs at checkpoints instead.
    db_->execute("PRAGMA synchronous = NORMAL");
}

void LibraryDatabase::createSchema() {
    // The tables, the index and the two markers commit together, so a file either stays fresh or
    // carries the full schema with its markers.
    SqliteDatabase::Transaction transaction(*db_);
    db_->execute(R"sql(
        CREATE TABLE images(
            id INTEGER PRIMARY KEY,
            unique_id TEXT NOT NULL UNIQUE,
            path TEXT NOT NULL UNIQUE,
            project TEXT NOT NULL,
            version_name TEXT NOT NULL,
            is_movie INTEGER NOT NULL DEFAULT 0,
            width INTEGER NOT NULL DEFAULT 0,
            height INTEGER NOT NULL DEFAULT 0,
            keywords TEXT NOT NULL DEFAULT '[]',
            headline TEXT,
            caption TEXT,
            latitude REAL,
            longitude REAL,
            file_size INTEGER NOT NULL DEFAULT 0,
            file_mtime_ns INTEGER NOT NULL DEFAULT 0);
        CREATE INDEX images_project ON images(project);
        CREATE TABLE custom_metadata(
            image_id INTEGER NOT NULL REFERENCES images(id) ON DELETE CASCADE,
            key TEXT NOT NULL,
            value TEXT NOT NULL,
            PRIMARY KEY(image_id, key)) WITHOUT ROWID;
    )sql");
    // These are the markers open checks later: application_id to accept the file as a library, and
    // user_version to refuse newer ones.
    db_->execute(format("PRAGMA application_id = %lld", (long long)kApplicationId));
    db_->execute(format("PRAGMA user_version = %d", kSchemaVersion));
    transaction.commit();
}

std::optional<LibraryDatabase::FileState> LibraryDatabase::fileState(
    const std::filesystem::path& path) {
    // The statement is prepared on first use and kept for the life of the object. It is reset
    // after each lookup so the next call can bind again.
    if (!fileStateStatement_)
        fileStateStatement_ = std::make_unique<SqliteStatement>(
            db_->handle(), "SELECT id, file_size, file_mtime_ns FROM images WHERE path = ?1");
    SqliteStatement& s = *fileStateStatement_;
    // The path's native text is the key, the same text storeImage writes. A path spelled
    // differently, such as a relative one or one with "..", finds nothing.
    s.bind(1, std::string_view(path.native()));
    std::optional<FileState> state;
    if (s.step()) state = FileState{s.integer(0), s.integer(1), s.integer(2)};
    s.reset();
    return state;
}

void LibraryDatabase::storeImage(const ImageMetadata& m) {
    if (!storeStatement_)
        storeStatement_ = std::make_unique<SqliteStatement>(db_->handle(), R"sql(
            INSERT INTO images(unique_id, path, project, version_name, is_movie, width, height,
                               keywords, headline, caption, latitude, longitude, file_size,
                               file_mtime_ns)
            VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)
            ON CONFLICT(path) DO UPDATE SET
                project = excluded.project, version_name = excluded.version_name,
                is_movie = excluded.is_movie, width = excluded.width, height = excluded.height,
                keywords = excluded.keywords, headline = excluded.headline,
                caption = excluded.caption, latitude = excluded.latitude,
                longitude = excluded.longitude, file_size = excluded.file_size,
                file_mtime_ns = excluded.file_mtime_ns)sql");
    SqliteStatement& s = *storeStatement_;
    // A new UUID is bound on every call but used only by an insert. The conflict clause leaves
    // unique_id out of its update, so a re-import keeps the row's id, its unique ID and its
    // custom_metadata rows.
    s.bind(1, std::string_view(makeUuidString()))
        .bind(2, std::string_view(m.path.native()))
        .bind(3, std::string_view(m.project))
        .bind(4, std::string_view(m.versionName))
        .bind(5, std::int64_t(m.isMovie ? 1 : 0))
        .bind(6, m.width)
        .bind(7, m.height)
        .bind(8, std::string_view(keywordsJson(m.keywords)))
        .bind(9, m.headline)
        .bind(10, m.caption)
        .bind(11, m.latitude)
        .bind(12, m.longitude)
        .bind(13, m.fileSize)
        .bind(14, m.modifiedNs);
    s.run();
}

std::vector<ImageRecord> LibraryDatabase::query(const std::string& where,
                                                const std::function<void(SqliteStatement&)>& bind) {
    std::vector<ImageRecord> records;
    // Maps each image's id to its index in records, so the second pass can attach custom keys
    // without a search.
    std::unordered_map<std::int64_t, size_t> byId;
    {
        // The where clause is pasted in as SQL text, and callers bind its values as ?1. The same
        // clause is used again for the custom metadata.
        SqliteStatement s(db_->handle(), format("SELECT %@ FROM images %@ ORDER BY project, path",
                                                kColumns, where));
        bind(s);
        while (s.step()) {
            ImageRecord r;
            r.id = s.integer(0);
            r.uniqueId = s.text(1);
            ImageMetadata& m = r.metadata;
            m.path = s.text(2);
            m.project = s.text(3);
            m.versionName = s.text(4);
            m.isMovie = s.integer(5) != 0;
            m.width = s.integer(6);
            m.height = s.integer(7);
            m.keywords = keywordsFromJson(s.text(8));
            m.headline = s.optionalText(9);
            m.caption = s.optionalText(10);
            m.latitude = s.optionalReal(11);
            m.longitude = s.optionalReal(12);
            m.fileSize = s.integer(13);
            m.modifiedNs = s.integer(14);
            byId[r.id] = records.size();
            records.push_back(std::move(r));
        }
    }
    // With no images there are no custom rows to fetch, so the second statement is skipped.
    if (records.empty()) return records;
    // The subquery repeats the same where clause, so the same bind callback fills its ?1 and
    // selects the same images.
    SqliteStatement c(db_->handle(),
                      format("SELECT image_id, key, value FROM custom_metadata WHERE image_id IN "
                             "(SELECT id FROM images %@)",
                             where));
    bind(c);
    while (c.step()) {
        auto it = byId.find(c.integer(0));
        // A row whose image is not in byId is skipped. One image cannot have the same key twice,
        // because (image_id, key) is the primary key.
        if (it != byId.end()) records[it->second].customMetadata[c.text(1)] = c.text(2);
    }
    return records;
}

std::vector<ImageRecord> LibraryDatabase::images(const std::optional<std::string>& project) {
    // Without a project every image is returned, sorted by project and then by path.
    if (!project) return query("", [](SqliteStatement&) {});
    return query("WHERE project = ?1",
                 [&](SqliteStatement& s) { s.bind(1, std::string_view(*project)); });
}

std::optional<ImageRecord> LibraryDatabase::imageById(std::int64_t id) {
    auto found = query("WHERE id = ?1", [&](SqliteStatement& s) { s.bind(1, id); });
    // id is the primary key, so at most one record comes back.
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
}

std::optional<ImageRecord> LibraryDatabase::imageByUniqueId(const std::string& uniqueId) {
    auto found = query("WHERE unique_id = ?1",
                       [&](SqliteStatement& s) { s.bind(1, std::string_view(uniqueId)); });
    // unique_id is UNIQUE in the schema, so front is the only possible match.
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
}

std::optional<ImageRecord> LibraryDatabase::imageByPath(const std::filesystem::path& path) {
    auto found = query("WHERE path = ?1",
                       [&](SqliteStatement& s) { s.bind(1, std::string_view(path.native())); });
    // path is UNIQUE as well, and it is matched on the same native text that storeImage writes.
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
}

std::vector<ImageRecord> LibraryDatabase::imagesByVersionName(const std::string& versionName) {
    return query("WHERE version_name = ?1",
                 [&](SqliteStatement& s) { s.bind(1, std::string_view(versionName)); });
}

void LibraryDatabase::addCustomMetadata(std::int64_t imageId,
                                        const std::map<std::string, std::string>& values) {
    // With foreign keys on, an imageId that is not in images makes the first insert throw, and
    // commit is then never reached.
    SqliteDatabase::Transaction transaction(*db_);
    SqliteStatement s(db_->handle(),
                      "INSERT INTO custom_metadata(image_id, key, value) VALUES(?1, ?2, ?3) "
                      "ON CONFLICT(image_id, key) DO UPDATE SET value = excluded.value");
    for (const auto& [key, value] : values) {
        // One statement is rebound for each pair. An existing key is overwritten, and keys not in
        // the map are left as they were.
        s.bind(1, imageId).bind(2, std::string_view(key)).bind(3, std::string_view(value));
        s.run();
    }
    transaction.commit();
}

}  // namespace kestrin
