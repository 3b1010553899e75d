// Making and filling layouts from a terminal: new, add-layout, generate, place.
// Each opens the project through the editor's command, changes the document
// as the editor would and saves it through the editor's save; a failure
// changes nothing.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <tuple>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "app/cli/cli_common.h"
#include "app/cli/cli_human.h"
#include "app/cli/cli_options.h"
#include "document/json_text.h"
#include "layout/generate.h"
#include "layout/records.h"

namespace qb {
namespace {

// The layout settings the options give, on top of the editor's defaults:
// --pieces picks a puzzle size (its dimensions too), --size then sets the
// dimensions alone, as typing them in the editor does.
void apply_shape(Layout& layout, const ParsedArgs& parsed) {
  // The table step comes before --size so that typed dimensions win: with both options, the
  // matching entry first sets pieces, width and height, then --size replaces width and height and
  // leaves the piece count. In the other order the table would overwrite what was typed. A count
  // that matches no entry changes nothing here.
  if (parsed.pieces) {
    for (const PuzzleSize& size : kPuzzleSizes) {
      if (size.pieces != *parsed.pieces) continue;
      layout.pieces = size.pieces;
      layout.width_cm = size.width_cm;
      layout.height_cm = size.height_cm;
    }
  }
  // std::tie binds references to both fields, so the pair's first value lands in width_cm and its
  // second in height_cm.
  if (parsed.size) std::tie(layout.width_cm, layout.height_cm) = *parsed.size;
  if (parsed.border_mm) layout.border_mm = *parsed.border_mm;
  if (parsed.color) layout.border_color = *parsed.color;
}

std::string layout_label(const Layout& layout) { return json_string(layout.name); }

// The slot an id names, else the slot at a 1-based position as info shows it.
Slot* find_slot(Layout& layout, const std::string& wanted) {
  // Ids are tried before positions, so a slot whose id happens to be "3" wins over the third slot.
  // The returned pointer reaches into layout.slots and holds only until that vector is resized or
  // replaced.
  for (Slot& slot : layout.slots) {
    if (slot.id == wanted) return &slot;
  }
  std::size_t n = 0;
  // The whole text must be a number within range: "2" gives slots[1], while "2x" stops before the
  // end, "0" fails the lower bound and a number too large for size_t sets ec. All of these, and
  // empty text, end in nullptr.
  const auto [end, ec] = std::from_chars(wanted.data(), wanted.data() + wanted.size(), n);
  if (ec == std::errc() && end == wanted.data() + wanted.size() && n >= 1 && n <= layout.slots.size()) {
    return &layout.slots[n - 1];
  }
  return nullptr;
}

// The photos a name or id names, in the project's order.
std::vector<const Asset*> photos_named(const Project& project, const std::string& wanted) {
  std::vector<const Asset*> out;
  // An id match is returned alone, even when other photos carry the same text as their name. Names
  // may repeat, so the second loop can give several photos, and an empty result means no match.
  // The pointers belong to project.assets and hold while it is unchanged.
  for (const Asset& asset : project.assets) {
    if (asset.id == wanted) return {&asset};
  }
  for (const Asset& asset : project.assets) {
    if (asset.name == wanted) out.push_back(&asset);
  }
  return out;
}

}  // namespace

int cli_new(const std::vector<std::string>& args) {
  const ParsedArgs parsed = parse_args(args, {.shape = true});
  if (!parsed.problem.empty()) return cli_usage_error(parsed.problem, "new");
  // The comma operator prints first and then makes 0 the returned value. A parse problem has
  // already been answered by then, so it takes precedence over --help.
  if (parsed.help) return print_command_usage("new", stdout), 0;
  if (parsed.operands.size() != 1) return cli_usage_error("new needs one PROJECT", "new");
  const std::string path = absolute(parsed.operands[0]);
  Project project = create_project();
  // Indexing layouts[0] relies on create_project supplying at least one layout.
  apply_shape(project.layouts[0], parsed);

  struct stat st {};
  // lstat looks at the name itself, so a symbolic link that points nowhere also counts as taken
  // instead of being written through.
  if (::lstat(path.c_str(), &st) == 0) return failed("A file of that name already exists", path);
  // The project's own folder is made when it is missing; a folder made here
  // goes again when the project cannot be written.
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  bool made_folder = false;
  // mkdir makes one level only: for a/b/project with a missing, it fails with ENOENT and the
  // command stops. EEXIST is the ordinary case of a folder already there, and made_folder then
  // stays false.
  if (::mkdir(folder.c_str(), 0777) == 0) {
    made_folder = true;
  } else if (errno != EEXIST) {
    return failed("Cannot create project folder: " + std::string(std::strerror(errno)), folder.string());
  }
  if (auto saved = save_project(path, project); !saved) {
    // rmdir removes nothing but an empty folder, and the flag keeps a folder that was there before
    // this call from being touched.
    if (made_folder) ::rmdir(folder.c_str());
    return failed(saved.error(), path);
  }
  std::printf("Created %s with layout %s\n", shown(path).c_str(), layout_label(project.layouts[0]).c_str());
  return 0;
}

int cli_add_layout(const std::vector<std::string>& args) {
  const ParsedArgs parsed = parse_args(args, {.shape = true});
  if (!parsed.problem.empty()) return cli_usage_error(parsed.problem, "add-layout");
  if (parsed.help) return print_command_usage("add-layout", stdout), 0;
  if (parsed.operands.size() != 2) return cli_usage_error("add-layout needs a PROJECT and a NAME", "add-layout");
  const std::string path = project_path(parsed.operands[0]);
  auto project = open_project_document(path);
  if (!project) return failed(project.error(), path);
  Layout layout = create_layout();
  layout.name = parsed.operands[1];
  apply_shape(layout, parsed);
  // The layout goes in at the end, so the first layout, which other commands take by default,
  // stays the same. A copy is stored, which leaves the local one usable for the message below.
  project->layouts.push_back(layout);
  if (auto saved = save_project(path, *project); !saved) return failed(saved.error(), path);
  // The id is printed as well because names are not checked for duplicates here, and a lookup by
  // name takes the first match.
  std::printf("Added layout %s (%s) to %s\n", layout_label(layout).c_str(), layout.id.c_str(), shown(path).c_str());
  return 0;
}

int cli_generate(const std::vector<std::string>& args) {
  const ParsedArgs parsed = parse_args(args, {.layout = true, .fill = true});
  if (!parsed.problem.empty()) return cli_usage_error(parsed.problem, "generate");
  if (parsed.help) return print_command_usage("generate", stdout), 0;
  if (parsed.operands.size() != 1) return cli_usage_error("generate needs one PROJECT", "generate");
  const std::string path = project_path(parsed.operands[0]);
  auto project = open_project_document(path);
  if (!project) return failed(project.error(), path);
  // A null pointer stands for no --layout and selects the first layout.
  auto index = find_layout(*project, parsed.layout ? &*parsed.layout : nullptr);
  if (!index) return failed(index.error(), path);
  Layout& layout = project->layouts[*index];

  // all: every photo; unused: those no other layout shows (this one's slots
  // are replaced); otherwise the photos named, each by its name or id.
  std::set<std::string> chosen;
  // Leaving out --photos means the same as "all". Several values add up to a union, and the set
  // keeps a photo picked twice from getting two slots.
  const std::vector<std::string> wanted = parsed.photos.empty() ? std::vector<std::string>{"all"} : parsed.photos;
  for (const std::string& w : wanted) {
    if (w == "all") {
      for (const Asset& asset : project->assets) chosen.insert(asset.id);
    } else if (w == "unused") {
      std::set<std::string> used;
      for (std::size_t i = 0; i < project->layouts.size(); ++i) {
        // The target layout is skipped, so a photo shown only there still counts as unused and is
        // placed again.
        if (i == *index) continue;
        for (const Slot& slot : project->layouts[i].slots) {
          if (slot.asset_id) used.insert(*slot.asset_id);
        }
      }
      for (const Asset& asset : project->assets) {
        if (!used.contains(asset.id)) chosen.insert(asset.id);
      }
    } else {
      const auto named = photos_named(*project, w);
      // One unmatched name ends the command before anything is saved. A name shared by several
      // photos picks all of them, whereas place insists on exactly one.
      if (named.empty()) return failed("No photo with the name or id " + json_string(w), path);
      for (const Asset* asset : named) chosen.insert(asset->id);
    }
  }
  std::vector<const Asset*> photos;
  std::vector<PhotoShape> shapes;
  // Walking the assets again puts the photos in project order, not in the order of the options or
  // of the ids in the set. Both vectors grow together, so photos[i] and shapes[i] describe the
  // same photo.
  for (const Asset& asset : project->assets) {
    if (!chosen.contains(asset.id)) continue;
    photos.push_back(&asset);
    shapes.push_back({static_cast<double>(asset.width), static_cast<double>(asset.height)});
  }
  // This comes before the slots are cleared. Without it, "unused" with every photo shown elsewhere
  // would save an emptied layout.
  if (photos.empty()) return failed("No photos to place", path);

  const bool grid = parsed.arrangement.value_or("grid") == "grid";
  const std::vector<CellRect> cells = grid ? grid_rects(shapes, layout.width_cm, layout.height_cm)
                                           : mixed_tile_rects(shapes, layout.width_cm, layout.height_cm);
  layout.slots.clear();
  // cells[i] is read without a bounds check, so both arranging functions must return a rectangle
  // for each shape, in the order of the shapes.
  for (std::size_t i = 0; i < photos.size(); ++i) layout.slots.push_back(create_slot(photos[i]->id, cells[i]));
  if (auto saved = save_project(path, *project); !saved) return failed(saved.error(), path);
  std::printf("Generated %s in layout %s\n", plural(layout.slots.size(), "photo slot").c_str(),
              layout_label(layout).c_str());
  return 0;
}

int cli_place(const std::vector<std::string>& args) {
  const ParsedArgs parsed = parse_args(args, {.layout = true, .place = true});
  if (!parsed.problem.empty()) return cli_usage_error(parsed.problem, "place");
  if (parsed.help) return print_command_usage("place", stdout), 0;
  const bool swapping = parsed.swap.has_value();
  // The two flags are equal when both options are given or neither is, so one comparison rejects
  // both cases.
  if (swapping == parsed.slot.has_value()) return cli_usage_error("place needs either --slot ID PHOTO or --swap ID ID", "place");
  if (parsed.operands.size() != (swapping ? 1u : 2u)) {
    return cli_usage_error(swapping ? "place --swap needs one PROJECT" : "place --slot needs a PROJECT and a PHOTO",
                           "place");
  }
  const std::string path = project_path(parsed.operands[0]);
  auto project = open_project_document(path);
  if (!project) return failed(project.error(), path);
  auto index = find_layout(*project, parsed.layout ? &*parsed.layout : nullptr);
  if (!index) return failed(index.error(), path);
  Layout& layout = project->layouts[*index];
  // The pointers handed out refer into layout.slots. No slot is added or removed below, so both
  // stay valid during a swap.
  auto slot_or_fail = [&](const std::string& wanted) -> Result<Slot*> {
    Slot* slot = find_slot(layout, wanted);
    if (!slot) return fail("No slot " + json_string(wanted) + " in layout " + layout_label(layout));
    return slot;
  };

  if (swapping) {
    auto a = slot_or_fail(parsed.swap->first);
    if (!a) return failed(a.error(), path);
    auto b = slot_or_fail(parsed.swap->second);
    if (!b) return failed(b.error(), path);
    // The photo and its framing change places; the slots keep their geometry and lock.
    Slot& x = **a;
    Slot& y = **b;
    // asset_id is optional, so swapping with an empty slot moves the photo there and leaves the
    // other slot empty. Naming one slot twice changes nothing.
    std::swap(x.asset_id, y.asset_id);
    std::swap(x.zoom, y.zoom);
    std::swap(x.rotation, y.rotation);
    std::swap(x.pan_x, y.pan_x);
    std::swap(x.pan_y, y.pan_y);
  } else {
    auto slot = slot_or_fail(*parsed.slot);
    if (!slot) return failed(slot.error(), path);
    const auto named = photos_named(*project, parsed.operands[1]);
    if (named.size() != 1) {
      return failed((named.empty() ? "No photo with the name or id " : "More than one photo is named ") +
                        json_string(parsed.operands[1]) + (named.empty() ? "" : "; give its id"),
                    path);
    }
    // As a drop onto the slot: the new photo starts uncropped and unturned.
    Slot& s = **slot;
    s.asset_id = named[0]->id;
    s.rotation = 0;
    s.zoom = 1;
    s.pan_x = 0;
    s.pan_y = 0;
  }
  if (auto saved = save_project(path, *project); !saved) return failed(saved.error(), path);
  // Both format strings take exactly one %s, which lets them share the argument.
  std::printf(swapping ? "Swapped the photos of two slots in layout %s\n" : "Placed the photo in layout %s\n",
              layout_label(layout).c_str());
  return 0;
}

}  // namespace qb
