#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qb {

// The four records of a project document. Field order is the order in which
// the JSON forms write them.

struct Asset {
  std::string id;
  std::string name;
  std::string path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Asset&) const = default;
};

struct Slot {
  std::string id;
  std::optional<std::string> asset_id;  // empty slot when absent
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  double rotation = 0;
  double zoom = 1;
  double pan_x = 0;
  double pan_y = 0;
  bool locked = false;
  bool operator==(const Slot&) const = default;
};

struct Layout {
  std::string id;
  std::string name;
  std::uint32_t pieces = 0;
  double width_cm = 0;
  double height_cm = 0;
  double border_mm = 0;
  std::string border_color;
  std::vector<Slot> slots;
  bool operator==(const Layout&) const = default;
};

struct Project {
  std::uint32_t version = 1;
  std::vector<Asset> assets;
  std::vector<Layout> layouts;
  bool operator==(const Project&) const = default;
};

}  // namespace qb
