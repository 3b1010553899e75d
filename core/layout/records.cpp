/*
 * Builds the records that new documents and slots start from. Layouts and slots draw their ids
 * from new_id, and a project gets none here.
 */
#include "layout/records.h"

#include <random>

namespace qb {

std::string new_id() {
  // One engine per thread, so drawing an id needs no lock. Two 32-bit device values make up its
  // 64-bit seed.
  thread_local std::mt19937_64 engine{[] {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
  }()};
  std::uint64_t high = engine(), low = engine();
  // Bits 12 to 15 print as digit 12, counting from 0, which is therefore 4; digit 16 comes out as
  // 8, 9, a or b.
  high = (high & ~std::uint64_t{0xF000}) | 0x4000;               // version 4
  low = (low & ~(std::uint64_t{0xC} << 60)) | (std::uint64_t{0x8} << 60);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    const std::uint64_t word = i < 16 ? high : low;
    out += kHex[(word >> (60 - 4 * (i % 16))) & 0xF];
  }
  return out;
}

Layout create_layout() {
  Layout layout;
  layout.id = new_id();
  layout.name = "Layout 1";
  layout.pieces = kPuzzleSizes[0].pieces;
  layout.width_cm = kPuzzleSizes[0].width_cm;
  layout.height_cm = kPuzzleSizes[0].height_cm;
  layout.border_mm = 2;
  layout.border_color = "#ffffff";
  return layout;
}

Project create_project() {
  Project project;
  project.version = 1;
  project.layouts.push_back(create_layout());
  return project;
}

Slot create_slot(std::string_view asset_id, const CellRect& cell) {
  Slot slot;
  slot.id = new_id();
  slot.asset_id = std::string(asset_id);
  slot.x = cell.x, slot.y = cell.y, slot.w = cell.w, slot.h = cell.h;
  return slot;
}

}  // namespace qb
