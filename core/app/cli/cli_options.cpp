/*
 * Turns a command's argument list into a ParsedArgs, checking each value on the way. parse_args
 * walks the arguments once, looks each option up in kOptions, gathers as many values as its entry
 * asks for and hands them to take, which checks and stores them. The caller's OptionSet decides
 * which entries count, so one table serves commands with different options. The first problem ends
 * the walk, and what was stored before it stays in the result, so `problem` has to be looked at
 * before the other fields.
 */
#include "app/cli/cli_options.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "common/utf8.h"
#include "export/bleed.h"
#include "layout/records.h"

namespace qb {
namespace {

// The whole text has to be digits: "300" gives 300, while "300dpi" stops short of the end, "-1"
// does not start an unsigned number, and a value too large for unsigned sets ec.
std::optional<unsigned> parse_whole(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_number(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also reads "inf" and "nan". NaN would pass the callers' range checks, since both `<
  // low` and `> high` are false for it, so it has to be refused here.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Splits at the first x: "30x20.5" gives 30 and 20.5. In "30x20x5" the second half is "20x5",
// which parse_number refuses because of the leftover "x5".
std::optional<std::pair<double, double>> parse_size(std::string_view text) {
  const std::size_t x = text.find_first_of("xX");
  if (x == std::string_view::npos) return std::nullopt;
  const auto w = parse_number(text.substr(0, x)), h = parse_number(text.substr(x + 1));
  if (!w || !h || *w < 1 || *w > 200 || *h < 1 || *h > 200) return std::nullopt;
  return std::pair(*w, *h);
}

bool is_color(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return false;
  for (char c : text.substr(1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::string piece_counts() {
  std::string out;
  for (std::size_t i = 0; i < kPuzzleSizes.size(); ++i) {
    // The separator goes before each count: none before the first, " or " before the last, ", "
    // before those between, as in "A, B or C".
    out += (i == 0 ? "" : i + 1 == kPuzzleSizes.size() ? " or " : ", ") + std::to_string(kPuzzleSizes[i].pieces);
  }
  return out;
}

struct KnownOption {
  const char* name;
  // Points at the OptionSet switch that admits this option; options sharing a switch are allowed
  // or refused together.
  bool OptionSet::*group;
  int values;  // 0 for a flag
};

constexpr KnownOption kOptions[] = {
    {"--layout", &OptionSet::layout, 1},    {"--dpi", &OptionSet::dpi, 1},
    {"--pieces", &OptionSet::shape, 1},     {"--size", &OptionSet::shape, 1},
    {"--border", &OptionSet::shape, 1},     {"--color", &OptionSet::shape, 1},
    {"--arrangement", &OptionSet::fill, 1}, {"--photos", &OptionSet::fill, 1},
    {"--slot", &OptionSet::place, 1},       {"--swap", &OptionSet::place, 2},
    {"--skip-bad", &OptionSet::skip_bad, 0}, {"--json", &OptionSet::json, 0},
    {"--all", &OptionSet::output, 0},       {"--format", &OptionSet::output, 1},
    {"--bleed", &OptionSet::output, 1},     {"--cmyk", &OptionSet::output, 0},
    {"--lossless", &OptionSet::output, 0},
};

// "... not \"VALUE\"", the value shown as text whatever its bytes.
std::string quoted(const std::string& value) { return "\"" + utf8_lossy(value) + "\""; }

// Stores one option's values; answers the problem, or "" when they are good.
std::string take(ParsedArgs& parsed, std::string_view name, const std::vector<std::string>& values) {
  // Read for flags too, so `values` must never be empty; parse_args passes one empty string for
  // them.
  const std::string& value = values[0];
  if (name == "--layout") {
    parsed.layout = value;
  } else if (name == "--dpi") {
    const auto dpi = parse_whole(value);
    if (!dpi || *dpi < kMinDpi || *dpi > kMaxDpi) {
      return "--dpi must be a whole number from " + std::to_string(kMinDpi) + " to " + std::to_string(kMaxDpi) +
             ", not " + quoted(value);
    }
    // The range check above has to come first: it keeps the number within 16 bits, so the cast
    // loses nothing.
    parsed.dpi = static_cast<std::uint16_t>(*dpi);
  } else if (name == "--pieces") {
    const auto pieces = parse_whole(value);
    bool known = false;
    for (const PuzzleSize& size : kPuzzleSizes) known = known || (pieces && size.pieces == *pieces);
    if (!known) return "--pieces must be " + piece_counts() + ", not " + quoted(value);
    parsed.pieces = *pieces;
  } else if (name == "--size") {
    // Stored before it is checked, as with --border and --bleed. A repeated option replaces the
    // earlier value, except --photos, which adds to a list.
    parsed.size = parse_size(value);
    if (!parsed.size) return "--size must be WIDTHxHEIGHT in cm, each from 1 to 200, not " + quoted(value);
  } else if (name == "--border") {
    parsed.border_mm = parse_number(value);
    if (!parsed.border_mm || *parsed.border_mm < 0 || *parsed.border_mm > 100) {
      return "--border must be a number of mm from 0 to 100, not " + quoted(value);
    }
  } else if (name == "--color") {
    if (!is_color(value)) return "--color must be #RRGGBB, not " + quoted(value);
    parsed.color = value;
  } else if (name == "--arrangement") {
    if (value != "grid" && value != "mixed") return "--arrangement must be grid or mixed, not " + quoted(value);
    parsed.arrangement = value;
  } else if (name == "--photos") {
    parsed.photos.push_back(value);
  } else if (name == "--slot") {
    parsed.slot = value;
  } else if (name == "--swap") {
    parsed.swap = std::pair(values[0], values[1]);
  } else if (name == "--format") {
    if (value != "png" && value != "jpeg" && value != "pdf" && value != "tiff") {
      return "--format must be png, jpeg, pdf or tiff, not " + quoted(value);
    }
    parsed.format = value;
  } else if (name == "--bleed") {
    parsed.bleed_mm = parse_number(value);
    if (!parsed.bleed_mm || *parsed.bleed_mm < 0 || *parsed.bleed_mm > kMaxBleedMm) {
      return "--bleed must be a number of mm from 0 to 5, not " + quoted(value);
    }
  } else if (name == "--skip-bad") {
    parsed.skip_bad = true;
  } else if (name == "--json") {
    parsed.json = true;
  } else if (name == "--all") {
    parsed.all = true;
  } else if (name == "--cmyk") {
    parsed.cmyk = true;
  } else if (name == "--lossless") {
    parsed.lossless = true;
  }
  return "";
}

}  // namespace

ParsedArgs parse_args(const std::vector<std::string>& args, OptionSet allowed) {
  ParsedArgs parsed;
  // Returns a copy of `parsed` with the problem set, so each `return fail(...)` leaves parse_args
  // at once.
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
    // Parsing goes on after a help request, so `help` and `problem` can both be set. "--help=x"
    // does not match here and ends as an unknown option.
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      continue;
    }
    const std::size_t equals = arg.find('=');
    // Only the first "=" divides: "--layout=a=b" has the value "a=b". Without one, `equals` is
    // npos and substr takes the whole argument.
    const std::string name = arg.substr(0, equals);
    const KnownOption* known = nullptr;
    for (const KnownOption& s : kOptions) {
      // An option that exists but is not allowed for this command stays unfound, and is reported
      // just like a misspelled one.
      if (name == s.name && allowed.*s.group) known = &s;
    }
    if (!known) return fail("unknown option " + utf8_lossy(name));

    std::vector<std::string> values;
    if (known->values == 0) {
      if (equals != std::string::npos) return fail(name + " takes no value");
      values.emplace_back();
    } else {
      if (equals != std::string::npos) values.push_back(arg.substr(equals + 1));
      // A value after "=" counts as the first, even when empty, and the rest come from the
      // following arguments: "--swap=A B" gives A and B.
      while (static_cast<int>(values.size()) < known->values) {
        if (i + 1 >= args.size()) {
          return fail(name + (known->values == 1 ? " needs a value" : " needs " + std::to_string(known->values) + " values"));
        }
        // Taken whatever it looks like, so "--border -5" reaches the range check as -5, and
        // "--layout --json" names a layout "--json". Advancing `i` keeps the loop from reading it
        // again as an operand or option.
        values.push_back(args[++i]);
      }
    }
    if (std::string problem = take(parsed, name, values); !problem.empty()) return fail(std::move(problem));
  }
  return parsed;
}

}  // namespace qb
