/*
 * Carries out importing, exporting and listing a project for a person at a terminal, and holds the
 * usage text. Each subcommand parses its arguments, makes its paths absolute and opens the project
 * as JSON through run_command. Import and export send that JSON back inside a second command,
 * whose progress messages drive a bar on standard error; info decodes it and prints from it. The
 * bar has to be cleared before a result or failure is printed, or the text would land on the same
 * line. Failures return 1 and usage errors 2.
 */
#include "app/cli/cli_human.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/cli/cli_options.h"
#include "app/cli/cli_run.h"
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
  // Not copyable, since two bars would each believe they own the same terminal line and erase it.
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  // Clears the line on leaving the scope by any path. After an explicit finish() this does
  // nothing, because shown_ is already false.
  ~ProgressBar() { finish(); }

  // Done 7 of 20 fills 7 * 30 / 20 = 10 of the 30 cells and reads 35%. A total of 0 draws a full
  // bar and avoids dividing by zero. The caps matter when done exceeds total: kWidth - filled is
  // unsigned and would wrap to a huge string length.
  void show(std::string_view label, std::uint64_t done, std::uint64_t total) {
    constexpr std::uint64_t kWidth = 30;
    const std::uint64_t filled = total == 0 ? kWidth : std::min(kWidth, done * kWidth / total);
    const std::uint64_t percent = total == 0 ? 100 : std::min<std::uint64_t>(100, done * 100 / total);
    draw(std::string(label) + " [" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] " +
         std::to_string(percent) + "%");
  }
  void show(std::string_view label) { draw(std::string(label)); }
  void finish() {
    // With nothing drawn, not even the erase sequence is written, which keeps redirected output
    // clean.
    if (!shown_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    shown_ = false;
  }

 private:
  void draw(const std::string& line) {
    if (!enabled_) return;
    // Returns to the first column and erases to the end of the line, so a shorter text leaves no
    // tail of a longer one. There is no newline, hence the flush.
    std::fprintf(stderr, "\r\x1b[K%s", line.c_str());
    std::fflush(stderr);
    shown_ = true;
  }

  bool enabled_;
  // True while a drawn line is still on the terminal; set by draw() and reset by finish().
  bool shown_ = false;
};

std::string file_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Prints a failure so that it names the file it is about exactly once. The
// core's messages name a file by its path, a photo also by its name, or name
// none; a photo's decoding message carries both ("x.jpg: Unsupported image
// /a/x.jpg: ..."), and keeps only the path here. A message that names none of
// the call's files gets `about` in front.
int failed(std::string message, const std::string& about, const std::vector<std::string>& files = {},
           const std::vector<std::string>& photos = {}) {
  // The name is dropped just when the full path follows later in the message; the search starts
  // after the prefix so that the prefix cannot match itself. One prefix is removed at most.
  for (const std::string& path : photos) {
    const std::string prefix = file_name(path) + ": ";
    if (message.starts_with(prefix) && message.find(path, prefix.size()) != std::string::npos) {
      message.erase(0, prefix.size());
      break;
    }
  }
  auto has = [&](const std::string& text) { return message.find(text) != std::string::npos; };
  // A photo's name stands first ("x.jpg: ...", "x.jpg is not ...") or before
  // a colon ("Cannot inspect x.jpg: ..."); a short name may appear in any word.
  auto has_name = [&](const std::string& name) {
    // For a photo called a.jpg, "a.jpg: ..." and "Cannot inspect a.jpg: ..." match, while
    // "data.jpg: ..." does not, as a plain substring search would.
    return message.starts_with(name + ":") || message.starts_with(name + " ") || has(" " + name + ":");
  };
  bool named = has(about) || std::any_of(files.begin(), files.end(), has);
  for (const std::string& path : photos) named = named || has(path) || has_name(file_name(path));
  std::fprintf(stderr, "quiltbox-cli: %s%s\n", named ? "" : (about + ": ").c_str(), message.c_str());
  return 1;
}

// Works for files that do not exist yet, such as an export's output. Full paths also let failed()
// find them in messages by plain text search. If the lookup fails, the path stays as typed.
std::string absolute(const std::string& path) {
  std::error_code ec;
  auto full = std::filesystem::absolute(path, ec);
  return ec ? path : full.string();
}

// The project as the editor would receive it, through the same command.
Result<json> open_project(const std::string& path) {
  // Building the argument as a JSON value escapes quotes and backslashes in the path.
  auto opened = run_command("open_project", json{{"path", path}}.dump(), {});
  if (!opened) return std::unexpected(opened.error());
  return json::parse(*opened);
}

std::string cm(double value) {
  std::string text;
  append_json_double(text, value);
  return text;
}

// Adds an "s" for every count but one, so 0 gives "0 photos"; fits words with a regular plural.
std::string plural(std::size_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

}  // namespace

// The caller picks the stream: standard output when help was asked for, standard error after a
// mistake.
void print_usage(std::FILE* to) {
  std::fputs(
      "usage: quiltbox-cli call COMMAND [ARGS]\n"
      "       quiltbox-cli import PROJECT PHOTO...\n"
      "       quiltbox-cli export PROJECT OUTPUT [--layout NAME|ID] [--dpi N]\n"
      "       quiltbox-cli info PROJECT [--dpi N]\n"
      "       quiltbox-cli check PROJECT [--layout NAME|ID]\n"
      "       quiltbox-cli --version | --help\n"
      "\n"
      "call runs one editor command; ARGS is a JSON object (default {}), or - to\n"
      "read it from standard input. It prints {\"progress\":...} lines, then\n"
      "{\"ok\":RESULT} or {\"error\":\"MESSAGE\"}. export uses the first layout and\n"
      "300 DPI unless told otherwise; N is from 1 to 600. An option's value may\n"
      "follow it after \"=\" (--dpi=150); \"--\" ends the options.\n"
      "Exit status: 0 done, 1 the command failed, 2 usage error, 130 or 143\n"
      "interrupted (nothing is left half-written).\n",
      to);
}

// An empty problem prints the usage alone, as when the program is started without a command.
int cli_usage_error(const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "quiltbox-cli: %s\n", problem.c_str());
  print_usage(stderr);
  return 2;
}

int cli_import(const std::vector<std::string>& args) {
  const ParsedArgs parsed = parse_args(args, {});
  if (!parsed.problem.empty()) return cli_usage_error(parsed.problem);
  if (parsed.help) return print_usage(stdout), 0;
  if (parsed.operands.size() < 2) return cli_usage_error("import needs a PROJECT and at least one PHOTO");
  const std::string path = absolute(parsed.operands[0]);
  std::vector<std::string> photos;
  for (std::size_t i = 1; i < parsed.operands.size(); ++i) photos.push_back(absolute(parsed.operands[i]));
  auto project = open_project(path);
  if (!project) return failed(project.error(), path);
  // Counted now because the project is moved into the call below and can no longer be read
  // afterwards.
  const std::size_t before = (*project)["assets"].size();

  const json call{{"path", path}, {"project", std::move(*project)}, {"sources", photos}};
  ProgressBar bar;
  // Lives outside the callback so that the failure branch can tell how far the import got.
  std::uint64_t completed = 0;
  auto imported = run_command("import_images", call.dump(), [&](const std::string& message) {
    const json m = json::parse(message);
    completed = m.value("completed", std::uint64_t{0});
    bar.show("Importing " + m.value("name", std::string()), completed, m.value("total", std::uint64_t{0}));
  });
  bar.finish();
  if (!imported) {
    // Photos are handled in order, so one that fails is the one after those reported.
    const std::string& error = imported.error();
    // The wording decides whether a photo or the project is blamed. With three photos and one
    // reported complete, photos[1], the second, is named; if all were reported, the project is
    // named instead.
    const bool about_photo = error.find("image") != std::string::npos || error.starts_with("Image");
    const std::string& about = about_photo && completed < photos.size() ? photos[completed] : path;
    return failed(error, about, {path}, photos);
  }
  // New photos are the growth of the asset list, not the number of operands: 5 before and 7 after
  // prints "2 new" however many were given.
  const std::size_t after = json::parse(*imported)["assets"].size();
  std::printf("Imported %s into %s: %zu new, %s in the project\n", plural(photos.size(), "photo").c_str(),
              path.c_str(), after - before, plural(after, "photo").c_str());
  return 0;
}

int cli_export(const std::vector<std::string>& args) {
  const ParsedArgs parsed = parse_args(args, {.layout = true, .dpi = true});
  if (!parsed.problem.empty()) return cli_usage_error(parsed.problem);
  if (parsed.help) return print_usage(stdout), 0;
  if (parsed.operands.size() != 2) return cli_usage_error("export needs a PROJECT and an OUTPUT file");
  const std::string path = absolute(parsed.operands[0]);
  const std::string output = absolute(parsed.operands[1]);
  auto project = open_project(path);
  if (!project) return failed(project.error(), path);

  const json& layouts = (*project)["layouts"];
  if (layouts.empty()) return failed("The project has no layouts", path);
  // A pointer, so that it can move to the layout asked for. It points into *project, which must
  // stay in place and unmoved while it is used.
  const json* layout = &layouts[0];
  if (parsed.layout) {
    // An id names one layout for certain; a name is tried only when no id matches.
    auto by = [&](const char* key) {
      return std::find_if(layouts.begin(), layouts.end(), [&](const json& l) { return l[key] == *parsed.layout; });
    };
    auto found = by("id");
    // Names may repeat; the first layout carrying the name is exported.
    if (found == layouts.end()) found = by("name");
    if (found == layouts.end()) return failed("No layout with the id or name " + json_string(*parsed.layout), path);
    layout = &*found;
  }
  const std::string name = (*layout)["name"];
  // The project is copied here, not moved as in cli_import, because layout still points into it
  // when the id is read.
  const json call{{"path", path},
                  {"project", *project},
                  {"layoutId", (*layout)["id"]},
                  {"output", output},
                  {"dpi", parsed.dpi.value_or(300)}};
  ProgressBar bar;
  auto exported = run_command("export_layout", call.dump(), [&](const std::string& message) {
    const json m = json::parse(message);
    // Encoding is shown as a label without a bar. Any other phase, or a message without one, is
    // drawn as rendering, and missing counts become 0.
    if (m.value("phase", std::string()) == "encoding") {
      bar.show("Encoding " + output);
    } else {
      bar.show("Rendering", m.value("completed", std::uint64_t{0}), m.value("total", std::uint64_t{0}));
    }
  });
  bar.finish();
  if (!exported) {
    // The export's own messages ("Export must be PNG or JPEG", "Cannot write
    // PNG: ...") are about the output; the rest about the project and its photos.
    const std::string& error = exported.error();
    // Leaving off the first letter matches both "Export" and "export".
    const bool about_output = error.find("xport") != std::string::npos || error.find("PNG") != std::string::npos ||
                              error.find("JPEG") != std::string::npos;
    // Both paths are passed along, so a message that already names either one gets no second path
    // in front.
    return failed(error, about_output ? output : path, {path, output});
  }
  std::printf("Exported layout %s to %s\n", json_string(name).c_str(), output.c_str());
  return 0;
}

int cli_info(const std::vector<std::string>& args) {
  const ParsedArgs parsed = parse_args(args, {.dpi = true});
  if (!parsed.problem.empty()) return cli_usage_error(parsed.problem);
  if (parsed.help) return print_usage(stdout), 0;
  if (parsed.operands.size() != 1) return cli_usage_error("info needs one PROJECT");
  const std::uint16_t dpi = parsed.dpi.value_or(300);
  const std::string path = absolute(parsed.operands[0]);
  auto opened = open_project(path);
  if (!opened) return failed(opened.error(), path);
  // Decoded into typed structures because dimensions() and print_resolution_lines() work on Layout
  // and Project, not on JSON.
  auto project = decode_project_value(*opened);
  if (!project) return failed(project.error(), path);

  std::printf("%s\n%s, %s\n", path.c_str(), plural(project->assets.size(), "photo").c_str(),
              plural(project->layouts.size(), "layout").c_str());
  for (const Layout& layout : project->layouts) {
    // If a layout has no valid size at this DPI, the reason is printed in place of the size; the
    // listing goes on and the status stays 0.
    const auto pixels = dimensions(layout, dpi);
    const std::string size = pixels ? std::to_string(pixels->first) + " x " + std::to_string(pixels->second) +
                                          " px at " + std::to_string(dpi) + " DPI"
                                    : pixels.error();
    std::printf("  %s  %s  %s  %s x %s cm  %s\n", json_string(layout.id).c_str(), json_string(layout.name).c_str(),
                plural(layout.slots.size(), "slot").c_str(), cm(layout.width_cm).c_str(),
                cm(layout.height_cm).c_str(), size.c_str());
    // These figures do not depend on --dpi, which affects the pixel size above. Written with fputs
    // because a photo name may contain a percent sign.
    std::fputs(print_resolution_lines(layout, *project).c_str(), stdout);
  }
  return 0;
}

}  // namespace qb
