// The results database on a PostgreSQL server, through libpq: every value
// goes as a parameter of the statement, texts in UTF-8. The password, when
// the connection string holds one, is never shown: describe() leaves it out
// and libpq's messages have it masked.
#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>
#include <set>

#include "station/result_store.h"
#include "station/store_database.h"

namespace varlo::station::store {
namespace {

// Deleters that let unique_ptr own libpq's connection, result and option array, so each is freed
// on every way out of a function, thrown errors included.
struct Finish {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct Clear {
  void operator()(PGresult* result) const { PQclear(result); }
};
struct FreeOptions {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};
using Options = std::unique_ptr<PQconninfoOption, FreeOptions>;

// Any PostgreSQL session may hold this lock: the store's schema work.
constexpr const char* schemaLockKey = "7213594316";

// Notice processor that drops every server notice; libpq's default processor prints notices to
// stderr.
void ignoreNotice(void*, const char*) {}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The texts that may be a password in a connection string, even one libpq
// cannot read: the password libpq reads; the words after "password=" up to
// the next key=value word (a password with spaces but no quotes); the part
// after ':' of a URI's user.
std::vector<std::string> secretsOf(const std::string& conninfo) {
  std::vector<std::string> secrets;
  const size_t scheme = conninfo.find("://");
  if (scheme != std::string::npos) {
    const size_t at = conninfo.find('@', scheme);
    const size_t colon = conninfo.find(':', scheme + 3);
    if (at != std::string::npos && colon < at) secrets.push_back(conninfo.substr(colon + 1, at - colon - 1));
  }
  for (size_t at = conninfo.find("password="); at != std::string::npos; at = conninfo.find("password=", at + 1)) {
    size_t start = at + 9;
    for (size_t end = start; end <= conninfo.size(); ++end) {
      // Each blank, '&' or quote ends a word, and the scan stops at the first word holding '=',
      // the next key. Example: "password=a b host=x" yields "a" and "b" and stops at "host=x";
      // "password=pw&sslmode=require" yields "pw".
      if (end == conninfo.size() || conninfo[end] == ' ' || conninfo[end] == '&' || conninfo[end] == '\'') {
        const std::string word = conninfo.substr(start, end - start);
        if (word.find('=') != std::string::npos) break;
        if (!word.empty()) secrets.push_back(word);
        start = end + 1;
      }
    }
  }
  // The same string is parsed by libpq itself. For a string libpq rejects, `parsed` is null and
  // the loop does nothing, which leaves only the texts found above.
  Options parsed(PQconninfoParse(conninfo.c_str(), nullptr));
  for (const PQconninfoOption* o = parsed.get(); o && o->keyword; ++o)
    if (std::string(o->keyword) == "password" && o->val && *o->val) secrets.push_back(o->val);
  return secrets;
}

std::string masked(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    // After each hit the search resumes three bytes on, just past the "***" written there, so a
    // replacement is never searched again.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
      text.replace(at, secret.size(), "***");
  }
  return text;
}

std::string asText(double value) {
  char buffer[64];
  // to_chars without a format writes the shortest text that reads back as the same double, e.g.
  // 0.1 becomes "0.1", so a parameter keeps its exact value.
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

class PostgresDatabase final : public Database {
 public:
  // The secrets are collected before anything else, so that every message this constructor throws
  // can mask them.
  explicit PostgresDatabase(const std::string& conninfo) : secrets_(secretsOf(conninfo)) {
    char* error = nullptr;
    Options options(PQconninfoParse(conninfo.c_str(), &error));
    if (!options) {
      const std::string message = error ? trimmed(error) : "out of memory";
      PQfreemem(error);
      throw StoreError("cannot open the results database PostgreSQL: the connection string is wrong: " +
                       masked(message, secrets_));
    }
    description_ = "PostgreSQL";
    // The description shows only these keys, in this order, each value masked, and the password is
    // not among them. Example: "PostgreSQL host=db1 dbname=results user=ann".
    for (const char* key : {"host", "hostaddr", "port", "dbname", "user"})
      for (const PQconninfoOption* o = options.get(); o->keyword; ++o)
        if (key == std::string(o->keyword) && o->val && *o->val)
          description_.append(" ").append(key).append("=").append(masked(o->val, secrets_));

    // A server that does not answer is given up after a while, unless the
    // string or the environment says how long; the string's words win over
    // the ones before it, and the encoding over the string's.
    std::vector<const char*> keys, values;
    // A connect_timeout passed here would override PGCONNECT_TIMEOUT, so the 20-second default is
    // added only when that variable is unset.
    if (!std::getenv("PGCONNECT_TIMEOUT")) {
      keys.push_back("connect_timeout");
      values.push_back("20");
    }
    keys.insert(keys.end(), {"fallback_application_name", "dbname", "client_encoding", nullptr});
    values.insert(values.end(), {"varlo station", conninfo.c_str(), "UTF8", nullptr});
    // With expand_dbname set to 1, libpq reads the "dbname" value as the whole connection string,
    // and later entries override earlier ones; that is what the order of the keys above relies on.
    // Both arrays end with a null entry, as PQconnectdbParams requires.
    conn_.reset(PQconnectdbParams(keys.data(), values.data(), 1));
    if (!conn_) throw StoreError("cannot connect to the results database " + description_ + ": out of memory");
    if (PQstatus(conn_.get()) != CONNECTION_OK)
      throw StoreError("cannot connect to the results database " + description_ + ": " +
                       masked(trimmed(PQerrorMessage(conn_.get())), secrets_));
    PQsetNoticeProcessor(conn_.get(), ignoreNotice, nullptr);
  }

  Dialect dialect() const override { return Dialect::postgres; }

  std::vector<Row> run(const std::string& sql, const std::vector<Value>& params) override {
    // PQreset reconnects with the parameters of the first connection. If that also fails, the
    // statement below fails and is raised as a DatabaseError.
    if (PQstatus(conn_.get()) != CONNECTION_OK) PQreset(conn_.get());  // the server was restarted
    std::vector<std::string> texts(params.size());
    // A parameter that is neither an integer, a double nor a text keeps its null pointer, which
    // libpq sends as SQL NULL. `texts` must outlive the call, since `values` points into it.
    std::vector<const char*> values(params.size(), nullptr);
    for (size_t i = 0; i < params.size(); ++i) {
      if (const auto* n = std::get_if<std::int64_t>(&params[i]))
        texts[i] = std::to_string(*n);
      else if (const auto* d = std::get_if<double>(&params[i]))
        texts[i] = asText(*d);
      else if (const auto* s = std::get_if<std::string>(&params[i]))
        texts[i] = *s;
      else
        continue;
      values[i] = texts[i].c_str();
    }
    std::unique_ptr<PGresult, Clear> result(
        PQexecParams(conn_.get(), sql.c_str(), int(params.size()), nullptr, values.data(), nullptr, nullptr, 0));
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
      const std::string message = result ? PQresultErrorMessage(result.get()) : PQerrorMessage(conn_.get());
      // SQLSTATE 23505 is PostgreSQL's unique_violation; it marks the error as a duplicate key,
      // which the store reports as a record that is there already.
      throw DatabaseError(masked(trimmed(message), secrets_), state && std::string(state) == "23505");
    }
    std::vector<Row> rows;
    const int count = PQntuples(result.get()), columns = PQnfields(result.get());
    for (int r = 0; r < count; ++r) {
      Row row;
      for (int c = 0; c < columns; ++c) {
        // A NULL column becomes an entry with no value. Any other column is copied using the
        // length libpq gives, not up to a terminator.
        if (PQgetisnull(result.get(), r, c))
          row.emplace_back();
        else
          row.emplace_back(std::string(PQgetvalue(result.get(), r, c), size_t(PQgetlength(result.get(), r, c))));
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  void beginExclusive() override {
    execute("BEGIN");
    // A transaction-level advisory lock lasts until commit or rollback. Only one session at a time
    // gets past here to create or migrate the schema; the others wait.
    execute("SELECT pg_advisory_xact_lock(" + std::string(schemaLockKey) + ")");
  }

  bool hasTable(const std::string& name) override {
    // to_regclass yields NULL rather than an error for a table that is not there, and a boolean
    // comes back in text form as "t" or "f".
    const std::vector<Row> rows = query("SELECT to_regclass($1) IS NOT NULL", {name});
    return !rows.empty() && rows[0][0] == "t";
  }

  std::string describe() const override { return description_; }

 private:
  std::vector<std::string> secrets_;
  std::string description_;
  std::unique_ptr<PGconn, Finish> conn_;
};

// libpq's own keywords ("host", "dbname", "sslmode"...).
const std::set<std::string>& libpqKeywords() {
  // Built once, on first use, from libpq's table of the connection options it knows; the static is
  // initialized in a thread-safe way.
  static const std::set<std::string> keywords = [] {
    std::set<std::string> out;
    Options defaults(PQconndefaults());
    for (const PQconninfoOption* o = defaults.get(); o && o->keyword; ++o) out.insert(o->keyword);
    return out;
  }();
  return keywords;
}

}  // namespace

// Example: "host=db1 dbname=results" is a connection, since "host" is a libpq keyword and is
// followed by '='. "results.sqlite" has no '=', and "./a=b.sqlite" starts with "./a", which is no
// keyword, so both are SQLite paths.
bool isPostgresConnection(const std::string& where) {
  if (where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0) return true;
  size_t at = where.find_first_not_of(" \t");
  if (at == std::string::npos) return false;
  const size_t end = where.find_first_of(" \t=", at);
  if (end == std::string::npos) return false;
  const size_t equals = where.find_first_not_of(" \t", end);
  if (equals == std::string::npos || where[equals] != '=') return false;
  return libpqKeywords().count(where.substr(at, end - at)) > 0;
}

std::unique_ptr<Database> openPostgresDatabase(const std::string& conninfo) {
  return std::make_unique<PostgresDatabase>(conninfo);
}

}  // namespace varlo::station::store
