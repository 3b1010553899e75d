// Print checks for people at a terminal: resolution per slot and the puzzle check.

#include <cstdio>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/cli/cli_common.h"
#include "app/cli/cli_human.h"
#include "app/cli/cli_options.h"
#include "app/cli/cli_run.h"
#include "document/json_text.h"
#include "export/print_resolution.h"

namespace qb {

// Gives one indented line per row, or an empty string when there are no rows. Slot indices count
// from zero and are shown from one, so index 2 prints as "slot 3". The warning follows
// row.quality, not the rounded number beside it. Every row must carry a photo, since its name is
// read unchecked.
std::string print_resolution_lines(const Layout& layout, const Project& project) {
  std::string out;
  for (const SlotPrintResolution& row : layout_print_resolutions(layout, project)) {
    out += "    " + std::to_string(std::lround(row.dpi)) + " DPI  slot " + std::to_string(row.index + 1) + "  " +
           json_string(row.photo->name);
    if (row.quality == PrintQuality::poor) out += "  below 100 DPI: will print visibly soft";
    if (row.quality == PrintQuality::low) out += "  below 150 DPI: may print soft";
    out += "\n";
  }
  return out;
}

namespace {

using nlohmann::json;

// Takes a fraction of one and rounds halves away from zero: 0.125 becomes "13 %".
std::string percent(double share) { return std::to_string(std::lround(share * 100)) + " %"; }

// Turns row-by-row piece indices into one-based "row,column" pairs. With 25 columns, index 27
// gives 27 / 25 + 1 = 2 and 27 % 25 + 1 = 3, so " 2,3". `columns` must not be zero. Each pair
// brings its own leading space, which is why the callers' formats have none after the colon.
std::string pieces_at(const json& indices, std::uint64_t columns) {
  std::string out;
  for (const json& i : indices) {
    const std::uint64_t n = i;
    out += " " + std::to_string(n / columns + 1) + "," + std::to_string(n % columns + 1);
  }
  return out;
}

}  // namespace

std::string puzzle_check_summary(double flat_share, double look_alike_share) {
  return percent(flat_share) + " of pieces are nearly flat; " + percent(look_alike_share) + " look alike";
}

// The status tells whether the check could be run, not what it found: flat or look-alike pieces
// still return 0.
int cli_check(const std::vector<std::string>& args) {
  const ParsedArgs parsed = parse_args(args, {.layout = true});
  if (!parsed.problem.empty()) return cli_usage_error(parsed.problem, "check");
  if (parsed.help) return print_command_usage("check", stdout), 0;
  if (parsed.operands.size() != 1) return cli_usage_error("check needs one PROJECT", "check");
  const std::string path = project_path(parsed.operands[0]);
  // As the other commands do, a message that does not name the project gets it in front.
  const auto fail_with = [&](const std::string& message) { return failed(message, path); };
  auto opened = open_project(path);
  if (!opened) return fail_with(opened.error());
  const json project = std::move(*opened);
  // A reference into `project`, as are the iterators taken from it below, so `project` has to stay
  // alive and unchanged until the end.
  const json& layouts = project["layouts"];
  if (layouts.empty()) return fail_with("The project has no layouts");
  // Without a layout option the first layout is checked; the test above makes sure there is one.
  auto layout = layouts.begin();
  if (parsed.layout) {
    const std::string& wanted = *parsed.layout;
    // An id names one layout for certain; a name is tried only when no id matches.
    const auto by = [&](const char* key) {
      return std::find_if(layouts.begin(), layouts.end(), [&](const json& l) { return l[key] == wanted; });
    };
    layout = by("id");
    if (layout == layouts.end()) layout = by("name");
    if (layout == layouts.end()) return fail_with("No layout with the id or name " + json_string(wanted));
  }
  const json call{{"path", path}, {"project", project}, {"layoutId", (*layout)["id"]}};
  // The progress callback does nothing, so only the result reaches the terminal.
  auto answer = run_call("puzzle_check", call, [](const std::string&) {});
  if (!answer) return fail_with(answer.error());
  const json check = json::parse(*answer);
  const std::uint64_t columns = check["columns"], rows = check["rows"];
  // The casts make the arguments match %llu on platforms where std::uint64_t is a different type
  // of the same size.
  std::printf("Layout %s: %llu x %llu pieces\n%s\n", json_string((*layout)["name"].get<std::string>()).c_str(),
              static_cast<unsigned long long>(columns), static_cast<unsigned long long>(rows),
              puzzle_check_summary(check["flatShare"], check["lookAlikeShare"]).c_str());
  if (!check["flat"].empty()) std::printf("Nearly flat (row,column):%s\n", pieces_at(check["flat"], columns).c_str());
  if (!check["lookAlike"].empty()) {
    std::printf("Look alike (row,column):%s\n", pieces_at(check["lookAlike"], columns).c_str());
  }
  return 0;
}

}  // namespace qb
