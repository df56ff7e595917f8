/*
 * Wraps the SQLite C API in RAII types that turn failing result codes into a SqliteError carrying
 * SQLite's message. SqliteStatement owns one prepared statement: bind parameters, step() through
 * rows, read columns, and reset() to reuse it. run() does this for statements that return no rows.
 * SqliteDatabase owns the connection. Its nested Transaction starts with BEGIN IMMEDIATE and rolls
 * back in its destructor unless commit() succeeded.
 */
#include "host/SqliteDatabase.h"

namespace kestrin {

namespace {
// With a connection, its own last error message is the most specific. Without one, only the
// generic text for the code is available.
[[noreturn]] void fail(sqlite3* db, int code) {
    throw SqliteError(code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}
}  // namespace

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
    // The explicit length lets `sql` be a string_view without a terminating null. Only the first
    // statement in `sql` is prepared; any text after it is ignored.
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr);
    if (rc != SQLITE_OK) fail(db, rc);
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(statement_);
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value) {
    if (int rc = sqlite3_bind_int64(statement_, index, value); rc != SQLITE_OK) fail(db_, rc);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value) {
    if (int rc = sqlite3_bind_double(statement_, index, value); rc != SQLITE_OK) fail(db_, rc);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the viewed string may be gone before step()
    // runs.
    int rc = sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
    if (rc != SQLITE_OK) fail(db_, rc);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const std::optional<std::string>& value) {
    // An empty optional binds SQL NULL, which is distinct from an empty string.
    return value ? bind(index, std::string_view(*value)) : bindNull(index);
}

SqliteStatement& SqliteStatement::bind(int index, const std::optional<double>& value) {
    return value ? bind(index, *value) : bindNull(index);
}

SqliteStatement& SqliteStatement::bindNull(int index) {
    if (int rc = sqlite3_bind_null(statement_, index); rc != SQLITE_OK) fail(db_, rc);
    return *this;
}

bool SqliteStatement::step() {
    int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The statement is reset before throwing so its next use starts fresh.
    sqlite3_reset(statement_);
    fail(db_, rc);
}

void SqliteStatement::run() {
    while (step()) {
    }
    // reset() also clears the bindings, so each later run must bind every parameter again; an
    // unbound parameter reads as NULL.
    reset();
}

void SqliteStatement::reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

bool SqliteStatement::isNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::int64_t SqliteStatement::integer(int column) const {
    return sqlite3_column_int64(statement_, column);
}

double SqliteStatement::real(int column) const {
    return sqlite3_column_double(statement_, column);
}

std::string SqliteStatement::text(int column) const {
    // The text is fetched before its byte count, so the count is for the UTF-8 form just produced.
    // A NULL column yields an empty string; optionalText() tells the two apart.
    const auto* p = sqlite3_column_text(statement_, column);
    if (!p) return {};
    return std::string(reinterpret_cast<const char*>(p),
                       static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

std::optional<std::string> SqliteStatement::optionalText(int column) const {
    if (isNull(column)) return std::nullopt;
    return text(column);
}

std::optional<double> SqliteStatement::optionalReal(int column) const {
    if (isNull(column)) return std::nullopt;
    return real(column);
}

SqliteDatabase::SqliteDatabase(const std::filesystem::path& path, bool create) {
    // With NOMUTEX the connection does no locking of its own, so each SqliteDatabase must be used
    // by one thread at a time.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still hand back a handle. It is closed here because a throwing
        // constructor never runs the destructor.
        std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw SqliteError(rc, message);
    }
    // With extended result codes on, SqliteError::code() carries SQLite's detailed code instead of
    // only the primary one.
    sqlite3_extended_result_codes(db_, 1);
    // Another kestrin-host writing the same library waits rather than fails at once.
    sqlite3_busy_timeout(db_, 5000);
}

SqliteDatabase::~SqliteDatabase() {
    sqlite3_close(db_);
}

void SqliteDatabase::execute(const std::string& sql) {
    char* error = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw SqliteError(rc, message);
    }
}

std::int64_t SqliteDatabase::pragmaInteger(const std::string& name) {
    SqliteStatement statement(db_, "PRAGMA " + name);
    return statement.step() ? statement.integer(0) : 0;
}

std::int64_t SqliteDatabase::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(db_);
}

SqliteDatabase::Transaction::Transaction(SqliteDatabase& db) : db_(db) {
    // IMMEDIATE takes the write lock at once, so a busy database waits here, up to the busy
    // timeout, instead of failing partway through the transaction.
    db_.execute("BEGIN IMMEDIATE");
}

SqliteDatabase::Transaction::~Transaction() {
    // The result is ignored because a destructor must not throw.
    if (open_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqliteDatabase::Transaction::commit() {
    db_.execute("COMMIT");
    // open_ is cleared only after COMMIT succeeds. If COMMIT throws, the destructor still rolls
    // back.
    open_ = false;
}

}  // namespace kestrin
