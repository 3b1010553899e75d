/*
 * Prints the usage texts and carries out the import, export and info commands. Each of the three
 * settles usage errors and --help before it opens the project, then returns 0 for success or the
 * status of a printed failure. Import and export build a JSON call and hand it to run_call with a
 * callback that turns progress messages into the bar. Exports to a file, a folder or standard
 * output all pass through export_one, and the callers remove what they made when it fails. Info
 * works on the decoded project and shares its lookups between a text listing and a JSON document.
 */
#include "app/cli/cli_human.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/cli/cli_common.h"
#include "app/cli/cli_options.h"
#include "app/cli/cli_run.h"
#include "app/cli/cli_signals.h"
#include "common/utf8.h"
#include "document/json_text.h"
#include "document/project_json.h"
#include "export/export.h"
#include "export/print_resolution.h"
#include "media/format.h"
#include "storage/paths.h"

namespace qb {
namespace {

using nlohmann::json;

std::string cm(double value) {
  std::string text;
  append_json_double(text, value);
  return text;
}

// The views point at string literals, which last for the whole run, so nothing here owns text.
// Line breaks in synopsis separate usage lines; about is printed as it stands and has to bring its
// own final line break.
struct CommandUsage {
  std::string_view name;
  std::string_view synopsis;  // one line or more, each after "quiltbox-cli "
  std::string_view about;
};

// The order here is the order of the general usage. The array size has to follow the number of
// entries: one too many does not compile, one too few leaves a blank entry. Defaults quoted in
// these texts, such as 300 DPI, are set separately in the commands, so the two must be changed
// together.
constexpr std::array<CommandUsage, 9> kCommandUsage{{
    {"call", "call COMMAND [ARGS]",
     "Runs one editor command; ARGS is a JSON object (default {}), or - to read\n"
     "it from standard input. Prints {\"progress\":...} lines, then {\"ok\":RESULT}\n"
     "or {\"error\":\"MESSAGE\"}.\n"},
    {"new", "new PROJECT [--pieces N] [--size WxH] [--border MM] [--color #RRGGBB]",
     "Creates the project file, and its folder when that is missing, with one\n"
     "layout, \"Layout 1\": 49 pieces, 18 x 18 cm, a 2 mm white border unless told\n"
     "otherwise. N is 49, 100, 200, 500, 1000 or 2000 and sets the size too;\n"
     "--size sets width and height in cm (1 to 200); MM is from 0 to 100.\n"},
    {"add-layout", "add-layout PROJECT NAME [--pieces N] [--size WxH] [--border MM] [--color #RRGGBB]",
     "Adds a layout called NAME, with the settings of new.\n"},
    {"generate", "generate PROJECT [--layout NAME|ID] [--arrangement grid|mixed] [--photos all|unused|NAME]...",
     "Replaces the slots of the layout (the first unless told) with one slot per\n"
     "photo, arranged as the editor's Optimized grid (grid, the default) or Mixed\n"
     "tiles (mixed). --photos picks the photos: all (the default), unused (those\n"
     "no other layout shows) or a photo's name or id; it may be given again.\n"},
    {"place", "place PROJECT [--layout NAME|ID] --slot ID PHOTO\n"
              "place PROJECT [--layout NAME|ID] --swap ID ID",
     "Puts PHOTO (a name or id) in a slot, uncropped, or swaps the photos of two\n"
     "slots with their framing. A slot is named by its id or its number in info.\n"},
    {"import", "import PROJECT PATH... [--skip-bad]",
     "Copies photos into the project. A folder brings every photo in it and its\n"
     "subfolders, recognised by content and taken in name order; hidden files\n"
     "and folders are left out. Without --skip-bad one photo that cannot be\n"
     "imported stops the import and nothing changes; with it, each such file is\n"
     "named on standard error with the reason, the rest are imported, and the\n"
     "exit status is 1.\n"},
    {"export", "export PROJECT OUTPUT [--layout NAME|ID] [--dpi N] [--bleed MM] [--cmyk] [--lossless] [--format F]\n"
               "export PROJECT OUTDIR --all [--format F] [--dpi N] [--bleed MM] [--cmyk] [--lossless]",
     "Renders a layout (the first unless told) at N DPI (default 300, 1 to 600)\n"
     "into OUTPUT, whose extension picks the format (.png, .jpg, .pdf, .tif);\n"
     "OUTPUT - writes the image to standard output, as PNG unless --format F\n"
     "(png, jpeg, pdf or tiff) says otherwise. --all writes every layout into the\n"
     "folder OUTDIR, each named after its layout (PNG unless --format says\n"
     "otherwise). --bleed adds MM (0 to\n"
     "5) on every side. A PDF is PDF/X-4 in sRGB with the coated offset (FOGRA39)\n"
     "print profile as its output intent; --cmyk makes a PDF/X-1a or a TIFF in\n"
     "CMYK through that profile, --lossless a PDF without JPEG compression.\n"},
    {"info", "info PROJECT [--dpi N] [--json]",
     "Lists the photos and layouts with their sizes at N DPI (default 300) and\n"
     "the print resolution of each slot; --json prints one JSON document.\n"},
    {"check", "check PROJECT [--layout NAME|ID]",
     "Measures the puzzle check of a layout: pieces nearly flat and pieces that\n"
     "look alike.\n"},
}};

// Null means an unknown command, which print_command_usage turns into the general usage.
const CommandUsage* usage_of(std::string_view command) {
  for (const CommandUsage& u : kCommandUsage) {
    if (u.name == command) return &u;
  }
  return nullptr;
}

// "usage: quiltbox-cli LINE" and "       quiltbox-cli LINE" for each line.
void print_synopsis(std::string_view synopsis, bool first, std::FILE* to) {
  std::size_t start = 0;
  while (start < synopsis.size()) {
    // When no line break is left, find gives npos and min brings it back to the end of the text.
    // For "a\nb" the first pass covers 0 to 1 and the next starts at 2, ends at 3 and sets start
    // to 4, which stops the loop. The piece has no terminating null of its own, hence the explicit
    // length in the format.
    const std::size_t end = std::min(synopsis.find('\n', start), synopsis.size());
    std::fprintf(to, "%s quiltbox-cli %.*s\n", first ? "usage:" : "      ", static_cast<int>(end - start),
                 synopsis.data() + start);
    first = false;
    start = end + 1;
  }
}

constexpr std::string_view kGeneral =
    "An option's value may follow it after \"=\" (--dpi=150); \"--\" ends the\n"
    "options. COMMAND --help describes one command.\n"
    "Exit status: 0 done, 1 the command failed, 2 usage error, 130 or 143\n"
    "interrupted (nothing is left half-written).\n";

// A name made safe as a file name on any desktop system: no separators or
// characters those systems refuse, no control characters, valid UTF-8, not
// "." or "..", no leading or trailing space or dot, at most 200 bytes.
std::string safe_file_name(std::string_view name) {
  std::string out;
  // Conversion to valid UTF-8 comes first, because the shortening below relies on well-formed
  // characters.
  for (char c : utf8_lossy(name)) {
    // Where char is signed, the bytes of a non-ASCII character are negative and would pass for
    // control characters in the comparison with 0x20. The unsigned copy prevents that.
    const unsigned char u = static_cast<unsigned char>(c);
    // One bad character becomes one underscore, so "A/B: 1" turns into "A_B_ 1".
    out += (u < 0x20 || u == 0x7f || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) ? '_' : c;
  }
  const auto first = out.find_first_not_of(" .");
  // For " ..Trip. " the first kept character is at 3 and the last at 6, so 6 - 3 + 1 = 4
  // characters remain, "Trip". A name of nothing but spaces and dots becomes empty and ends up as
  // "Layout", which also rules out "." and "..".
  out = first == std::string::npos ? "" : out.substr(first, out.find_last_not_of(" .") - first + 1);
  if (out.size() > 200) {
    // The cut moves back over continuation bytes to the start of a character, so none is split.
    // With a three-byte character at 199 to 201, byte 200 is a continuation and the cut lands on
    // 199, dropping the character whole. The limit also leaves room for a number and an extension
    // under the usual 255-byte limit on names.
    std::size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out.empty() ? "Layout" : out;
}

// Every photo in the folder and below it, by content, in name order. Hidden
// entries are left out: a project's own Media and previews folder would
// otherwise bring copies back in.
void collect_photos(const std::filesystem::path& folder, std::vector<std::string>& out) {
  namespace stdfs = std::filesystem;
  std::vector<std::string> found;
  std::error_code ec;
  stdfs::recursive_directory_iterator it(folder, stdfs::directory_options::skip_permission_denied, ec);
  // increment resets ec, so an entry whose type could not be read is passed over without ending
  // the walk.
  for (; !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".")) {
      // Skipping the entry alone would still let the iterator descend into a hidden folder. The
      // test covers names below the starting folder, so a hidden folder given by the user is
      // itself searched.
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    // This follows symbolic links, so a link to a photo counts as one, while the iterator's
    // default options do not descend through links to folders.
    if (!it->is_regular_file(ec)) continue;
    // O_NONBLOCK keeps open from waiting if the entry has meanwhile become a pipe.
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    std::array<std::uint8_t, 32> head{};
    const ssize_t got = ::read(fd, head.data(), head.size());
    ::close(fd);
    if (got <= 0) continue;
    // Only the bytes really read are judged, so the zero padding of a short file plays no part.
    // Empty and unreadable files were dropped just above.
    if (format_from_signature(std::span(head.data(), static_cast<std::size_t>(got))) == ImageFormat::unknown) continue;
    found.push_back(it->path().string());
  }
  // The iterator promises no order, so sorting makes the result repeatable. Whole paths are
  // compared byte by byte: "IMG_10.jpg" comes before "IMG_2.jpg". Only this folder's finds are
  // sorted, so the order of the operands in out is kept.
  std::sort(found.begin(), found.end());
  out.insert(out.end(), found.begin(), found.end());
}

// stat follows links, so a link to a folder counts as a folder. A path that does not exist gives
// false.
bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void print_usage(std::FILE* to) {
  bool first = true;
  for (const CommandUsage& u : kCommandUsage) {
    // first is true for a single call, so "usage:" appears once and the later lines are indented
    // to match.
    print_synopsis(u.synopsis, first, to);
    first = false;
  }
  print_synopsis("--version | --help", false, to);
  std::fputs("\n", to);
  // fputs needs a terminating null, which data() has here because kGeneral views a whole literal.
  // A view of part of a text would need fwrite with its size, as used for about.
  std::fputs(kGeneral.data(), to);
}

void print_command_usage(std::string_view command, std::FILE* to) {
  const CommandUsage* u = usage_of(command);
  if (!u) return print_usage(to);
  print_synopsis(u->synopsis, true, to);
  std::fputs("\n", to);
  std::fwrite(u->about.data(), 1, u->about.size(), to);
  std::fputs("\n", to);
  std::fputs(kGeneral.data(), to);
}

int cli_usage_error(const std::string& problem, std::string_view command) {
  // An empty problem prints the usage alone. Everything goes to standard error, which keeps
  // standard output free for results.
  if (!problem.empty()) std::fprintf(stderr, "quiltbox-cli: %s\n", shown(problem).c_str());
  print_command_usage(command, stderr);
  return 2;
}

// Expands folders into a flat list of sources, sends that list with the opened project to the
// import command, and reports skipped files once the bar is gone. The position of a source in
// photos is what ties the messages of the command back to a file, so the list must not change
// after the call is built.
int cli_import(const std::vector<std::string>& args) {
  const ParsedArgs parsed = parse_args(args, {.skip_bad = true});
  if (!parsed.problem.empty()) return cli_usage_error(parsed.problem, "import");
  if (parsed.help) return print_command_usage("import", stdout), 0;
  if (parsed.operands.size() < 2) return cli_usage_error("import needs a PROJECT and at least one PHOTO", "import");
  const std::string path = project_path(parsed.operands[0]);
  std::vector<std::string> photos;
  for (std::size_t i = 1; i < parsed.operands.size(); ++i) {
    const std::string source = absolute(parsed.operands[i]);
    if (is_folder(source)) {
      // A folder's photos take its place among the operands: with a.jpg, DIR and b.jpg, those of
      // DIR come between the other two.
      collect_photos(source, photos);
    } else {
      photos.push_back(source);
    }
  }
  auto project = open_project(path);
  if (!project) return failed(project.error(), path);
  // The count has to be taken now, because the project is moved into the call just below and is
  // not readable afterwards.
  const std::size_t before = (*project)["assets"].size();

  json call{{"path", path}, {"project", std::move(*project)}, {"sources", photos}};
  if (parsed.skip_bad) call["skipBad"] = true;
  ProgressBar bar;
  // The source after those reported is the one a failure is about.
  std::size_t next = 0;
  std::vector<std::pair<std::size_t, std::string>> skipped;
  auto imported = run_call("import_images", std::move(call), [&](const std::string& message) {
    const json m = json::parse(message);
    if (m.contains("skipped")) {
      // Skips are reported by position in photos. After a skip at 4 the source in progress is at
      // least 5.
      const std::size_t index = m["skipped"];
      skipped.emplace_back(index, m.value("message", std::string()));
      next = std::max(next, index + 1);
      return;
    }
    const std::uint64_t completed = m.value("completed", std::uint64_t{0});
    // completed is a count, so 3 means that photos[0] to photos[2] are done and photos[3] is next.
    // The maximum keeps next from going back: after a skip at 4, a completed of 4 leaves it at 5.
    next = std::max<std::size_t>(next, completed);
    bar.show("Importing " + m.value("name", std::string()), completed, m.value("total", std::uint64_t{0}));
  });
  bar.finish();
  // The skips were only collected during the call, so their lines do not get mixed up with the bar
  // being redrawn.
  for (const auto& [index, message] : skipped) {
    const std::string& source = photos[index];
    std::fprintf(stderr, "quiltbox-cli: skipped %s\n", named_once(message, source, {}, {source}).c_str());
  }
  if (!imported) {
    const std::string& error = imported.error();
    // The wording of the message decides which file is named. The search is case-sensitive, hence
    // the separate test for "Image" at the start. If next has run past the last source, the
    // project is named instead, and photos is not read out of range.
    const bool about_photo = error.find("image") != std::string::npos || error.starts_with("Image");
    const std::string& about = about_photo && next < photos.size() ? photos[next] : path;
    return failed(error, about, {path}, photos);
  }
  // The first figure printed is sources minus skips; the number of new photos is the growth of the
  // asset list. Both sizes are unsigned, so the subtraction depends on the command returning at
  // least as many assets as it was given.
  const std::size_t after = json::parse(*imported)["assets"].size();
  std::printf("Imported %s into %s: %zu new, %s in the project\n",
              plural(photos.size() - skipped.size(), "photo").c_str(), shown(path).c_str(), after - before,
              plural(after, "photo").c_str());
  if (!skipped.empty()) std::printf("Skipped %s that could not be imported\n", plural(skipped.size(), "file").c_str());
  return skipped.empty() ? 0 : 1;
}

namespace {

// Exports one layout into `output` with the progress bar; 0 or the status of
// the failure, printed.
int export_one(const std::string& path, const json& project, const json& layout, const std::string& output,
               const ParsedArgs& parsed, const std::string& shown_output) {
  // The project is copied into the call, not moved, because an export of all layouts uses the same
  // one again for the next layout.
  json call{{"path", path},
            {"project", project},
            {"layoutId", layout["id"]},
            {"output", output},
            {"dpi", parsed.dpi.value_or(300)}};
  // These keys are added only when the option was given, so their absence leaves the choice to the
  // command.
  if (parsed.bleed_mm) call["bleedMm"] = *parsed.bleed_mm;
  if (parsed.cmyk) call["cmyk"] = true;
  if (parsed.lossless) call["lossless"] = true;
  ProgressBar bar;
  auto exported = run_call("export_layout", std::move(call), [&](const std::string& message) {
    const json m = json::parse(message);
    // The encoding phase is shown as a label without counts; other messages carry completed and
    // total.
    if (m.value("phase", std::string()) == "encoding") {
      bar.show("Encoding " + shown_output);
    } else {
      bar.show("Rendering", m.value("completed", std::uint64_t{0}), m.value("total", std::uint64_t{0}));
    }
  });
  bar.finish();
  if (!exported) {
    // The export's own messages ("Export must be PNG, JPEG, PDF or TIFF",
    // "Cannot write PNG: ...") are about the output; the rest about the
    // project and its photos.
    const std::string& error = exported.error();
    // "xport" matches both "Export" and "export". A message that mentions neither this nor a
    // format name is put down to the project.
    const bool about_output =
        error.find("xport") != std::string::npos ||
        std::ranges::any_of(std::initializer_list<const char*>{"PNG", "JPEG", "PDF", "TIFF"},
                            [&](const char* format) { return error.find(format) != std::string::npos; });
    // output and shown_output are both listed because they differ for standard output, where the
    // real file lies in a scratch folder the user never named.
    return failed(error, about_output ? shown_output : path, {path, output, shown_output});
  }
  return 0;
}

// The file name extension of a --format, PNG's when none is given.
std::string extension_of(const std::optional<std::string>& format) {
  const std::string f = format.value_or("png");
  // export_one passes no format, so this extension is what carries the choice to the export
  // command: "jpeg" gives ".jpg", "tiff" gives ".tif" and "pdf" gives ".pdf".
  return f == "jpeg" ? ".jpg" : f == "tiff" ? ".tif" : "." + f;
}

// The export written to a private scratch folder, then copied to standard
// output; the scratch folder goes in every case.
int export_to_stdout(const std::string& path, const json& project, const json& layout, const ParsedArgs& parsed) {
  std::string scratch = (std::filesystem::temp_directory_path() / "quiltbox-cli-XXXXXX").string();
  // mkdtemp writes the generated name over the six X characters in place, so scratch has to be
  // modifiable and holds the real folder name afterwards. The folder is open to its owner alone.
  if (::mkdtemp(scratch.data()) == nullptr) return failed("Cannot create a scratch folder", scratch);
  const std::string file = scratch + "/export" + extension_of(parsed.format);
  // From here on there must be no early return, since the file and the folder are removed at the
  // end whatever the status. The file goes first because rmdir refuses a folder that is not empty.
  int status = export_one(path, project, layout, file, parsed, "standard output");
  if (status == 0) {
    std::FILE* in = std::fopen(file.c_str(), "rb");
    char buffer[1 << 16];
    std::size_t n = 0;
    // The signal is checked before each block of 64 KiB, so an interrupted copy stops soon and
    // still reaches the removal below.
    while (in && stopping_signal() == 0 && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
      if (std::fwrite(buffer, 1, n, stdout) != n) break;
    }
    // feof tells a file read to its end from a loop that stopped early, for instance on a signal.
    // fflush is part of the test because the last bytes may still sit in the buffer, where a write
    // error has not shown yet.
    const bool complete = in && !std::ferror(in) && std::feof(in) && std::fflush(stdout) == 0;
    if (in) std::fclose(in);
    if (!complete) status = failed("Cannot write the image to standard output", "standard output");
  }
  ::unlink(file.c_str());
  ::rmdir(scratch.c_str());
  return status;
}

}  // namespace

// Rejects option combinations that contradict each other before opening anything, then takes one
// of three routes: every layout into a folder, one layout to standard output, or one layout to a
// file.
int cli_export(const std::vector<std::string>& args) {
  const ParsedArgs parsed = parse_args(args, {.layout = true, .dpi = true, .output = true});
  if (!parsed.problem.empty()) return cli_usage_error(parsed.problem, "export");
  if (parsed.help) return print_command_usage("export", stdout), 0;
  if (parsed.operands.size() != 2) {
    return cli_usage_error(parsed.all ? "export --all needs a PROJECT and an OUTDIR" : "export needs a PROJECT and an OUTPUT file",
                           "export");
  }
  if (parsed.all && parsed.layout) return cli_usage_error("--all and --layout do not go together", "export");
  if (parsed.all && parsed.operands[1] == "-") return cli_usage_error("--all needs an OUTDIR, not -", "export");
  if (parsed.format && !parsed.all && parsed.operands[1] != "-") {
    return cli_usage_error("--format goes with --all or - as OUTPUT; a file's extension gives its format", "export");
  }
  const std::string path = project_path(parsed.operands[0]);
  // "-" is recognised before absolute is applied, which would turn it into an ordinary path.
  const bool to_stdout = parsed.operands[1] == "-";
  const std::string output = to_stdout ? "-" : absolute(parsed.operands[1]);
  auto project = open_project(path);
  if (!project) return failed(project.error(), path);

  // This refers into *project, as do the layout pointers below, so the project must be neither
  // moved nor changed until the exports are done.
  const json& layouts = (*project)["layouts"];
  if (layouts.empty()) return failed("The project has no layouts", path);
  if (parsed.all) {
    if (!is_folder(output)) return failed("Not a folder", output);
    // One file per layout, named after it; two layouts of one name get
    // "name (2)", and the files this call created go again when it fails.
    const std::string extension = extension_of(parsed.format);
    std::set<std::string> taken;
    std::vector<std::string> created;
    for (const json& layout : layouts) {
      const std::string base = safe_file_name(layout["name"].get<std::string>());
      std::string name = base;
      // taken holds the cleaned names, so "A/B" and "A:B", both "A_B", are told apart too. Three
      // layouts called "Trip" give "Trip", "Trip (2)" and "Trip (3)"; a later one really named
      // "Trip (2)" becomes "Trip (2) (2)".
      for (int n = 2; taken.contains(name); ++n) name = base + " (" + std::to_string(n) + ")";
      taken.insert(name);
      const std::string file = (std::filesystem::path(output) / (name + extension)).string();
      struct stat st {};
      // This has to be asked before the export creates the file. A file that was already there is
      // never listed in created, so a later failure does not delete it.
      const bool existed = ::lstat(file.c_str(), &st) == 0;
      if (const int status = export_one(path, *project, layout, file, parsed, file); status != 0) {
        for (const std::string& made : created) ::unlink(made.c_str());
        return status;
      }
      if (!existed) created.push_back(file);
      std::printf("Exported layout %s to %s\n", json_string(layout["name"].get<std::string>()).c_str(),
                  shown(file).c_str());
      // Output to a pipe or file is buffered, so without the flush the lines would not appear as
      // each layout finishes.
      std::fflush(stdout);
    }
    return 0;
  }

  const json* layout = &layouts[0];
  if (parsed.layout) {
    // find_layout works on a decoded Project, while the export takes the JSON, so the project is
    // decoded just for the lookup. The index fits both as long as decoding keeps the order of the
    // layouts.
    auto decoded = decode_project_value(*project);
    if (!decoded) return failed(decoded.error(), path);
    auto index = find_layout(*decoded, &*parsed.layout);
    if (!index) return failed(index.error(), path);
    layout = &layouts[*index];
  }
  // Returns without the "Exported" line, which would otherwise end up in the image data on
  // standard output.
  if (to_stdout) return export_to_stdout(path, *project, *layout, parsed);
  if (const int status = export_one(path, *project, *layout, output, parsed, output); status != 0) return status;
  std::printf("Exported layout %s to %s\n", json_string((*layout)["name"].get<std::string>()).c_str(),
              shown(output).c_str());
  return 0;
}

namespace {

std::string quality_name(PrintQuality quality) {
  switch (quality) {
    case PrintQuality::poor: return "poor";
    case PrintQuality::low: return "low";
    // good leaves through break to the final return, so the function has a result on every path.
    // With no default label, compilers can warn when a new quality is not handled.
    case PrintQuality::good: break;
  }
  return "good";
}

// The whole project for scripts: photos with their files' state, layouts with
// their sizes and every slot with its photo and print resolution.
using nlohmann::ordered_json;

nlohmann::ordered_json info_document(const std::string& path, const Project& project, std::uint16_t dpi) {
  ordered_json photos = ordered_json::array();
  for (const Asset& asset : project.assets) {
    // id and digest carry the same value, asset.id.
    ordered_json photo{{"id", asset.id},       {"name", asset.name},     {"path", asset.path},
               {"width", asset.width}, {"height", asset.height}, {"digest", asset.id}};
    auto file = managed_path(path, asset.path);
    struct stat st {};
    // A path that cannot be resolved counts as missing and stat is not tried. st is filled only
    // when present is true, which is why bytes is null otherwise.
    const bool present = file && ::stat(file->c_str(), &st) == 0;
    photo["missing"] = !present;
    photo["bytes"] = present ? ordered_json(static_cast<std::uint64_t>(st.st_size)) : ordered_json(nullptr);
    photos.push_back(std::move(photo));
  }
  ordered_json layouts = ordered_json::array();
  for (const Layout& layout : project.layouts) {
    // Not every slot need have a resolution. Rows for slots 0 and 2 of three leave by_slot[1]
    // null, and that slot gets null for printDpi and printQuality. The entries point into
    // resolutions, which therefore has to live as long as they are used.
    std::vector<const SlotPrintResolution*> by_slot(layout.slots.size(), nullptr);
    const auto resolutions = layout_print_resolutions(layout, project);
    for (const SlotPrintResolution& row : resolutions) by_slot[row.index] = &row;
    ordered_json slots = ordered_json::array();
    for (std::size_t i = 0; i < layout.slots.size(); ++i) {
      const Slot& s = layout.slots[i];
      // number counts from 1, the position that place accepts in place of a slot id.
      ordered_json slot{{"number", i + 1}, {"id", s.id}, {"x", s.x}, {"y", s.y}, {"w", s.w}, {"h", s.h},
                {"locked", s.locked}, {"photo", s.asset_id ? ordered_json(*s.asset_id) : ordered_json(nullptr)}};
      // An empty slot matches no photo because asset_id is tested first. If the id is set but no
      // asset has it, photo still shows the id and photoName is null.
      const auto photo = std::find_if(project.assets.begin(), project.assets.end(),
                                      [&](const Asset& a) { return s.asset_id && a.id == *s.asset_id; });
      slot["photoName"] = photo != project.assets.end() ? ordered_json(photo->name) : ordered_json(nullptr);
      // Only the printed figure is rounded, 149.6 to 150. The quality is taken from the row itself
      // and not worked out again from the rounded number.
      slot["printDpi"] = by_slot[i] ? ordered_json(std::lround(by_slot[i]->dpi)) : ordered_json(nullptr);
      slot["printQuality"] = by_slot[i] ? ordered_json(quality_name(by_slot[i]->quality)) : ordered_json(nullptr);
      slots.push_back(std::move(slot));
    }
    ordered_json entry{{"id", layout.id},           {"name", layout.name},          {"pieces", layout.pieces},
               {"widthCm", layout.width_cm}, {"heightCm", layout.height_cm}, {"borderMm", layout.border_mm},
               {"borderColor", layout.border_color}};
    const auto pixels = dimensions(layout, dpi);
    // A size that cannot be worked out becomes null here, while the text listing prints the reason
    // in its place.
    entry["pixels"] = pixels ? ordered_json{{"width", pixels->first}, {"height", pixels->second}, {"dpi", dpi}} : ordered_json(nullptr);
    entry["slots"] = std::move(slots);
    layouts.push_back(std::move(entry));
  }
  return ordered_json{{"path", shown(path)}, {"photos", std::move(photos)}, {"layouts", std::move(layouts)}};
}

}  // namespace

int cli_info(const std::vector<std::string>& args) {
  const ParsedArgs parsed = parse_args(args, {.dpi = true, .json = true});
  if (!parsed.problem.empty()) return cli_usage_error(parsed.problem, "info");
  if (parsed.help) return print_command_usage("info", stdout), 0;
  if (parsed.operands.size() != 1) return cli_usage_error("info needs one PROJECT", "info");
  const std::uint16_t dpi = parsed.dpi.value_or(300);
  const std::string path = project_path(parsed.operands[0]);
  auto project = open_project_document(path);
  if (!project) return failed(project.error(), path);

  if (parsed.json) {
    // By default dump throws on a string that is not valid UTF-8. With replace such bytes become
    // U+FFFD, so one odd name does not stop the whole document.
    const std::string text = info_document(path, *project, dpi).dump(2, ' ', false, ordered_json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
    return 0;
  }
  std::printf("%s\n%s, %s\n", shown(path).c_str(), plural(project->assets.size(), "photo").c_str(),
              plural(project->layouts.size(), "layout").c_str());
  for (const Layout& layout : project->layouts) {
    const auto pixels = dimensions(layout, dpi);
    // A failure of dimensions is shown in the size column and the listing goes on; it does not
    // change the exit status.
    const std::string size = pixels ? std::to_string(pixels->first) + " x " + std::to_string(pixels->second) +
                                          " px at " + std::to_string(dpi) + " DPI"
                                    : pixels.error();
    std::printf("  %s  %s  %s  %s x %s cm  %s\n", json_string(layout.id).c_str(), json_string(layout.name).c_str(),
                plural(layout.slots.size(), "slot").c_str(), cm(layout.width_cm).c_str(),
                cm(layout.height_cm).c_str(), size.c_str());
    // The text is written with fputs and not used as a format, so a percent sign in it is printed
    // as it is.
    std::fputs(print_resolution_lines(layout, *project).c_str(), stdout);
  }
  return 0;
}

}  // namespace qb
