#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "document/project.h"
#include "layout/generate.h"

namespace qb {

// The editor's puzzle sizes, in landscape form (width >= height).
struct PuzzleSize {
  std::uint32_t pieces;
  double width_cm;
  double height_cm;
};
inline constexpr std::array<PuzzleSize, 6> kPuzzleSizes{{
    {49, 18, 18}, {100, 49, 36}, {200, 49, 36}, {500, 49, 36}, {1000, 70, 50}, {2000, 98, 75},
}};

// A random version-4 UUID in its 36-character lower-case form.
std::string new_id();

// A new layout as the editor makes one: a new id, "Layout 1", the first
// puzzle size, a 2 mm white border, no slots.
Layout create_layout();

// A new project as the editor starts one: version 1, no photos, one new layout.
Project create_project();

// A new slot showing `asset_id` in `cell`, uncropped and unlocked.
Slot create_slot(std::string_view asset_id, const CellRect& cell);

}  // namespace qb
