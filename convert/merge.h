#pragma once
// Merge of a setting file and a register file into test-step scripts.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varlo {

// Writes one test-step script per group of register lines addressing the same
// I2C device: the setting file's text up to its [STREAM_OFF] line, with the
// group's device in the I2C_ADDR line, then the group's action lines, then
// that [STREAM_OFF] line. The first script goes to `outputPath`, the k-th
// further one to mergedScriptPath(outputPath, k).
//
// Result: the number of scripts with register lines written (0 when the
// register file has none, in which case the output is a copy of the setting
// file); -1 when the setting file cannot be opened for reading, -2 when the
// register file cannot be opened for reading, -3 when the output file cannot
// be created or written. When a further script cannot be created or written,
// the merge stops and gives the number of scripts completed before it.
int MergeSettingAndRegister(const std::filesystem::path& outputPath,
                            const std::filesystem::path& settingPath,
                            const std::filesystem::path& registerPath);

// Receives the k-th script of a merge (0 for the first), whose bytes stay
// valid during the call; false stops the merge.
using MergedScriptSink = std::function<bool(unsigned k, std::string_view script)>;

// The merge of a setting text and a register text held in memory, giving
// each script to `sink` in turn. Result: the number of scripts with register
// lines (0 when there are none; the one script is then the setting text),
// or, when `sink` refuses the k-th script, k (-3 for the first).
int mergeSettingAndRegisterText(std::string_view setting, std::string_view registers,
                                const MergedScriptSink& sink);

// The scripts of the merge of two texts held in memory, first one first.
std::vector<std::string> mergedScripts(std::string_view setting, std::string_view registers);

// The name of the k-th further script: the output's file name without its
// extension, "~", k in at least two digits and ".txt", in the output's
// directory ("a+b.txt" gives "a+b~01.txt").
std::filesystem::path mergedScriptPath(const std::filesystem::path& outputPath, unsigned k);

// The lines of a setting file that a merge placing register lines leaves out
// although they hold something (neither blank nor a comment): those after the
// [STREAM_OFF] line that closes its [STREAM_ON] section. Gives their line
// numbers, counted from 1; empty when there are none or the file cannot be
// read.
std::vector<std::size_t> settingLinesLeftOut(const std::filesystem::path& settingPath);
// The same for a setting text held in memory.
std::vector<std::size_t> settingTextLinesLeftOut(std::string_view setting);

}  // namespace varlo
