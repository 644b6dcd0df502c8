#pragma once
// The few things the results store asks of a database, which SQLite and
// PostgreSQL each give: statements with parameters ($1, $2...; never text
// pasted into SQL), a transaction that holds off other stores while the
// schema is made, and whether a table exists. The store's SQL, its schema and its migrations are
// written once on top of this (result_store.cpp).
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace varlo::station::store {

// A parameter: NULL, an integer, a number or a text.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;
// A row of a result, each column as text (NULL as nullopt).
using Row = std::vector<std::optional<std::string>>;

enum class Dialect { sqlite, postgres };

// The database's own message; `duplicate` when a row's key is there already.
class DatabaseError : public std::runtime_error {
 public:
  DatabaseError(const std::string& message, bool duplicate) : std::runtime_error(message), duplicate_(duplicate) {}
  bool duplicate() const { return duplicate_; }

 private:
  bool duplicate_;
};

// One connection. Not safe for several threads at once: the store
// serializes its calls.
class Database {
 public:
  virtual ~Database() = default;
  virtual Dialect dialect() const = 0;
  // One statement; its rows, if any.
  std::vector<Row> query(const std::string& sql, const std::vector<Value>& params = {}) { return run(sql, params); }
  void execute(const std::string& sql, const std::vector<Value>& params = {}) { query(sql, params); }
  // Starts a transaction during which no other store works on the schema
  // (SQLite: no other connection writes at all).
  virtual void beginExclusive() = 0;
  void commit() { execute("COMMIT"); }
  void rollback() { execute("ROLLBACK"); }
  virtual bool hasTable(const std::string& name) = 0;
  // "SQLite FILE" or "PostgreSQL host=... dbname=..." (no password).
  virtual std::string describe() const = 0;

 protected:
  virtual std::vector<Row> run(const std::string& sql, const std::vector<Value>& params) = 0;
};

// The database `where` names is PostgreSQL's: a URI ("postgresql://",
// "postgres://") or key=value words whose first key is one of libpq's.
bool isPostgresConnection(const std::string& where);
// Open or create; throw StoreError naming the database and libpq's or
// SQLite's message.
std::unique_ptr<Database> openSqliteDatabase(const std::string& path);
std::unique_ptr<Database> openPostgresDatabase(const std::string& conninfo);

}  // namespace varlo::station::store
