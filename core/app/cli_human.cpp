/*
 * Carries out the import, export and info command lines for a person at a terminal. Each of them
 * parses its options, makes its paths absolute and loads the project by running the editor's own
 * open_project command. Import and export then send that project's JSON back through run_command,
 * with a callback that redraws a ProgressBar, while info decodes it and measures the layouts
 * directly. Results go to standard output and errors to standard error; the return value is 0 for
 * success, 1 for a failed command and 2 for wrong usage.
 */
#include "app/cli_human.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/cli_run.h"
#include "document/json_text.h"
#include "document/project_json.h"
#include "export/export.h"

namespace qb {
namespace {

using nlohmann::json;

// A one-line bar redrawn in place on standard error, shown only when a
// person is watching: redirected output stays free of control characters.
class ProgressBar {
 public:
  ProgressBar() : enabled_(::isatty(STDERR_FILENO) == 1) {}
  // The destructor erases the current line, so a copy with its own shown_ flag could wipe text
  // printed after the original had finished.
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar() { finish(); }

  void show(std::string_view label, std::uint64_t done, std::uint64_t total) {
    constexpr std::uint64_t kWidth = 30;
    // Integer division rounds down: 7 of 20 gives 7 * 30 / 20 = 10 marks and 35 percent. A total
    // of zero counts as complete. The cap matters when done exceeds total, since kWidth - filled
    // is unsigned and would wrap to a huge length.
    const std::uint64_t filled = total == 0 ? kWidth : std::min(kWidth, done * kWidth / total);
    const std::uint64_t percent = total == 0 ? 100 : std::min<std::uint64_t>(100, done * 100 / total);
    draw(std::string(label) + " [" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] " +
         std::to_string(percent) + "%");
  }
  void show(std::string_view label) { draw(std::string(label)); }
  void finish() {
    // Calling this twice is harmless: the explicit call clears the flag, and the destructor then
    // finds nothing to erase.
    if (!shown_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    shown_ = false;
  }

 private:
  void draw(const std::string& line) {
    if (!enabled_) return;
    // The carriage return goes to the first column and the escape sequence erases to the end of
    // the line, so a shorter text leaves no tail of a longer one.
    std::fprintf(stderr, "\r\x1b[K%s", line.c_str());
    std::fflush(stderr);
    shown_ = true;
  }

  bool enabled_;
  bool shown_ = false;
};

int failed(const std::string& message) {
  std::fprintf(stderr, "quiltbox-cli: %s\n", message.c_str());
  return 1;
}

// Resolves against the current directory, because project commands refuse relative paths. If that
// fails, the path is passed on as typed.
std::string absolute(const std::string& path) {
  std::error_code ec;
  auto full = std::filesystem::absolute(path, ec);
  return ec ? path : full.string();
}

// Splits arguments into positionals and the values of the options allowed.
struct Parsed {
  std::vector<std::string> positionals;
  std::optional<std::string> layout;
  std::optional<std::uint64_t> dpi;
  // Empty means success. When it is set, parsing stopped early and the other fields may be
  // incomplete, so callers test it first.
  std::string problem;
};

// Without allow_layout, --layout is reported as an unknown option. A repeated option keeps its
// last value, and an argument with a single dash counts as a positional.
Parsed parse_options(const std::vector<std::string>& args, bool allow_layout) {
  Parsed parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool is_layout = allow_layout && arg == "--layout";
    if (is_layout || arg == "--dpi") {
      if (i + 1 == args.size()) {
        parsed.problem = arg + " needs a value";
        return parsed;
      }
      // The next argument is taken whatever it looks like, so "--layout --dpi" asks for a layout
      // called "--dpi".
      const std::string& value = args[++i];
      if (is_layout) {
        parsed.layout = value;
        continue;
      }
      std::uint64_t dpi = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), dpi);
      // The conversion must use up the whole text: "300" passes, while "300x", "-5", an empty
      // value and a number beyond 64 bits are refused.
      if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
        parsed.problem = "--dpi needs a whole number";
        return parsed;
      }
      parsed.dpi = dpi;
    } else if (arg.starts_with("--")) {
      parsed.problem = "unknown option " + arg;
      return parsed;
    } else {
      parsed.positionals.push_back(arg);
    }
  }
  return parsed;
}

// The project as the editor would receive it, through the same command.
Result<json> open_project(const std::string& path) {
  auto opened = run_command("open_project", json{{"path", path}}.dump(), {});
  if (!opened) return std::unexpected(opened.error());
  return json::parse(*opened);
}

std::string cm(double value) {
  std::string text;
  append_json_double(text, value);
  return text;
}

std::string plural(std::size_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

}  // namespace

void print_usage(std::FILE* to) {
  std::fputs(
      "usage: quiltbox-cli call COMMAND [ARGS]\n"
      "       quiltbox-cli import PROJECT PHOTO...\n"
      "       quiltbox-cli export PROJECT OUTPUT [--layout NAME|ID] [--dpi N]\n"
      "       quiltbox-cli info PROJECT [--dpi N]\n"
      "\n"
      "call runs one editor command; ARGS is a JSON object (default {}), or - to\n"
      "read it from standard input. It prints {\"progress\":...} lines, then\n"
      "{\"ok\":RESULT} or {\"error\":\"MESSAGE\"}. export uses the first layout and\n"
      "300 DPI unless told otherwise.\n",
      to);
}

// An empty problem prints the usage text alone.
int cli_usage_error(const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "quiltbox-cli: %s\n", problem.c_str());
  print_usage(stderr);
  return 2;
}

int cli_import(const std::vector<std::string>& args) {
  const Parsed parsed = parse_options(args, false);
  if (!parsed.problem.empty()) return cli_usage_error(parsed.problem);
  // The shared parser accepts --dpi, which has no meaning for an import, so it is refused here.
  if (parsed.dpi || parsed.positionals.size() < 2) return cli_usage_error("import needs a PROJECT and PHOTO files");
  const std::string path = absolute(parsed.positionals[0]);
  auto project = open_project(path);
  if (!project) return failed(project.error());
  // Counted now because the project is moved into the call below.
  const std::size_t before = (*project)["assets"].size();

  json sources = json::array();
  for (std::size_t i = 1; i < parsed.positionals.size(); ++i) sources.push_back(absolute(parsed.positionals[i]));
  const json call{{"path", path}, {"project", std::move(*project)}, {"sources", sources}};
  ProgressBar bar;
  auto imported = run_command("import_images", call.dump(), [&](const std::string& message) {
    const json m = json::parse(message);
    bar.show("Importing " + m.value("name", std::string()), m.value("completed", std::uint64_t{0}), m.value("total", std::uint64_t{0}));
  });
  // The bar must be gone before the result is printed, as both streams usually share one terminal.
  bar.finish();
  if (!imported) return failed(imported.error());
  // The command returns the whole project, so the new photos are a difference: 10 assets before
  // and 12 after three sources prints "3 photos", "2 new" and "12 photos".
  const std::size_t after = json::parse(*imported)["assets"].size();
  std::printf("Imported %s into %s: %zu new, %s in the project\n", plural(sources.size(), "photo").c_str(),
              path.c_str(), after - before, plural(after, "photo").c_str());
  return 0;
}

int cli_export(const std::vector<std::string>& args) {
  const Parsed parsed = parse_options(args, true);
  if (!parsed.problem.empty()) return cli_usage_error(parsed.problem);
  if (parsed.positionals.size() != 2) return cli_usage_error("export needs a PROJECT and an OUTPUT file");
  const std::string path = absolute(parsed.positionals[0]);
  const std::string output = absolute(parsed.positionals[1]);
  auto project = open_project(path);
  if (!project) return failed(project.error());

  const json& layouts = (*project)["layouts"];
  if (layouts.empty()) return failed("The project has no layouts");
  const json* layout = &layouts[0];
  if (parsed.layout) {
    // An id names one layout for certain; a name is tried only when no id matches.
    auto by = [&](const char* key) {
      return std::find_if(layouts.begin(), layouts.end(), [&](const json& l) { return l[key] == *parsed.layout; });
    };
    auto found = by("id");
    if (found == layouts.end()) found = by("name");
    if (found == layouts.end()) return failed("No layout with the id or name " + json_string(*parsed.layout));
    layout = &*found;
  }
  const std::string name = (*layout)["name"];
  // The project is copied, not moved, because layout points into it and its id is read in the same
  // initializer. The resolution is not range-checked here, unlike in cli_info, which narrows the
  // number itself.
  const json call{{"path", path},
                  {"project", *project},
                  {"layoutId", (*layout)["id"]},
                  {"output", output},
                  {"dpi", parsed.dpi.value_or(300)}};
  ProgressBar bar;
  auto exported = run_command("export_layout", call.dump(), [&](const std::string& message) {
    const json m = json::parse(message);
    // Encoding is shown as a label without a bar; other messages are drawn with their counts.
    if (m.value("phase", std::string()) == "encoding") {
      bar.show("Encoding " + output);
    } else {
      bar.show("Rendering", m.value("completed", std::uint64_t{0}), m.value("total", std::uint64_t{0}));
    }
  });
  bar.finish();
  if (!exported) return failed(exported.error());
  std::printf("Exported layout %s to %s\n", json_string(name).c_str(), output.c_str());
  return 0;
}

int cli_info(const std::vector<std::string>& args) {
  const Parsed parsed = parse_options(args, false);
  if (!parsed.problem.empty()) return cli_usage_error(parsed.problem);
  if (parsed.positionals.size() != 1) return cli_usage_error("info needs one PROJECT");
  const std::uint64_t dpi = parsed.dpi.value_or(300);
  // Checked before the cast to 16 bits below, where 65836 would silently become 300.
  if (dpi > std::numeric_limits<std::uint16_t>::max()) return cli_usage_error("--dpi must be at most 65535");
  const std::string path = absolute(parsed.positionals[0]);
  auto opened = open_project(path);
  if (!opened) return failed(opened.error());
  auto project = decode_project_value(*opened);
  if (!project) return failed(project.error());

  std::printf("%s\n%s, %s\n", path.c_str(), plural(project->assets.size(), "photo").c_str(),
              plural(project->layouts.size(), "layout").c_str());
  for (const Layout& layout : project->layouts) {
    const auto pixels = dimensions(layout, static_cast<std::uint16_t>(dpi));
    // A layout whose size cannot be computed shows the reason in place of its pixels, and the
    // listing goes on.
    const std::string size = pixels ? std::to_string(pixels->first) + " x " + std::to_string(pixels->second) +
                                          " px at " + std::to_string(dpi) + " DPI"
                                    : pixels.error();
    std::printf("  %s  %s  %s  %s x %s cm  %s\n", json_string(layout.id).c_str(), json_string(layout.name).c_str(),
                plural(layout.slots.size(), "slot").c_str(), cm(layout.width_cm).c_str(),
                cm(layout.height_cm).c_str(), size.c_str());
  }
  return 0;
}

}  // namespace qb
