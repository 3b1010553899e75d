#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qb {

// The options a command of the tool takes. Each takes a value, given as the
// next argument or after "=" (--dpi 300, --dpi=300).
struct OptionSet {
  bool layout = false;  // --layout NAME|ID
  bool dpi = false;     // --dpi N, a whole number from kMinDpi to kMaxDpi
};

inline constexpr std::uint16_t kMinDpi = 1;
inline constexpr std::uint16_t kMaxDpi = 600;

// A command line split the GNU way: options anywhere among the operands, "--"
// ending the options, and "-" alone an operand. Every value is checked here,
// before the command does any work; `problem` names the first option at fault.
struct ParsedArgs {
  std::vector<std::string> operands;
  std::optional<std::string> layout;
  std::optional<std::uint16_t> dpi;
  bool help = false;
  std::string problem;
};

ParsedArgs parse_args(const std::vector<std::string>& args, OptionSet allowed);

}  // namespace qb
