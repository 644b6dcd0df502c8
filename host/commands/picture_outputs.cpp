/*
 * Gathers what a grab keeps of each picture besides its raw bytes. begin() must come first: it
 * sets the session that numbers pictures, fills the record that every picture shares, and checks
 * that a DNG can be made. picture() then runs once per picture, storing its record and maybe
 * statistics and a numbered DNG. For unnumbered names, prepareLastDng() builds the last picture's
 * DNG in memory and writeLastDng() saves it. finish() writes all records last.
 */
#include "host/commands/picture_outputs.h"

#include <cerrno>
#include <cstdio>

#include "build_version.h"
#include "client/texts.h"
#include "formats/picture_formats.h"
#include "host/commands/json_output.h"
#include "host/stream_output.h"
#include "pictures/picture_stats.h"

namespace varlo::host {

std::string PictureOutputs::begin(Session& session, const StartedStep& step, const client::PictureShape& shape) {
  shape_ = shape;
  session_ = &session;
  const int board = session.board();
  const char* serial = getVarloBoardSerial(board);
  base_.serial = serial ? serial : "";
  const VarloWideChar* location = nullptr;
  // The port is set only when the library returns board info; the location then stays as utf8()
  // gives it for a null pointer.
  if (const VarloBoardInfo* info = getVarloBoardInfo(board, &location)) base_.port = info->portNumber;
  base_.location = utf8(location);
  base_.step = step.name;
  base_.stepNumber = step.id;
  base_.format = uint32_t(shape.format);
  base_.width = uint32_t(shape.width);
  base_.height = uint32_t(shape.height);
  base_.expectedBytes = shape.frameBytes();
  base_.sensor = options_.sensor;
  // Without --dng the FORMAT is not checked, so a grab of any FORMAT can go on.
  if (options_.dng.empty()) return {};
  const formats::PictureFormat* format = formats::findPictureFormat(uint32_t(shape.format));
  if (!format || format->order == formats::BayerOrder::None)
    return "--dng needs a Bayer FORMAT; step \"" + step.name + "\" gives " +
           formats::describePictureFormat(shape.format) + ": -o keeps its raw bytes, --png a preview";
  // The black level must be strictly below the white level, so a black level equal to the white
  // level is refused too.
  if (const uint32_t white = pictures::whiteLevel(*format); options_.blackLevel >= white)
    return "--black-level " + std::to_string(options_.blackLevel) + " is not below the white level " +
           std::to_string(white) + " of " + formats::describePictureFormat(shape.format);
  return {};
}

pictures::PictureRecord PictureOutputs::recordOf(long n, const client::GrabOutcome& outcome,
                                                 const pictures::HostTime& requested,
                                                 const pictures::HostTime& lastByte) {
  pictures::PictureRecord record = base_;
  // The number comes from the session, so it keeps counting across grabs in one session, and a
  // failed picture uses one up as well.
  record.sequence = session_->takePictureNumber();
  record.bytes = outcome.bytes;
  record.outcome = std::string(client::grabKindName(outcome.kind));
  // `n` counts from 0, so picture 0 is named "picture 1" in the message.
  if (!outcome.whole()) record.message = outcome.message("picture " + std::to_string(n + 1));
  record.requested = requested;
  record.lastByte = lastByte;
  return record;
}

pictures::DngOptions PictureOutputs::dngOptions(const pictures::PictureRecord& record) const {
  pictures::DngOptions dng;
  dng.blackLevel = options_.blackLevel;
  dng.sensor = options_.sensor;
  dng.description = pictures::recordJson(record, true);
  // The DNG's date is the host wall clock at the picture's last byte, not at its request.
  dng.dateTime = pictures::tiffDateTime(record.lastByte.wallNs);
  dng.imageNumber = uint32_t(record.sequence);
  dng.software = "varlo " VARLO_VERSION_TEXT;
  return dng;
}

pictures::DngFile PictureOutputs::makeDng(std::span<const uint8_t> frame, const pictures::PictureRecord& record) const {
  return pictures::makeDng({frame, base_.format, base_.width, base_.height}, dngOptions(record));
}

// The DNG file goes straight to its file, a block of lines at a time: the
// whole file is never made in memory. Errors as picture()'s.
std::string PictureOutputs::writeDng(std::span<const uint8_t> frame, const pictures::PictureRecord& record,
                                     const std::string& target, const std::string& subject) const {
  std::string refused;
  // `refused` keeps the DNG writer's error only when no fwrite failed, so a refused picture reads
  // "no DNG of …" and a failed write reads "cannot write …".
  const OutputResult written = writeOutputThroughStream(target, [&](std::FILE* out) {
    std::string failed;
    std::string error = pictures::writeDng({frame, base_.format, base_.width, base_.height}, dngOptions(record),
                                           [&](std::span<const uint8_t> bytes) {
                                             if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size())
                                               failed = errnoText(errno ? errno : EIO);
                                             return failed;
                                           });
    if (failed.empty()) refused = error;
    return error;
  });
  if (!refused.empty()) return "no DNG of " + subject + ": " + refused;
  if (!written.ok()) return "cannot write " + target + ": " + written.error;
  return {};
}

std::string PictureOutputs::picture(long n, long frames, const client::GrabOutcome& outcome,
                                    std::span<const uint8_t> frame, const pictures::HostTime& requested,
                                    const pictures::HostTime& lastByte, const std::string& rawTarget,
                                    const std::string& dngTarget) {
  pictures::PictureRecord record = recordOf(n, outcome, requested, lastByte);
  // A picture of another size still counts as kept: it gets its raw file, statistics and DNG. Any
  // other incomplete picture gets only its record.
  const bool kept = outcome.whole() || outcome.kind == client::GrabKind::other_size;
  if (kept) record.rawFile = rawTarget;
  const std::string subject = "picture " + std::to_string(n + 1) + " of " + std::to_string(frames);
  if (kept && options_.stats) {
    // The same stats object is filled for every picture, so its buffers are reused.
    pictures::PictureStats& stats = stats_;
    pictures::fillPictureStats({frame, base_.format, base_.width, base_.height}, stats);
    // When the statistics fail the record is still stored, but that picture gets no DNG.
    if (!stats.ok()) {
      records_.push_back(std::move(record));
      return "no statistics of " + subject + ": " + stats.error;
    }
    if (options_.json) {
      Json line = {{"sequence", record.sequence}, {"picture", n + 1}, {"format", base_.format},
                   {"format_name", std::string(formats::pictureFormatName(base_.format))},
                   {"width", base_.width}, {"height", base_.height}};
      // Only the "channels" member of the statistics JSON is taken, joined with the picture's
      // identifiers on one line.
      line["channels"] = Json::parse(pictures::statsJson(stats))["channels"];
      printJson(line);
    } else {
      std::fprintf(text(), "grab: statistics of %s (%ux%u, %s):\n", subject.c_str(), base_.width, base_.height,
                   formats::describePictureFormat(base_.format).c_str());
      // The local `text` hides the member function, hence this->text() in the loop. Each line that
      // ends in a newline is printed indented by two spaces.
      const std::string text = pictures::statsText(stats);
      size_t start = 0;
      for (size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start))
        std::fprintf(this->text(), "  %s\n", text.substr(start, end - start).c_str());
    }
  }
  if (kept && !dngTarget.empty()) {
    record.dngFile = dngTarget;
    std::string error = writeDng(frame, record, dngTarget, subject);
    // The record is stored whether or not the DNG was written; dngFiles_ counts only the ones
    // written.
    records_.push_back(std::move(record));
    if (!error.empty()) return error;
    ++dngFiles_;
    return {};
  }
  records_.push_back(std::move(record));
  return {};
}

std::string PictureOutputs::prepareLastDng(std::span<const uint8_t> frame, const std::string& rawTarget,
                                           bool numberedDng) {
  if (records_.empty()) return {};
  pictures::PictureRecord& last = records_.back();
  // The raw file's name overwrites whatever the last record held, even for a picture that was not
  // kept.
  if (!rawTarget.empty()) last.rawFile = rawTarget;
  // Numbered DNGs were already written by picture(), one per picture.
  if (options_.dng.empty() || numberedDng) return {};
  last.dngFile = options_.dng;
  // The whole DNG is built in memory here so that a refusal is known before any end-of-grab file
  // is written; lastDng_ then stays empty.
  pictures::DngFile dng = makeDng(frame, last);
  if (!dng.ok()) return "no DNG: " + dng.error;
  lastDng_ = std::move(dng);
  return {};
}

std::string PictureOutputs::writeLastDng() {
  // Nothing was prepared, so there is nothing to write and no error.
  if (!lastDng_) return {};
  if (const OutputResult written = writeOutputBytes(options_.dng, lastDng_->bytes); !written.ok())
    return "cannot write " + options_.dng + ": " + written.error;
  ++dngFiles_;
  return {};
}

int PictureOutputs::finish(int status) {
  if (options_.metadata.empty() || records_.empty()) return status;
  std::string lines;
  // One JSON line per record, in picture order, failed pictures included.
  for (const pictures::PictureRecord& record : records_) lines += pictures::recordJson(record) + "\n";
  const OutputResult written = writeOutputBytes(
      options_.metadata, std::span(reinterpret_cast<const uint8_t*>(lines.data()), lines.size()));
  if (!written.ok()) {
    printError("grab: cannot write " + options_.metadata + ": " + written.error);
    // A grab that already failed keeps its status; a successful one becomes 1.
    return status == 0 ? 1 : status;
  }
  std::fprintf(text(), "grab: %s written to %s\n", client::counted(long(records_.size()), "record").c_str(),
               options_.metadata.c_str());
  return status;
}

}  // namespace varlo::host
