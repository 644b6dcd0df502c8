// The results store on SQLite or PostgreSQL: one schema, one set of
// statements, one way to migrate, over the little that store_database.h asks
// of each database.
#include "station/result_store.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>

#include "platform/locations.h"
#include "station/store_database.h"

namespace varlo::station {
namespace {

using store::Database;
using store::DatabaseError;
using store::Dialect;
using store::Row;
using store::Value;

// The schema at version 1. Times are kept twice: as ISO 8601 UTC text
// (exact, readable, sorting as time does) and as nanoseconds since 1970 (for
// arithmetic); NULL while not known. The two databases differ in type names
// only: {int64} is a 64-bit integer, {real} a double.
constexpr const char* schemaVersion1 = R"sql(
CREATE TABLE schema_version (
  version INTEGER NOT NULL
);
CREATE TABLE runs (
  id TEXT PRIMARY KEY,
  station TEXT NOT NULL,
  plan_file TEXT NOT NULL,
  plan_name TEXT NOT NULL,
  verdict TEXT NOT NULL,
  interrupted INTEGER NOT NULL,
  started TEXT,
  ended TEXT,
  started_ns {int64},
  ended_ns {int64}
);
CREATE INDEX runs_by_plan ON runs (plan_name);
CREATE TABLE boards (
  run_id TEXT NOT NULL REFERENCES runs (id),
  serial TEXT NOT NULL,
  board_index INTEGER NOT NULL,
  location TEXT NOT NULL,
  port INTEGER NOT NULL,
  identity TEXT NOT NULL,
  verdict TEXT NOT NULL,
  reason TEXT NOT NULL,
  started TEXT,
  ended TEXT,
  started_ns {int64},
  ended_ns {int64},
  PRIMARY KEY (run_id, serial)
);
CREATE INDEX boards_by_serial ON boards (serial);
CREATE TABLE checks (
  run_id TEXT NOT NULL,
  serial TEXT NOT NULL,
  sequence INTEGER NOT NULL,
  action TEXT NOT NULL,
  action_index INTEGER NOT NULL,
  check_name TEXT NOT NULL,
  measured {real},
  measured_text TEXT NOT NULL,
  limits TEXT NOT NULL,
  low {real},
  high {real},
  verdict TEXT NOT NULL,
  reason TEXT NOT NULL,
  defect_count {int64} NOT NULL,
  picture INTEGER,
  files TEXT NOT NULL,
  started TEXT,
  ended TEXT,
  started_ns {int64},
  ended_ns {int64},
  PRIMARY KEY (run_id, serial, sequence),
  FOREIGN KEY (run_id, serial) REFERENCES boards (run_id, serial)
);
)sql";

// Every {int64} becomes BIGINT on PostgreSQL and INTEGER on SQLite; every {real} becomes DOUBLE
// PRECISION or REAL. The search resumes at the spot just replaced, since no type name contains a
// placeholder.
std::string forDialect(std::string sql, Dialect dialect) {
  const bool pg = dialect == Dialect::postgres;
  const std::pair<std::string, std::string> types[] = {{"{int64}", pg ? "BIGINT" : "INTEGER"},
                                                       {"{real}", pg ? "DOUBLE PRECISION" : "REAL"}};
  for (const auto& [word, type] : types)
    for (size_t at = sql.find(word); at != std::string::npos; at = sql.find(word, at))
      sql.replace(at, word.size(), type);
  return sql;
}

// Runs each statement of a script (statements end with ';' at a line's end).
void runScript(Database& db, const std::string& script) {
  size_t start = 0;
  // Each statement goes to the database on its own, without its ';'. Text after the last ";\n" is
  // never run, so a script must end with ";\n".
  for (size_t end = script.find(";\n"); end != std::string::npos; end = script.find(";\n", start)) {
    db.execute(script.substr(start, end - start));
    start = end + 2;
  }
}

void createVersion1(Database& db) { runScript(db, forDialect(schemaVersion1, db.dialect())); }

// Each step takes the schema from the version before to `version`; version
// 1 is made from nothing. The next version is one more line here and its
// function (ALTER TABLE..., through forDialect for its types).
struct Migration {
  int version;
  void (*apply)(Database&);
};
// Keep the entries in rising version order: schemaVersion is taken from the last one, and
// prepareSchema applies them in this order.
constexpr Migration migrations[] = {{1, createVersion1}};
constexpr int schemaVersion = migrations[std::size(migrations) - 1].version;

// Creates or migrates the schema, holding off other stores meanwhile.
void prepareSchema(Database& db) {
  // The exclusive transaction makes reading the version, migrating and updating the version one
  // step, so two stores opening at once cannot both create the schema.
  db.beginExclusive();
  try {
    int version = 0;
    // A database without a schema_version table counts as version 0, for which every migration
    // runs, starting with createVersion1.
    if (db.hasTable("schema_version")) {
      const std::vector<Row> rows = db.query("SELECT version FROM schema_version");
      if (rows.size() != 1 || !rows[0][0])
        throw StoreError("the results database " + db.describe() + " is damaged: its schema_version table holds " +
                         std::to_string(rows.size()) + " rows instead of one version");
      // Text that is not a number makes stoi throw; the catch-all below rolls back and passes that
      // error on.
      version = std::stoi(*rows[0][0]);
    }
    if (version > schemaVersion)
      throw StoreError("the results database " + db.describe() + " has schema version " + std::to_string(version) +
                       ", newer than this varlo knows (" + std::to_string(schemaVersion) +
                       "): use a newer varlo, or another database");
    // Example: at version 0 with migrations up to 1, createVersion1 runs and then a version row of
    // 1 is inserted. At version 1, nothing runs and nothing is written before the commit.
    for (const Migration& migration : migrations)
      if (migration.version > version) migration.apply(db);
    if (version == 0)
      db.execute("INSERT INTO schema_version (version) VALUES ($1)", {std::int64_t(schemaVersion)});
    else if (version < schemaVersion)
      db.execute("UPDATE schema_version SET version = $1", {std::int64_t(schemaVersion)});
    db.commit();
  } catch (const DatabaseError& e) {
    // A failed rollback is ignored here, so the error reported is the one that stopped the schema
    // work.
    try {
      db.rollback();
    } catch (const DatabaseError&) {
    }
    throw StoreError("cannot make the schema of the results database " + db.describe() + ": " + e.what());
  } catch (...) {
    try {
      db.rollback();
    } catch (const DatabaseError&) {
    }
    throw;
  }
}

// A wall time of 0 means not known and is stored as NULL, in both the text column and the
// nanosecond column.
Value timeValue(const pictures::HostTime& time) {
  if (time.wallNs == 0) return {};
  return pictures::isoTime(time.wallNs);
}
Value nsValue(const pictures::HostTime& time) {
  if (time.wallNs == 0) return {};
  return std::int64_t(time.wallNs);
}
// The end as given, else now: an ended row always has its end time, so
// that "ended IS NULL" means a run or board that did not end.
pictures::HostTime endOf(const pictures::HostTime& ended) {
  return ended.wallNs != 0 ? ended : pictures::HostTime::now();
}
template <class T>
Value optionalValue(const std::optional<T>& value) {
  // An empty optional becomes a NULL column.
  if (!value) return {};
  return *value;
}

std::string joinedLines(const std::vector<std::string>& lines) {
  std::string out;
  // Lines are separated by '\n', with none at the end. No lines give an empty text, which suits
  // the NOT NULL files column.
  for (const std::string& line : lines) out += (out.empty() ? "" : "\n") + line;
  return out;
}

// A NULL answer counts as 0; stol throws on text that is not a number.
long number(const std::optional<std::string>& text) { return text ? std::stol(*text) : 0; }

class DatabaseStore final : public ResultStore {
 public:
  // The schema is made or migrated while the store is being built, so every later call finds the
  // tables of schemaVersion.
  explicit DatabaseStore(std::unique_ptr<Database> db) : db_(std::move(db)) { prepareSchema(*db_); }

  void beginRun(const StationRun& run) override {
    if (run.id.empty()) throw StoreError("cannot record a run without an id in " + db_->describe());
    // The run starts as incomplete and not interrupted, and finishRun gives it its verdict. A
    // second run with the same id breaks the primary key and is reported as "run ID is in the
    // results database ... already".
    locked(
        "record the start of run " + run.id,
        [&] {
          db_->execute(
              "INSERT INTO runs (id, station, plan_file, plan_name, verdict, interrupted, started, started_ns) "
              "VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
              {run.id, run.station, run.planFile, run.planName, std::string(verdictName(Verdict::incomplete)),
               std::int64_t(0), timeValue(run.started), nsValue(run.started)});
        },
        "run " + run.id);
  }

  void beginBoard(const StationRun& run, const BoardRun& board) override {
    locked(
        "record the start of board " + board.serial + " in run " + run.id,
        [&] {
          // The board starts as incomplete with an empty reason. (run_id, serial) is its key, so
          // the same serial twice in one run is reported as being there already.
          db_->execute(
              "INSERT INTO boards (run_id, serial, board_index, location, port, identity, verdict, reason, started, "
              "started_ns) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)",
              {run.id, board.serial, std::int64_t(board.index), board.location, std::int64_t(board.port),
               board.identity, std::string(verdictName(Verdict::incomplete)), std::string(), timeValue(board.started),
               nsValue(board.started)});
        },
        "board " + board.serial + " of run " + run.id);
  }

  void addCheck(const StationRun& run, const BoardRun& board, const CheckResult& check) override {
    locked("record check \"" + check.action + ": " + check.check + "\" of board " + board.serial + " in run " + run.id,
           [&] {
             // One station writes a board's checks; the key refuses a second.
             const std::vector<Row> next =
                 db_->query("SELECT COALESCE(MAX(sequence) + 1, 0) FROM checks WHERE run_id = $1 AND serial = $2",
                            {run.id, board.serial});
             db_->execute(
                 "INSERT INTO checks (run_id, serial, sequence, action, action_index, check_name, measured, "
                 "measured_text, limits, low, high, verdict, reason, defect_count, picture, files, started, ended, "
                 "started_ns, ended_ns) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, "
                 "$16, $17, $18, $19, $20)",
                 {run.id,
                  board.serial,
                  std::int64_t(number(next.at(0).at(0))),
                  check.action,
                  std::int64_t(check.actionIndex),
                  check.check,
                  optionalValue(check.measured),
                  check.measuredText,
                  check.limits,
                  optionalValue(check.low),
                  optionalValue(check.high),
                  std::string(verdictName(check.verdict)),
                  check.reason,
                  std::int64_t(check.defectCount),
                  check.picture >= 0 ? Value(std::int64_t(check.picture)) : Value(),
                  joinedLines(check.files),
                  timeValue(check.started),
                  timeValue(check.ended),
                  nsValue(check.started),
                  nsValue(check.ended)});
           });
  }

  void finishBoard(const StationRun& run, const BoardRun& board) override {
    locked("record the end of board " + board.serial + " in run " + run.id, [&] {
      // RETURNING yields one row per board updated, so no rows means beginBoard never wrote this
      // board, and that is raised instead of passing silently. Identity, location and port are
      // written again with their values at the end.
      const std::vector<Row> rows = db_->query(
          "UPDATE boards SET verdict = $3, reason = $4, identity = $5, location = $6, port = $7, ended = $8, "
          "ended_ns = $9 WHERE run_id = $1 AND serial = $2 RETURNING serial",
          {run.id, board.serial, std::string(verdictName(board.verdict)), board.reason, board.identity, board.location,
           std::int64_t(board.port), timeValue(endOf(board.ended)), nsValue(endOf(board.ended))});
      if (rows.empty()) throw DatabaseError("the board's start was not recorded", false);
    });
  }

  void finishRun(const StationRun& run) override {
    locked("record the end of run " + run.id, [&] {
      // As in finishBoard, an empty answer means beginRun was never recorded. The interrupted flag
      // is stored as 1 or 0.
      const std::vector<Row> rows = db_->query(
          "UPDATE runs SET verdict = $2, interrupted = $3, ended = $4, ended_ns = $5 WHERE id = $1 RETURNING id",
          {run.id, std::string(verdictName(run.verdict)), std::int64_t(run.interrupted ? 1 : 0),
           timeValue(endOf(run.ended)), nsValue(endOf(run.ended))});
      if (rows.empty()) throw DatabaseError("the run's start was not recorded", false);
    });
  }

  YieldSummary summary(const std::string& planName) override {
    YieldSummary out;
    locked("read the yield" + (planName.empty() ? std::string() : " of plan " + planName), [&] {
      // Only constant texts are chosen here; the plan's name is a parameter.
      const std::string where = planName.empty() ? "" : " WHERE r.plan_name = $1";
      const std::vector<Value> params = planName.empty() ? std::vector<Value>{} : std::vector<Value>{planName};
      // Three sums per group: verdict pass, verdict fail, and every other verdict (incomplete
      // among them). They fill YieldLine's passed, failed and incomplete.
      const std::string counts =
          "SUM(CASE WHEN x.verdict = 'pass' THEN 1 ELSE 0 END), SUM(CASE WHEN x.verdict = 'fail' THEN 1 ELSE 0 "
          "END), SUM(CASE WHEN x.verdict NOT IN ('pass', 'fail') THEN 1 ELSE 0 END)";
      // Counts runs whatever their verdict; when a plan name is given, only that plan's runs.
      const std::vector<Row> runs = db_->query("SELECT COUNT(*) FROM runs r" + where, params);
      out.runs = number(runs.at(0).at(0));

      struct Ordered {
        long actionIndex, sequence;
        YieldLine line;
      };
      std::vector<Ordered> checks;
      // One line per action and check name, over all boards and runs. The counts are of check
      // rows, so a check measured on three boards in one run counts three times.
      for (const Row& row :
           db_->query("SELECT x.action, x.check_name, MIN(x.action_index), MIN(x.sequence), " + counts +
                          " FROM checks x JOIN runs r ON r.id = x.run_id" + where + " GROUP BY x.action, x.check_name",
                      params)) {
        checks.push_back(
            {number(row[2]),
             number(row[3]),
             {row[0].value_or("") + ": " + row[1].value_or(""), number(row[4]), number(row[5]), number(row[6])}});
      }
      // Puts the lines in plan order: by the first action_index a check appears at, then by its
      // first sequence, then by key to break ties. Example: "run Init: state" at action 0 comes
      // before "grab Preview: fps" at action 2.
      std::sort(checks.begin(), checks.end(), [](const Ordered& a, const Ordered& b) {
        return std::tie(a.actionIndex, a.sequence, a.line.key) < std::tie(b.actionIndex, b.sequence, b.line.key);
      });
      for (Ordered& check : checks) out.byCheck.push_back(std::move(check.line));

      // Boards are grouped by serial across runs, so a board tested twice, passing once and
      // failing once, gets passed 1 and failed 1. The lines are then sorted by serial.
      for (const Row& row : db_->query("SELECT x.serial, " + counts + " FROM boards x JOIN runs r ON r.id = x.run_id" +
                                           where + " GROUP BY x.serial",
                                       params))
        out.byBoard.push_back({row[0].value_or(""), number(row[1]), number(row[2]), number(row[3])});
      std::sort(out.byBoard.begin(), out.byBoard.end(),
                [](const YieldLine& a, const YieldLine& b) { return a.key < b.key; });
    });
    return out;
  }

  std::string describe() const override { return db_->describe(); }

 private:
  // Runs `work` alone on the connection; a database's error becomes a
  // StoreError saying what was being done, a duplicate key one saying that
  // `duplicate` is in the database already.
  void locked(const std::string& doing, const std::function<void()>& work, const std::string& duplicate = {}) {
    // Every store call goes through here, so this mutex serializes all use of the one connection;
    // the header's promise about threads rests on this.
    std::lock_guard lock(mutex_);
    try {
      work();
    } catch (const DatabaseError& e) {
      // Only calls that pass `duplicate` get the "already" message. addCheck, finishBoard and
      // finishRun report a duplicate key like any other database error.
      if (e.duplicate() && !duplicate.empty())
        throw StoreError("cannot " + doing + ": " + duplicate + " is in the results database " + db_->describe() +
                         " already");
      throw StoreError("cannot " + doing + " in the results database " + db_->describe() + ": " + e.what());
    } catch (const std::out_of_range& e) {
      throw StoreError("cannot " + doing + " in the results database " + db_->describe() +
                       ": an answer without the expected rows");
    }
  }

  std::mutex mutex_;
  std::unique_ptr<Database> db_;
};

}  // namespace

std::unique_ptr<ResultStore> openResultStore(const std::string& where) {
  if (where.empty()) throw StoreError("no results database given");
  // Anything that is neither a PostgreSQL URI nor starts with a libpq keyword and '=' is taken as
  // a SQLite file path.
  if (store::isPostgresConnection(where)) return std::make_unique<DatabaseStore>(store::openPostgresDatabase(where));
  return std::make_unique<DatabaseStore>(store::openSqliteDatabase(where));
}

std::unique_ptr<ResultStore> openExistingResultStore(const std::string& where) {
  // An empty string falls through to openResultStore's "no results database given". A PostgreSQL
  // connection is not checked here, since its database lives on the server.
  if (!where.empty() && !store::isPostgresConnection(where) && !std::filesystem::exists(where))
    throw StoreError("there is no results database at \"" + where + "\": no run has been recorded there");
  return openResultStore(where);
}

std::string defaultResultsFile() {
  const std::filesystem::path folder = platform::stateDirectory() / "varlo";
  std::error_code ec;
  // create_directories reports no error when the folder is already there. This form of the call
  // reports a failure through `ec` instead of throwing.
  std::filesystem::create_directories(folder, ec);
  if (ec) throw StoreError("cannot make the folder " + folder.string() + " for the results database: " + ec.message());
  return (folder / "station-results.sqlite").string();
}

}  // namespace varlo::station
