#include "document/validate.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_set>

namespace qb {
namespace {

bool in_range(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool valid_color(const std::string& color) {
  if (color.size() != 7 || color[0] != '#') return false;
  for (std::size_t i = 1; i < 7; ++i) {
    if (!is_hex(color[i])) return false;
  }
  return true;
}

// Inserts the id and answers false when it is empty or was already there.
bool fresh_id(std::unordered_set<std::string_view>& seen, const std::string& id) {
  return !id.empty() && seen.insert(id).second;
}

// The largest puzzles made have about this many pieces: one square
// centimetre each on the largest layout (200 × 200 cm). A count past it is
// no puzzle, and would only make the puzzle check measure specks.
constexpr std::uint32_t kMaxPieces = 40000;

bool valid_layout_settings(const Layout& layout) {
  return layout.pieces <= kMaxPieces && in_range(layout.width_cm, 1, 200) && in_range(layout.height_cm, 1, 200) &&
         in_range(layout.border_mm, 0, 100) && valid_color(layout.border_color);
}

bool valid_slot_geometry(const Slot& s) {
  for (double v : {s.x, s.y, s.w, s.h, s.rotation, s.zoom, s.pan_x, s.pan_y}) {
    if (!std::isfinite(v)) return false;
  }
  // The far edges get a small tolerance so that fractions that add up to one
  // through rounding still fit; the near edges get none.
  return in_range(s.x, 0, 1) && in_range(s.y, 0, 1) && s.x + s.w <= 1.000001 && s.y + s.h <= 1.000001 &&
         s.w > 0 && s.h > 0 && in_range(s.pan_x, -1, 1) && in_range(s.pan_y, -1, 1) && in_range(s.zoom, 1, 20);
}

}  // namespace

Result<void> validate(const Project& project) {
  if (project.version != 1) return fail("Unsupported project version");

  std::unordered_set<std::string_view> asset_ids;
  asset_ids.reserve(project.assets.size());
  for (const Asset& asset : project.assets) {
    if (!fresh_id(asset_ids, asset.id) || !valid_media_path(asset.path) || asset.width == 0 || asset.height == 0) {
      return fail("Invalid or duplicate project asset");
    }
  }

  std::unordered_set<std::string_view> layout_ids;
  std::unordered_set<std::string_view> slot_ids;
  for (const Layout& layout : project.layouts) {
    if (!fresh_id(layout_ids, layout.id) || !valid_layout_settings(layout)) return fail("Invalid layout settings");
    slot_ids.clear();
    for (const Slot& slot : layout.slots) {
      bool known_asset = !slot.asset_id || asset_ids.contains(*slot.asset_id);
      if (!fresh_id(slot_ids, slot.id) || !known_asset || !valid_slot_geometry(slot)) {
        return fail("Invalid slot geometry or image reference");
      }
    }
  }
  return {};
}

bool valid_media_path(std::string_view path) {
  if (path.find('\\') != std::string_view::npos) return false;
  if (path.empty() || path.front() == '/') return false;  // a root is never a plain name
  std::string_view parts[2];
  std::size_t count = 0;
  bool first = true;
  while (!path.empty()) {
    std::size_t cut = path.find('/');
    std::string_view part = path.substr(0, cut);
    path = cut == std::string_view::npos ? std::string_view() : path.substr(cut + 1);
    if (part.empty()) continue;
    // A leading "." is a component of its own; anywhere else it names the
    // folder it stands in and drops out.
    if (part == "." && !first) continue;
    first = false;
    if (count == 2) return false;
    parts[count++] = part;
  }
  return count == 2 && parts[0] == "Media" && parts[1] != "." && parts[1] != "..";
}

}  // namespace qb
