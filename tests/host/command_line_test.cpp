// The command line of varlo, read whole before any command runs: the
// commands and values that valid lines give, and the exact message and exit
// status of lines that are refused.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "host/commands/command_table.h"

namespace varlo::host {
namespace {

using Args = std::vector<std::string>;

// The exact text that the help options, `help` and a line with no command must give. It is
// compared byte for byte, so any change to the usage text must be made here too. `--help` exits
// with status 0, an empty line or options with no command with status 2.
const std::string kUsage =
    "usage: varlo [OPTIONS] COMMAND [ARGS] [COMMAND [ARGS]]...\n"
    "Commands run in order in one session with one board. Options may also follow a command.\n"
    "Options:\n"
    "  -b, --board N       the board at index N (default 0)\n"
    "  --serial S          the board with serial S (stable across sessions and re-plugs)\n"
    "  --location L        the board at USB location L\n"
    "  -v, --verbose       the library's log lines and progress also when not on a terminal\n"
    "  -q, --quiet         results and errors only\n"
    "  --version           the version of varlo and of the library\n"
    "  -h, --help          this text\n"
    "Commands:\n"
    "  boards [--json]  list the boards: index, port number, link state, serial, location\n"
    "  watch [--json]  list the boards, then print boards plugged in and pulled out\n"
    "                  as they come and go, until interrupted (Ctrl-C); --json: one\n"
    "                  JSON object a line\n"
    "  open            open the board and show its state\n"
    "  load DIR        load the step directory file DIR into the board\n"
    "  steps [--json]  list the loaded steps by display name and by file name; without a\n"
    "                  load, the steps the board holds (number, kind, picture size)\n"
    "  run NAME|N [--timeout S]\n"
    "                  start a step by display name, file name or number, wait for it\n"
    "                  (up to S seconds, default 60) and show its state\n"
    "  info [--json]   board status, firmware version, stored steps, library version\n"
    "  grab [-o FILE] [--png FILE] [--format N|NAME] [--frames N] [--dng FILE]\n"
    "       [--black-level N] [--sensor NAME] [--metadata FILE] [--stats [--json]]\n"
    "                  grab pictures of the step run last: -o writes the raw frame,\n"
    "                  --png a preview decoded as the step's FORMAT (--format N|NAME for\n"
    "                  another), --frames N grabs N pictures and reports frames and MB\n"
    "                  per second; a FILE with %04d (or %d) keeps every picture, numbered\n"
    "                  from 0; -o - writes the raw pictures to standard output; --dng\n"
    "                  writes a DNG of a Bayer picture (--black-level N, --sensor NAME),\n"
    "                  --metadata one JSON line per picture, failed ones too, --stats\n"
    "                  each picture's statistics per colour (--json: JSON)\n"
    "  formats [--json] the FORMATs: number, name, bits, bytes per pixel, Bayer order\n"
    "  i2c [--control N] write ADDR BYTE...\n"
    "                  write bytes (register address bytes, then data) to the I2C device ADDR\n"
    "  i2c [--control N] read ADDR COUNT [REG...]\n"
    "                  read COUNT bytes from the I2C device ADDR after sending the REG bytes\n"
    "                  (control: 0 for a write, 1 for a read unless given)\n"
    "  station PLAN [--serial S]... [--report DIR] [--db WHERE | --no-db] [--json]\n"
    "                  run a test plan on every board at once (or the boards given by\n"
    "                  serial): a live line per board, a summary table, report.json and\n"
    "                  junit.xml under DIR (default station-runs), the results in a\n"
    "                  database (default SQLite file; --db a file or a PostgreSQL\n"
    "                  connection string); exit 0 only when every board passed\n"
    "  station check PLAN\n"
    "                  read and check a plan only, and print its faults\n"
    "  station summary [--db WHERE] [--plan NAME] [--json]\n"
    "                  the yield per check and per board of the runs recorded\n"
    "  template PREFIX COUNT [--card NAME] [--sensor NAME] [--creator NAME]\n"
    "                  write a commented step directory PREFIXSysCfg.Tmp.VarloCfg and COUNT\n"
    "                  step scripts PREFIXStep000.Tmp.txt...; needs no board\n"
    "  readback PREFIX [--card NAME] [--sensor NAME] [--creator NAME]\n"
    "                  read the board's steps back into PREFIXSysCfg.got.VarloCfg and\n"
    "                  PREFIXStep000.got.txt...\n";

// A refused line: one line and the hint, status 2.
std::string refused(const std::string& text) { return "varlo: " + text + "; see 'varlo --help'\n"; }

// Example: byIndex(3) gives the choice {3, "", ""}, a board picked by index with no serial and no
// location. The valid cases spell out the serial and location forms with their strings in the same
// order, for example {0, "G1", "port_#0002.hub_#0001"}.
BoardChoice byIndex(int index) { return {index, "", ""}; }

// Quotes each argument and joins them with single spaces, so SCOPED_TRACE shows exactly which line
// failed. Example: {"run", "Sensor check"} gives "'run' 'Sensor check'", where the inner space
// stays inside its quotes. An empty Args gives an empty string.
std::string joined(const Args& args) {
  std::string text;
  // The first argument opens with a bare quote, and every later one with a space and a quote. This
  // holds even when an argument is empty, because `text` already holds the quotes of the first
  // one.
  for (const std::string& a : args) text += (text.empty() ? "'" : " '") + a + "'";
  return text;
}

// `count` byte arguments after the given ones.
Args withBytes(Args args, size_t count) {
  // The values count up from 0 and wrap at 256 as decimal strings. With count 257, arguments "0"
  // to "255" are followed by "0" again, which is one byte past the write limit that the refused
  // cases test.
  for (size_t i = 0; i < count; ++i) args.push_back(std::to_string(i % 256));
  return args;
}

// The command line's name of a command.
std::string_view nameOf(const Command& command) {
  // Indexed by Command::index(), so the names must be listed in the same order as Command's
  // alternatives. The static_assert checks only that the counts match, not that the order does.
  static constexpr std::string_view names[] = {"boards", "watch", "open", "load",     "steps",   "run",
                                               "info",   "grab",  "formats", "i2c", "template", "readback", "station"};
  // The build fails if an alternative is added to Command without adding a name here, because
  // names[] would no longer match.
  static_assert(std::size(names) == std::variant_size_v<Command>);
  return names[command.index()];
}

// Builds the bytes that withBytes writes out as text, counting from 0 and wrapping at 256. The
// expected i2c payloads can then be compared with what the parser read back from withBytes
// arguments of the same count.
std::vector<uint8_t> bytesUpTo(size_t count) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < count; ++i) bytes.push_back(uint8_t(i % 256));
  return bytes;
}

// Each valid line must give an exact CommandLine: the board choice, the verbosity, the commands in
// order with their values, and the table entry of each command. It must also give the answers of
// waitsForInterrupt and standardOutputIsData.
TEST(VarloCommandLineTest, ValidLinesGiveTheirCommandsInOrder) {
  // One valid line with everything the parse must give. Cases that leave out the last fields take
  // normal verbosity and no data on standard output.
  struct Case {
    Args args;
    BoardChoice board;
    std::vector<Command> commands;
    // The value that waitsForInterrupt must return for the whole line.
    bool holdsInterrupts;
    Verbosity verbosity = Verbosity::normal;
    // The value that standardOutputIsData must return for the whole line. This field is set to
    // true only where a case says so.
    bool dataOnStandardOutput = false;
  };
  // The cases also pin down the defaults and repeat rules. A run with no --timeout gets 60, a grab
  // with no --frames gets 1 picture, and a repeated -o or --sensor keeps the last value (for
  // example, "-o f.raw ... -o g.raw" gives g.raw). Numbers such as --format, --black-level,
  // --control, ADDR and COUNT are also read in 0x hex.
  const Case cases[] = {
      {{"boards"}, {}, {BoardsCommand{}}, false},
      {{"boards", "--json", "steps", "--json", "info", "--json"},
       {},
       {BoardsCommand{true}, StepsCommand{true}, InfoCommand{true}},
       false,
       Verbosity::normal,
       true},
      {{"load", "d", "steps", "--json"}, {}, {LoadCommand{"d"}, StepsCommand{true}}, false, Verbosity::normal, true},
      {{"formats", "formats", "--json"}, {}, {FormatsCommand{}, FormatsCommand{true}}, false, Verbosity::normal, true},
      {{"watch", "--json"}, {}, {WatchCommand{true}}, true, Verbosity::normal, true},
      {{"grab", "-o", "-", "--frames", "5"}, {}, {GrabCommand{"-", "", 0, 5, {}}}, true, Verbosity::normal, true},
      // varlo's own options also after a command, and among its options.
      {{"boards", "-q", "--json"}, {}, {BoardsCommand{true}}, false, Verbosity::quiet, true},
      {{"open", "-b", "2", "info", "--serial=S", "--json", "-v"},
       {2, "S", ""},
       {OpenCommand{}, InfoCommand{true}},
       false,
       Verbosity::verbose,
       true},
      {{"grab", "-q", "-o", "f.raw", "--board", "1", "--frames", "2"},
       byIndex(1),
       {GrabCommand{"f.raw", "", 0, 2, {}}},
       true,
       Verbosity::quiet},
      // The board by index in three spellings, by serial and by location.
      {{"--board=2", "open"}, byIndex(2), {OpenCommand{}}, false},
      {{"-b", "7", "open"}, byIndex(7), {OpenCommand{}}, false},
      {{"--serial", "G1", "--location=port_#0002.hub_#0001", "-v", "open"},
       {0, "G1", "port_#0002.hub_#0001"},
       {OpenCommand{}},
       false,
       Verbosity::verbose},
      {{"--serial=S-2", "-q", "info"}, {0, "S-2", ""}, {InfoCommand{}}, false, Verbosity::quiet},
      {{"run", "3", "--timeout", "5", "run", "x"}, {}, {RunCommand{"3", 5}, RunCommand{"x", 60}}, false},
      // A grab of several pictures ends cleanly on Ctrl-C: it holds the interrupt.
      {{"grab", "--frames", "2", "-o", "f-%04d.raw", "--png", "p%d%%.png"},
       {},
       {GrabCommand{"f-%04d.raw", "p%d%%.png", 0, 2, {}}},
       true},
      {{"grab", "--png", "p.png"}, {}, {GrabCommand{"", "p.png", 0, 1, {}}}, false},
      {{"grab", "--dng", "p-%04d.dng", "--black-level", "0x40", "--sensor", "IMX219", "--metadata", "m.jsonl",
        "--stats", "--json", "info"},
       {},
       {GrabCommand{"", "", 0, 1, {"p-%04d.dng", 64, "IMX219", "m.jsonl", true, true}}, InfoCommand{}},
       false},
      {{"watch"}, {}, {WatchCommand{}}, true},
      {{"--board", "1000000", "open", "watch"}, byIndex(1000000), {OpenCommand{}, WatchCommand{}}, true},
      {{"--board", "3", "open", "load", "dir/steps.cfg", "steps", "run", "Sensor check", "info"},
       byIndex(3),
       {OpenCommand{}, LoadCommand{"dir/steps.cfg"}, StepsCommand{}, RunCommand{"Sensor check"}, InfoCommand{}},
       false},
      // An argument is taken as it is, a command's name or an option too.
      {{"load", "watch", "run", "--help"}, {}, {LoadCommand{"watch"}, RunCommand{"--help"}}, false},
      {{"grab", "info"}, {}, {GrabCommand{}, InfoCommand{}}, false},
      {{"grab", "-o", "f.raw", "--png", "f.png", "--format", "0x5", "--frames", "3", "-o", "g.raw", "steps"},
       {},
       {GrabCommand{"g.raw", "f.png", 5, 3, {}}, StepsCommand{}},
       true},
      {{"grab", "--format", "0", "--frames", "2147483647"}, {}, {GrabCommand{"", "", 0, 2147483647, {}}}, true},
      // A FORMAT by name, in any case, or by template name.
      {{"grab", "--format", "sgrbg10_DPCM8", "grab", "--format", "FMT_RGB565_2X8_BE"},
       {},
       {GrabCommand{"", "", 9, 1, {}}, GrabCommand{"", "", 13, 1, {}}},
       false},
      {{"i2c", "write", "0x36", "0x30", "0x0a", "86"}, {}, {I2cCommand{false, 0, 0x36, 0, {0x30, 0x0a, 86}}}, false},
      {{"i2c", "--control", "0xff", "read", "0xffff", "65531", "0x30", "0x0a", "steps"},
       {},
       {I2cCommand{true, 255, 0xFFFF, 65531, {0x30, 0x0a}}, StepsCommand{}},
       false},
      {{"i2c", "read", "0", "1", "i2c", "--control", "0", "read", "0x36", "2"},
       {},
       {I2cCommand{true, 1, 0, 1, {}}, I2cCommand{true, 0, 0x36, 2, {}}},
       false},
      {withBytes({"i2c", "write", "0x36"}, 256), {}, {I2cCommand{false, 0, 0x36, 0, bytesUpTo(256)}}, false},
      {withBytes({"i2c", "read", "0x36", "4"}, 254), {}, {I2cCommand{true, 1, 0x36, 4, bytesUpTo(254)}}, false},
      // A station run holds Ctrl-C; --serial there names the boards to run, any number of them.
      {{"station", "plan.toml", "--serial", "A", "-q", "--serial", "B", "--report", "out", "--no-db"},
       {},
       {StationCommand{StationCommand::Mode::run, "plan.toml", {"A", "B"}, "out", "", true, "", false}},
       true,
       Verbosity::quiet},
      {{"station", "--db", "postgresql://h/db", "--json", "p.toml", "info"},
       {},
       {StationCommand{StationCommand::Mode::run, "p.toml", {}, "", "postgresql://h/db", false, "", true},
        InfoCommand{}},
       true,
       Verbosity::normal,
       true},
      {{"station", "check", "plan.toml"}, {}, {StationCommand{StationCommand::Mode::check, "plan.toml", {}, "", "", false, "", false}}, false},
      {{"station", "summary", "--plan", "module test", "--db", "r.sqlite"},
       {},
       {StationCommand{StationCommand::Mode::summary, "", {}, "", "r.sqlite", false, "module test", false}},
       false},
      {{"template", "cam_", "9999"}, {}, {TemplateCommand{"cam_", 9999, {}}}, false},
      {{"template", "cam_", "0x2", "--sensor", "OV5640", "--card", "C", "--sensor", "OV2"},
       {},
       {TemplateCommand{"cam_", 2, {"C", "OV2", "varlo"}}},
       false},
      {{"readback", "saved/cam_", "--creator", "me", "info"},
       {},
       {ReadbackCommand{"saved/cam_", {"Varlo H6W2", "sensor", "me"}}, InfoCommand{}},
       false},
  };
  // All cases run inside one test, so they share a single pass or fail result.
  for (const Case& c : cases) {
    // Every failure below is labelled with the quoted argument line of this case.
    SCOPED_TRACE(joined(c.args));
    const auto parsed = parseCommandLine(c.args);
    // The streamed text is evaluated only when the assertion fails, that is, when parsed holds an
    // EarlyExit, so std::get does not throw. A fatal failure returns from the whole test body, so
    // the later cases are not checked.
    ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed)) << std::get<EarlyExit>(parsed).text;
    const CommandLine& line = std::get<CommandLine>(parsed);
    // This uses BoardChoice's operator== through EXPECT_TRUE rather than EXPECT_EQ, so a mismatch
    // reports only that the comparison was false.
    EXPECT_TRUE(line.board == c.board);
    EXPECT_EQ(line.verbosity, c.verbosity);
    // The counts must match before the loop indexes both vectors; otherwise line.commands[i] could
    // read past its end.
    ASSERT_EQ(line.commands.size(), c.commands.size());
    for (size_t i = 0; i < c.commands.size(); ++i) {
      // std::variant equality holds only when both sides hold the same alternative and that
      // alternative compares equal. A command of the wrong kind with equal-looking fields
      // therefore still fails.
      EXPECT_TRUE(line.commands[i].command == c.commands[i]) << "command " << i;
      // The entry that runs it is the one of its name.
      EXPECT_EQ(line.commands[i].entry->name, nameOf(c.commands[i])) << "command " << i;
    }
    // These are checked for the line as a whole, after all of its commands are known, and not for
    // each command on its own.
    EXPECT_EQ(waitsForInterrupt(line), c.holdsInterrupts);
    EXPECT_EQ(standardOutputIsData(line), c.dataOnStandardOutput);
  }
}

// --version wins over everything else on the line, even an index option before it and an unknown
// command after it, and exits with status 0.
TEST(VarloCommandLineTest, VersionNamesVarloAndTheLibrary) {
  for (const Args& args : {Args{"--version"}, Args{"-b", "1", "--version", "frob"}}) {
    const auto parsed = parseCommandLine(args);
    ASSERT_TRUE(std::holds_alternative<EarlyExit>(parsed));
    const EarlyExit& exit = std::get<EarlyExit>(parsed);
    EXPECT_EQ(exit.status, 0);
    // rfind with position 0 can match only at the start, so this tests that the text begins with
    // the version lines. The rest of the library line after the parenthesis is left unchecked.
    EXPECT_EQ(exit.text.rfind("varlo 1.0.0.3\nlibrary 1.0.0.3 (", 0), 0u) << exit.text;
  }
}

// Each refused line must give an EarlyExit with exactly the expected status and text. Help
// requests are included here as exits with status 0.
TEST(VarloCommandLineTest, RefusedLinesGiveTheirMessageAndStatus) {
  struct Case {
    Args args;
    int status;
    std::string text;
  };
  // These cases fix several rules of the parser. A help option stops the parse with status 0
  // wherever it stands, even before an unknown command. A board index takes only decimal digits
  // from 0 to 1000000, so "0x1" and "1000001" are refused. Faults in varlo's options or in a
  // command's name get the refused() hint, while faults inside a command's own arguments give one
  // line with no hint. An i2c write takes at most 256 bytes, and a read takes at most 254 REG
  // bytes.
  const Case cases[] = {
      {{}, 2, kUsage},
      {{"--help"}, 0, kUsage},
      {{"-h", "frob"}, 0, kUsage},
      {{"--board", "1", "help"}, 0, kUsage},
      {{"--board", "2"}, 2, kUsage},
      {{"--board"}, 2, refused("'--board' needs a value")},
      {{"-b"}, 2, refused("'-b' needs a value")},
      {{"--serial="}, 2, refused("--serial needs a serial")},
      {{"--frob", "open"}, 2, refused("unknown option '--frob'")},
      {{"open", "--help"}, 0, kUsage},
      {{"open", "--frob"}, 2, refused("unknown option '--frob' for open")},
      {{"boards", "--json", "--jsn"}, 2, refused("unknown option '--jsn' for boards")},
      {{"open", "-b"}, 2, refused("'-b' needs a value")},
      {{"grab", "-q", "--board"}, 2, refused("'--board' needs a value")},
      {{"frob", "load"}, 2, refused("unknown command 'frob'")},
      {{"--board", "x", "boards"}, 2, refused("bad board index 'x'")},
      {{"--board=", "boards"}, 2, refused("bad board index ''")},
      {{"--board", "-1", "boards"}, 2, refused("bad board index '-1'")},
      {{"--board", "0x1", "boards"}, 2, refused("bad board index '0x1'")},
      {{"--board", "1000001", "frob"}, 2, refused("bad board index '1000001'")},
      {{"load"}, 2, "varlo: 'load' needs an argument\n"},
      {{"open", "run"}, 2, "varlo: 'run' needs an argument\n"},
      {{"grab", "-o"}, 2, "varlo: '-o' needs an argument\n"},
      {{"grab", "--frames", "0"}, 2, "varlo: bad number '0' for --frames\n"},
      {{"grab", "--format", "-1"}, 2, "varlo: bad number '-1' for --format\n"},
      {{"grab", "--format", "0x80000000"}, 2, "varlo: bad number '0x80000000' for --format\n"},
      {{"grab", "--format", "SGRBG12"}, 2,
       "varlo: unknown FORMAT 'SGRBG12' for --format; a FORMAT is a number or one of SBGGR8, SGBRG8, SGRBG8, "
       "SRGGB8, SGRBG10, SRGGB10, SBGGR10, SGBRG10, SGRBG10_DPCM8, SRGGB10_DPCM8, SBGGR10_DPCM8, SGBRG10_DPCM8, "
       "RGB565_BE, RGB565, UYVY, YUYV\n"},
      {{"grab", "--frames", ""}, 2, "varlo: bad number '' for --frames\n"},
      {{"grab", "--size", "1"}, 2, "varlo: unknown grab option '--size' (grab takes -o, --png, --format, --frames, --dng, --black-level, --sensor, --metadata, --stats and --json)\n"},
      {{"grab", "--bogus"}, 2, "varlo: unknown grab option '--bogus' (grab takes -o, --png, --format, --frames, --dng, --black-level, --sensor, --metadata, --stats and --json)\n"},
      {{"grab", "--png", "-"}, 2,
       "varlo: --png - is not taken: a preview goes to a file; -o - gives the raw pictures\n"},
      {{"grab", "--json"}, 2, "varlo: grab --json goes with --stats\n"},
      {{"station"}, 2, "varlo: 'station' needs a plan file\n"},
      {{"station", "check"}, 2, "varlo: 'station check' needs a plan file\n"},
      {{"station", "p.toml", "--serial"}, 2, "varlo: '--serial' needs a value\n"},
      {{"station", "p.toml", "--db", "x", "--no-db"}, 2, "varlo: station: --db and --no-db exclude each other\n"},
      {{"station", "p.toml", "--plan", "x"}, 2,
       "varlo: unknown station option '--plan' (station takes --serial, --report, --db, --no-db and --json)\n"},
      {{"station", "check", "p.toml", "--json"}, 2,
       "varlo: unknown station check option '--json' (station check takes a plan file only)\n"},
      {{"station", "summary", "--report", "A"}, 2,
       "varlo: unknown station summary option '--report' (station summary takes --db, --plan and --json)\n"},
      {{"grab", "-o", "-", "--stats", "--json"}, 2,
       "varlo: grab -o - and --stats --json both want standard output: keep the statistics as text (on standard "
       "error) or write the pictures to files\n"},
      {{"grab", "--black-level", "65536"}, 2, "varlo: bad number '65536' for --black-level\n"},
      {{"grab", "--dng", "p%x.dng"}, 2,
       "varlo: 'p%x.dng': a numbered file name has one %d, %4d or %04d (and %% for a percent sign)\n"},
      {{"grab", "-o", "f%s.raw"}, 2,
       "varlo: 'f%s.raw': a numbered file name has one %d, %4d or %04d (and %% for a percent sign)\n"},
      {{"grab", "--png", "f%d-%d.png"}, 2,
       "varlo: 'f%d-%d.png': a numbered file name has one %d, %4d or %04d (and %% for a percent sign)\n"},
      {{"grab", "-o", "f%"}, 2, "varlo: 'f%': a numbered file name has one %d, %4d or %04d (and %% for a percent sign)\n"},
      {{"grab", "-"}, 2, refused("unknown command '-'")},
      {{"run", "x", "--timeout", "0"}, 2, "varlo: --timeout needs a number of seconds from 1 to 86400\n"},
      {{"i2c"}, 2, "varlo: i2c needs 'write ADDR BYTE...' or 'read ADDR COUNT [REG...]'\n"},
      {{"i2c", "--control"}, 2, "varlo: i2c needs 'write ADDR BYTE...' or 'read ADDR COUNT [REG...]'\n"},
      {{"i2c", "--control", "1"}, 2, "varlo: i2c needs 'write ADDR BYTE...' or 'read ADDR COUNT [REG...]'\n"},
      {{"i2c", "--control", "256", "write"}, 2, "varlo: bad i2c control '256' (0 to 255)\n"},
      {{"i2c", "write", "0x10000", "1"}, 2, "varlo: i2c write needs a device address ADDR from 0 to 0xffff\n"},
      {{"i2c", "read"}, 2, "varlo: i2c read needs a device address ADDR from 0 to 0xffff\n"},
      {{"i2c", "read", "0x36"}, 2, "varlo: i2c read needs a byte COUNT from 1 to 65531\n"},
      {{"i2c", "read", "0x36", "65532"}, 2, "varlo: i2c read needs a byte COUNT from 1 to 65531\n"},
      {{"i2c", "read", "0x36", "0"}, 2, "varlo: i2c read needs a byte COUNT from 1 to 65531\n"},
      {{"i2c", "write", "0x36", "256"}, 2, "varlo: bad byte '256' (0 to 255 or 0x00 to 0xff)\n"},
      {{"i2c", "write", "0x36", "-1"}, 2, "varlo: bad byte '-1' (0 to 255 or 0x00 to 0xff)\n"},
      {{"i2c", "write", "0x36"}, 2, "varlo: i2c write needs at least one BYTE\n"},
      {{"i2c", "write", "0x36", "info"}, 2, "varlo: i2c write needs at least one BYTE\n"},
      {withBytes({"i2c", "write", "0x36"}, 257), 2, "varlo: i2c write takes at most 256 bytes\n"},
      {withBytes({"i2c", "read", "0x36", "2"}, 255), 2, "varlo: i2c read takes at most 254 bytes\n"},
      {{"template"}, 2, "varlo: template needs a file name PREFIX\n"},
      {{"template", "", "2"}, 2, "varlo: template needs a file name PREFIX\n"},
      {{"template", "p"}, 2, "varlo: template needs a step COUNT from 0 to 9999\n"},
      {{"template", "p", "10000"}, 2, "varlo: template needs a step COUNT from 0 to 9999\n"},
      {{"readback"}, 2, "varlo: readback needs a file name PREFIX\n"},
      {{"readback", "p", "--card"}, 2, "varlo: '--card' needs a name\n"},
      {{"template", "p", "1", "--creator"}, 2, "varlo: '--creator' needs a name\n"},
      // The first fault of the line is the one reported.
      {{"load", "d", "grab", "--frames", "x", "frob"}, 2, "varlo: bad number 'x' for --frames\n"},
  };
  // Runs the same way as the valid loop: each case is traced by its line, and a fatal failure ends
  // the test body.
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const auto parsed = parseCommandLine(c.args);
    // This must hold before the std::get calls below, which would throw if parsed held a
    // CommandLine. The ASSERT stops the test first.
    ASSERT_TRUE(std::holds_alternative<EarlyExit>(parsed));
    EXPECT_EQ(std::get<EarlyExit>(parsed).status, c.status);
    // The text is compared whole, including the "varlo: " prefix and the final newline, so even a
    // change of wording or punctuation fails the case.
    EXPECT_EQ(std::get<EarlyExit>(parsed).text, c.text);
  }
}

}  // namespace
}  // namespace varlo::host
