// `varlo grab` against a virtual board: the raw frame and the preview reach
// every kind of target whole, and a picture cut short, an output that cannot
// be written or a preview of another FORMAT ends the run with status 1 and
// no file, or no partial one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/output_checks.h"
#include "host/preview/frame_preview.h"
#include "sim/test_pattern.h"
#include "support/board_fixture.h"
#include "support/raw_readers.h"

namespace varlo {
namespace {

namespace fs = std::filesystem;

// 10-bit Bayer, 32768 bytes: two picture reads.
constexpr uint32_t kWidth = 64, kHeight = 256, kFormat = 5;
// 64 × 256 pixels at 2 bytes each gives 32768 bytes; the virtual board sends this in two reads of
// 16384, which is why cut-short pictures report 16384 bytes.
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 2;

struct VarloRun {
  // Stays -1 also when fork or waitpid fails, so a status check then fails instead of passing on a
  // default 0.
  int status = -1;  // exit status, or -1 when it did not exit
  std::string output;
};

// Each test gets one virtual board with serial G1 and a step file describing the frame from the
// same constants, so the tool's idea of a whole frame is kFrameBytes.
class VarloGrabTest : public test::BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    exportLocations();
    board_ = &addBoard("G1", "Port_#0001.Hub_#0001");
    // The step file lists stream.txt, the step that `grab` runs after `run stream.txt`, and whose
    // name appears in records and messages.
    test::writeFile(steps_.path() / "steps.cfg", "[Varlo test steps Configure]\nstream.txt\n");
    test::writeFile(steps_.path() / "stream.txt",
                    "[SETTING]\nI2C_ADDR = 0x20\nPIC_WIDTH = " + std::to_string(kWidth) +
                        "\nPIC_HEIGHT = " + std::to_string(kHeight) + "\nFORMAT = " + std::to_string(kFormat) +
                        "\n[STREAM_ON]\nPWR : 1\n[STREAM_OFF]\nPWR : 0\n");
  }

  // Runs `varlo load ... run ... grab ARGS` on the virtual board; with a
  // file size limit, writes beyond it fail with EFBIG.
  VarloRun grab(const std::vector<std::string>& grabArgs, std::optional<rlim_t> fileLimit = std::nullopt) {
    // The load/run prefix is fixed; only the grab options vary per case, and the step's FORMAT
    // applies unless a case passes --format.
    std::vector<std::string> args{VARLO_PROGRAM, "load", (steps_.path() / "steps.cfg").string(), "run",
                                  "stream.txt", "grab"};
    args.insert(args.end(), grabArgs.begin(), grabArgs.end());
    std::vector<char*> argv;
    // execv takes non-const char pointers, so these point into args, which must outlive the exec.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The log lives in steps_ rather than out_, so the checks that out_ holds only outputs are not
    // upset by it.
    const std::string log = (steps_.path() / "varlo.out").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      // O_CLOEXEC closes only the original descriptor at exec; the dup2 copies on 1 and 2 do not
      // carry the flag and survive as the tool's stdout and stderr.
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      // Exit 126 marks a setup failure in the child, distinct from 127 when execv itself returns.
      if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) ::_exit(126);
      if (fileLimit) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limits are both set, so the tool cannot raise the limit back.
        const rlimit limit{*fileLimit, *fileLimit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    VarloRun run;
    int status = 0;
    // A child killed by a signal leaves status at -1, since only a normal exit is decoded.
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    // The log is read even when the run failed, so assertion messages can show what the tool
    // printed.
    run.output = test::readFile(log);
    return run;
  }

  // The picture the board sent last.
  std::string lastPicture() const {
    // Rebuilds the picture from the board's count of pictures sent, so it is only meaningful after
    // the grab whose last picture is being checked.
    const std::vector<uint8_t> frame = sim::makeTestPattern(kWidth, kHeight, kFormat, board_->picturesSent());
    return std::string(frame.begin(), frame.end());
  }

  // Its preview, as the preview decodes it.
  std::vector<uint8_t> lastPreview() const {
    const std::string frame = lastPicture();
    const auto decoded = preview::decodeFrame(
        std::span(reinterpret_cast<const uint8_t*>(frame.data()), frame.size()), kWidth, kHeight, kFormat);
    // On a decode failure the test is marked failed but the pixels are still returned, so the
    // caller's comparison fails too rather than crashing.
    EXPECT_TRUE(decoded.ok()) << decoded.error;
    return decoded.image.pixels;
  }

  sim::BoardModel* board_ = nullptr;
  test::TempDir steps_;
  test::TempDir out_;  // the outputs, and nothing else
};

// Each case gets its own numbered names, so outputs of earlier cases stay in out_ and are checked
// together at the end.
TEST_F(VarloGrabTest, WritesTheFrameAndItsPreviewWholeToEveryKindOfTarget) {
  const fs::path null = test::memoryDevice(out_.path(), "null", 3);
  if (null.empty()) GTEST_SKIP() << "no null device that this test cannot replace";
  // The four kinds are new files, files that already exist, a character device, and named pipes.
  enum Target { fresh, existing, device, pipe };
  struct Case {
    const char* what;
    Target target;
    long frames;
  };
  const Case cases[] = {
      {"new files", fresh, 1},
      {"files replaced", existing, 1},
      {"the null device", device, 1},
      {"pipes", pipe, 1},
      {"the last of three pictures", existing, 3},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tag = std::to_string(n++);
    fs::path raw = out_.path() / ("frame" + tag + ".raw"), png = out_.path() / ("frame" + tag + ".png");
    std::optional<test::FifoReader> rawReader, pngReader;
    if (c.target == existing) {
      // The old raw file is three times the frame, so a size of exactly kFrameBytes afterwards
      // shows the target was truncated or replaced, not overwritten in place.
      test::writeFile(raw, std::string(3 * kFrameBytes, 'x'));  // longer than the frame
      test::writeFile(png, std::string(300000, 'y'));
    } else if (c.target == device) {
      // Both outputs go to one device, so the tool must handle writing the raw frame and the
      // preview to the same path.
      raw = png = null;
    } else if (c.target == pipe) {
      rawReader.emplace(raw);
      pngReader.emplace(png);
      // Opening a FIFO for writing blocks until a reader is open, so the readers must be ready
      // before the grab starts.
      ASSERT_TRUE(rawReader->ready() && pngReader->ready());
    }
    const VarloRun run = grab({"--frames", std::to_string(c.frames), "-o", raw.string(), "--png", png.string(),
                          "--format", std::to_string(kFormat)});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("grab: raw frame written to " + raw.string() + "\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("grab: preview written to " + png.string() + "\n"), std::string::npos) << run.output;
    if (c.target == device) {
      // The device must still be a character device afterwards, not replaced by a regular file; no
      // bytes can be read back from it.
      EXPECT_TRUE(test::isCharacterDevice(null));
      continue;
    }
    // Pipe data is gathered by the reader, since a FIFO keeps nothing on disk to read back.
    const std::string rawBytes = c.target == pipe ? rawReader->take() : test::fileBytes(raw);
    const std::string pngBytes = c.target == pipe ? pngReader->take() : test::fileBytes(png);
    EXPECT_EQ(rawBytes.size(), kFrameBytes);
    EXPECT_TRUE(rawBytes == lastPicture()) << "the raw file is not the last picture";
    EXPECT_EQ(test::decodePng(pngBytes).pixels, lastPreview());
    // symlink_status looks at the path itself, so this catches a FIFO or a file replaced by a link
    // or by a regular file.
    EXPECT_EQ(fs::symlink_status(raw).type(), c.target == pipe ? fs::file_type::fifo : fs::file_type::regular);
  }
  // The five cases grab 1 + 1 + 1 + 1 + 3 = 7 pictures in total.
  EXPECT_EQ(board_->picturesSent(), 7u);
  // Only the targets: no temporary file left.
  std::vector<fs::path> expected{null};
  // Case 2 wrote only to the null device, so no frame2 files exist; the FIFOs of case 3 stay as
  // entries.
  for (int i : {0, 1, 3, 4})
    for (const char* ext : {".raw", ".png"}) expected.push_back(out_.path() / ("frame" + std::to_string(i) + ext));
  // Sorted, so the comparison does not depend on the order of directory entries.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(test::filesIn(out_.path()), expected);
}

TEST_F(VarloGrabTest, OutputThatCannotBeWrittenFailsAndLeavesNoPartialFile) {
  // Writes to a full device fail with ENOSPC, which gives the "No space left on device" messages
  // below.
  const fs::path full = test::memoryDevice(out_.path(), "full", 7);
  if (full.empty()) GTEST_SKIP() << "no full device that this test cannot replace";
  // kept is the target of the file-size-limit case; its old content must survive the failed write.
  const fs::path kept = out_.path() / "kept.raw";
  test::writeFile(kept, "old content");
  const std::string missing = (out_.path() / "missing" / "frame.raw").string();
  // Numbered DNG files, written straight to their file a block at a time.
  const std::string dngs = (out_.path() / "p-%d.dng").string();
  // The missing directory is never created, so opening the first numbered file fails with ENOENT.
  const std::string missingDngs = (out_.path() / "missing" / "p-%d.dng").string();
  struct Case {
    std::vector<std::string> args;
    std::optional<rlim_t> fileLimit;
    std::string message;
  };
  const std::string format = std::to_string(kFormat);
  // An 8192-byte limit is a quarter of the 32768-byte frame, so the raw or first DNG write fails
  // with EFBIG partway through.
  const Case cases[] = {
      {{"-o", full.string()}, {}, "grab: cannot write " + full.string() + ": No space left on device\n"},
      {{"--png", full.string(), "--format", format},
       {},
       "grab: no preview: cannot write PNG " + full.string() + ": No space left on device\n"},
      // The frame is larger than the file size limit.
      {{"-o", kept.string()}, 8192, "grab: cannot write " + kept.string() + ": File too large\n"},
      {{"-o", missing}, {}, "grab: cannot write " + missing + ": No such file or directory\n"},
      {{"--dng", dngs}, 8192, "grab: cannot write " + (out_.path() / "p-0.dng").string() + ": File too large\n"},
      {{"--dng", missingDngs},
       {},
       "grab: cannot write " + (out_.path() / "missing" / "p-0.dng").string() + ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    const VarloRun run = grab(c.args, c.fileLimit);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    // A failed write must not have replaced the device with a regular file.
    EXPECT_TRUE(test::isCharacterDevice(full));
  }
  EXPECT_EQ(test::fileBytes(kept), "old content");
  // The device may be created outside out_, in which case only kept must remain; either way no
  // partial or temporary file is left.
  if (full.parent_path() == out_.path()) {
    EXPECT_EQ(test::filesIn(out_.path()), (std::vector<fs::path>{full, kept}));
  } else {
    EXPECT_EQ(test::filesIn(out_.path()), std::vector<fs::path>{kept});
  }
}

// Each of these FORMATs needs 64 × 256 = 16384 bytes against the 32768 received, so the preview
// cannot be made.
TEST_F(VarloGrabTest, PreviewInAFormatOfAnotherPixelSizeFailsAndWritesNothing) {
  // The frame has 2 bytes per pixel; FORMATs 1-4 and 9-12 have 1.
  const std::map<uint32_t, std::string> names{
      {1, "SBGGR8"}, {4, "SRGGB8"}, {9, "SGRBG10_DPCM8"}, {12, "SGBRG10_DPCM8"}};
  for (uint32_t format : {1u, 4u, 9u, 12u}) {
    const fs::path raw = out_.path() / "frame.raw", png = out_.path() / "frame.png";
    const VarloRun run = grab({"-o", raw.string(), "--png", png.string(), "--format", std::to_string(format)});
    // The raw frame is refused as well: a preview mismatch writes neither output, as the empty
    // out_ below confirms.
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("grab: no preview: frame has 32768 bytes, 64x256 in FORMAT " + std::to_string(format) +
                              " " + names.at(format) + " needs 16384; nothing written\n"),
              std::string::npos)
        << run.output;
  }
  EXPECT_TRUE(fs::is_empty(out_.path()));
}

// Needs the library to tell a picture cut short by status VARLO_PICTURE_SHORT.
TEST_F(VarloGrabTest, ABoardPulledOutDuringTheFirstPictureFailsAndWritesNothing) {
  const fs::path raw = out_.path() / "frame.raw", png = out_.path() / "frame.png";
  const std::string format = std::to_string(kFormat);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The board is pulled out during the first picture: nothing to sum up.
  const std::string gone = "varlo: grab: board 0 (serial G1) was pulled out (picture 1 of ";
  // 16384 is the first of the two reads; the second never arrives.
  const std::string cut = " arrived short: 16384 bytes of the 32768 that 64x256 in FORMAT 5 SGRBG10 needs; nothing written)\n";
  // The number after "picture 1 of" is the requested --frames count, 1 by default.
  const Case cases[] = {
      // The step's FORMAT tells the whole frame's size without --format.
      {{"-o", raw.string()}, gone + "1" + cut},
      {{"-o", raw.string(), "--png", png.string(), "--format", format}, gone + "1" + cut},
      {{"--frames", "3", "-o", raw.string()}, gone + "3" + cut},
  };
  for (const Case& c : cases) {
    // The board goes away after the first of the frame's two reads.
    board_->disconnectAtPicture(20000);
    const VarloRun run = grab(c.args);
    EXPECT_EQ(run.status, 1) << run.output;
    // The link is gone: the board is found pulled out, and said so, last.
    EXPECT_TRUE(run.output.ends_with(c.message)) << run.output;
    // No summary line may follow a run that produced no whole picture.
    EXPECT_EQ(run.output.find("grab: 0 pictures"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::is_empty(out_.path()));
  }
}

// The lines of a text, without their line feeds.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each line feed; a last line without one is still kept, and empty text gives no
  // lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each picture of a numbered --dng sequence is the picture the board sent,
// read back by dcraw, with its record in its tags and in the --metadata
// file, and its statistics on standard output.
TEST_F(VarloGrabTest, KeepsEachPictureAsDngWithItsRecordAndStatistics) {
  // The check runs through the shell's `command -v`, so missing tools fail the test instead of
  // skipping it.
  ASSERT_EQ(test::runCommand("command -v dcraw exiftool >/dev/null").status, 0) << "dcraw or exiftool is missing: ./dev.sh installs them";
  const fs::path dngs = out_.path() / "p-%d.dng", records = out_.path() / "pictures.jsonl";
  const VarloRun run = grab({"--frames", "3", "--dng", dngs.string(), "--metadata", records.string(), "--sensor",
                             "IMX219", "--black-level", "16", "--stats", "--json"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("grab: 3 DNG files written to " + (out_.path() / "p-0.dng").string() + " ... " +
                            (out_.path() / "p-2.dng").string() + "\n"),
            std::string::npos)
      << run.output;
  const std::vector<std::string> recordLines = linesOf(test::readFile(records));
  ASSERT_EQ(recordLines.size(), 3u);
  std::vector<nlohmann::json> stats;
  for (const std::string& line : linesOf(run.output))
    if (line.starts_with("{")) stats.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(stats.size(), 3u);
  // The three pictures of this run are the last three the board sent; for example, with 3 sent,
  // first is 1 and the pictures are 1, 2, 3.
  const uint32_t first = board_->picturesSent() - 2;
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    const fs::path file = out_.path() / ("p-" + std::to_string(i) + ".dng");
    const std::vector<uint8_t> sent = sim::makeTestPattern(kWidth, kHeight, kFormat, first + i);
    const test::PnmPicture raw = test::dcrawRawValues(file);
    ASSERT_EQ(raw.samples.size(), size_t{kWidth} * kHeight);
    for (size_t p = 0; p < raw.samples.size(); ++p)
      ASSERT_EQ(raw.samples[p], sent[2 * p] | (sent[2 * p + 1] & 3) << 8) << "sample " << p;
    const nlohmann::json record = nlohmann::json::parse(recordLines[i]);
    // Sequence numbers count from 0 within the run and match the %d in the file names.
    EXPECT_EQ(record["sequence"], i);
    EXPECT_EQ(record["serial"], "G1");
    // The port is 1, as the board was added on Port_#0001.
    EXPECT_EQ(record["port"], 1);
    EXPECT_EQ(record["sensor"], "IMX219");
    EXPECT_EQ(record["step"], "stream.txt");
    EXPECT_EQ(record["format"], kFormat);
    EXPECT_EQ(record["format_name"], "SGRBG10");
    EXPECT_EQ(record["width"], kWidth);
    EXPECT_EQ(record["height"], kHeight);
    EXPECT_EQ(record["bytes"], kFrameBytes);
    EXPECT_EQ(record["outcome"], "whole");
    EXPECT_EQ(record["whole"], true);
    EXPECT_EQ(record["dng_file"], file.string());
    // The request time must not be later than the arrival of the last byte.
    EXPECT_LE(record["requested"]["monotonic_ns"].get<int64_t>(), record["last_byte"]["monotonic_ns"].get<int64_t>());
    // A trailing Z marks the wall time as UTC.
    EXPECT_TRUE(record["last_byte"]["wall"].get<std::string>().ends_with("Z"));
    const nlohmann::json tags = test::exiftoolTags(file);
    EXPECT_EQ(tags["ImageNumber"], i);
    EXPECT_EQ(tags["BlackLevel"], 16);
    EXPECT_EQ(tags["Model"], "Varlo H6W2 IMX219");
    // The DNG's description tag carries the same JSON as the metadata line.
    EXPECT_EQ(nlohmann::json::parse(tags["ImageDescription"].get<std::string>()), record);
    EXPECT_EQ(stats[i]["sequence"], i);
    ASSERT_EQ(stats[i]["channels"].size(), 4u);
    EXPECT_EQ(stats[i]["channels"][0]["name"], "R");
    // Each of the four Bayer channels holds a quarter of the pixels: 64 × 256 / 4 = 4096.
    EXPECT_EQ(stats[i]["channels"][0]["count"], kWidth * kHeight / 4);
  }
}

// A plain --dng name, like -o, keeps the last picture; only its record names the files.
TEST_F(VarloGrabTest, APlainDngNameKeepsTheLastPicture) {
  ASSERT_EQ(test::runCommand("command -v dcraw >/dev/null").status, 0) << "dcraw is missing: ./dev.sh installs it";
  const fs::path dng = out_.path() / "last.dng", raw = out_.path() / "last.raw", records = out_.path() / "p.jsonl";
  // Two pictures with a plain name, so both outputs must hold the second picture.
  const VarloRun run = grab({"--frames", "2", "--dng", dng.string(), "-o", raw.string(), "--metadata", records.string()});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("grab: DNG written to " + dng.string() + "\n"), std::string::npos) << run.output;
  const std::string sent = lastPicture();
  const test::PnmPicture values = test::dcrawRawValues(dng);
  ASSERT_EQ(values.samples.size(), size_t{kWidth} * kHeight);
  for (size_t p = 0; p < values.samples.size(); ++p)
    ASSERT_EQ(values.samples[p], uint8_t(sent[2 * p]) | (uint8_t(sent[2 * p + 1]) & 3) << 8) << "sample " << p;
  const std::vector<std::string> lines = linesOf(test::readFile(records));
  ASSERT_EQ(lines.size(), 2u);
  const nlohmann::json first = nlohmann::json::parse(lines[0]), last = nlohmann::json::parse(lines[1]);
  // The first picture was not kept, so its record names no output files.
  EXPECT_FALSE(first.contains("dng_file") || first.contains("raw_file")) << lines[0];
  EXPECT_EQ(last["dng_file"], dng.string());
  EXPECT_EQ(last["raw_file"], raw.string());
  EXPECT_EQ(first["sequence"], 0);
  EXPECT_EQ(last["sequence"], 1);
}

// A picture that failed has its record, marked, and no DNG.
TEST_F(VarloGrabTest, RecordsAFailedPictureAndWritesNoDng) {
  const fs::path dng = out_.path() / "p.dng", records = out_.path() / "pictures.jsonl";
  // The board goes away after the first read, so the only picture arrives with 16384 of 32768
  // bytes.
  board_->disconnectAtPicture(20000);
  const VarloRun run = grab({"--dng", dng.string(), "--metadata", records.string()});
  EXPECT_EQ(run.status, 1) << run.output;
  // A cut-short picture produces no DNG at all, not a partial one.
  EXPECT_FALSE(fs::exists(dng));
  const std::vector<std::string> lines = linesOf(test::readFile(records));
  ASSERT_EQ(lines.size(), 1u);
  const nlohmann::json record = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(record["whole"], false);
  EXPECT_EQ(record["outcome"], "board_gone");
  EXPECT_EQ(record["bytes"], 16384);
  EXPECT_EQ(record["expected_bytes"], kFrameBytes);
  EXPECT_NE(record["message"].get<std::string>().find("arrived short: 16384 bytes"), std::string::npos) << lines[0];
  // The record is still written for the failed picture, but names no DNG file.
  EXPECT_FALSE(record.contains("dng_file"));
}

// A DNG of a FORMAT that is not Bayer, or with a black level at the white
// level, is refused before any picture is grabbed.
TEST_F(VarloGrabTest, DngThatCannotBeMadeIsRefusedBeforeGrabbing) {
  const fs::path dng = out_.path() / "p.dng";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // UYVY resolves to FORMAT 15, which is not Bayer; a black level of 1023 equals the 10-bit white
  // level 2^10 − 1 = 1023.
  const Case cases[] = {
      {{"--dng", dng.string(), "--format", "UYVY"},
       "varlo: grab: --dng needs a Bayer FORMAT; step \"stream.txt\" gives FORMAT 15 UYVY: -o keeps its raw bytes, "
       "--png a preview\n"},
      {{"--dng", dng.string(), "--black-level", "1023"},
       "varlo: grab: --black-level 1023 is not below the white level 1023 of FORMAT 5 SGRBG10\n"},
  };
  for (const Case& c : cases) {
    const VarloRun run = grab(c.args);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
  // No picture was requested from the board, so the options were rejected before streaming began.
  EXPECT_EQ(board_->picturesSent(), 0u);
  EXPECT_TRUE(fs::is_empty(out_.path()));
}

}  // namespace
}  // namespace varlo
