#pragma once
// The command line as the commands read it: the arguments not yet taken, a
// refused argument's message, and the number rules the commands share.
#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace varlo::host {

// The arguments after a command's name, taken one by one in order.
class Arguments {
 public:
  explicit Arguments(std::span<const std::string> args) : args_(args) {}

  bool empty() const { return at_ >= args_.size(); }
  // Whether at least `count` arguments are left.
  bool has(std::size_t count) const { return args_.size() - at_ >= count; }
  // The argument `ahead` places after the next one; only when has(ahead + 1).
  const std::string& peek(std::size_t ahead = 0) const { return args_[at_ + ahead]; }
  // The next argument, taken; only when not empty().
  const std::string& take() { return args_[at_++]; }
  // Takes a global option met among a command's options (and its value, if
  // it takes one and has none after '='), to be read after the command.
  void deferGlobalOption();
  // The global options deferred so far, in order, and forgets them.
  std::vector<std::string> takeDeferred() { return std::exchange(deferred_, {}); }

 private:
  std::span<const std::string> args_;
  std::size_t at_ = 0;
  std::vector<std::string> deferred_;
};

// Why a command line is refused: the line printed on standard error.
struct ParseError {
  std::string message;
  bool operator==(const ParseError&) const = default;
};

// A command's arguments as read, or why they are refused.
template <class T>
using Parsed = std::variant<T, ParseError>;

// "varlo: TEXT\n".
inline ParseError refuse(const std::string& text) { return {"varlo: " + text + "\n"}; }

// A whole decimal or 0x hexadecimal number from low to high.
bool parseNumber(const std::string& text, long low, long high, long& value);
// Whether the text is a number that fits 32 bits (a byte argument or not).
bool isNumber(const std::string& text);
// Whether `arg` is one of varlo's own options (-b, --serial, -q...), which
// may come before the commands or between them.
bool isGlobalOption(const std::string& arg);

// A board index: decimal, 0 to 1000000.
bool parseBoardIndex(const std::string& text, int& index);

}  // namespace varlo::host
