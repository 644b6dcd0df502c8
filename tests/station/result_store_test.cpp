// The results database, the same cases on a SQLite file and on a real
// PostgreSQL server (started for the test run by tests/support/
// postgres_server.sh; VARLO_TEST_POSTGRES names the file holding its
// connection string). Each PostgreSQL case works in a database of its own.
#include "station/result_store.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "support/temp_dir.h"

namespace varlo::station {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Builds names from the process id and a random number below 1000000000, so runs and databases of
// parallel test processes do not clash. The pid also keeps forked children apart even though each
// child copies the parent's generator state. The mutex guards the one shared generator. Names hold
// only the prefix, digits and "_", which lets FreshPostgres put them into SQL unquoted.
std::string uniqueName(const std::string& prefix) {
  static std::mt19937_64 names{std::random_device{}()};
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  return prefix + std::to_string(getpid()) + "_" + std::to_string(names() % 1000000000);
}

// The test server's connection string; empty when the test runs outside ctest.
std::string serverConninfo() {
  // The variable names a file, and the first line of that file is the libpq connection string. An
  // unset variable gives an empty string, while a file without a line throws.
  const char* file = std::getenv("VARLO_TEST_POSTGRES");
  if (!file) return {};
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  if (line.empty()) throw std::runtime_error(std::string("no connection string in ") + file);
  return line;
}

// A connection of the test's own to either database, for what the store
// does not show: raw rows (NULL as "NULL") and the catalogs.
class RawDb {
 public:
  // Connects without the store: libpq for a connection string, SQLite for a file path. The UTF8
  // client encoding makes PostgreSQL send and return text as UTF-8 bytes, which the byte-for-byte
  // test compares.
  explicit RawDb(const std::string& where, bool postgres) {
    if (postgres) {
      pg_ = PQconnectdb(where.c_str());
      if (PQstatus(pg_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(pg_));
      PQsetClientEncoding(pg_, "UTF8");
    } else if (sqlite3_open(where.c_str(), &lite_) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(lite_));
    }
  }
  ~RawDb() {
    if (pg_) PQfinish(pg_);
    if (lite_) sqlite3_close(lite_);
  }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  // Every value comes back as text and SQL NULL as the word "NULL", so an empty string and a NULL
  // stay apart in comparisons. PostgreSQL statements that give no rows, such as CREATE DATABASE or
  // UPDATE, are accepted too.
  Rows query(const std::string& sql) {
    Rows rows;
    if (pg_) {
      PGresult* result = PQexec(pg_, sql.c_str());
      const auto status = PQresultStatus(result);
      if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        const std::string message = PQresultErrorMessage(result);
        PQclear(result);
        throw std::runtime_error(message);
      }
      for (int r = 0; r < PQntuples(result); ++r) {
        rows.emplace_back();
        for (int c = 0; c < PQnfields(result); ++c)
          rows.back().push_back(PQgetisnull(result, r, c) ? "NULL" : PQgetvalue(result, r, c));
      }
      PQclear(result);
      return rows;
    }
    sqlite3_stmt* stmt = nullptr;
    // sqlite3_prepare_v2 compiles only the first statement of the text, so a query must hold one
    // statement.
    if (sqlite3_prepare_v2(lite_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(lite_));
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      rows.emplace_back();
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        // The length from sqlite3_column_bytes copies the value exactly, whatever bytes it holds.
        rows.back().push_back(text ? std::string(text, size_t(sqlite3_column_bytes(stmt, c))) : "NULL");
      }
    }
    sqlite3_finalize(stmt);
    // The statement is finalized first; then any end other than SQLITE_DONE, such as a busy or
    // failed step, throws.
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(lite_));
    return rows;
  }
  // Used for COUNT(*) and similar queries: anything but one row of one column throws, naming the
  // query.
  std::string value(const std::string& sql) {
    const Rows rows = query(sql);
    if (rows.size() != 1 || rows[0].size() != 1) throw std::runtime_error("not one value: " + sql);
    return rows[0][0];
  }

 private:
  PGconn* pg_ = nullptr;
  sqlite3* lite_ = nullptr;
};

// An empty database on the test server, dropped at the end.
class FreshPostgres {
 public:
  // Makes the database through the server's own connection string; tests then reach it through
  // conninfo().
  FreshPostgres() : server_(serverConninfo()), name_(uniqueName("results_")) {
    RawDb(server_, true).query("CREATE DATABASE " + name_);
  }
  ~FreshPostgres() {
    try {
      // WITH (FORCE) drops the database even while a store still holds a connection to it. Errors
      // are swallowed so the destructor never throws.
      RawDb(server_, true).query("DROP DATABASE " + name_ + " WITH (FORCE)");
    } catch (const std::exception&) {
    }
  }
  // In libpq a later keyword overrides the same keyword earlier in the string, so this names the
  // fresh database whatever the server string holds.
  std::string conninfo() const { return server_ + " dbname=" + name_; }
  const std::string& name() const { return name_; }

 private:
  std::string server_, name_;
};

// wallNs is a fixed base plus the given seconds, in nanoseconds, plus 123456789 ns, so stored
// times carry a fraction and at(9) lies 9 seconds after at(0). monotonicNs is just the seconds.
pictures::HostTime at(std::int64_t seconds) {
  pictures::HostTime time;
  time.wallNs = (std::int64_t(1797000000) + seconds) * 1000000000 + 123456789;
  time.monotonicNs = seconds;
  return time;
}

// Each run gets a unique id, so cases that share a server or a file never collide. summary()
// selects by planName, while planFile becomes "plans/<plan>.toml".
StationRun makeRun(const std::string& plan) {
  StationRun run;
  run.id = uniqueName("run");
  run.station = "station-7";
  run.planFile = "plans/" + plan + ".toml";
  run.planName = plan;
  run.started = at(0);
  return run;
}

// Index 1 gives location "2-1.2" and port 2, as the rows of the first test expect.
BoardRun makeBoard(const std::string& serial, int index) {
  BoardRun board;
  board.index = index;
  board.serial = serial;
  board.location = "2-1." + std::to_string(index + 1);
  board.port = index + 1;
  board.started = at(1);
  return board;
}

// measuredText uses std::to_string, which gives six decimals, so 27.5 becomes "27.500000". A
// reason is set only for a verdict other than pass, which is why passing rows read "".
CheckResult makeCheck(const std::string& action, int index, const std::string& check, Verdict verdict,
                      double measured = 30.0) {
  CheckResult result;
  result.action = action;
  result.actionIndex = index;
  result.check = check;
  result.measured = measured;
  result.measuredText = std::to_string(measured);
  result.limits = "[20, 40]";
  result.low = 20.0;
  result.high = 40.0;
  result.verdict = verdict;
  if (verdict != Verdict::pass) result.reason = "out of its limits";
  result.started = at(2);
  result.ended = at(3);
  return result;
}

// One kind of database for a case: a SQLite file or a PostgreSQL database.
class ResultStoreTest : public testing::TestWithParam<bool> {
 protected:
  // true selects PostgreSQL, which is skipped without a test server and otherwise gets a database
  // of its own; false selects a new SQLite file in the test's temporary folder.
  void SetUp() override {
    if (postgres()) {
      if (serverConninfo().empty()) GTEST_SKIP() << "VARLO_TEST_POSTGRES is not set: run through ctest";
      fresh_ = std::make_unique<FreshPostgres>();
      where_ = fresh_->conninfo();
    } else {
      where_ = (dir_.path() / "results.sqlite").string();
    }
  }
  bool postgres() const { return GetParam(); }
  const std::string& where() const { return where_; }
  // Each call opens a new raw connection, returned by value even though RawDb cannot be copied,
  // through guaranteed copy elision.
  RawDb raw() const { return RawDb(where_, postgres()); }

  test::TempDir dir_;
  std::unique_ptr<FreshPostgres> fresh_;
  std::string where_;
};

// Compares one yield line's key and its passed, failed and incomplete counts, adding the key to
// each failure message.
void expectLine(const YieldLine& line, const std::string& key, long passed, long failed, long incomplete) {
  EXPECT_EQ(line.key, key);
  EXPECT_EQ(line.passed, passed) << key;
  EXPECT_EQ(line.failed, failed) << key;
  EXPECT_EQ(line.incomplete, incomplete) << key;
}

TEST_P(ResultStoreTest, RunsWrittenAreReadBackAsYieldPerCheckAndBoard) {
  auto store = openResultStore(where());
  // rfind(prefix, 0) == 0 tests whether the description starts with the prefix.
  EXPECT_EQ(store->describe().rfind(postgres() ? "PostgreSQL " : "SQLite ", 0), 0u) << store->describe();

  // Two runs of one plan, one of another.
  StationRun first = makeRun("module final");
  BoardRun a = makeBoard("A100", 0), b = makeBoard("B200", 1);
  store->beginRun(first);
  store->beginBoard(first, a);
  store->beginBoard(first, b);
  // The same check result is added to both boards and to the second run.
  CheckResult state = makeCheck("run Init", 0, "state", Verdict::pass, 0);
  CheckResult fps = makeCheck("grab Stream", 1, "fps", Verdict::pass, 27.5);
  // Only this check carries a picture, files and a defect count; the rows below show the other
  // checks as NULL, "" and 0.
  fps.picture = 3;
  fps.files = {"run/A100-3.dng", "run/A100-3.json"};
  fps.defectCount = 12;
  store->addCheck(first, a, state);
  store->addCheck(first, a, fps);
  store->addCheck(first, a, makeCheck("grab Stream", 1, "mean R", Verdict::pass));
  store->addCheck(first, b, state);
  store->addCheck(first, b, makeCheck("grab Stream", 1, "fps", Verdict::fail, 12));
  a.verdict = Verdict::pass;
  a.identity = "5647";
  a.ended = at(9);
  b.verdict = Verdict::fail;
  b.reason = "grab Stream: fps 12 below 20";
  b.ended = at(9);
  store->finishBoard(first, a);
  store->finishBoard(first, b);
  first.verdict = Verdict::fail;
  first.ended = at(10);
  store->finishRun(first);

  StationRun second = makeRun("module final");
  BoardRun again = makeBoard("A100", 0);
  store->beginRun(second);
  store->beginBoard(second, again);
  store->addCheck(second, again, state);
  store->addCheck(second, again, makeCheck("grab Stream", 1, "fps", Verdict::fail, 11));
  again.verdict = Verdict::fail;
  store->finishBoard(second, again);
  second.verdict = Verdict::fail;
  store->finishRun(second);

  StationRun other = makeRun("other plan");
  BoardRun c = makeBoard("C300", 0);
  store->beginRun(other);
  store->beginBoard(other, c);
  store->addCheck(other, c, makeCheck("read 0x6c 300a", 0, "register", Verdict::pass));
  c.verdict = Verdict::pass;
  store->finishBoard(other, c);
  other.verdict = Verdict::pass;
  store->finishRun(other);

  // For "module final", state passes on A100 and B200 in the first run and on A100 in the second
  // (3). fps passes once and fails on B200 and on the second A100 (1 and 2). By board, A100 passed
  // one run and failed one, and B200 failed its only run. Keys are "action: check".
  const YieldSummary yield = store->summary("module final");
  EXPECT_EQ(yield.runs, 2);
  ASSERT_EQ(yield.byCheck.size(), 3u);
  expectLine(yield.byCheck[0], "run Init: state", 3, 0, 0);
  expectLine(yield.byCheck[1], "grab Stream: fps", 1, 2, 0);
  expectLine(yield.byCheck[2], "grab Stream: mean R", 1, 0, 0);
  ASSERT_EQ(yield.byBoard.size(), 2u);
  expectLine(yield.byBoard[0], "A100", 1, 1, 0);
  expectLine(yield.byBoard[1], "B200", 0, 1, 0);

  // An empty plan name means every plan, so the other plan adds a run, the board C300 and the
  // "read 0x6c 300a: register" check.
  const YieldSummary all = store->summary("");
  EXPECT_EQ(all.runs, 3);
  EXPECT_EQ(all.byCheck.size(), 4u);
  EXPECT_EQ(all.byBoard.size(), 3u);
  // An unknown plan gives 0 runs rather than an error.
  EXPECT_EQ(store->summary("no such plan").runs, 0);

  // What the rows hold, as another program reads them.
  RawDb db = raw();
  // Times are stored as ISO text from isoTime, and the end time is stored again as ended_ns
  // nanoseconds; interrupted reads "0".
  EXPECT_EQ(
      db.query("SELECT station, plan_file, verdict, interrupted, started, ended, ended_ns FROM runs WHERE id = '" +
               first.id + "'"),
      (Rows{{"station-7", "plans/module final.toml", "fail", "0", pictures::isoTime(first.started.wallNs),
             pictures::isoTime(first.ended.wallNs), std::to_string(first.ended.wallNs)}}));
  // A board given no identity or reason stores "" rather than NULL.
  EXPECT_EQ(
      db.query("SELECT serial, board_index, location, port, identity, verdict, reason FROM boards WHERE run_id = '" +
               first.id + "' ORDER BY serial"),
      (Rows{{"A100", "0", "2-1.1", "1", "5647", "pass", ""},
            {"B200", "1", "2-1.2", "2", "", "fail", "grab Stream: fps 12 below 20"}}));
  // measured, low and high are scaled by 10 and cast, so the floats compare as integer text on
  // both databases: 27.5 gives 275 and 20 gives 200. Sequence numbers count 0, 1, 2 per board in
  // the order the checks were added, and files are joined with a newline.
  EXPECT_EQ(
      db.query(
          "SELECT sequence, action, action_index, check_name, CAST(measured * 10 AS INTEGER), measured_text, limits, "
          "CAST(low * 10 AS INTEGER), CAST(high * 10 AS INTEGER), "
          "verdict, reason, defect_count, picture, files FROM checks WHERE run_id = '" +
          first.id + "' AND serial = 'A100' ORDER BY sequence"),
      (Rows{{"0", "run Init", "0", "state", "0", "0.000000", "[20, 40]", "200", "400", "pass", "", "0", "NULL", ""},
            {"1", "grab Stream", "1", "fps", "275", "27.500000", "[20, 40]", "200", "400", "pass", "", "12", "3",
             "run/A100-3.dng\nrun/A100-3.json"},
            {"2", "grab Stream", "1", "mean R", "300", "30.000000", "[20, 40]", "200", "400", "pass", "", "0", "NULL",
             ""}}));
}

TEST_P(ResultStoreTest, ARunLeftUnfinishedStaysIncompleteNeverPassed) {
  StationRun cut = makeRun("module final");
  {
    // Each store lives in its own block, so it is closed before the next one opens, as when a
    // station stops and starts again.
    auto store = openResultStore(where());
    BoardRun board = makeBoard("A100", 0);
    store->beginRun(cut);
    store->beginBoard(cut, board);
    store->addCheck(cut, board, makeCheck("grab Stream", 1, "fps", Verdict::pass));
    // The station stops here: no finishBoard, no finishRun.
  }
  StationRun interrupted = makeRun("module final");
  {
    auto store = openResultStore(where());
    BoardRun board = makeBoard("A100", 0);
    store->beginRun(interrupted);
    store->beginBoard(interrupted, board);
    store->addCheck(interrupted, board, makeCheck("grab Stream", 1, "fps", Verdict::incomplete));
    // No verdict was set on this board or on the run, and the rows below show them as incomplete.
    store->finishBoard(interrupted, board);  // still incomplete
    interrupted.interrupted = true;
    store->finishRun(interrupted);
  }

  auto store = openResultStore(where());
  // Both runs count, and each left A100 incomplete (2). The fps check counts the pass written in
  // the cut run and the incomplete result of the other.
  const YieldSummary yield = store->summary("module final");
  EXPECT_EQ(yield.runs, 2);
  ASSERT_EQ(yield.byBoard.size(), 1u);
  expectLine(yield.byBoard[0], "A100", 0, 0, 2);
  ASSERT_EQ(yield.byCheck.size(), 1u);
  expectLine(yield.byCheck[0], "grab Stream: fps", 1, 0, 1);

  RawDb db = raw();
  // The run that was never finished has no end time.
  EXPECT_EQ(db.query("SELECT verdict, interrupted, ended FROM runs WHERE id = '" + cut.id + "'"),
            (Rows{{"incomplete", "0", "NULL"}}));
  // Ended without an end time given: ended now.
  EXPECT_EQ(db.query("SELECT verdict, interrupted, CASE WHEN ended IS NULL OR ended_ns IS NULL THEN 'open' ELSE "
                     "'ended' END FROM runs WHERE id = '" +
                     interrupted.id + "'"),
            (Rows{{"incomplete", "1", "ended"}}));
  // The ORDER BY puts the cut run's board first, so the expected rows come in a fixed order.
  EXPECT_EQ(db.query("SELECT b.run_id, CASE WHEN b.ended IS NULL THEN 'open' ELSE 'ended' END FROM boards b ORDER BY "
                     "CASE WHEN b.run_id = '" +
                     cut.id + "' THEN 0 ELSE 1 END"),
            (Rows{{cut.id, "open"}, {interrupted.id, "ended"}}));
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM boards WHERE verdict = 'pass'"), "0");
}

TEST_P(ResultStoreTest, TheSameRunIdOrBoardTwiceIsRefusedNeverDuplicated) {
  auto store = openResultStore(where());
  // A second store on the same database. It never began the run, so its refusal below can only
  // come from what the database holds.
  auto other = openResultStore(where());
  StationRun run = makeRun("plan");
  BoardRun board = makeBoard("A100", 0);
  store->beginRun(run);
  store->beginBoard(run, board);
  for (ResultStore* writer : {store.get(), other.get()}) {
    try {
      writer->beginRun(run);
      ADD_FAILURE() << "a second run " << run.id << " was written";
    } catch (const StoreError& e) {
      EXPECT_NE(std::string(e.what()).find("run " + run.id + " is in the results database"), std::string::npos)
          << e.what();
    }
    EXPECT_THROW(writer->beginBoard(run, board), StoreError);
  }
  // Finishing what was never begun is refused too.
  StationRun never = makeRun("plan");
  EXPECT_THROW(store->finishRun(never), StoreError);
  EXPECT_THROW(store->finishBoard(run, makeBoard("Z999", 3)), StoreError);
  // A board of a run that was never begun is refused as well.
  EXPECT_THROW(store->beginBoard(never, board), StoreError);

  RawDb db = raw();
  // The refused writes added no rows.
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM runs"), "1");
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM boards"), "1");
  // The refused writes left the connections usable.
  store->addCheck(run, board, makeCheck("run Init", 0, "state", Verdict::pass));
  // The run is finished through the other store, which did not begin it.
  other->finishRun(run);
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM checks"), "1");
}

// Two stores opened at once on a new database (both make the schema), each
// with threads writing boards of one run at once.
TEST_P(ResultStoreTest, ThreadsWriteBoardsOfOneRunAtOnce) {
  // Eight writer threads in all, four per store, each writing one board of 25 checks.
  constexpr int stores = 2, threadsPerStore = 4, checksPerBoard = 25;
  std::vector<std::unique_ptr<ResultStore>> opened(stores);
  {
    std::vector<std::thread> openers;
    std::vector<std::string> errors(stores);
    for (int s = 0; s < stores; ++s)
      openers.emplace_back([&, s] {
        try {
          opened[s] = openResultStore(where());
        } catch (const StoreError& e) {
          errors[s] = e.what();
        }
      });
    for (auto& opener : openers) opener.join();
    for (const std::string& error : errors) ASSERT_EQ(error, "");
  }
  StationRun run = makeRun("threads");
  opened[0]->beginRun(run);
  std::vector<std::thread> writers;
  std::vector<std::string> errors(stores * threadsPerStore);
  for (int t = 0; t < stores * threadsPerStore; ++t)
    writers.emplace_back([&, t] {
      try {
        // Thread t uses store t % 2, so four threads share each store. Board t has serial "S<t>"
        // and index t.
        ResultStore& store = *opened[t % stores];
        BoardRun board = makeBoard("S" + std::to_string(t), t);
        store.beginBoard(run, board);
        for (int c = 0; c < checksPerBoard; ++c)
          store.addCheck(run, board, makeCheck("grab Stream", 1, "check " + std::to_string(c), Verdict::pass));
        board.verdict = Verdict::pass;
        store.finishBoard(run, board);
      } catch (const StoreError& e) {
        errors[t] = e.what();
      }
    });
  for (auto& writer : writers) writer.join();
  for (const std::string& error : errors) EXPECT_EQ(error, "");
  run.verdict = Verdict::pass;
  // The run was begun on store 0 and is finished on store 1.
  opened[1]->finishRun(run);

  const YieldSummary yield = opened[0]->summary("threads");
  EXPECT_EQ(yield.runs, 1);
  ASSERT_EQ(yield.byBoard.size(), size_t(stores * threadsPerStore));
  // All 8 boards passed once, and each of the 25 check keys was passed by all 8 boards.
  for (const YieldLine& line : yield.byBoard) EXPECT_EQ(line.passed, 1) << line.key;
  ASSERT_EQ(yield.byCheck.size(), size_t(checksPerBoard));
  for (const YieldLine& line : yield.byCheck) EXPECT_EQ(line.passed, stores * threadsPerStore) << line.key;
  // Every board's checks numbered 0..N-1, none lost, none twice.
  EXPECT_EQ(raw().query("SELECT serial, COUNT(*), MIN(sequence), MAX(sequence), COUNT(DISTINCT check_name) FROM "
                        "checks GROUP BY serial HAVING COUNT(*) <> " +
                        std::to_string(checksPerBoard) + " OR MIN(sequence) <> 0 OR MAX(sequence) <> " +
                        std::to_string(checksPerBoard - 1) + " OR COUNT(DISTINCT check_name) <> " +
                        std::to_string(checksPerBoard)),
            Rows{});
}

TEST_P(ResultStoreTest, TextsWithQuotesAndNonAsciiSurviveByteForByte) {
  // Quotes, SQL-looking text, a backslash, the LIKE wildcards % and _, a tab, a newline and
  // multibyte UTF-8 must all be stored and read back unchanged.
  const std::string plan = "plan 'quoted' \"twice\" ; DROP TABLE runs; --";
  const std::string serial = "O'Brien \"ü\" 日本 \\ %_ é";
  const std::string action = "grab \"Stream\" — 'Ω'";
  const std::string check = "mean R' OR '1'='1";
  const std::string text = "tab\there, new\nline, emoji \xF0\x9F\x93\xB7, back\\slash";
  auto store = openResultStore(where());
  StationRun run = makeRun("x");
  run.planName = plan;
  run.station = "станция";
  BoardRun board = makeBoard(serial, 0);
  board.identity = text;
  store->beginRun(run);
  store->beginBoard(run, board);
  CheckResult result = makeCheck(action, 0, check, Verdict::fail);
  result.measuredText = text;
  result.limits = "≤ 3 '\"";
  result.reason = text;
  store->addCheck(run, board, result);
  board.verdict = Verdict::fail;
  store->finishBoard(run, board);
  store->finishRun(run);

  // summary() finds the run by its exact quoted plan name.
  const YieldSummary yield = store->summary(plan);
  EXPECT_EQ(yield.runs, 1);
  ASSERT_EQ(yield.byBoard.size(), 1u);
  EXPECT_EQ(yield.byBoard[0].key, serial);
  ASSERT_EQ(yield.byCheck.size(), 1u);
  EXPECT_EQ(yield.byCheck[0].key, action + ": " + check);
  // There is one check, one board and one run, so the join gives exactly one row.
  EXPECT_EQ(raw().query("SELECT c.measured_text, c.limits, c.reason, b.identity, r.station, r.plan_name FROM checks c "
                        "JOIN boards b ON b.run_id = c.run_id JOIN runs r ON r.id = c.run_id"),
            (Rows{{text, "≤ 3 '\"", text, text, "станция", plan}}));
}

TEST_P(ResultStoreTest, SchemaAtTheCurrentVersionOpensANewerOneIsRefused) {
  StationRun run = makeRun("plan");
  // The store is a temporary that closes at the end of this statement, after making the schema at
  // version 1.
  openResultStore(where())->beginRun(run);
  EXPECT_EQ(raw().query("SELECT version FROM schema_version"), Rows{{"1"}});

  // Opened again at version 1: nothing made twice, the rows kept.
  EXPECT_EQ(openResultStore(where())->summary("plan").runs, 1);
  EXPECT_EQ(raw().query("SELECT version FROM schema_version"), Rows{{"1"}});

  // A version above the store's own is written straight into the table. Opening must then be
  // refused with both version numbers and the kind of database in the message.
  raw().query("UPDATE schema_version SET version = 7");
  try {
    openResultStore(where());
    ADD_FAILURE() << "a database of schema version 7 was opened";
  } catch (const StoreError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("has schema version 7, newer than this varlo knows (1)"), std::string::npos) << message;
    EXPECT_NE(message.find(postgres() ? "PostgreSQL" : "SQLite"), std::string::npos) << message;
  }
  // The refused open changed no rows.
  EXPECT_EQ(raw().value("SELECT COUNT(*) FROM runs"), "1");
}

// The bool parameter names the cases SQLite or PostgreSQL in the test names.
INSTANTIATE_TEST_SUITE_P(Databases, ResultStoreTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "PostgreSQL" : "SQLite"; });

// Stations on one host share a SQLite file: two processes write to it at
// once, each its own runs, one statement after another; they wait for each
// other instead of failing, and every row arrives.
TEST(SqliteResultStore, TwoProcessesWriteOneFileAtOnce) {
  test::TempDir dir;
  const std::string file = (dir.path() / "shared.sqlite").string();
  constexpr int processes = 2, runsEach = 10, checksEach = 20;
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    // Each child opens its own store after fork, so no connection is shared between the processes.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int status = 0;
      try {
        auto store = openResultStore(file);
        for (int r = 0; r < runsEach; ++r) {
          StationRun run = makeRun("shared");
          BoardRun board = makeBoard("P" + std::to_string(p), 0);
          store->beginRun(run);
          store->beginBoard(run, board);
          for (int c = 0; c < checksEach; ++c)
            store->addCheck(run, board, makeCheck("grab", 0, "c" + std::to_string(c), Verdict::pass));
          board.verdict = Verdict::pass;
          store->finishBoard(run, board);
          run.verdict = Verdict::pass;
          store->finishRun(run);
        }
      } catch (const std::exception& e) {
        fprintf(stderr, "process %d: %s\n", p, e.what());
        status = 1;
      }
      // _exit ends the child without running gtest's teardown or exit handlers in it, and its
      // status tells the parent whether every write went through.
      _exit(status);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    // Every child is waited for and must have exited with status 0.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed (see above)";
  }
  auto store = openResultStore(file);
  const YieldSummary yield = store->summary("shared");
  // 2 processes times 10 runs make 20 runs. Serials P0 and P1 each appear as a board in 10 runs,
  // all passed, and 2 x 10 x 20 gives 400 checks.
  EXPECT_EQ(yield.runs, processes * runsEach);
  ASSERT_EQ(yield.byBoard.size(), size_t(processes));
  for (const YieldLine& line : yield.byBoard) EXPECT_EQ(line.passed, runsEach) << line.key;
  EXPECT_EQ(RawDb(file, false).value("SELECT COUNT(*) FROM checks"), std::to_string(processes * runsEach * checksEach));
  // The store leaves the shared file in WAL journal mode.
  EXPECT_EQ(RawDb(file, false).value("PRAGMA journal_mode"), "wal");
}

// What cannot be opened says which database and why, never the password.
TEST(ResultStoreErrors, ABadDatabaseNamesWhatFailedWithoutThePassword) {
  test::TempDir dir;
  const std::string notADatabase = (dir.path() / "text.sqlite").string();
  // A plain text file at a .sqlite path, which the store must refuse as not a database.
  std::ofstream(notADatabase) << "this is a text file, not a database, and long enough to be read as one.....";
  const std::string server = serverConninfo();
  struct Case {
    std::string where;
    std::vector<std::string> says;
  };
  // Each case lists parts the message must hold. The password appears as a key, in a URI's user
  // part, as a quoted value with a space and as the first word, and it must never show up. An
  // unquoted space in a value breaks the connection string itself. The description lists host,
  // port, dbname and user in that order, whatever order they were given in.
  std::vector<Case> cases = {
      {"host=/nonexistent-folder port=5432 user=u dbname=results password=Sekr3tPw",
       {"PostgreSQL host=/nonexistent-folder port=5432 dbname=results user=u", "/nonexistent-folder"}},
      {"postgresql://u:Sekr3tPw@/results?host=/nonexistent-folder", {"PostgreSQL host=/nonexistent-folder"}},
      {"host=127.0.0.1 port=1 dbname=results password=Sekr3tPw", {"connect", "127.0.0.1", "port=1"}},
      {"host=/tmp dbname=results password=Sekr3tPw Sekr3tPw", {"connection string"}},
      {"host=/tmp dbname=results password='Sekr3tPw Sekr3tPw' no_such_option=1", {"no_such_option"}},
      {"/nonexistent-folder/results.sqlite", {"SQLite /nonexistent-folder/results.sqlite", "unable to open"}},
      {notADatabase, {"SQLite " + notADatabase, "not a database"}},
      {"", {"no results database"}},
      {"password=Sekr3tPw host=/nonexistent-folder dbname=results", {"host=/nonexistent-folder dbname=results"}},
      {"host=/nonexistent-folder password=Sekr3tA Sekr3tB dbname=results", {"connection string"}},
  };
  // With a test server, a real connection to a database that does not exist must name that
  // database.
  if (!server.empty())
    cases.push_back({server + " dbname=no_such_database password=Sekr3tPw", {"no_such_database", "does not exist"}});
  for (const Case& c : cases) {
    try {
      openResultStore(c.where);
      ADD_FAILURE() << c.where << " was opened";
    } catch (const StoreError& e) {
      const std::string message = e.what();
      for (const std::string& part : c.says) EXPECT_NE(message.find(part), std::string::npos) << message;
      EXPECT_EQ(message.find("Sekr3t"), std::string::npos) << message;
    }
  }
}

TEST(ResultStoreErrors, DescribeNamesTheServerWithoutThePassword) {
  const std::string server = serverConninfo();
  if (server.empty()) GTEST_SKIP() << "VARLO_TEST_POSTGRES is not set: run through ctest";
  FreshPostgres db;
  // describe() must name the database and leave out the password given with it.
  const std::string described = openResultStore(db.conninfo() + " password=Sekr3tPw")->describe();
  EXPECT_NE(described.find("dbname=" + db.name()), std::string::npos) << described;
  EXPECT_EQ(described.find("Sekr3t"), std::string::npos) << described;
}

// Which database a name means: PostgreSQL by URI or libpq's key=value words,
// else a SQLite file, also one whose name holds '='.
TEST(ResultStoreKinds, ConnectionStringsAndFilePathsAreTold) {
  test::TempDir dir;
  const std::filesystem::path cwd = std::filesystem::current_path();
  // Works inside the temporary folder so the relative file names are created there; names holding
  // "=" or spaces are still SQLite files.
  std::filesystem::current_path(dir.path());
  for (const std::string file : {"line=3.sqlite", "results =1 2.sqlite"})
    EXPECT_EQ(openResultStore(file)->describe(), "SQLite " + file);
  // The working folder is restored before the skip below can end the test.
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "line=3.sqlite"));

  const std::string server = serverConninfo();
  if (server.empty()) GTEST_SKIP() << "VARLO_TEST_POSTGRES is not set: run through ctest";
  FreshPostgres db;
  // Takes the text from the fifth character to the first space, which is the value of a leading
  // five-character key such as "host=", the server's socket folder.
  const std::string socket = server.substr(5, server.find(' ') - 5);
  // Both URI schemes, and key=value words after leading spaces, must be taken as PostgreSQL.
  for (const std::string& where : {"postgresql:///" + db.name() + "?host=" + socket + "&user=varlo",
                                   "postgres:///" + db.name() + "?host=" + socket + "&user=varlo",
                                   "  dbname=" + db.name() + " host=" + socket + " user=varlo"})
    EXPECT_EQ(openResultStore(where)->describe().rfind("PostgreSQL", 0), 0u) << where;
}

// The same tables and columns on both, as each database's catalog tells.
TEST(ResultStoreSchema, PostgresAndSqliteHaveTheSameTables) {
  const std::string server = serverConninfo();
  if (server.empty()) GTEST_SKIP() << "VARLO_TEST_POSTGRES is not set: run through ctest";
  FreshPostgres pg;
  // The fresh database starts with no tables, so whatever is compared below was made by
  // openResultStore.
  EXPECT_EQ(RawDb(pg.conninfo(), true)
                .value("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = "
                       "'public'"),
            "0");
  openResultStore(pg.conninfo());
  test::TempDir dir;
  const std::string file = (dir.path() / "results.sqlite").string();
  openResultStore(file);

  using Columns = std::set<std::pair<std::string, std::string>>;
  // Turns rows of table and column names into a set of pairs, so the order each catalog gives does
  // not matter.
  auto columns = [](const Rows& rows) {
    Columns out;
    for (const auto& row : rows) out.insert({row[0], row[1]});
    return out;
  };
  const Columns fromPostgres = columns(RawDb(pg.conninfo(), true)
                                           .query("SELECT table_name, column_name FROM information_schema.columns "
                                                  "WHERE table_schema = 'public'"));
  const Columns fromSqlite =
      columns(RawDb(file, false)
                  .query("SELECT m.name, p.name FROM sqlite_master m, pragma_table_info(m.name) p WHERE m.type = "
                         "'table'"));
  EXPECT_EQ(fromPostgres, fromSqlite);
  std::set<std::string> tables;
  for (const auto& column : fromSqlite) tables.insert(column.first);
  EXPECT_EQ(tables, (std::set<std::string>{"schema_version", "runs", "boards", "checks"}));
  // 43 table and column pairs in all.
  EXPECT_EQ(fromSqlite.size(), 1u + 10u + 12u + 20u);
}

// docs/station.md, "A shared database": every column of the schema is in
// its tables, and its SQL examples run on both databases.
TEST(ResultStoreSchema, TheDocumentedColumnsAndQueriesAreTheDatabases) {
  // STATION_DOC comes from the build and names the docs file.
  std::ifstream in(STATION_DOC);
  ASSERT_TRUE(in) << STATION_DOC;
  std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_NE(doc.find("## A shared database"), std::string::npos);
  // Narrows the text to the section, from its heading up to the next "## " heading.
  doc = doc.substr(doc.find("## A shared database"));
  doc = doc.substr(0, doc.find("\n## "));  // up to the next section
  std::vector<std::string> queries;
  // Walks each ```sql block; 7 is the length of the "```sql\n" fence.
  for (size_t at = doc.find("```sql\n"); at != std::string::npos; at = doc.find("```sql\n", at + 1)) {
    const size_t end = doc.find("```", at + 7);
    const std::string block = doc.substr(at + 7, end - at - 7);
    // Statements are split at ";\n" and sent without the semicolon; any text after a block's last
    // ";\n" is not taken.
    for (size_t start = 0, stop; (stop = block.find(";\n", start)) != std::string::npos; start = stop + 2)
      queries.push_back(block.substr(start, stop - start));
  }
  EXPECT_GE(queries.size(), 5u);

  test::TempDir dir;
  // SQLite is always tested, and PostgreSQL only when a test server is set.
  std::vector<std::pair<std::string, bool>> databases = {{(dir.path() / "results.sqlite").string(), false}};
  std::unique_ptr<FreshPostgres> pg;
  if (!serverConninfo().empty()) {
    pg = std::make_unique<FreshPostgres>();
    databases.push_back({pg->conninfo(), true});
  }
  for (const auto& [where, postgres] : databases) {
    {
      // The store is closed at the end of this block, before the raw queries run.
      auto store = openResultStore(where);
      StationRun run = makeRun("module final test");
      BoardRun board = makeBoard("A100", 0);
      store->beginRun(run);
      store->beginBoard(run, board);
      store->addCheck(run, board, makeCheck("grab Stream", 1, "fps", Verdict::fail, 12));
      board.verdict = Verdict::fail;
      store->finishBoard(run, board);
      store->finishRun(run);
    }
    RawDb db(where, postgres);
    for (const std::string& query : queries) {
      try {
        // A refused query is a failure of its own, so every other query is still tried.
        db.query(query);
      } catch (const std::exception& e) {
        ADD_FAILURE() << (postgres ? "PostgreSQL" : "SQLite") << " refuses\n" << query << "\n" << e.what();
      }
    }
    // The first documented query must give one row for the single failing fps check.
    EXPECT_EQ(db.query(queries.at(0)), (Rows{{"grab Stream: fps", "0", "1", "0"}}));
    if (!postgres) {
      // Every SQLite column must be named in backticks somewhere in the section.
      for (const auto& row : db.query("SELECT m.name, p.name FROM sqlite_master m, pragma_table_info(m.name) p "
                                      "WHERE m.type = 'table'")) {
        EXPECT_NE(doc.find("`" + row[1] + "`"), std::string::npos) << row[0] << "." << row[1] << " is not documented";
      }
    }
  }
}

TEST(ResultStoreDefault, TheDefaultFileIsInTheStateFolder) {
  test::TempDir dir;
  const char* before = std::getenv("XDG_STATE_HOME");
  // The old value is saved and put back right after the call, so later tests see the environment
  // they had.
  const std::string saved = before ? before : "";
  setenv("XDG_STATE_HOME", dir.path().c_str(), 1);
  const std::string file = defaultResultsFile();
  if (before)
    setenv("XDG_STATE_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(file, (dir.path() / "varlo" / "station-results.sqlite").string());
  // defaultResultsFile() also makes the varlo folder.
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "varlo"));
  // A new default file opens with no runs.
  EXPECT_EQ(openResultStore(file)->summary("").runs, 0);
}

}  // namespace
}  // namespace varlo::station
