#pragma once
// Results that many stations share: every run, board, check and verdict,
// kept in a database as they are measured. SQLite in a file (one station,
// nothing to set up) or a PostgreSQL server given by a connection string
// (many stations feeding one server), with the same schema, which the store
// creates or migrates when it opens. A run and a board are written as
// incomplete when they begin and get their verdict at their end, so that a
// station stopped mid-run leaves them incomplete, never passed.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "station/check_result.h"

namespace varlo::station {

class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Yield of one check or board: runs that passed, failed, did not finish.
struct YieldLine {
  std::string key;  // the check ("grab Preview: fps") or the board's serial
  long passed = 0, failed = 0, incomplete = 0;
};
struct YieldSummary {
  long runs = 0;
  std::vector<YieldLine> byCheck, byBoard;
};

// One database. Safe to call from several threads (calls are serialized).
class ResultStore {
 public:
  virtual ~ResultStore() = default;
  virtual void beginRun(const StationRun& run) = 0;
  virtual void beginBoard(const StationRun& run, const BoardRun& board) = 0;
  virtual void addCheck(const StationRun& run, const BoardRun& board, const CheckResult& check) = 0;
  virtual void finishBoard(const StationRun& run, const BoardRun& board) = 0;
  virtual void finishRun(const StationRun& run) = 0;
  // Yield per check and per board over the runs of a plan name (all when empty).
  virtual YieldSummary summary(const std::string& planName) = 0;
  // "SQLite FILE" or "PostgreSQL host=... dbname=..." (no password).
  virtual std::string describe() const = 0;
};

// Opens (and creates or migrates) the database `where` names: a PostgreSQL
// connection string ("postgresql://..." or "postgres://...", or key=value
// words such as "host=... dbname=..."), else a SQLite file path. Throws
// StoreError with what went wrong.
std::unique_ptr<ResultStore> openResultStore(const std::string& where);
// The same for reading results back: a SQLite file that is not there is an
// error ("there is no results database at ..."), not a new empty database.
std::unique_ptr<ResultStore> openExistingResultStore(const std::string& where);

// The default SQLite file: "station-results.sqlite" in the user's state
// folder for varlo.
std::string defaultResultsFile();

}  // namespace varlo::station
