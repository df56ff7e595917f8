#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrin {

// A failed SQLite call, with SQLite's own message.
class SqliteError : public std::runtime_error {
  public:
    SqliteError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

  private:
    int code_;
};

// One prepared statement; reset and reused between executions.
class SqliteStatement {
  public:
    SqliteStatement(sqlite3* db, std::string_view sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Parameters count from 1, as in SQL.
    SqliteStatement& bind(int index, std::int64_t value);
    SqliteStatement& bind(int index, double value);
    SqliteStatement& bind(int index, std::string_view value);
    SqliteStatement& bind(int index, const std::optional<std::string>& value);
    SqliteStatement& bind(int index, const std::optional<double>& value);
    SqliteStatement& bindNull(int index);

    // Runs to the next row: true while there is one.
    bool step();
    // Runs a statement that returns no rows.
    void run();
    void reset();

    // Columns count from 0.
    bool isNull(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    std::optional<std::string> optionalText(int column) const;
    std::optional<double> optionalReal(int column) const;

  private:
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

// An open SQLite connection.
class SqliteDatabase {
  public:
    // Opens an existing database read-write, or creates it when `create` is set. Throws
    // SqliteError.
    SqliteDatabase(const std::filesystem::path& path, bool create);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    sqlite3* handle() const { return db_; }
    void execute(const std::string& sql);
    std::int64_t pragmaInteger(const std::string& name);
    std::int64_t lastInsertRowId() const;

    // BEGIN IMMEDIATE on construction; ROLLBACK unless commit() was called.
    class Transaction {
      public:
        explicit Transaction(SqliteDatabase& db);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit();

      private:
        SqliteDatabase& db_;
        bool open_ = true;
    };

  private:
    sqlite3* db_ = nullptr;
};

}  // namespace kestrin
