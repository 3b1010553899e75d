#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qb {

// The options a command of the tool takes. Those with a value take it as the
// next argument or after "=" (--dpi 300, --dpi=300); --swap takes two.
struct OptionSet {
  bool layout = false;  // --layout NAME|ID
  bool dpi = false;     // --dpi N, a whole number from kMinDpi to kMaxDpi
  bool shape = false;   // --pieces N, --size WxH, --border MM, --color #RRGGBB
  bool fill = false;    // --arrangement grid|mixed, --photos all|unused|NAME (repeatable)
  bool place = false;   // --slot ID, --swap ID ID
  bool skip_bad = false;
  bool json = false;
  bool output = false;  // --all, --format png|jpeg|pdf|tiff, --bleed MM, --cmyk, --lossless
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
  std::optional<std::uint32_t> pieces;
  std::optional<std::pair<double, double>> size;  // width, height in cm
  std::optional<double> border_mm;
  std::optional<std::string> color;
  std::optional<std::string> arrangement;
  std::vector<std::string> photos;
  std::optional<std::string> slot;
  std::optional<std::pair<std::string, std::string>> swap;
  bool skip_bad = false;
  bool json = false;
  bool all = false;
  std::optional<std::string> format;
  std::optional<double> bleed_mm;
  bool cmyk = false;
  bool lossless = false;
  bool help = false;
  std::string problem;
};

ParsedArgs parse_args(const std::vector<std::string>& args, OptionSet allowed);

}  // namespace qb
