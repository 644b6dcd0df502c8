#pragma once
// What `varlo grab` keeps of each picture besides its raw bytes and
// preview: a DNG file (--dng), its statistics (--stats, --json) and its
// record in a JSON-lines file (--metadata), also for a picture that failed.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/grab.h"
#include "client/steps.h"
#include "host/commands/session.h"
#include "pictures/dng_file.h"
#include "pictures/picture_stats.h"
#include "pictures/picture_record.h"

namespace varlo::host {

struct PictureOptions {
  std::string dng;              // --dng: the DNG file, or none
  uint32_t blackLevel = 0;      // --black-level
  std::string sensor;           // --sensor: added to the DNG's camera model and the record
  std::string metadata;         // --metadata: the JSON-lines file, or none
  bool stats = false;           // --stats
  bool json = false;            // --json: the statistics as JSON lines
  bool operator==(const PictureOptions&) const = default;
};

class PictureOutputs {
 public:
  explicit PictureOutputs(PictureOptions options) : options_(std::move(options)) {}

  // Before the first picture, with the step and the shape its pictures are
  // read as (`shape`: the step's, or in the FORMAT --format gives): why they
  // cannot be kept as asked (--dng of a FORMAT that is not Bayer, a black
  // level not below its white level), else empty.
  std::string begin(Session& session, const StartedStep& step, const client::PictureShape& shape);

  // Picture `n` of `frames`, whole or not, with the host's clocks at its
  // request and when it was complete; `frame` holds its bytes. A whole
  // picture gets its statistics and, when `dngTarget` is given (a numbered
  // name), its DNG file. Returns what failed, empty when nothing did.
  std::string picture(long n, long frames, const client::GrabOutcome& outcome, std::span<const uint8_t> frame,
                      const pictures::HostTime& requested, const pictures::HostTime& lastByte,
                      const std::string& rawTarget, const std::string& dngTarget);

  // For names without a number, which keep the last picture: its raw
  // file's name in its record, and its DNG, made before any file of the
  // grab's end is written (a picture it refuses leaves none) and written by
  // writeLastDng(). Errors as picture().
  std::string prepareLastDng(std::span<const uint8_t> frame, const std::string& rawTarget, bool numberedDng);
  std::string writeLastDng();

  // After the grab: writes the records (also when the grab failed) and
  // returns the grab's status, 1 when they could not be written.
  int finish(int status);

  long dngFiles() const { return dngFiles_; }

 private:
  pictures::PictureRecord recordOf(long n, const client::GrabOutcome& outcome, const pictures::HostTime& requested,
                                   const pictures::HostTime& lastByte);
  pictures::DngOptions dngOptions(const pictures::PictureRecord& record) const;
  pictures::DngFile makeDng(std::span<const uint8_t> frame, const pictures::PictureRecord& record) const;
  std::string writeDng(std::span<const uint8_t> frame, const pictures::PictureRecord& record,
                       const std::string& target, const std::string& subject) const;
  // Where texts go: the session's text stream (standard error when standard
  // output carries JSON or pictures).
  std::FILE* text() const { return session_ ? session_->text() : stdout; }

  PictureOptions options_;
  Session* session_ = nullptr;  // numbers the pictures
  client::PictureShape shape_;
  pictures::PictureRecord base_;  // what every record of the grab shares
  std::vector<pictures::PictureRecord> records_;
  pictures::PictureStats stats_;  // each picture's, in the vectors of the one before
  std::optional<pictures::DngFile> lastDng_;
  long dngFiles_ = 0;
};

}  // namespace varlo::host
