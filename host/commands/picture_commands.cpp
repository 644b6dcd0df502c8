/*
 * Parses and runs the grab and formats commands. `parseGrab` gathers grab's outputs and refuses
 * clashing ones; `runGrab` builds a PictureOutputs from the picture options and hands it to
 * `grabPictures`. That function opens the board and takes the shape of the step run last in the
 * session. It grabs the asked number of pictures into one buffer, writing numbered outputs for
 * each picture as it comes and plain-name outputs once, from the last whole picture.
 * PictureOutputs is used in a fixed order: begin, picture for each grab, prepareLastDng,
 * writeLastDng, then finish on the status. `runFormats` prints the format table as text columns or
 * one JSON array.
 */
#include "host/commands/picture_commands.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include "client/grab.h"
#include "client/texts.h"
#include "formats/picture_formats.h"
#include "host/commands/json_output.h"
#include "host/interrupt.h"
#include "host/stream_output.h"
#include "host/preview/frame_preview.h"
#include "platform/programs/terminal.h"

namespace varlo::host {
namespace {

using Clock = std::chrono::steady_clock;

// Where a file name takes its picture number: one %d conversion, with an
// optional 0 flag and width ("frame-%04d.raw"); "%%" is a percent sign.
struct NumberedName {
  // The text before and after the conversion, each with "%%" already turned into one '%'.
  std::string head, tail;
  // Digits taken from the name; values over 20 are refused.
  size_t width = 0;
  bool zeros = false;
};

// The numbered form of a name; none for a name without a conversion. False
// in `valid` for a name with a percent sign that is neither.
std::optional<NumberedName> numberedName(const std::string& name, bool& valid) {
  // Walks the name once, copying plain text and splitting it at the single conversion.
  valid = true;
  std::optional<NumberedName> found;
  std::string text;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '%') {
      text += name[i];
      continue;
    }
    if (i + 1 < name.size() && name[i + 1] == '%') {
      text += '%', ++i;
      continue;
    }
    NumberedName n;
    size_t j = i + 1;
    // An optional '0' flag, then width digits; accumulation stops at 100 so a long digit run
    // cannot overflow and is refused below. "frame-%04d.raw" gives head "frame-", zeros, width 4
    // and tail ".raw".
    if (j < name.size() && name[j] == '0') n.zeros = true, ++j;
    while (j < name.size() && name[j] >= '0' && name[j] <= '9' && n.width < 100) n.width = n.width * 10 + size_t(name[j++] - '0');
    // A second conversion, a '%' at the end, a conversion other than 'd' ("%s") or a width over 20
    // makes the name invalid.
    if (found || j >= name.size() || name[j] != 'd' || n.width > 20) {
      valid = false;
      return std::nullopt;
    }
    n.head = text, text.clear();
    found = n;
    i = j;
  }
  if (found) found->tail = text;
  // A name without '%', and the empty name, give none with `valid` still true.
  return found;
}

// With width 4 and zeros, 7 becomes "0007"; without zeros "   7". A longer number is not cut:
// 12345 stays "12345".
std::string nameOf(const NumberedName& n, long number) {
  std::string digits = std::to_string(number);
  if (digits.size() < n.width) digits.insert(0, n.width - digits.size(), n.zeros ? '0' : ' ');
  return n.head + digits + n.tail;
}

// The picture of the step run last: size and FORMAT, from this session's
// load or, for a step run by number without one, from the board.
std::optional<client::PictureShape> shapeOf(int board, const StartedStep& step) {
  // Fails as none when the board's stored step cannot be read.
  if (step.loaded) return client::loadedShape(board, step.id);
  const client::StoredStep stored = client::storedStep(board, step.id);
  if (!stored.ok()) return std::nullopt;
  return stored.shape;
}

// Empty on success; otherwise the reason the bytes could not be written.
std::string writeRaw(const std::string& target, std::span<const uint8_t> picture) {
  return writeOutputBytes(target, picture).error;
}

// A --format value that is a name rather than a number: it begins with a letter.
bool isFormatName(const std::string& value) {
  // "0x10" starts with a digit, so it goes the number path.
  return !value.empty() && ((value[0] >= 'A' && value[0] <= 'Z') || (value[0] >= 'a' && value[0] <= 'z'));
}

// The FORMAT names, for the refusal of an unknown one.
std::string formatNames() {
  std::string text = "a FORMAT is a number or one of";
  for (const formats::PictureFormat& format : formats::pictureFormats())
    text += (format.number == 1 ? " " : ", ") + std::string(format.name);
  return text;
}

// What a grab wrote and how fast it went, for its summary.
struct GrabTally {
  // Whole pictures counted, the files written of each kind, the byte total for the MB/s rate, and
  // the size of the last picture for the summary.
  long pictures = 0;
  long rawFiles = 0, pngFiles = 0;
  uint64_t bytes = 0;
  int lastBytes = 0;
};

}  // namespace

Parsed<GrabCommand> parseGrab(Arguments& args) {
  GrabCommand command;
  // Options are read until the first word that does not start with '-' and is longer than one
  // character; that word is left for the next command.
  while (!args.empty() && args.peek().size() > 1 && args.peek()[0] == '-') {
    // A global option among grab's options belongs to the command line.
    if (isGlobalOption(args.peek())) {
      // A global option such as -q is set aside for `parseCommandLine` to read after grab.
      args.deferGlobalOption();
      continue;
    }
    const std::string option = args.take();
    // These two are flags and take no value.
    if (option == "--stats" || option == "--json") {
      (option == "--stats" ? command.pictures.stats : command.pictures.json) = true;
      continue;
    }
    if (option != "-o" && option != "--png" && option != "--format" && option != "--frames" && option != "--dng" &&
        option != "--black-level" && option != "--sensor" && option != "--metadata")
      return refuse("unknown grab option '" + option +
                    "' (grab takes -o, --png, --format, --frames, --dng, --black-level, --sensor, --metadata, --stats "
                    "and --json)");
    // Every other option needs a value, which is taken as it stands even when it starts with '-'.
    if (args.empty()) return refuse("'" + option + "' needs an argument");
    const std::string value = args.take();
    long n = 0;
    if (option == "-o") {
      command.raw = value;
    } else if (option == "--png") {
      command.png = value;
    } else if (option == "--dng") {
      // A DNG request is refused while parsing, before any board is opened.
      if (!pictures::dngAvailable())
        return refuse("grab --dng: DNG files are not in this build of varlo (it has no libtiff); -o keeps the raw "
                      "frame");
      command.pictures.dng = value;
    } else if (option == "--black-level") {
      if (!parseNumber(value, 0, 65535, n)) return refuse("bad number '" + value + "' for " + option);
      command.pictures.blackLevel = uint32_t(n);
    } else if (option == "--sensor") {
      command.pictures.sensor = value;
    } else if (option == "--metadata") {
      command.pictures.metadata = value;
    } else if (option == "--format" && isFormatName(value)) {
      const std::optional<uint32_t> format = formats::parsePictureFormat(value);
      if (!format) return refuse("unknown FORMAT '" + value + "' for --format; " + formatNames());
      command.format = *format;
    } else {
      // --frames must be at least 1; --format may be 0, which leaves the step's own FORMAT in use.
      if (!parseNumber(value, option == "--frames" ? 1 : 0, 0x7FFFFFFF, n))
        return refuse("bad number '" + value + "' for " + option);
      if (option == "--format") command.format = static_cast<uint32_t>(n);
      else command.frames = n;
    }
  }
  // These checks come after the loop, so the order of the options does not change them.
  if (command.png == "-") return refuse("--png - is not taken: a preview goes to a file; -o - gives the raw pictures");
  if (command.pictures.dng == "-" || command.pictures.metadata == "-")
    return refuse("--dng and --metadata go to files; -o - gives the raw pictures on standard output");
  if (command.pictures.json && !command.pictures.stats) return refuse("grab --json goes with --stats");
  if (command.pictures.json && command.raw == "-")
    return refuse("grab -o - and --stats --json both want standard output: keep the statistics as text (on standard "
                  "error) or write the pictures to files");
  // Only -o, --png and --dng may be numbered; an empty name and "-" pass as plain names.
  for (const std::string* name : {&command.raw, &command.png, &command.pictures.dng}) {
    bool valid = true;
    numberedName(*name, valid);
    if (!valid)
      return refuse("'" + *name + "': a numbered file name has one %d, %4d or %04d (and %% for a percent sign)");
  }
  return command;
}

namespace {

int grabPictures(Session& session, const GrabCommand& command, PictureOutputs& outputs) {
  if (!session.open(false)) return 1;
  const int board = session.board();
  const StartedStep& step = session.lastStep();
  // A negative id means no step has run in this session.
  if (step.id < 0) {
    printError("grab: no step has run in this run of varlo; run a stream step first (varlo load DIR run NAME grab, "
               "or varlo run N grab)");
    return 1;
  }
  const std::optional<client::PictureShape> known = shapeOf(board, step);
  if (!known || known->width <= 0 || known->height <= 0) {
    printError("grab: step \"" + step.name + "\" has no picture size; run a stream step first");
    return 1;
  }
  // The buffer is sized by the step's FORMAT; --format only decodes the preview.
  client::PictureShape shape = *known;
  // The override changes only `shape`, used to decode the preview; the buffer and the grab keep
  // the step's own shape.
  if (command.format != 0) shape.format = int32_t(command.format);
  // A preview needs a FORMAT the format table knows, checked before any picture is grabbed.
  if (!command.png.empty() && !formats::findPictureFormat(uint32_t(shape.format))) {
    printError("grab: step \"" + step.name + "\" gives " + formats::describePictureFormat(shape.format) +
               ", which has no preview; give one with --format N or NAME (varlo formats)");
    return 1;
  }
  // An empty text means the outputs accepted the grab.
  if (const std::string refused = outputs.begin(session, step, shape); !refused.empty()) {
    printError("grab: " + refused);
    return 1;
  }
  const size_t pixels = size_t(shape.width) * size_t(shape.height);
  const size_t frameBytes = known->frameBytes();
  // Without a known FORMAT, room for the widest one.
  const size_t capacity = std::max<size_t>(frameBytes ? frameBytes : pixels * 4, 16384);
  std::vector<uint8_t> frame(capacity);
  // The names were already checked in `parseGrab`, so `valid` is not read again.
  bool valid = true;
  // -o - writes every picture to standard output as it comes.
  const bool toStandardOutput = command.raw == "-";
  const std::optional<NumberedName> rawNames = toStandardOutput ? std::nullopt : numberedName(command.raw, valid);
  const std::optional<NumberedName> pngNames = numberedName(command.png, valid);
  const std::optional<NumberedName> dngNames = numberedName(command.pictures.dng, valid);
  if (toStandardOutput) platform::setBinary(stdout);
  std::FILE* out = session.text();

  GrabTally tally;
  const auto start = Clock::now();
  // Set one second before the start so the very first picture shows progress.
  auto shown = start - std::chrono::seconds(1);
  const bool progress = command.frames > 1 && session.showsProgress();
  bool progressShown = false;
  // Ends the progress line, so that what follows starts a line of its own.
  const auto endProgress = [&] {
    if (progressShown) std::fprintf(stderr, "\n");
    progressShown = false;
  };
  bool interrupted = false;
  std::optional<client::GrabOutcome> gone;  // the failed grab of a board pulled out
  std::span<const uint8_t> picture;
  for (long n = 0; n < command.frames; ++n) {
    // Checked before each grab; a grab already started runs to its end.
    if (interruptRequested()) {
      interrupted = true;
      break;
    }
    // The step's own shape tells what a whole picture is; --format only decodes the preview.
    const pictures::HostTime requested = pictures::HostTime::now();
    const client::GrabOutcome outcome = client::grabPicture(board, frame, *known);
    const pictures::HostTime lastByte = pictures::HostTime::now();
    // Every picture asked for gets its record, also one that failed.
    const std::string kept = outputs.picture(
        n, command.frames, outcome, std::span<const uint8_t>(frame.data(), std::min(outcome.bytes, frame.size())),
        requested, lastByte, rawNames ? nameOf(*rawNames, n) : std::string(),
        dngNames ? nameOf(*dngNames, n) : std::string());
    // A board pulled out is not an error here: the loop stops and it is reported after the
    // summary.
    if (outcome.kind == client::GrabKind::board_gone) {
      gone = outcome;
      break;
    }
    // A picture cut short or larger than the buffer is never passed on as a
    // whole one; one of another size than the step's is (its preview refuses it).
    if (!outcome.whole() && outcome.kind != client::GrabKind::other_size) {
      endProgress();
      const std::string picture = "picture " + std::to_string(n + 1) + " of " + std::to_string(command.frames);
      // "nothing written" is added when some bytes did arrive.
      printError("grab: " + outcome.pictureMessage(picture) + (outcome.bytes ? "; nothing written" : ""));
      return 1;
    }
    const int got = int(outcome.bytes);
    ++tally.pictures;
    tally.bytes += uint64_t(got);
    tally.lastBytes = got;
    // The last whole picture; the plain-name outputs after the loop are written from it.
    picture = std::span<const uint8_t>(frame.data(), size_t(got));
    if (!kept.empty()) {
      endProgress();
      printError("grab: " + kept);
      return 1;
    }
    if (toStandardOutput) {
      // Each picture is flushed so a reader gets it at once; errno 0 falls back to EIO for the
      // message.
      if (std::fwrite(picture.data(), 1, picture.size(), stdout) != picture.size() || std::fflush(stdout) != 0) {
        endProgress();
        printError("grab: cannot write picture " + std::to_string(n + 1) + " to standard output: " +
                   errnoText(errno ? errno : EIO));
        return 1;
      }
      ++tally.rawFiles;
    }
    // A numbered sequence keeps every picture; a plain name the last one.
    if (rawNames) {
      const std::string target = nameOf(*rawNames, n);
      if (const std::string error = writeRaw(target, picture); !error.empty()) {
        endProgress();
        printError("grab: cannot write " + target + ": " + error);
        return 1;
      }
      ++tally.rawFiles;
    }
    if (pngNames) {
      const std::string target = nameOf(*pngNames, n);
      preview::DecodeResult decoded =
          preview::decodeFrame(picture, uint32_t(shape.width), uint32_t(shape.height), uint32_t(shape.format));
      if (!decoded.ok()) {
        endProgress();
        printError("grab: no preview of picture " + std::to_string(n + 1) + ": " + decoded.error);
        return 1;
      }
      if (const auto written = preview::writePng(target, decoded.image); !written.ok()) {
        endProgress();
        printError("grab: no preview: " + written.error);
        return 1;
      }
      ++tally.pngFiles;
    }
    // The first picture, then once a second.
    if (progress && Clock::now() - shown >= std::chrono::seconds(1)) {
      shown = Clock::now();
      const double seconds = std::chrono::duration<double>(shown - start).count();
      std::fprintf(stderr, "\r  %ld/%ld pictures", n + 1, command.frames);
      if (seconds >= 0.001) std::fprintf(stderr, ", %.1f frames/s", (n + 1) / seconds);
      progressShown = true;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  endProgress();
  // A board pulled out before any picture: nothing to sum up.
  if (gone && tally.pictures == 0) {
    printError("grab: " + client::pulledOutText(board) +
               (gone->bytes ? " (" + gone->pictureMessage("picture 1 of " + std::to_string(command.frames)) +
                                  "; nothing written)"
                            : std::string()));
    return 1;
  }
  std::fprintf(out, "grab: %s of %s (%dx%d, %s)", client::counted(tally.pictures, "picture").c_str(),
               client::counted(tally.lastBytes, "byte").c_str(), shape.width, shape.height,
               formats::describePictureFormat(shape.format).c_str());
  // For example 30 pictures of 2,000,000 bytes in 1.5 s print 20.0 frames/s and 40.0 MB/s, with MB
  // as 10^6 bytes.
  if (tally.pictures > 1 && seconds > 0)
    std::fprintf(out, ", %.1f frames/s, %.1f MB/s", tally.pictures / seconds, tally.bytes / seconds / 1e6);
  std::fprintf(out, "\n");
  if (interrupted)
    std::fprintf(out, "grab: interrupted after %ld of %ld pictures\n", tally.pictures, command.frames);
  if (gone) std::fprintf(out, "grab: the board went away after %ld of %ld pictures\n", tally.pictures, command.frames);
  if (toStandardOutput && tally.rawFiles)
    std::fprintf(out, "grab: %s written to standard output\n",
                 client::counted(tally.rawFiles, "raw frame").c_str());
  // Prints the first and last names, e.g. 3 files give "frame-0000.raw ... frame-0002.raw".
  if (rawNames && tally.rawFiles)
    std::fprintf(out, "grab: %s written to %s ... %s\n", client::counted(tally.rawFiles, "raw frame").c_str(),
                 nameOf(*rawNames, 0).c_str(), nameOf(*rawNames, tally.rawFiles - 1).c_str());
  if (pngNames && tally.pngFiles)
    std::fprintf(out, "grab: %s written to %s ... %s\n", client::counted(tally.pngFiles, "preview").c_str(),
                 nameOf(*pngNames, 0).c_str(), nameOf(*pngNames, tally.pngFiles - 1).c_str());
  if (dngNames && outputs.dngFiles())
    std::fprintf(out, "grab: %s written to %s ... %s\n", client::counted(outputs.dngFiles(), "DNG file").c_str(),
                 nameOf(*dngNames, 0).c_str(), nameOf(*dngNames, outputs.dngFiles() - 1).c_str());
  // The board's going is said last, after what was written.
  const auto sayGone = [&] {
    if (!gone) return;
    const std::string picture = "picture " + std::to_string(tally.pictures + 1) + " of " + std::to_string(command.frames);
    printError("grab: " + client::pulledOutText(board) +
               (gone->bytes ? " (" + gone->pictureMessage(picture) + "; not written)" : std::string()));
  };
  // Nothing grabbed: 130 when interrupted, otherwise 1; this is the status of any grab that got no
  // picture.
  if (tally.pictures == 0) return interrupted ? 130 : 1;
  // A board that went away outranks an interrupt.
  const int status = gone ? 1 : interrupted ? 130 : 0;
  // The preview is decoded first: a frame it refuses leaves no file at all.
  preview::DecodeResult decoded;
  // Decoding happens before any plain-name file is written, so a refused frame leaves none of
  // them.
  if (!command.png.empty() && !pngNames) {
    decoded = preview::decodeFrame(picture, uint32_t(shape.width), uint32_t(shape.height), uint32_t(shape.format));
    if (!decoded.ok()) {
      printError("grab: no preview: " + decoded.error + "; nothing written");
      sayGone();
      return 1;
    }
  }
  // The raw name is passed only when it is a plain file name; the last argument tells whether
  // numbered DNGs were already written per picture.
  if (const std::string error = outputs.prepareLastDng(picture, rawNames || toStandardOutput ? std::string() : command.raw,
                                                      dngNames.has_value());
      !error.empty()) {
    printError("grab: " + error + "; nothing written");
    sayGone();
    return 1;
  }
  // A plain raw name is written once, from the last picture, replacing any file of that name.
  if (!command.raw.empty() && !rawNames && !toStandardOutput) {
    if (const std::string error = writeRaw(command.raw, picture); !error.empty()) {
      printError("grab: cannot write " + command.raw + ": " + error);
      return 1;
    }
    std::fprintf(out, "grab: raw frame written to %s\n", command.raw.c_str());
  }
  if (!command.png.empty() && !pngNames) {
    if (const auto written = preview::writePng(command.png, decoded.image); !written.ok()) {
      printError("grab: no preview: " + written.error);
      return 1;
    }
    std::fprintf(out, "grab: preview written to %s\n", command.png.c_str());
  }
  if (!command.pictures.dng.empty() && !dngNames) {
    if (const std::string error = outputs.writeLastDng(); !error.empty()) {
      printError("grab: " + error);
      return 1;
    }
    std::fprintf(out, "grab: DNG written to %s\n", command.pictures.dng.c_str());
  }
  sayGone();
  return status;
}

}  // namespace

int runGrab(Session& session, const GrabCommand& command) {
  PictureOutputs outputs(command.pictures);
  // Every status of `grabPictures`, failures included, passes through `finish`, which gives the
  // command's final status.
  return outputs.finish(grabPictures(session, command, outputs));
}

Parsed<FormatsCommand> parseFormats(Arguments& args) {
  FormatsCommand command;
  // --json and global options may come in any order; global options are set aside for the command
  // line.
  while (!args.empty() && (args.peek() == "--json" || isGlobalOption(args.peek()))) {
    if (args.peek() == "--json") command.json = true, args.take();
    else args.deferGlobalOption();
  }
  return command;
}

int runFormats(Session& session, const FormatsCommand& command) {
  const std::span<const formats::PictureFormat> all = formats::pictureFormats();
  if (command.json) {
    Json list = Json::array();
    for (const formats::PictureFormat& f : all) {
      // An empty Bayer order becomes null in JSON and "-" in the text table.
      const std::string_view order = formats::bayerOrderName(f.order);
      list.push_back({{"format", f.number},
                      {"name", f.name},
                      {"template_name", f.templateName},
                      {"kind", formats::pictureKindName(f.kind)},
                      {"bits", f.bitsPerSample},
                      {"bytes_per_pixel", f.bytesPerPixel},
                      {"bayer_order", order.empty() ? Json(nullptr) : Json(order)}});
    }
    printJson(list);
    return 0;
  }
  // Columns as wide as their widest text.
  size_t name = 4, kind = 4;
  for (const formats::PictureFormat& f : all) {
    name = std::max(name, f.name.size());
    kind = std::max(kind, formats::pictureKindName(f.kind).size());
  }
  std::FILE* out = session.text();
  std::fprintf(out, "%-6s  %-*s  %-*s  %-5s  %-14s  %s\n", "FORMAT", int(name), "name", int(kind), "kind", "bits",
               "bytes/pixel", "Bayer order");
  for (const formats::PictureFormat& f : all) {
    const std::string_view order = formats::bayerOrderName(f.order);
    std::fprintf(out, "%-6u  %-*s  %-*s  %-5s  %-14u  %s\n", unsigned(f.number), int(name), f.name.data(), int(kind),
                 formats::pictureKindName(f.kind).data(), formats::sampleBitsText(f).c_str(), unsigned(f.bytesPerPixel),
                 order.empty() ? "-" : order.data());
  }
  return 0;
}

}  // namespace varlo::host
