/*
 * Walks the arguments once from left to right, sorting them into operands, option values and a
 * help flag, and stops at the first problem it meets. The caller's OptionSet decides which option
 * names are known, and a DPI value must pass parse_dpi before it is stored.
 */
#include "app/cli/cli_options.h"

#include <charconv>
#include <string_view>

namespace qb {
namespace {

std::optional<std::uint16_t> parse_dpi(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be digits: "300.5" stops at the point, and "-3" fails at the sign
  // because the target is unsigned.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < kMinDpi || value > kMaxDpi) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

ParsedArgs parse_args(const std::vector<std::string>& args, OptionSet allowed) {
  ParsedArgs parsed;
  auto fail = [&](std::string problem) {
    parsed.problem = std::move(problem);
    return parsed;
  };
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg == "-" || !arg.starts_with("-")) {
      parsed.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      continue;
    }
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const bool is_layout = allowed.layout && name == "--layout";
    const bool is_dpi = allowed.dpi && name == "--dpi";
    if (!is_layout && !is_dpi) return fail("unknown option " + name);

    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // Taken whatever it looks like, so "--dpi -3" is reported as a bad value and not as an
      // unknown option.
      value = args[++i];
    } else {
      return fail(name + " needs a value");
    }
    if (is_layout) {
      parsed.layout = value;
    } else {
      parsed.dpi = parse_dpi(value);
      if (!parsed.dpi) {
        return fail("--dpi must be a whole number from " + std::to_string(kMinDpi) + " to " +
                    std::to_string(kMaxDpi) + ", not \"" + value + "\"");
      }
    }
  }
  return parsed;
}

}  // namespace qb
