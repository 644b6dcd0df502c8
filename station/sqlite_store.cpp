// The results database in a SQLite file: write-ahead log, so that readers do
// not stop writers; a busy timeout, so that several stations (or processes)
// on one file wait for each other instead of failing; prepared statements
// kept for the life of the connection.
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <thread>

#include "station/result_store.h"
#include "station/store_database.h"

namespace varlo::station::store {
namespace {

// How long a writer waits for another to finish before it gives up.
constexpr int busyTimeoutMs = 60000;

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct Finalize {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// "$3" becomes "?3": the store's SQL numbers its parameters as PostgreSQL does.
std::string sqliteParameters(const std::string& sql) {
  std::string out = sql;
  for (size_t i = 0; i + 1 < out.size(); ++i)
    if (out[i] == '$' && out[i + 1] >= '0' && out[i + 1] <= '9') out[i] = '?';
  return out;
}

class SqliteDatabase final : public Database {
 public:
  explicit SqliteDatabase(const std::string& path) : path_(path) {
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    db_.reset(raw);
    if (rc != SQLITE_OK)
      throw StoreError("cannot open the results database " + describe() + ": " +
                       (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, busyTimeoutMs);
    try {
      query("PRAGMA foreign_keys = ON");
      const std::vector<Row> mode = switchToWal();
      if (mode.empty() || mode[0].empty() || mode[0][0] != "wal")
        throw DatabaseError("the file does not take a write-ahead log", false);
      query("PRAGMA synchronous = NORMAL");
    } catch (const DatabaseError& e) {
      throw StoreError("cannot open the results database " + describe() + ": " + e.what());
    }
  }

  Dialect dialect() const override { return Dialect::sqlite; }

  std::vector<Row> run(const std::string& sql, const std::vector<Value>& params) override {
    sqlite3_stmt* stmt = prepared(sql);
    struct Reset {  // leaves no statement holding a lock
      sqlite3_stmt* stmt;
      ~Reset() {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
      }
    } reset{stmt};
    for (size_t i = 0; i < params.size(); ++i) {
      const int at = int(i) + 1;
      int rc = SQLITE_OK;
      if (const auto* n = std::get_if<std::int64_t>(&params[i]))
        rc = sqlite3_bind_int64(stmt, at, *n);
      else if (const auto* d = std::get_if<double>(&params[i]))
        rc = sqlite3_bind_double(stmt, at, *d);
      else if (const auto* s = std::get_if<std::string>(&params[i]))
        rc = sqlite3_bind_text64(stmt, at, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      else
        rc = sqlite3_bind_null(stmt, at);
      if (rc != SQLITE_OK) fail();
    }
    std::vector<Row> rows;
    for (;;) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) fail();
      Row row;
      const int columns = sqlite3_column_count(stmt);
      for (int c = 0; c < columns; ++c) {
        if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
          row.emplace_back();
        } else {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
          row.emplace_back(std::string(text, size_t(sqlite3_column_bytes(stmt, c))));
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  void beginExclusive() override { execute("BEGIN IMMEDIATE"); }

  bool hasTable(const std::string& name) override {
    return !query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = $1", {name}).empty();
  }

  std::string describe() const override { return "SQLite " + path_; }

 private:
  sqlite3_stmt* prepared(const std::string& sql) {
    auto found = statements_.find(sql);
    if (found != statements_.end()) return found->second.get();
    const std::string text = sqliteParameters(sql);
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v3(db_.get(), text.c_str(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &raw, nullptr) !=
        SQLITE_OK)
      fail();
    return statements_.emplace(sql, Statement(raw)).first->second.get();
  }

  // Turning the write-ahead log on needs the file to itself; SQLite does
  // not wait for that with the busy timeout, so a store opening while
  // another process makes the same file waits here instead.
  std::vector<Row> switchToWal() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeoutMs);
    for (;;) {
      try {
        return query("PRAGMA journal_mode = WAL");
      } catch (const DatabaseError&) {
        if ((sqlite3_extended_errcode(db_.get()) & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() > deadline)
          throw;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  [[noreturn]] void fail() {
    const int code = sqlite3_extended_errcode(db_.get());
    throw DatabaseError(sqlite3_errmsg(db_.get()),
                        code == SQLITE_CONSTRAINT_PRIMARYKEY || code == SQLITE_CONSTRAINT_UNIQUE);
  }

  std::string path_;
  std::unique_ptr<sqlite3, CloseDb> db_;  // closed after the statements
  std::map<std::string, Statement> statements_;
};

}  // namespace

std::unique_ptr<Database> openSqliteDatabase(const std::string& path) { return std::make_unique<SqliteDatabase>(path); }

}  // namespace varlo::station::store
